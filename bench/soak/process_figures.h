// What the soak run watches of the relay process: its resident memory, open descriptors and
// threads, read from /proc, and how a series of them is shown (a table and a small ASCII plot).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace soak {

struct ProcessFigures {
    long rssKiB = -1;  // VmRSS
    long descriptors = -1;
    long threads = -1;
    bool valid() const { return rssKiB >= 0 && descriptors >= 0 && threads >= 0; }
};

ProcessFigures ReadProcessFigures(pid_t pid);

// `values` as a plot `rows` high, one column per value (or per group of values when there are
// more than `columns`), with the scale on the left.
std::string AsciiPlot(const std::string& title, const std::vector<double>& values, int rows, int columns);

}  // namespace soak
