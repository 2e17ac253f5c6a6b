// A temporary folder that is removed with everything in it when the object goes.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder's path, without a trailing '/'.
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers for fixtures.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

// Switches the current directory (and programDir) to `path` for a scope, as the program sees the
// folder it was started in.
class ScopedProgramDir {
public:
    explicit ScopedProgramDir(const std::string& path);
    ~ScopedProgramDir();

private:
    std::string previousCwd_;
    std::string previousProgramDir_;
};
