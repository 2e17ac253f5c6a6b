// libFuzzer's entry to the proxy_file target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneProxyFile(data, size);
    return 0;
}
