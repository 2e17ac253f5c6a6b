// libFuzzer's entry to the socks_reply target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneSocksReply(data, size);
    return 0;
}
