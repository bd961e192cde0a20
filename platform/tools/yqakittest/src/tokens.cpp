/*
 * Splits command lines into tokens and turns hexadecimal text into bytes. The two hexadecimal
 * parsers share one digit reader, whose -1 marks a character that is no digit. Each function
 * reports bad input by returning false, and tokenize and parseHexBytes leave their output empty
 * then.
 */
#include "tokens.h"

#include <cctype>

namespace yqakittest {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool tokenize(const std::string &line, std::vector<std::string> &tokens) {
    tokens.clear();
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) ++at;
        // Trailing blanks end the loop without an empty token, and a NUL ends the line even when
        // more text follows.
        if (at == line.size() || line[at] == '\0') break;
        const size_t start = at;
        while (at < line.size() && !isBlank(line[at]) && line[at] != '\0') ++at;
        // Checked before adding, so 20 tokens pass and a 21st refuses the line.
        if (tokens.size() == kMaxTokens) {
            tokens.clear();
            return false;
        }
        tokens.push_back(line.substr(start, at - start));
    }
    return true;
}

bool parseAddress(const std::string &text, std::array<uint8_t, 6> &out) {
    constexpr size_t kLength = 17;
    if (text.size() != kLength) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t at = i * 3;
        const int high = hexValue(text[at]), low = hexValue(text[at + 1]);
        if (high < 0 || low < 0 || (i + 1 < out.size() && text[at + 2] != ':')) return false;
        // The digits 1 and a give 1 << 4 | 10, which is 26. On a later bad digit the bytes already
        // written stay in out.
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool parseHexBytes(const std::string &text, size_t maxDigits, std::vector<uint8_t> &out) {
    out.clear();
    // Empty text passes and yields no bytes.
    if (text.size() % 2 != 0 || text.size() > maxDigits) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]), low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            out.clear();
            return false;
        }
        out.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

}  // namespace yqakittest
