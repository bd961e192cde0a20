// Line readers of the kernel's "<name> <number> ..." files.
#ifndef LOADHEALERD_PROC_LINES_H
#define LOADHEALERD_PROC_LINES_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "port/port_path.h"

namespace loadhealerd {

constexpr size_t kProcLineBytes = 1024;
// Room for a whole /proc/zoneinfo of a small device in one read.
constexpr size_t kProcFileStartBytes = 16384;

// Reads the whole file at host path `path` into `text` with plain reads (no
// stdio stream to make and lock line by line: the samplers read these files
// every second, and once per process); false when it cannot be opened. A
// read error ends the text where it happened.
inline bool readProcFile(const std::string &path, std::string &text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.resize(kProcFileStartBytes);
    size_t length = 0;
    for (;;) {
        if (length == text.size()) text.resize(text.size() * 2);
        const ssize_t n = ::read(fd, &text[length], text.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(length);
    return true;
}

// Calls `onValue(name, length, number)` for every line of `text` that starts
// with a name and an unsigned decimal number. Lines are cut as fgets with a
// kProcLineBytes buffer would cut them (longer lines in pieces, each judged
// alone), and a NUL byte ends what is judged of its piece. A number beyond
// 64 bits leaves its line out.
template <typename OnValue>
void forEachNamedValueIn(const std::string &text, OnValue onValue) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const char *at = text.data();
    const char *const textEnd = at + text.size();
    while (at < textEnd) {
        const size_t room = std::min(static_cast<size_t>(textEnd - at), kProcLineBytes - 1);
        const char *newline = static_cast<const char *>(std::memchr(at, '\n', room));
        const char *const end = newline != nullptr ? newline + 1 : at + room;
        const char *c = at;
        at = end;
        while (c < end && blank(*c)) ++c;
        const char *const name = c;
        while (c < end && *c != '\0' && *c != '\n' && !blank(*c)) ++c;
        const size_t nameLength = static_cast<size_t>(c - name);
        if (nameLength == 0) continue;
        while (c < end && blank(*c)) ++c;
        if (c == end || *c < '0' || *c > '9') continue;
        uint64_t value = 0;
        bool overflow = false;
        for (; c < end && *c >= '0' && *c <= '9'; ++c) {
            const auto digit = static_cast<uint64_t>(*c - '0');
            overflow |= value > (std::numeric_limits<uint64_t>::max() - digit) / 10;
            value = value * 10 + digit;
        }
        if (!overflow) onValue(name, nameLength, value);
    }
}

// forEachNamedValueIn over the kernel file at `devicePath`; false when it
// cannot be opened.
template <typename OnValue>
bool forEachNamedValue(const std::string &devicePath, OnValue onValue) {
    std::string text;
    if (!readProcFile(port::path(devicePath), text)) return false;
    forEachNamedValueIn(text, onValue);
    return true;
}

// Whether the `length` bytes at `name` are exactly `expected`.
inline bool nameIs(const char *name, size_t length, const char *expected) {
    return std::strlen(expected) == length && std::memcmp(name, expected, length) == 0;
}

}  // namespace loadhealerd

#endif
