// How tessel ends: through std::_Exit, never through the static destructors, which would pull the
// proxy list and the settings away from under threads that may still run (relay threads, the test
// threads that an interrupted check leaves behind). A library preloaded into tessel says on
// standard error when static destructors run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kMarker = "[static destructors ran]";

// Runs `arguments` in `folder` with the marker preloaded; standard error once it has ended.
std::string ErrorsOfRun(const std::vector<std::string>& arguments, const TempDir& folder,
                        const TempDir& config) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitized tessel wants its runtime first among the libraries; the marker comes before it.
    ChildProcess program({arguments,
                          {{"LD_PRELOAD", DESTRUCTOR_MARKER},
                           {"XDG_CONFIG_HOME", config.path()},
                           {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}},
                          {},
                          folder.path()});
    EXPECT_TRUE(program.WaitForExit(30s).has_value()) << arguments[0];
    return program.Stderr();
}

TEST(ProcessExitTest, CheckEndsWithoutRunningStaticDestructors) {
    TempDir folder;
    TempDir config;
    // The marker works: a program that returns from main runs them.
    ASSERT_NE(ErrorsOfRun({"/bin/true"}, folder, config).find(kMarker), std::string::npos);

    // A list that cannot be read ends the check at once, before anything is tested.
    WriteFileText(folder.File("PROXY.DAT"), "not a proxy list");
    std::string errors = ErrorsOfRun({BuiltProgram("tessel"), "--check"}, folder, config);
    EXPECT_NE(errors.find("tessel:"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(kMarker), std::string::npos) << errors;
}

}  // namespace
