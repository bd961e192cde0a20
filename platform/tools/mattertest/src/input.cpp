#include "input.h"

#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace mattertest {

namespace {

constexpr size_t kTypedTextSize = 128;

bool parse(const std::string &text, Base base, uint64_t max, uint64_t &value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, static_cast<int>(base));
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

bool readToken(std::FILE *in, std::string &token) {
    char buffer[kTypedTextSize] = {};
    if (std::fscanf(in, "%127s", buffer) != 1) return false;
    token = buffer;
    return true;
}

}  // namespace

bool Input::number(int word, const char *prompt, Base base, uint64_t max, uint64_t &value) {
    Session &s = session();
    std::string token;
    if (interactive()) {
        std::fputs(prompt, s.out);
        std::fflush(s.out);
        if (!readToken(s.in, token)) return false;
    } else {
        if (word >= argc_) return false;
        token = argv_[word];
    }
    if (parse(token, base, max, value)) return true;
    std::fprintf(s.out, "Invalid argument: %s\r\n", token.c_str());
    return false;
}

bool Input::text(int word, const char *prompt, bool restOfLine, std::string &value) {
    Session &s = session();
    if (!interactive()) {
        if (word >= argc_) return false;
        value = argv_[word];
        return true;
    }
    std::fputs(prompt, s.out);
    std::fflush(s.out);
    if (!restOfLine) return readToken(s.in, value);
    char buffer[kTypedTextSize] = {};
    if (std::fscanf(s.in, " %127[^\n]", buffer) != 1) return false;
    value = buffer;
    return true;
}

void Input::printTimesHeading() const {
    Session &s = session();
    std::fputs("Time taken for steps (seconds):\r\n", s.out);
    if (!interactive())
        std::fprintf(s.out, "\topen\t%f\r\n\tinit\t%f\r\n", s.durations["open"], s.durations["commissioner init"]);
}

void Input::endPrompts() const {
    if (interactive()) std::fputs("\r\n", session().out);
}

}  // namespace mattertest
