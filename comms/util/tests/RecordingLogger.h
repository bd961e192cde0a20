// A log back end that keeps what it is given, installed for one test.
#ifndef TALKUTIL_TESTS_RECORDING_LOGGER_H
#define TALKUTIL_TESTS_RECORDING_LOGGER_H

#include <mutex>
#include <string>
#include <vector>

#include "talkutil/Logger.h"

namespace talkutil_test {

// One call as the back end received it, after filtering and cutting, so a long message gives
// several entries.
struct Entry {
    commsPackage::LogLevel level;
    std::string message;
    std::string tag;
};

// Refers to a vector and a mutex owned by its creator, who must keep both alive until the logger
// has let go of the recorder.
class Recorder : public commsPackage::LoggerInterface {
public:
    explicit Recorder(std::vector<Entry> &sink, std::mutex &mutex) : sink_(sink), mutex_(mutex) {}
    void log(commsPackage::LogLevel level, const std::string &message, const std::string &tag) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_.push_back({level, message, tag});
    }

private:
    std::vector<Entry> &sink_;
    std::mutex &mutex_;
};

// Installs a Recorder at debug level while it lives.
class RecordedLog {
public:
    RecordedLog() {
        commsPackage::Logger::setLogLevel(commsPackage::LOG_LEVEL_DEBUG);
        commsPackage::Logger::setLogger(new Recorder(entries_, mutex_));
    }
    // Runs before the members are destroyed, so the recorder is detached while its vector and
    // mutex still exist. An earlier back end is not restored, and the level stays at debug.
    ~RecordedLog() { commsPackage::Logger::setLogger(nullptr); }
    // Returns a copy made under the lock, so callers can iterate while other threads log.
    std::vector<Entry> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Searches within single entries; text split across two pieces is not found.
    bool has(const std::string &text) {
        for (const Entry &entry : entries()) {
            if (entry.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    size_t count(const std::string &text) {
        size_t n = 0;
        for (const Entry &entry : entries()) {
            // Counts entries, not occurrences: a message containing the text twice adds one.
            n += entry.message.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace talkutil_test

#endif
