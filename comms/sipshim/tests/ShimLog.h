// The shim's log lines (tag and text), kept for the tests to read.
#ifndef SIPSHIM_TESTS_SHIM_LOG_H
#define SIPSHIM_TESTS_SHIM_LOG_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "talkutil/Logger.h"

namespace sipshim_test {

// Installs a sink in the shim's logger (which owns it) for its lifetime.
class ShimLog {
public:
    // The state is shared between this object and the sink, so the lines stay readable here even
    // if the logger has dropped the sink. The level is lowered to debug so that "D" lines arrive
    // too.
    ShimLog() : m_state(std::make_shared<State>()) {
        commsPackage::Logger::setLogLevel(commsPackage::LOG_LEVEL_DEBUG);
        commsPackage::Logger::setLogger(new Sink(m_state));
    }
    ~ShimLog() { commsPackage::Logger::setLogger(nullptr); }
    // A copy's destructor would remove the sink while the original still relied on it.
    ShimLog(const ShimLog &) = delete;
    ShimLog &operator=(const ShimLog &) = delete;

    // Compares the whole line, level letter and tag included. Lines are never cleared, so one
    // logged at any earlier point in this object's life also counts.
    bool has(const std::string &line) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto &l : m_state->lines) {
            if (l == line) return true;
        }
        return false;
    }
    size_t count(const std::string &line) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        size_t n = 0;
        for (const auto &l : m_state->lines) n += l == line ? 1 : 0;
        return n;
    }
    bool hasPrefix(const std::string &prefix) const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto &l : m_state->lines) {
            // A line shorter than the prefix does not match, and an empty prefix matches any line.
            // This suits messages with a varying tail, such as a status code.
            if (l.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }
    std::string dump() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        std::string out;
        for (const auto &l : m_state->lines) out += l + "\n";
        return out;
    }

private:
    struct State {
        // Guards the lines, because the stack's and the executor's threads log while the test
        // reads.
        std::mutex mutex;
        std::vector<std::string> lines;  // "<level letter> <tag>: <message>"
    };
    class Sink : public commsPackage::LoggerInterface {
    public:
        explicit Sink(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void log(commsPackage::LogLevel level, const std::string &message, const std::string &tag) override {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            // Tag "CCS-PjsipStockCallShim" with message "isConnected:1" at info level becomes "I
            // CCS-PjsipStockCallShim: isConnected:1", the form the tests search for.
            m_state->lines.push_back(levelName(level) + " " + tag + ": " + message);
        }

    private:
        std::shared_ptr<State> m_state;
    };
    static std::string levelName(commsPackage::LogLevel level) {
        switch (level) {
            case commsPackage::LOG_LEVEL_DEBUG: return "D";
            case commsPackage::LOG_LEVEL_INFO: return "I";
            case commsPackage::LOG_LEVEL_WARN: return "W";
            case commsPackage::LOG_LEVEL_ERROR: return "E";
            default: return "?";
        }
    }
    std::shared_ptr<State> m_state;
};

}  // namespace sipshim_test

#endif
