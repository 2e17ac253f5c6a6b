// Replays a fuzz target's corpus (tests/fuzz/corpus/<target>/: the seeds and every input that
// once found a fault) through its FuzzOne function, so that builds without libFuzzer run them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzOneFunction = void (*)(const uint8_t* data, std::size_t size);

struct FuzzTarget {
    const char* name;  // the corpus folder
    FuzzOneFunction fuzzOne;
};

// The files of the target's corpus folder, in name order.
std::vector<std::string> CorpusFiles(const std::string& target);

// Runs every file of the corpus through the target; a broken property stops the program (the
// file's name is on standard error just before it). Fails the test when the corpus is empty.
void ReplayCorpus(const FuzzTarget& target);
