/*
 * Stateless string helpers: strict integer parsing, trimming, splitting, joining, prefix tests and
 * replacement. The std::string overloads of the number parsers call the C string ones, and the
 * 32-bit parser narrows the result of the 64-bit one. Parsers write their result on success alone,
 * so a caller's default survives a failure.
 */
#include "dreml/StringUtils.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "dreml/DremlLogger.h"

namespace devicefw {
namespace dreml {

namespace {

const DremlLogger& logger() {
    static const DremlLogger instance("StringUtils");
    return instance;
}

constexpr char kWhiteSpace[] = " \t\n\v\f\r";
constexpr int kDecimal = 10;

bool isWhiteSpace(char c) {
    // Tab to carriage return are contiguous in ASCII, so this covers the same six characters as
    // `kWhiteSpace`, whatever the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

// Whitespace on either side and a sign are accepted: " -42 \n" gives -42, while "42x" and an empty
// string fail.
bool StringUtils::stringToInt64(const char* text, int64_t* result) {
    if (text == nullptr) {
        logger().e("%s:stringToInt64Failed: string parameter is null.", "stringToInt64");
        return false;
    }
    if (result == nullptr) {
        logger().e("%s:stringToInt64Failed: result parameter is null.", "stringToInt64");
        return false;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would look like a
    // failure here.
    errno = 0;
    const long long value = strtoll(text, &end, kDecimal);
    if (end == text) {
        logger().e("%s:stringToInt64Failed: input string was not parsable as an integer.", "stringToInt64");
        return false;
    }
    if (errno == ERANGE) {
        logger().e("%s:stringToInt64Failed: converted number was out of range.", "stringToInt64");
        return false;
    }
    while (isWhiteSpace(*end)) {
        ++end;
    }
    if (*end != '\0') {
        logger().e("%s:stringToInt64Failed: non-whitespace in string after integer.", "stringToInt64");
        return false;
    }
    *result = value;
    return true;
}

bool StringUtils::stringToInt64(const std::string& text, int64_t* result) {
    return stringToInt64(text.c_str(), result);
}

bool StringUtils::stringToInt(const char* text, int32_t* result) {
    int64_t value = 0;
    // The range is checked at 64 bits before the cast: 2147483648 parses but is refused instead of
    // wrapping.
    if (result == nullptr || !stringToInt64(text, &value) || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max()) {
        logger().e("%s:stringToIntFailed: converted number was out of range.", "stringToInt");
        return false;
    }
    *result = static_cast<int32_t>(value);
    return true;
}

bool StringUtils::stringToInt(const std::string& text, int32_t* result) {
    return stringToInt(text.c_str(), result);
}

std::string StringUtils::trim(const std::string& text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        return "";
    }
    // Cannot be npos, as a non-space character was found above. For "  ab " the positions are 2
    // and 3, so two characters are kept.
    const size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// Empty parts in the middle are kept, but one after a final delimiter is not: "a,,b," gives "a",
// "" and "b".
std::vector<std::string> StringUtils::split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    std::string part;
    while (std::getline(stream, part, delimiter)) {
        parts.push_back(part);
    }
    return parts;
}

std::vector<std::string> StringUtils::split(const std::string& text, char delimiter, int maxParts) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    if (maxParts <= 1) {
        parts.push_back(text);
        return parts;
    }
    std::istringstream stream(text);
    std::string part;
    // The size test comes first so that no text meant for the last part is consumed: with "a,b,c"
    // and 2, this loop takes "a" and leaves "b,c".
    while (static_cast<int>(parts.size()) < maxParts - 1 && std::getline(stream, part, delimiter)) {
        parts.push_back(part);
    }
    if (std::getline(stream, part) && !part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

std::vector<std::string> StringUtils::split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> parts;
    if (text.empty()) {
        return parts;
    }
    // An empty delimiter would match at `start` again and again without advancing.
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    size_t start = 0;
    for (size_t found = text.find(delimiter); found != std::string::npos; found = text.find(delimiter, start)) {
        parts.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    // Added even when empty, unlike in the single-character version: "a::" split at "::" gives "a"
    // and "".
    parts.push_back(text.substr(start));
    return parts;
}

std::string StringUtils::concatenate(const std::vector<const char*>& texts, const char* separator) {
    std::string joined;
    for (const char* text : texts) {
        // A null text counts as empty but still gets its separator: "a", null, "b" with "," give
        // "a,,b".
        joined += text != nullptr ? text : "";
        if (separator != nullptr) {
            joined += separator;
        }
    }
    // Cuts off the last separator; the empty check keeps the subtraction from wrapping when there
    // are no texts.
    if (separator != nullptr && !joined.empty()) {
        joined.erase(joined.size() - std::char_traits<char>::length(separator));
    }
    return joined;
}

bool StringUtils::startsWith(const std::string& text, const std::string& prefix) {
    // compare clamps the range to the text's length, so a text shorter than the prefix gives
    // false.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string StringUtils::replaceAll(const std::string& text, const std::string& from, const std::string& to) {
    if (text.empty() || from.empty()) {
        return text;
    }
    std::string result = text;
    // The search resumes behind the inserted text, so a `to` that contains `from` cannot loop
    // forever: "aa" with "a" to "ab" gives "abab".
    for (size_t found = result.find(from); found != std::string::npos; found = result.find(from, found + to.size())) {
        result.replace(found, from.size(), to);
    }
    return result;
}

}  // namespace dreml
}  // namespace devicefw
