// Reading the accessory kit test program's command lines: blank-separated
// tokens (at most 20), peer addresses and hexadecimal byte strings.
#ifndef YQAKITTEST_TOKENS_H
#define YQAKITTEST_TOKENS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace yqakittest {

constexpr size_t kMaxTokens = 20;

// False (and no tokens) for a line of more than kMaxTokens tokens.
bool tokenize(const std::string &line, std::vector<std::string> &tokens);
// Exactly "xx:xx:xx:xx:xx:xx" in hexadecimal digits.
bool parseAddress(const std::string &text, std::array<uint8_t, 6> &out);
// An even number of hexadecimal digits, at most `maxDigits`.
bool parseHexBytes(const std::string &text, size_t maxDigits, std::vector<uint8_t> &out);

}  // namespace yqakittest

#endif
