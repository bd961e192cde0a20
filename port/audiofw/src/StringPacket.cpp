/*
 * Reads and writes integer lists as decimal fields that each end in ';'. Parsing is all or
 * nothing: one bad field empties the list and makes valid() false, while an empty text is a valid
 * packet without integers.
 */
#include "audiofw/StringPacket.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace calvex {
namespace audio {

namespace {
constexpr char kSeparator = ';';
constexpr size_t kMaxDigits = 11;  // "-2147483648"

bool parseField(const std::string &field, int32_t *value) {
    if (field.empty() || field.size() > kMaxDigits) return false;
    size_t i = field[0] == '-' ? 1 : 0;
    // Refuses a lone "-", which has no digits for the loop to check.
    if (i == field.size()) return false;
    for (; i < field.size(); ++i) {
        if (field[i] < '0' || field[i] > '9') return false;
    }
    errno = 0;
    const long long parsed = std::strtoll(field.c_str(), nullptr, 10);
    if (errno != 0 || parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}
}  // namespace

StringPacket::StringPacket(const std::string &text) {
    size_t begin = 0;
    while (begin < text.size()) {
        const size_t end = text.find(kSeparator, begin);
        int32_t value = 0;
        // The last field needs its ';' too: "1;2" stores 1, finds no end for "2" and drops both,
        // whereas "1;2;" gives 1 and 2.
        if (end == std::string::npos || !parseField(text.substr(begin, end - begin), &value)) {
            m_values.clear();
            m_valid = false;
            return;
        }
        m_values.push_back(value);
        begin = end + 1;
    }
}

void StringPacket::writeInt32(int32_t value) {
    m_values.push_back(value);
}

std::string StringPacket::text() const {
    std::string out;
    for (int32_t value : m_values) {
        out += std::to_string(value);
        out += kSeparator;
    }
    return out;
}

}  // namespace audio
}  // namespace calvex
