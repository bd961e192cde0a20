// A child process running the test peer, with its standard input and output
// on pipes.
#ifndef VANTORUTIL_TEST_PEER_PROCESS_H
#define VANTORUTIL_TEST_PEER_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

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
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : m_args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        m_buffer.clear();
        std::string line;
        bool got = readLine(line, timeoutMs);
        if (first) *first = got ? line : "";
        return got && line == "READY";
    }

    // Ends the peer the hard way, as a crash would.
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        closePipes();
    }

    // Ends the peer by closing its input; false when it had to be killed
    // because it did not end within 2 s.
    bool stop() {
        bool ended = true;
        if (m_pid > 0) {
            if (m_stdin >= 0) close(m_stdin);
            m_stdin = -1;
            for (int i = 0; i < 400; ++i) {
                if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                usleep(5000);
            }
            if (m_pid > 0) {
                ended = false;
                kill();
            }
        }
        closePipes();
        return ended;
    }

    // Sends one line to the peer's input.
    bool writeLine(const std::string& line) {
        std::string text = line + "\n";
        return m_stdin >= 0 && write(m_stdin, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

    // The next output line, waiting up to `timeoutMs`.
    bool readLine(std::string& line, int timeoutMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return true;
            }
            if (m_stdout < 0) return false;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) return false;
            pollfd p{m_stdout, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[512];
            ssize_t n = read(m_stdout, chunk, sizeof(chunk));
            if (n <= 0) return false;
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    void closePipes() {
        if (m_stdin >= 0) close(m_stdin);
        if (m_stdout >= 0) close(m_stdout);
        m_stdin = m_stdout = -1;
    }

    std::vector<std::string> m_args;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

}  // namespace vutiltest

#endif
