// libFuzzer's entry to the http_reply target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneHttpReply(data, size);
    return 0;
}
