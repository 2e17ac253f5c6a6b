// The list commands' texts with their blanks filled.
#include "listing/list_texts.h"

#include <cstdio>
#include <vector>

namespace {

// printf-style filling: the texts are the page's own, with their %s and %d.
template <typename... Args>
std::string Fill(const char* format, Args... args) {
    const int length = std::snprintf(nullptr, 0, format, args...);
    std::vector<char> text(static_cast<std::size_t>(length < 0 ? 0 : length) + 1);
    std::snprintf(text.data(), text.size(), format, args...);
    return text.data();
}

}  // namespace

std::string CantOpenText(const std::string& path) {
    return Fill(kCantOpenFormat, path.c_str());
}

std::string CantCreateText(const std::string& path) {
    return Fill(kCantCreateFormat, path.c_str());
}

std::string DuplicatesResultText(int32_t removed) {
    return removed > 0 ? Fill(kDuplicatesRemovedFormat, static_cast<int>(removed)) : kNoDuplicatesText;
}

std::string TestingProxyText(const std::string& host) {
    return Fill(kTestingProxyFormat, host.c_str());
}

std::string ResolvingProgressText(int32_t current, int32_t total) {
    return Fill(kResolvingProgressFormat, static_cast<int>(current), static_cast<int>(total));
}

std::string CantReadText(const std::string& path) {
    return "Can't read " + path;
}

std::string CantWriteText(const std::string& path) {
    return "Can't write " + path;
}

std::string TooManyText(const std::string& path, int64_t wouldHold, int32_t limit) {
    return "Can't import " + path + ": the list would hold " + std::to_string(wouldHold) +
           " proxies, more than the " + std::to_string(limit) + " it can hold. Nothing was imported.";
}

std::string NoMemoryText(const std::string& path) {
    return "Can't import " + path + ": not enough memory for the list. Nothing was imported.";
}
