// libFuzzer's entry to the install_log target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneInstallLog(data, size);
    return 0;
}
