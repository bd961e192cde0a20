// The test peer program in a child process, talking in lines on its
// standard input and output; it reports "READY" once it serves.
#ifndef VANTORUTIL_TEST_PEER_PROCESS_H
#define VANTORUTIL_TEST_PEER_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "port/testing/process.h"

namespace vutiltest {

class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args) : m_args(std::move(args)) {}
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the peer and waits up to `timeoutMs` for its "READY" line; the
    // first line it printed goes to `first` when given.
    bool start(int timeoutMs = 10000, std::string* first = nullptr) {
        launch();
        return awaitReady(timeoutMs, first);
    }

    // The two halves of start(), for a test that acts between them.
    void launch() { m_process = std::make_unique<port::testing::Process>(m_args); }
    bool awaitReady(int timeoutMs = 10000, std::string* first = nullptr) {
        std::string line;
        const bool got = m_process && m_process->running() &&
                         m_process->readLine(line, std::chrono::milliseconds(timeoutMs));
        if (first) *first = got ? line : "";
        return got && line == "READY";
    }

    // The running peer's process id (-1 when none runs).
    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    // Ends the peer the hard way, as a crash would.
    void kill() {
        if (m_process) m_process->kill(SIGKILL);
    }

    // Ends the peer by closing its input; false when it had to be killed
    // because it did not end within 2 s.
    bool stop() {
        if (!m_process || !m_process->running()) return true;
        m_process->closeInput();
        if (m_process->wait(std::chrono::milliseconds(2000)) != port::testing::Process::kNotEnded) return true;
        m_process->kill(SIGKILL);
        return false;
    }

    // Sends one line to the peer's input.
    bool writeLine(const std::string& line) { return m_process && m_process->writeLine(line); }

    // The next output line, waiting up to `timeoutMs`.
    bool readLine(std::string& line, int timeoutMs = 5000) {
        return m_process && m_process->readLine(line, std::chrono::milliseconds(timeoutMs));
    }

private:
    std::vector<std::string> m_args;
    std::unique_ptr<port::testing::Process> m_process;
};

}  // namespace vutiltest

#endif
