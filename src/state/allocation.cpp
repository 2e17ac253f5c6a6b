// Allocation of the large arrays, and its seam for tests.
#include "state/allocation.h"

#include <atomic>

namespace {

// Allocations left until the refused one, that one included; 0 when none is refused.
std::atomic<int> countdown{0};

}  // namespace

bool AllocationAllowed() {
    int left = countdown.load();
    while (left > 0) {
        if (countdown.compare_exchange_weak(left, left - 1)) {
            return left != 1;
        }
    }
    return true;
}

void RefuseAllocation(int nth) {
    countdown = nth;
}
