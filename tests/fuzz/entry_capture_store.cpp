// libFuzzer's entry to the capture_store target.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzOneCaptureStore(data, size);
    return 0;
}
