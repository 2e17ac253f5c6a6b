// Reading /proc and drawing the plot.
#include "process_figures.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace soak {

// A field not found stays -1, and valid() then fails. A process that is gone leaves everything at
// -1.
ProcessFigures ReadProcessFigures(pid_t pid) {
    ProcessFigures figures;
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream status(folder + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // substr(6) drops the label; stol skips the leading spaces and stops at " kB".
            figures.rssKiB = std::stol(line.substr(6));
        } else if (line.rfind("Threads:", 0) == 0) {
            figures.threads = std::stol(line.substr(8));
        }
    }
    std::error_code error;
    long count = 0;
    // The error_code forms end the listing on failure without throwing. The count is kept only
    // when the whole listing succeeded, since a partial count would understate.
    for (std::filesystem::directory_iterator entry(folder + "/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        ++count;
    }
    if (!error) {
        figures.descriptors = count;
    }
    return figures;
}

std::string AsciiPlot(const std::string& title, const std::vector<double>& values, int rows, int columns) {
    if (values.empty()) {
        return title + ": no samples\n";
    }
    // Groups of samples share a column, which shows their highest.
    const std::size_t group = (values.size() + columns - 1) / columns;
    std::vector<double> shown;
    for (std::size_t i = 0; i < values.size(); i += group) {
        shown.push_back(
            *std::max_element(values.begin() + i, values.begin() + std::min(values.size(), i + group)));
    }
    // The scale always includes 0 and spans at least 1, so a flat or all-zero series still has
    // height.
    const double low = std::min(0.0, *std::min_element(shown.begin(), shown.end()));
    const double high = std::max(low + 1, *std::max_element(shown.begin(), shown.end()));
    std::string text = title + (group > 1 ? " (" + std::to_string(group) + " samples a column)" : "") + "\n";
    char scale[32];
    for (int row = rows; row >= 1; --row) {
        // Each row tests its midpoint. With 10 rows from 0 to 100, the top row fills at 95 and the
        // bottom at 5.
        const double level = low + (high - low) * (row - 0.5) / rows;
        // Only the top and bottom rows get labels, and they show the true high and low rather than
        // a midpoint.
        std::snprintf(scale, sizeof scale, "%10.0f |", row == rows ? high : (row == 1 ? low : level));
        text += (row == rows || row == 1) ? scale : std::string(10, ' ') + " |";
        for (double value : shown) {
            text += value >= level ? '#' : ' ';
        }
        text += '\n';
    }
    // The 11 spaces put '+' under the '|' that follows the 10-wide label.
    text += std::string(11, ' ') + '+' + std::string(shown.size(), '-') + '\n';
    return text;
}

}  // namespace soak
