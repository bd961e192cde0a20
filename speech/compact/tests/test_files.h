// Small file helpers of the compact-structure tests.
#ifndef COMPACT_TESTS_TEST_FILES_H
#define COMPACT_TESTS_TEST_FILES_H

#include <fstream>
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

}  // namespace testing
}  // namespace compact

#endif
