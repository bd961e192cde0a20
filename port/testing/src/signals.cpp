#include "port/testing/signals.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace port {
namespace testing {
namespace {

// Whether the status file of a task shows a pending signal: its own
// (SigPnd) or, for any task of the process, the process's (ShdPnd).
bool statusShowsPending(const std::string &status) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 16) != 0) return true;
    }
    return false;
}

// Whether the process has ended (a zombie not yet reaped keeps what was
// pending when it died, which nothing will take).
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state == 'Z' || state == 'X';
}

}  // namespace

bool signalsPending(pid_t pid) {
    if (ended(pid)) return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(folder.c_str());
    if (!dir) return false;
    bool pending = false;
    for (const dirent *entry = readdir(dir); entry && !pending; entry = readdir(dir)) {
        if (std::strtol(entry->d_name, nullptr, 10) <= 0) continue;  // "." and ".."
        pending = statusShowsPending(folder + "/" + entry->d_name + "/status");
    }
    closedir(dir);
    return pending;
}

}  // namespace testing
}  // namespace port
