// libFuzzer's entry to the connect_back target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneConnectBack(data, size);
    return 0;
}
