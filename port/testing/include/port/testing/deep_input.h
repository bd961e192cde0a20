// Hostile nesting for the tests of parsers of outside input: texts nested
// far deeper than any parser may recurse (100,000 levels overflow any
// recursive parser's stack).
#ifndef PORT_TESTING_DEEP_INPUT_H
#define PORT_TESTING_DEEP_INPUT_H

#include <string>

namespace port {
namespace testing {

constexpr int kHostileDepth = 100000;

// `levels` nested JSON arrays around `inner`, balanced.
inline std::string nestedJsonArrays(int levels, const std::string &inner = "1") {
    return std::string(size_t(levels), '[') + inner + std::string(size_t(levels), ']');
}

// `levels` nested JSON objects, each the value of member `key`, around `inner`.
inline std::string nestedJsonObjects(int levels, const std::string &key = "a", const std::string &inner = "1") {
    std::string text;
    text.reserve(size_t(levels) * (key.size() + 5) + inner.size());
    for (int i = 0; i < levels; ++i) text += "{\"" + key + "\":";
    text += inner;
    text.append(size_t(levels), '}');
    return text;
}

// `levels` nested XML elements named `tag` around `inner`.
inline std::string nestedXml(int levels, const std::string &tag, const std::string &inner = "") {
    std::string text;
    text.reserve(size_t(levels) * (2 * tag.size() + 5) + inner.size());
    for (int i = 0; i < levels; ++i) text += "<" + tag + ">";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "</" + tag + ">";
    return text;
}

}  // namespace testing
}  // namespace port

#endif
