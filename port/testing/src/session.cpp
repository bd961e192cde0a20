#include "port/testing/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace port {
namespace testing {

ProgramSession::ProgramSession(const std::string &program, const std::vector<std::string> &args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]), close(in[1]);
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]);
        return;
    }
    pid_ = pid;
    in_ = in[1];
    out_ = out[0];
}

ProgramSession::~ProgramSession() {
    if (pid_ > 0) kill();
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

bool ProgramSession::send(const std::string &line) {
    if (in_ < 0) return false;
    const std::string text = line + "\n";
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = write(in_, text.data() + off, text.size() - off);
        if (n <= 0) break;
        off += size_t(n);
    }
    sigaction(SIGPIPE, &old, nullptr);
    return off == text.size();
}

bool ProgramSession::readMore(std::chrono::steady_clock::time_point until) {
    if (out_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    pending_.append(buffer, size_t(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
    }
    return true;
}

std::string ProgramSession::waitFor(const std::string &needle, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        while (unread_ < lines_.size()) {
            const std::string &line = lines_[unread_++];
            if (line.find(needle) != std::string::npos) return line;
        }
        if (!readMore(until)) return "";
    }
}

int ProgramSession::finish(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        readMore(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
    }
    kill();
    return -1;
}

void ProgramSession::kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace testing
}  // namespace port
