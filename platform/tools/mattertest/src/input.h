// A command's values: a word of the command line (argc > 0), or typed after
// a prompt in the interactive shell (argc 0).
#ifndef MATTERTEST_INPUT_H
#define MATTERTEST_INPUT_H

#include <cstdint>
#include <string>

namespace mattertest {

// Node ids take any base prefix; cluster, command and attribute ids are
// hexadecimal; other numbers decimal.
enum class Base { kAny = 0, kDecimal = 10, kHex = 16 };

class Input {
public:
    Input(int argc, char **argv) : argc_(argc), argv_(argv) {}
    bool interactive() const { return argc_ == 0; }
    int words() const { return argc_; }

    // False (and an "Invalid argument" line) when the word is missing, not a
    // number of that base, or above `max`.
    bool number(int word, const char *prompt, Base base, uint64_t max, uint64_t &value);
    template <typename T>
    bool number(int word, const char *prompt, Base base, T &value) {
        uint64_t v = 0;
        if (!number(word, prompt, base, static_cast<uint64_t>(static_cast<T>(~T{0})), v)) return false;
        value = static_cast<T>(v);
        return true;
    }
    // A word, or typed: the rest of the line (blanks included) when
    // `restOfLine`, else one token; at most 127 characters typed.
    bool text(int word, const char *prompt, bool restOfLine, std::string &value);
    // Prints "\r" as a line in the shell (after a group of prompts).
    void endPrompts() const;
    // The heading of a command's step durations, with the client's set-up
    // durations on the command line.
    void printTimesHeading() const;

private:
    int argc_;
    char **argv_;
};

}  // namespace mattertest

#endif
