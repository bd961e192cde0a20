// The small readers and writers every command family of the host shares:
// library symbols, numbers and hex bytes on a command line, hex text out.
#ifndef MESHHOST_WORDS_H
#define MESHHOST_WORDS_H

#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace meshhost {

template <typename T>
void find(void *library, const char *name, T &out) {
    out = reinterpret_cast<T>(dlsym(library, name));
}

// Lower-case hex of the bytes; "-" for none.
inline std::string hex(const uint8_t *bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; bytes && i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text.empty() ? "-" : text;
}

// One unsigned number (decimal or 0x hex).
inline bool number(std::istringstream &in, unsigned long &out) {
    std::string word;
    if (!(in >> word)) return false;
    char *end = nullptr;
    out = std::strtoul(word.c_str(), &end, 0);
    return *end == 0;
}

// Reads `count` unsigned numbers; false on a short line or a bad word.
inline bool numbers(std::istringstream &in, std::vector<unsigned long> &out, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        unsigned long v = 0;
        if (!number(in, v)) return false;
        out.push_back(v);
    }
    return true;
}

// Hex text as bytes, at most `limit` of them; "-" is none.
inline bool parseHex(const std::string &text, std::vector<uint8_t> &out, size_t limit) {
    if (text == "-") return true;
    if (text.size() % 2 || text.size() / 2 > limit) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

}  // namespace meshhost

#endif
