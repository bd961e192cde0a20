/*
 * Converts between "key=value" text and an ordered list of pairs with unique keys. The parsing
 * constructor stores through emplace(), which applies the first-value-stays rule, and serialize()
 * escapes what the parser would otherwise take as a separator. Lookups scan the list from the
 * start.
 */
#include "audiofw/Parameter.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace calvex {
namespace audio {
namespace utils {

namespace {
constexpr char kPairs = ';';
constexpr char kEquals = '=';
constexpr char kEscape = '\\';

// '=' needs an escape only in keys, since the parser splits at the first plain '=' and takes later
// ones as part of the value. The key "a=b" becomes "a\=b".
std::string escaped(const std::string &text, bool key) {
    std::string out;
    for (char c : text) {
        if (c == kPairs || c == kEscape || (key && c == kEquals)) out += kEscape;
        out += c;
    }
    return out;
}
}  // namespace

Parameter::Parameter(const std::string &text) {
    std::string key, value;
    bool inValue = false;
    auto finish = [&] {
        // A pair counts only if a plain '=' was seen and the key is not empty. The result of
        // emplace() is ignored, so "a=1;a=2" keeps 1.
        if (inValue && !key.empty()) emplace(key, value);
        key.clear();
        value.clear();
        inValue = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Takes the next character literally, skipping the separator checks. A backslash at the
        // very end has nothing to escape and is kept as itself.
        if (c == kEscape && i + 1 < text.size()) {
            c = text[++i];
        } else if (c == kPairs) {
            finish();
            continue;
        } else if (c == kEquals && !inValue) {
            inValue = true;
            continue;
        }
        (inValue ? value : key) += c;
    }
    finish();
}

int Parameter::check(const std::string &key) const {
    for (const auto &pair : m_pairs) {
        if (pair.first == key) return kOk;
    }
    return kNoKey;
}

int Parameter::peek(const std::string &key, std::string *value) const {
    for (const auto &pair : m_pairs) {
        if (pair.first != key) continue;
        if (value != nullptr) *value = pair.second;
        return kOk;
    }
    return kNoKey;
}

int Parameter::peekInt(const std::string &key, int32_t *value) const {
    std::string text;
    if (peek(key, &text) != kOk) return kNoKey;
    // 11 characters is the length of "-2147483648", the longest 32-bit integer in plain decimal
    // form.
    if (text.empty() || text.size() > 11) return kNotInteger;
    char *end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // strtoll would accept a leading '+' or space, so these are refused by hand; the end check
    // refuses trailing text such as "12x".
    if (errno != 0 || end != text.c_str() + text.size() || text[0] == '+' || text[0] == ' ' ||
        parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max()) {
        return kNotInteger;
    }
    if (value != nullptr) *value = static_cast<int32_t>(parsed);
    return kOk;
}

int Parameter::emplace(const std::string &key, const std::string &value) {
    if (check(key) == kOk) return kExists;
    m_pairs.emplace_back(key, value);
    return kOk;
}

int Parameter::emplaceInt(const std::string &key, int32_t value) {
    return emplace(key, std::to_string(value));
}

std::string Parameter::serialize() const {
    std::string out;
    for (const auto &pair : m_pairs) {
        // After the first pair, out holds at least an '=', so non-empty means a separator is due.
        if (!out.empty()) out += kPairs;
        out += escaped(pair.first, true);
        out += kEquals;
        out += escaped(pair.second, false);
    }
    return out;
}

}  // namespace utils
}  // namespace audio
}  // namespace calvex
