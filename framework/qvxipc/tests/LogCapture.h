/* Collects the platform log lines of this process for checks. */
#ifndef QVXIPC_TESTS_LOG_CAPTURE_H
#define QVXIPC_TESTS_LOG_CAPTURE_H

#include <chrono>
#include <string>
#include <vector>

namespace qvxipctest {

class LogCapture {
public:
    // Captures every level from now on; with a file path, lines are appended
    // to that file instead (for a child process the test cannot see into).
    explicit LogCapture(std::string file = "");
    ~LogCapture();

    std::vector<std::string> lines() const;
    void clear();
    // True when some line contains every one of the texts.
    bool has(const std::vector<std::string>& texts) const;
    // Waits up to `within` for such a line.
    bool waitFor(const std::vector<std::string>& texts,
                 std::chrono::milliseconds within = std::chrono::milliseconds(3000)) const;
    std::string dump() const;

    // Lines of a file written by another process's capture.
    static std::vector<std::string> readFile(const std::string& path);
    static bool fileHas(const std::string& path, const std::vector<std::string>& texts,
                        std::chrono::milliseconds within = std::chrono::milliseconds(3000));
};

}  // namespace qvxipctest

#endif
