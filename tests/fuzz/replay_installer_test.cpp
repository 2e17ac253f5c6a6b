// The installer's fuzz corpora, replayed.
#include <gtest/gtest.h>

#include "fuzz_targets.h"
#include "replay.h"

namespace {

// Same shape as the core suite, but it lists only the installer's targets.
class InstallerCorpus : public testing::TestWithParam<FuzzTarget> {};

TEST_P(InstallerCorpus, EveryInputKeepsTheTargetsProperties) {
    ReplayCorpus(GetParam());
}

// "install_log" and "user_dirs" name the corpus folders and the reported test suffixes.
INSTANTIATE_TEST_SUITE_P(Targets, InstallerCorpus,
                         testing::Values(FuzzTarget{"install_log", FuzzOneInstallLog},
                                         FuzzTarget{"user_dirs", FuzzOneUserDirs}),
                         [](const testing::TestParamInfo<FuzzTarget>& info) { return info.param.name; });

}  // namespace
