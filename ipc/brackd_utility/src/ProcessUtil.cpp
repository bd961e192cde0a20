#include "brackd/ProcessUtil.h"

#include "cutils/properties.h"

#include <dirent.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace util {

bool ProcessUtil::restartProcessByName(const std::string &name) {
    return property_set("ctl.restart", name.c_str()) == 0;
}

std::vector<int> ProcessUtil::getPidsByProcessName(const std::string &name) {
    std::vector<int> pids;
    DIR *dir = ::opendir("/proc");
    if (!dir) return pids;
    while (struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, "..") == 0 || !std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        char path[256];
        std::snprintf(path, sizeof path, "/proc/%.*s/status", 240, entry->d_name);  // pid names are short
        FILE *status = std::fopen(path, "r");
        if (!status) continue;
        char line[256];
        bool haveLine = std::fgets(line, 255, status) != nullptr;
        std::fclose(status);
        if (!haveLine) continue;
        char processName[256];
        if (std::sscanf(line, "%*s %255s", processName) != 1 || name != processName) continue;
        int pid = std::atoi(entry->d_name);
        if (pid != 0) pids.push_back(pid);
    }
    ::closedir(dir);
    return pids;
}

bool ProcessUtil::killProcess(int pid) {
    // 0 and negative values would signal whole process groups, or every
    // process the caller may signal.
    if (pid <= 0) return false;
    return ::kill(pid, SIGTERM) == 0;
}

}  // namespace util
