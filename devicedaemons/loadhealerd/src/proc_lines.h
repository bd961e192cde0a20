// Line readers of the kernel's "<name> <number> ..." files.
#ifndef LOADHEALERD_PROC_LINES_H
#define LOADHEALERD_PROC_LINES_H

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "port/port_path.h"

namespace loadhealerd {

constexpr size_t kProcLineBytes = 1024;

// Calls `onValue(name, length, number)` for every line of the kernel file at
// `devicePath` that starts with a name and an unsigned decimal number (lines
// longer than kProcLineBytes are read in pieces, each judged alone); false
// when the file cannot be opened.
template <typename OnValue>
bool forEachNamedValue(const std::string &devicePath, OnValue onValue) {
    FILE *file = std::fopen(port::path(devicePath).c_str(), "re");
    if (file == nullptr) return false;
    char line[kProcLineBytes];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const char *name = line + std::strspn(line, " \t");
        const size_t nameLength = std::strcspn(name, " \t\n");
        if (nameLength == 0) continue;
        const char *number = name + nameLength;
        number += std::strspn(number, " \t");
        if (*number < '0' || *number > '9') continue;
        errno = 0;
        const unsigned long long value = std::strtoull(number, nullptr, 10);
        if (errno == ERANGE) continue;
        onValue(name, nameLength, static_cast<uint64_t>(value));
    }
    std::fclose(file);
    return true;
}

// Whether the `length` bytes at `name` are exactly `expected`.
inline bool nameIs(const char *name, size_t length, const char *expected) {
    return std::strlen(expected) == length && std::memcmp(name, expected, length) == 0;
}

}  // namespace loadhealerd

#endif
