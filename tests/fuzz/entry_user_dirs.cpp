// libFuzzer's entry to the user_dirs target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneUserDirs(data, size);
    return 0;
}
