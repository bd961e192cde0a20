/*
 * Trims, splits, joins and replaces text, parses numbers and converts bytes to hex and back,
 * keeping no state between calls. The parsers that return a plain bool write through the pointer
 * only on success, so a caller's default survives bad input. The narrower integer ones parse with
 * stringToInt64 and check the range before they cast. Hex decoding is done by
 * hexStringToByteArray, for which hexStringToByteVector sizes the buffer. Character tests and case
 * changes work on one byte at a time.
 */
#include "hearthbase/StringUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace smarthome {

namespace {

// The cast matters: std::isspace is undefined for negative values other than EOF, and a plain char
// can be negative for bytes above 0x7f.
bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// In the default "C" locale this drops control characters and bytes above 0x7f. Tab and line feed
// stay because they count as white space.
bool isKept(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isspace(byte) || std::isalnum(byte) || std::ispunct(byte);
}

// Only white space may follow a parsed number.
bool onlySpaceFrom(const char* end) {
    while (*end != '\0' && isSpace(*end)) {
        ++end;
    }
    return *end == '\0';
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

}  // namespace

std::string StringUtils::trim(std::string text) {
    // The end goes first, so text of white space alone is already empty before the front is
    // scanned.
    while (!text.empty() && isSpace(text.back())) {
        text.pop_back();
    }
    size_t first = 0;
    while (first < text.size() && isSpace(text[first])) {
        ++first;
    }
    return text.substr(first);
}

std::string StringUtils::removeWhiteSpaces(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (!isSpace(c)) {
            out.push_back(c);
        }
    }
    return out;
}

void StringUtils::removeSpecialCharacters(std::string& text) {
    // Compacts in place: kept never runs ahead of the character being read, so a write can't
    // destroy one still to come.
    size_t kept = 0;
    for (char c : text) {
        if (isKept(c)) {
            text[kept++] = c;
        }
    }
    text.resize(kept);
}

std::string StringUtils::toLowerCase(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string StringUtils::toUpperCase(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string StringUtils::camelMerge(const std::string& first, std::string second) {
    if (!second.empty()) {
        second[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(second[0])));
    }
    return first + second;
}

bool StringUtils::startsWith(const std::string& text, const std::string& prefix) {
    return prefix.size() <= text.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string StringUtils::replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    // An empty search text would match again and again without moving start on, and the loop would
    // not end.
    if (text.empty() || from.empty()) {
        return text;
    }
    std::string out;
    size_t start = 0;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, start)) {
        out.append(text, start, hit - start);
        out.append(to);
        // The search resumes behind the match in the source, so inserted text is not searched
        // again: "aaa" with "aa" replaced by "b" gives "ba".
        start = hit + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

std::string StringUtils::concatenate(std::initializer_list<const char*> parts, const char* separator) {
    std::string out;
    bool first = true;
    for (const char* part : parts) {
        if (!first && separator != nullptr) {
            out.append(separator);
        }
        // A null part adds no text but still gets its separator: {"a", nullptr, "b"} joined with
        // "," gives "a,,b".
        first = false;
        if (part != nullptr) {
            out.append(part);
        }
    }
    return out;
}

std::vector<std::string> StringUtils::split(std::string text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    // Empty pieces in the middle stay, but a trailing delimiter adds none: "a,,b," gives "a", ""
    // and "b".
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<std::string> StringUtils::split(std::string text, char delimiter, int maxParts) {
    if (text.empty()) {
        return {};
    }
    if (maxParts < 2) {
        return {text};
    }
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    // Takes at most maxParts - 1 pieces here, so later delimiters stay in the last one: "a,b,c,d"
    // with 3 gives "a", "b" and "c,d".
    for (int i = 0; i < maxParts - 1 && std::getline(stream, piece, delimiter); ++i) {
        pieces.push_back(piece);
    }
    if (stream && std::getline(stream, piece)) {
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<std::string> StringUtils::split(const std::string& text, const std::string& delimiter) {
    if (text.empty()) {
        return {};
    }
    if (delimiter.empty()) {
        return {text};
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t hit = text.find(delimiter); hit != std::string::npos; hit = text.find(delimiter, start)) {
        pieces.push_back(text.substr(start, hit - start));
        start = hit + delimiter.size();
    }
    // Added even when empty, unlike in the char versions: "a::" split at "::" gives "a" and "".
    pieces.push_back(text.substr(start));
    return pieces;
}

bool StringUtils::stringToInt64(const char* text, long long* out, int base) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would reject good input.
    errno = 0;
    const long long value = std::strtoll(text, &end, base);
    // end == text means that no digits were found. "42 \n" passes, "42x" does not.
    if (end == text || errno == ERANGE || !onlySpaceFrom(end)) {
        return false;
    }
    *out = value;
    return true;
}

bool StringUtils::stringToUInt64(const char* text, unsigned long long* out, int base) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, base);
    if (end == text || errno == ERANGE || !onlySpaceFrom(end)) {
        return false;
    }
    *out = value;
    return true;
}

bool StringUtils::stringToInt(const char* text, int* out) {
    long long value = 0;
    // out is checked here because stringToInt64 only sees the address of the local value.
    // 2147483648 parses as 64 bits and is refused by the range check instead of being changed by
    // the cast.
    if (out == nullptr || !stringToInt64(text, &value, 10) || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *out = static_cast<int>(value);
    return true;
}

bool StringUtils::stringToInt32(const char* text, int* out) {
    return stringToInt(text, out);
}

bool StringUtils::stringToUInt32(const char* text, unsigned int* out) {
    long long value = 0;
    // Parsing as signed 64-bit keeps "-1" negative, so it can be refused, and leaves room for
    // 4294967296 to fail the upper check.
    if (out == nullptr || !stringToInt64(text, &value, 10) || value < 0 || value > UINT32_MAX) {
        return false;
    }
    *out = static_cast<unsigned int>(value);
    return true;
}

bool StringUtils::stringToUInt16(const char* text, unsigned short* out, int base) {
    long long value = 0;
    if (out == nullptr || !stringToInt64(text, &value, base) || value < 0 || value > UINT16_MAX) {
        return false;
    }
    *out = static_cast<unsigned short>(value);
    return true;
}

bool StringUtils::stringToDouble(const char* text, double* out) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    // strtod accepts "nan" as a number, so that needs a check of its own.
    if (end == text || errno == ERANGE || std::isnan(value)) {
        return false;
    }
    *out = value;
    return true;
}

std::pair<bool, int> StringUtils::toInt(std::string text) {
    std::istringstream stream(text);
    if (text.find("0x") != std::string::npos) {
        // Without this the stream would read "0x1F" as 0 and stop at the x; with it the value is
        // 31.
        stream >> std::hex;
    }
    int value = 0;
    if (!(stream >> value)) {
        // The -1 is also a valid number, so callers have to look at the flag. toInt64 pairs its
        // failure with 0 instead.
        return {false, -1};
    }
    return {true, value};
}

std::pair<bool, long long> StringUtils::toInt64(std::string text) {
    long long value = 0;
    if (text.empty() || !stringToInt64(text.c_str(), &value, 10)) {
        return {false, 0};
    }
    return {true, value};
}

std::vector<unsigned char> StringUtils::hexStringToByteVector(const std::string& hex) {
    std::vector<unsigned char> bytes;
    if (hex.empty() || hex.size() % 2 != 0) {
        return bytes;
    }
    bytes.resize(hex.size() / 2);
    hexStringToByteArray(hex, bytes.data());
    return bytes;
}

// The caller must provide hex.size() / 2 bytes at out, as the size can't be checked here. Empty or
// odd-length text leaves the buffer untouched.
void StringUtils::hexStringToByteArray(const std::string& hex, unsigned char* out) {
    if (hex.empty() || hex.size() % 2 != 0 || out == nullptr) {
        return;
    }
    for (size_t i = 0; i < hex.size(); i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        out[i / 2] = static_cast<unsigned char>(std::strtol(pair, nullptr, 16));
    }
}

std::string StringUtils::byteVectorToHexString(std::vector<unsigned char> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // The high half comes first and small values keep their zero: 0xa3 gives "a3" and 5 gives
        // "05".
        out.push_back(HEX_DIGITS[byte >> 4]);
        out.push_back(HEX_DIGITS[byte & 0x0f]);
    }
    return out;
}

std::string StringUtils::uint64ToHexString(unsigned long long value) {
    // 64 bits need at most 16 hex digits, plus the terminator. Nothing is padded: 255 gives "ff"
    // and 0 gives "0".
    char buffer[17];
    std::snprintf(buffer, sizeof(buffer), "%llx", value);
    return buffer;
}

std::string StringUtils::byteVectorToString(std::vector<unsigned char> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace smarthome
