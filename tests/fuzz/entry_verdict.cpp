// libFuzzer's entry to the verdict target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneVerdict(data, size);
    return 0;
}
