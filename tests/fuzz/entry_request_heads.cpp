// libFuzzer's entry to the request_heads target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneRequestHeads(data, size);
    return 0;
}
