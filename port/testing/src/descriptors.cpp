/*
 * Walks a process's descriptor folder under /proc, either counting the entries or reading where
 * each link points.
 */
#include "port/testing/descriptors.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace port {
namespace testing {

namespace {
std::string descriptorFolder(pid_t pid) { return pid > 0 ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd"; }
}  // namespace

int openDescriptorCount(pid_t pid) {
    const std::string path = descriptorFolder(pid);
    DIR *d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    // With pid 0, four entries give 3; for another process the descriptor opened here is not in
    // the folder read, so nothing is taken off.
    return n - (pid > 0 ? 0 : 1);  // not the one reading the folder
}

std::vector<std::string> openDescriptorTargets(pid_t pid) {
    std::vector<std::string> targets;
    const std::string folder = descriptorFolder(pid);
    DIR *d = opendir(folder.c_str());
    if (!d) return targets;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const std::string link = folder + "/" + e->d_name;
        // readlink adds no terminating NUL, so the returned length bounds the string; an entry
        // whose link cannot be read is left out.
        const ssize_t length = readlink(link.c_str(), target, sizeof target);
        if (length > 0) targets.emplace_back(target, static_cast<size_t>(length));
    }
    closedir(d);
    return targets;
}

}  // namespace testing
}  // namespace port
