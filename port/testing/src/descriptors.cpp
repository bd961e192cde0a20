#include "port/testing/descriptors.h"

#include <dirent.h>

#include <string>

namespace port {
namespace testing {

int openDescriptorCount(pid_t pid) {
    std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
    DIR *d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - (pid > 0 ? 0 : 1);  // not the one reading the folder
}

}  // namespace testing
}  // namespace port
