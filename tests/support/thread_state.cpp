// Thread states from /proc.
#include "support/thread_state.h"

#include <string>

#include "support/temp_dir.h"

char ThreadState(pid_t thread) {
    std::string stat = ReadFileText("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::size_t nameEnd = stat.rfind(')');  // "<tid> (<name>) <state> ..."
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : '?';
}
