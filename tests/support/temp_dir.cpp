// Temporary folders and file helpers for tests.
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "state/flags.h"

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quillon-test-XXXXXX";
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
