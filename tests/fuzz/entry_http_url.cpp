// libFuzzer's entry to the http_url target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneHttpUrl(data, size);
    return 0;
}
