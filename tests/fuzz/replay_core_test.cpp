// The core library's fuzz corpora, replayed (in the ASan+UBSan build too).
#include <gtest/gtest.h>

#include "fuzz_targets.h"
#include "replay.h"

namespace {

// No state of its own: each FuzzTarget value passed in below becomes one test instance.
class CoreCorpus : public testing::TestWithParam<FuzzTarget> {};

// ReplayCorpus's ASSERTs return only from that helper, so a failing corpus marks this instance
// failed without stopping the other targets.
TEST_P(CoreCorpus, EveryInputKeepsTheTargetsProperties) {
    ReplayCorpus(GetParam());
}

// Each name is both the corpus folder and the test's suffix through the name generator, so names
// must stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, CoreCorpus,
    testing::Values(FuzzTarget{"proxy_file", FuzzOneProxyFile}, FuzzTarget{"verdict", FuzzOneVerdict},
                    FuzzTarget{"capture_store", FuzzOneCaptureStore},
                    FuzzTarget{"connect_back", FuzzOneConnectBack},
                    FuzzTarget{"http_reply", FuzzOneHttpReply}, FuzzTarget{"http_url", FuzzOneHttpUrl},
                    FuzzTarget{"proxy_text", FuzzOneProxyText}, FuzzTarget{"socks_reply", FuzzOneSocksReply},
                    FuzzTarget{"socks_target", FuzzOneSocksTarget},

                    FuzzTarget{"request_heads", FuzzOneRequestHeads}),
    [](const testing::TestParamInfo<FuzzTarget>& info) { return info.param.name; });

}  // namespace
