// Small file, error and output helpers of the compact-structure tests.
#ifndef COMPACT_TESTS_TEST_FILES_H
#define COMPACT_TESTS_TEST_FILES_H

#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace compact {
namespace testing {

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeBytes(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline uint32_t le32(const std::string &bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}

// The message of what `body` throws; empty when it throws nothing.
inline std::string errorOf(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// The standard output while `body` runs, restored also when it throws.
inline std::string loggedBy(const std::function<void()> &body) {
    std::ostringstream captured;
    struct Restore {
        std::streambuf *previous;
        ~Restore() { std::cout.rdbuf(previous); }
    } restore{std::cout.rdbuf(captured.rdbuf())};
    body();
    return captured.str();
}

}  // namespace testing
}  // namespace compact

#endif
