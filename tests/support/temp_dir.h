// A temporary folder that is removed with everything in it when the object goes.
#pragma once

#include <chrono>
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

// Writes `text` to `fd` in pieces of `piece` bytes, each its own write, so that a reader at the
// other end of a pipe gets lines cut anywhere; then closes `fd`. False when a write failed (the
// reader went away).
bool WriteInPiecesAndClose(int fd, const std::string& text, std::size_t piece);
// Makes a fifo at `path`.
bool MakeFifo(const std::string& path);
// Opens the fifo at `path` once a reader has it open (within `timeout`) and writes `text` to it as
// WriteInPiecesAndClose does. False when no reader came or a write failed.
bool WriteIntoFifo(const std::string& path, const std::string& text, std::size_t piece,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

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
