#include "vantorutil/Strings.h"

#include <cctype>

namespace corvane {
namespace util {
namespace strings {

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

std::string Strings::trim(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::vector<std::string> Strings::split(const std::string& text, const std::string& delimiter) {
    std::vector<std::string> result;
    std::string rest = trim(text);
    if (rest.empty()) return result;
    while (!delimiter.empty() && rest.size() >= delimiter.size()) {
        size_t found = rest.find(delimiter);
        if (found == std::string::npos) break;
        std::string piece = trim(rest.substr(0, found));
        if (!piece.empty()) result.push_back(piece);
        rest = rest.substr(found + delimiter.size());
        if (rest.empty()) return result;
    }
    result.push_back(trim(rest));
    return result;
}

std::string Strings::validateAndTruncate(const std::string& text, size_t maximumLength) {
    if (text.size() <= maximumLength) return text;
    return text.substr(0, maximumLength);
}

}  // namespace strings
}  // namespace util
}  // namespace corvane
