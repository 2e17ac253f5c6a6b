// libFuzzer's entry to the text-list import target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneProxyText(data, size);
    return 0;
}
