// Line readers of the kernel's "<name> <number> ..." files.
#ifndef LOADHEALERD_PROC_LINES_H
#define LOADHEALERD_PROC_LINES_H

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "port/port_path.h"

namespace loadhealerd {

// Calls `onValue` with the name and number of every line of the kernel file
// at `devicePath` that starts with a name and an unsigned number; false when
// the file cannot be opened.
inline bool forEachNamedValue(const std::string &devicePath,
                              const std::function<void(const std::string &, uint64_t)> &onValue) {
    std::ifstream in(port::path(devicePath));
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string number;
        if (!(fields >> name >> number)) continue;
        if (number.empty() || number[0] < '0' || number[0] > '9') continue;
        try {
            onValue(name, std::stoull(number));
        } catch (const std::out_of_range &) {
        }
    }
    return true;
}

}  // namespace loadhealerd

#endif
