// Every platform log line of this process while the capture lives (one
// capture at a time: the log has a single test sink).
#ifndef PORT_TESTING_LOG_CAPTURE_H
#define PORT_TESTING_LOG_CAPTURE_H

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "port/testing/eventually.h"

namespace port {
namespace testing {

struct LogLine {
    int level;
    std::string tag;
    std::string text;
};

class LogCapture {
public:
    // Lowers the log threshold to `lowestLevel` (every level by default)
    // while capturing and restores the default afterwards.
    explicit LogCapture(int lowestLevel = 0);
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<LogLine> lines() const;
    // The texts alone, in order.
    std::vector<std::string> texts() const;
    // Whether some line contains `needle`, at `level` when level >= 0.
    bool contains(const std::string &needle, int level = -1) const;
    // Whether some line contains every one of `needles`.
    bool containsAll(const std::vector<std::string> &needles) const;
    size_t count(const std::string &needle) const;
    // Waits (scaled) for a line containing `needle`.
    bool waitFor(const std::string &needle, std::chrono::milliseconds limit = kDefaultWait) const;
    // Waits (scaled) for a line containing every one of `needles`.
    bool waitForAll(const std::vector<std::string> &needles, std::chrono::milliseconds limit = kDefaultWait) const;
    void clear();
    // Every line, one per row, for a failure message.
    std::string dump() const;

private:
    static void sink(int level, const char *tag, const char *text, void *context);
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// The platform log of a forked child, which the test cannot see into: while
// the object lives, every line of this process is appended to `file` as
// "<level> <tag> <text>". The parent reads the file with the static calls.
class LogFile {
public:
    explicit LogFile(std::string file);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // The lines written so far.
    static std::vector<std::string> read(const std::string &file);
    // Waits (scaled) for a line containing every one of `needles`.
    static bool has(const std::string &file, const std::vector<std::string> &needles,
                    std::chrono::milliseconds limit = kDefaultWait);
    // Every line, one per row, for a failure message.
    static std::string dump(const std::string &file);

private:
    static void sink(int level, const char *tag, const char *text, void *context);
    std::string file_;
};

}  // namespace testing
}  // namespace port

#endif
