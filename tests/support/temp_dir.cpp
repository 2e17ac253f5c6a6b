// Temporary folders and file helpers for tests.
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "state/flags.h"
#include "support/net_helpers.h"

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillon-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

bool WriteInPiecesAndClose(int fd, const std::string& text, std::size_t piece) {
    bool written = true;
    for (std::size_t at = 0; at < text.size() && written;) {
        const ssize_t sent = write(fd, text.data() + at, std::min(piece, text.size() - at));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        written = sent > 0;
        at += written ? static_cast<std::size_t>(sent) : 0;
    }
    close(fd);
    return written;
}

bool MakeFifo(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0;
}

bool WriteIntoFifo(const std::string& path, const std::string& text, std::size_t piece,
                   std::chrono::milliseconds timeout) {
    // Without a reader a non-blocking open fails at once (ENXIO), where a blocking one would wait
    // for ever.
    int fd = -1;
    if (!WaitUntil([&] { return (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                   timeout)) {
        return false;
    }
    fcntl(fd, F_SETFL, 0);
    return WriteInPiecesAndClose(fd, text, piece);
}

ScopedProgramDir::ScopedProgramDir(const std::string& path)
    : previousCwd_(std::filesystem::current_path().string()), previousProgramDir_(programDir) {
    std::filesystem::current_path(path);
    CaptureProgramDir();
}

ScopedProgramDir::~ScopedProgramDir() {
    std::error_code ignored;
    std::filesystem::current_path(previousCwd_, ignored);
    programDir = previousProgramDir_;
}
