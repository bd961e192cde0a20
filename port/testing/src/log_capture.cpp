#include "port/testing/log_capture.h"

#include <ujo_log.h>

namespace port {
namespace testing {

namespace {
constexpr int kEveryLevel = 0;
constexpr int kDefaultThreshold = -1;
}  // namespace

LogCapture::LogCapture() {
    ujoLog_setLevel(kEveryLevel);
    ujoLog_setSink(&LogCapture::sink, this);
}

LogCapture::~LogCapture() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(kDefaultThreshold);
}

void LogCapture::sink(int level, const char *tag, const char *text, void *context) {
    auto *self = static_cast<LogCapture *>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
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
        bool all = true;
        for (const auto &needle : needles) all = all && line.text.find(needle) != std::string::npos;
        if (all) return true;
    }
    return false;
}

size_t LogCapture::count(const std::string &needle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto &line : lines_) n += line.text.find(needle) != std::string::npos;
    return n;
}

bool LogCapture::waitFor(const std::string &needle, std::chrono::milliseconds limit) const {
    return eventually([&] { return contains(needle); }, limit);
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

}  // namespace testing
}  // namespace port
