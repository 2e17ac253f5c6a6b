// Corpus replay.
#include "replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

// Lists only the regular files directly inside the target's corpus folder; subfolders are neither
// listed nor searched.
std::vector<std::string> CorpusFiles(const std::string& target) {
    std::vector<std::string> files;
    std::error_code error;
    // With the error_code overload, a missing or unreadable folder yields no entries instead of
    // throwing, so ReplayCorpus reports it as an empty corpus.
    for (const auto& entry : std::filesystem::directory_iterator(QUILLON_FUZZ_CORPUS "/" + target, error)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path().string());
        }
    }
    // Sorting by full path fixes the replay order, so a trap always follows the same sequence of
    // inputs on every run.
    std::sort(files.begin(), files.end());
    return files;
}

void ReplayCorpus(const FuzzTarget& target) {
    const std::vector<std::string> files = CorpusFiles(target.name);
    ASSERT_FALSE(files.empty()) << "no corpus in " << QUILLON_FUZZ_CORPUS "/" << target.name;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // The file is read as raw bytes, and an empty file still reaches the target as a
        // zero-length input.
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A heap block of exactly the file's size, as libFuzzer hands its inputs over.
        std::vector<uint8_t> input(bytes.begin(), bytes.end());
        // Asks for capacity equal to size, so a read one past the input leaves the allocation and
        // the sanitizer build reports it.
        input.shrink_to_fit();
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        target.fuzzOne(input.data(), input.size());
    }
}
