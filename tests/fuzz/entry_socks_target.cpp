// libFuzzer's entry to the socks_target target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneSocksTarget(data, size);
    return 0;
}
