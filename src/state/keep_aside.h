// Keeping a file aside under a name that no other kept file has: base, base.1, base.2 ...
#pragma once

#include <string>

struct KeptFile {
    std::string name;  // where the file is now; empty when it could not be moved
    int error = 0;     // errno of the failure when `name` is empty
};

// How many names are tried: far more than anyone keeps, the bound only stops a folder full of
// such names from being searched for long.
inline constexpr int kMostKeptFiles = 1000;

// Moves `path` to the first of `base`, `base`.1, ... `base`.999 that does not exist. Never
// replaces a file, also when other processes keep files under the same names at the same moment.
// When every name is taken, the file stays where it is and the error is EEXIST.
KeptFile KeepAside(const std::string& path, const std::string& base);
