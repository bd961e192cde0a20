#include "port/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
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

// The kernel sends a child its parent-death signal when the thread that
// forked it ends, not its process; tests start programs from helper
// threads that end early. So every program of a process is forked by one
// thread of it that lives as long as the process. A forked child that
// starts programs of its own gets its own launcher (the thread is not
// copied by the fork); the one it inherited stays reachable.
class Launcher {
public:
    // Forks on the launcher's thread and returns the fork's result; the
    // child runs `inChild` and, should that return, ends as a failed exec.
    static pid_t fork(const std::function<void()> &inChild) { return ofThisProcess().run(inChild); }

private:
    struct Request {
        const std::function<void()> *inChild;
        pid_t pid = -1;
        bool done = false;
    };

    explicit Launcher(Launcher *inherited) : inherited_(inherited) {
        static std::once_flag registered;
        std::call_once(registered, [] { pthread_atfork(lockCurrent, unlockCurrent, unlockCurrent); });
        std::thread(&Launcher::serve, this).detach();
    }

    static Launcher &ofThisProcess() {
        std::lock_guard<std::mutex> lock(currentMutex());
        if (!current() || current()->owner_ != ::getpid()) current() = new Launcher(current());  // never destroyed
        return *current();
    }
    static Launcher *&current() {
        static Launcher *launcher = nullptr;
        return launcher;
    }
    // Held across every fork of the process, so a child never gets it taken.
    static std::mutex &currentMutex() {
        static auto *mutex = new std::mutex;  // never destroyed: used at fork
        return *mutex;
    }
    static void lockCurrent() { currentMutex().lock(); }
    static void unlockCurrent() { currentMutex().unlock(); }

    pid_t run(const std::function<void()> &inChild) {
        Request request{&inChild};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(lock, [&] { return request.done; });
        return request.pid;
    }

    void serve() {
        // Told apart from the threads a test counts by name.
        pthread_setname_np(pthread_self(), "test-launcher");
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            Request *request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const pid_t pid = ::fork();
            if (pid == 0) {
                (*request->inChild)();
                ::_exit(kExecFailed);
            }
            lock.lock();
            request->pid = pid;
            request->done = true;
            done_.notify_all();
        }
    }

    const pid_t owner_ = ::getpid();
    [[maybe_unused]] Launcher *const inherited_;  // the parent's, kept reachable
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Request *> queue_;
};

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
    const pid_t testProcess = ::getpid();
    std::fflush(nullptr);
    pid_ = Launcher::fork([&] {
        // Asked before looking at the parent: a test process that ended
        // between the fork and the request is seen here, not missed.
        ::prctl(PR_SET_PDEATHSIG, options.parentDeathSignal);
        if (::getppid() != testProcess) ::_exit(kExecFailed);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        redirectStderr(options);
        // The program gets its standard streams alone: a socket the test
        // holds (a listener it will close and bind again) must not stay
        // open in a peer that outlives it there.
        ::close_range(kFirstInheritedFd, ~0U, 0);
        ::execve(args[0], args.data(), envp.data());
    });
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
