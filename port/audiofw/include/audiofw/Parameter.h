// A record of "key=value" pairs as one text, the form in which audio
// settings travel between the audio daemon and its clients. Pairs are
// separated by ";"; a ";" or "\" inside a key or value is written with a
// "\" before it. Keys keep their order; a key is stored once (the first
// value stays).
#ifndef AUDIOFW_PARAMETER_H
#define AUDIOFW_PARAMETER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calvex {
namespace audio {
namespace utils {

class Parameter {
public:
    static constexpr int kOk = 0;
    static constexpr int kNoKey = -2;      // the key is not in the record
    static constexpr int kExists = -17;    // the key is already in the record
    static constexpr int kNotInteger = -22;

    Parameter() = default;
    // Reads a text; pairs without "=" and empty keys are passed over.
    explicit Parameter(const std::string &text);

    int check(const std::string &key) const;
    int peek(const std::string &key, std::string *value) const;
    // kNotInteger when the value is no decimal 32-bit integer.
    int peekInt(const std::string &key, int32_t *value) const;
    int emplace(const std::string &key, const std::string &value);
    int emplaceInt(const std::string &key, int32_t value);
    std::string serialize() const;
    size_t size() const { return m_pairs.size(); }

private:
    std::vector<std::pair<std::string, std::string>> m_pairs;
};

}  // namespace utils
}  // namespace audio
}  // namespace calvex

#endif
