/*
 * Routes the program's log through ujoLog_setSink into memory or into a file, so tests can search
 * it. LogCapture appends under a mutex what its sink receives, and its queries take the same
 * mutex, so logging threads and a waiting test can overlap. LogFile holds no lines: its sink
 * appends to a path, and its static readers open that path afresh, needing no LogFile object. Both
 * hand `this` to the logger as context and unregister it on destruction.
 */
#include "port/testing/log_capture.h"

#include <fcntl.h>
#include <ujo_log.h>
#include <unistd.h>

#include <fstream>

namespace port {
namespace testing {

namespace {
constexpr int kEveryLevel = 0;
constexpr int kDefaultThreshold = -1;

// An empty list is contained in any text, so with no needles the first line looked at is a match.
bool containsEvery(const std::string &text, const std::vector<std::string> &needles) {
    for (const auto &needle : needles) {
        if (text.find(needle) == std::string::npos) return false;
    }
    return true;
}
}  // namespace

LogCapture::LogCapture(int lowestLevel) {
    ujoLog_setLevel(lowestLevel);
    ujoLog_setSink(&LogCapture::sink, this);
}

// Puts back fixed values rather than the level and sink found at construction, so an outer capture
// would not resume.
LogCapture::~LogCapture() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(kDefaultThreshold);
}

void LogCapture::sink(int level, const char *tag, const char *text, void *context) {
    auto *self = static_cast<LogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // A null tag or text is stored as an empty string, since building a std::string from null is
    // undefined.
    self->lines_.push_back({level, tag ? tag : "", text ? text : ""});
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::texts() const {
    std::vector<std::string> out;
    for (const auto &line : lines()) out.push_back(line.text);
    return out;
}

bool LogCapture::contains(const std::string &needle, int level) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &line : lines_) {
        if (line.text.find(needle) != std::string::npos && (level < 0 || line.level == level)) return true;
    }
    return false;
}

bool LogCapture::containsAll(const std::vector<std::string> &needles) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &line : lines_) {
        // All needles must be in one line; found spread over two lines they do not count.
        if (containsEvery(line.text, needles)) return true;
    }
    return false;
}

size_t LogCapture::count(const std::string &needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Counts lines, not occurrences: a line holding the needle twice adds one.
    for (const auto &line : lines_) n += line.text.find(needle) != std::string::npos;
    return n;
}

bool LogCapture::waitFor(const std::string &needle, std::chrono::milliseconds limit) const {
    // Each try takes and drops the mutex inside contains, so the sink can add lines between tries.
    return eventually([&] { return contains(needle); }, limit);
}

bool LogCapture::waitForAll(const std::vector<std::string> &needles, std::chrono::milliseconds limit) const {
    return eventually([&] { return containsAll(needles); }, limit);
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

std::string LogCapture::dump() const {
    std::string out;
    for (const auto &line : lines()) out += line.tag + ": " + line.text + "\n";
    return out;
}

LogFile::LogFile(std::string file) : file_(std::move(file)) {
    ujoLog_setLevel(kEveryLevel);
    ujoLog_setSink(&LogFile::sink, this);
}

LogFile::~LogFile() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(kDefaultThreshold);
}

void LogFile::sink(int level, const char *tag, const char *text, void *context) {
    auto *self = static_cast<LogFile *>(context);
    std::string line = std::to_string(level) + " " + (tag ? tag : "") + " " + (text ? text : "") + "\n";
    // One write per line in append mode, so lines of several threads never
    // interleave.
    int fd = ::open(self->file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

std::vector<std::string> LogFile::read(const std::string &file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool LogFile::has(const std::string &file, const std::vector<std::string> &needles, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            // The file is read from its start on each try; one that does not exist yet gives no
            // lines and the wait goes on.
            for (const auto &line : read(file)) {
                if (containsEvery(line, needles)) return true;
            }
            return false;
        },
        limit, std::chrono::milliseconds(5));
}

std::string LogFile::dump(const std::string &file) {
    std::string out;
    for (const auto &line : read(file)) out += line + "\n";
    return out;
}

}  // namespace testing
}  // namespace port
