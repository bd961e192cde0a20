// Shared helpers of the library's tests: captured log lines and a private
// device root.
#ifndef VANTORUTIL_TEST_SUPPORT_H
#define VANTORUTIL_TEST_SUPPORT_H

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vutiltest {

// Whether `condition` holds within `limit`, asked every few milliseconds.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// Whether a metrics record of the library from `source` counts `counter`
// once, with the string "reason" when one is given. Records are written in
// the background, possibly by another process, so this waits a while.
bool counted(const std::string& source, const std::string& counter, const std::string& reason = "");

struct LogLine {
    int level;
    std::string tag;
    std::string text;
};

// Captures every log line of the process while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<LogLine> lines() const;
    // Whether some line contains `needle`, at `level` when level >= 0.
    bool contains(const std::string& needle, int level = -1) const;
    size_t count(const std::string& needle) const;
    void clear();

private:
    static void sink(int level, const char* tag, const char* text, void* context);
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

// A fresh folder used as PORT_ROOT while it lives; removed afterwards.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    const std::string& path() const { return m_path; }
    // Writes a file (folders created), relative to the root.
    void writeFile(const std::string& relative, const std::string& content) const;

private:
    std::string m_path;
};

}  // namespace vutiltest

#endif
