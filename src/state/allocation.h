// Arrays whose size the user's list decides (the list's own array, the check-all batch's copy of
// it): with millions of records one may not fit, and its user must then refuse the work instead
// of ending the process while it holds the list lock. Tests make chosen allocations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// False for an allocation that a test has chosen to fail (see RefuseAllocation).
bool AllocationAllowed();

// `n` default-initialised elements, or nullptr when memory cannot be had.
template <typename T>
std::unique_ptr<T[]> AllocateArray(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T) || !AllocationAllowed()) {
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// For tests: the `nth` allocation through AllocateArray from now on (1 for the next) fails; 0
// lets every one succeed again.
void RefuseAllocation(int nth);
