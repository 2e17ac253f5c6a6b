// Keeping files aside under numbered names that are never reused.
#include "state/keep_aside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Runs that keep their files at the same moment must each get a name of their own: a name that
// is looked at first and taken later could be taken twice, and one file lost.
TEST(KeepAsideTest, FilesKeptTogetherAllSurvive) {
    TempDir dir;
    constexpr int kThreads = 4;
    constexpr int kFilesEach = 50;
    const std::string base = dir.File("PROXY.DAT.bad");
    WriteFileText(base, "kept before");
    auto source = [&](int thread, int file) {
        return dir.File("list-" + std::to_string(thread) + "-" + std::to_string(file));
    };
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFilesEach; ++f) {
            WriteFileText(source(t, f), source(t, f));
        }
    }
    std::atomic<bool> go{false};
    std::vector<std::vector<KeptFile>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int f = 0; f < kFilesEach; ++f) {
                kept[t].push_back(KeepAside(source(t, f), base));
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(ReadFileText(base), "kept before");
    std::set<std::string> names;
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFilesEach; ++f) {
            const KeptFile& file = kept[t][f];
            EXPECT_EQ(file.error, 0);
            EXPECT_EQ(ReadFileText(file.name), source(t, f));
            EXPECT_FALSE(std::filesystem::exists(source(t, f)));
            names.insert(file.name);
        }
    }
    std::set<std::string> expected;
    for (int n = 1; n <= kThreads * kFilesEach; ++n) {
        expected.insert(base + "." + std::to_string(n));
    }
    EXPECT_EQ(names, expected);
}

TEST(KeepAsideTest, WhenEveryNameIsTakenTheFileStays) {
    TempDir dir;
    const std::string base = dir.File("x.bad");
    WriteFileText(base, "");
    for (int n = 1; n < kMostKeptFiles; ++n) {
        WriteFileText(base + "." + std::to_string(n), "");
    }
    WriteFileText(dir.File("x"), "x");
    KeptFile kept = KeepAside(dir.File("x"), base);
    EXPECT_EQ(kept.name, "");
    EXPECT_EQ(kept.error, EEXIST);
    EXPECT_EQ(ReadFileText(dir.File("x")), "x");
    EXPECT_FALSE(std::filesystem::exists(base + "." + std::to_string(kMostKeptFiles)));
}

TEST(KeepAsideTest, AFileThatIsNotThereIsReported) {
    TempDir dir;
    KeptFile kept = KeepAside(dir.File("gone"), dir.File("gone.bad"));
    EXPECT_EQ(kept.name, "");
    EXPECT_EQ(kept.error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir.File("gone.bad")));
}

}  // namespace
