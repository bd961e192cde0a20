#include "port/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "port/testing/eventually.h"

extern char **environ;

namespace port {
namespace testing {

namespace {

constexpr int kExecFailed = 127;
constexpr unsigned kFirstInheritedFd = 3;
constexpr std::chrono::milliseconds kReapPoll{5};

std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

// The test's environment less `unset` and the names of `set`, plus `set`.
std::vector<std::string> environmentFor(const Process::Options &options) {
    std::vector<std::string> removed = options.unsetEnv;
    for (const auto &entry : options.setEnv) removed.push_back(nameOf(entry));
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const auto &name : removed) drop = drop || nameOf(entry) == name;
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
    return env;
}

std::vector<char *> pointersTo(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (auto &s : strings) out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

// In the child: standard error where the options want it.
void redirectStderr(const Process::Options &options) {
    if (options.stderrTo == Process::Options::Stderr::Closed) {
        ::close(2);
    } else if (options.stderrTo == Process::Options::Stderr::ToOutput) {
        ::dup2(1, 2);
    } else if (options.stderrTo == Process::Options::Stderr::ToFile) {
        int fd = ::open(options.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) ::dup2(fd, 2);
    }
}

}  // namespace

Process::Process(std::vector<std::string> argv, Options options) {
    if (argv.empty()) return;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        return;
    }
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = environmentFor(options);
    std::vector<char *> envp = pointersTo(env);
    std::vector<char *> args = pointersTo(argv);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        redirectStderr(options);
        // The program gets its standard streams alone: a socket the test
        // holds (a listener it will close and bind again) must not stay
        // open in a peer that outlives it there.
        ::close_range(kFirstInheritedFd, ~0U, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(kExecFailed);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (pid_ < 0) closePipes();
    // A peer that stops reading must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

Process::~Process() {
    kill(SIGKILL);
    closePipes();
}

bool Process::writeLine(const std::string &line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Process::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

bool Process::readLine(std::string &line, std::chrono::milliseconds limit) {
    return readLineBefore(line, std::chrono::steady_clock::now() + scaled(limit));
}

std::string Process::waitLine(const std::string &prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    std::string line;
    while (readLineBefore(line, deadline)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return "";
}

bool Process::readLineBefore(std::string &line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return true;
        }
        if (out_ < 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

int Process::wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return kNotEnded;
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit, kReapPoll);
    if (!ended) return kNotEnded;
    pid_ = -1;
    return status;
}

int Process::kill(int signal) {
    if (pid_ <= 0) return kNotEnded;
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
    return status;
}

void Process::closePipes() {
    closeInput();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

}  // namespace testing
}  // namespace port
