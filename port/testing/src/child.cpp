#include "port/testing/child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ujo_log.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace port {
namespace testing {

namespace {
constexpr int kBodyThrew = 125;
constexpr int kExecFailed = 127;
// Set in a forked child. The child has only the forking thread, while the
// leak checker still knows the parent's other threads: it cannot scan their
// stacks, so what only they referenced would be reported as leaked when the
// child exits. The parent process keeps its own leak check.
bool forkedChild = false;
}  // namespace

Child::Child(const std::function<int()> &body) {
    std::fflush(nullptr);  // nothing buffered is printed twice
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ != 0) return;
    forkedChild = true;
    // A forked body dies with the test instead of outliving a crash of it
    // (and holding its output open).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int code = kBodyThrew;
    try {
        code = body();
    } catch (...) {}
    std::fflush(nullptr);
    _exit(code);
}

Child::Child(Child &&other) noexcept : pid_(other.pid_), status_(other.status_), reaped_(other.reaped_) {
    other.pid_ = -1;
    other.reaped_ = true;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) kill(SIGKILL);
}

bool Child::ended() {
    if (reaped_) return true;
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return false;
    status_ = status;
    reaped_ = true;
    return true;
}

int Child::wait(std::chrono::milliseconds limit) {
    if (!eventually([this] { return ended(); }, limit, std::chrono::milliseconds(5))) return kNotExited;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : kNotExited;
}

void Child::kill(int signal) {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, signal);
    waitpid(pid_, &status_, 0);
    reaped_ = true;
}

namespace {

constexpr char kSelf[] = "/proc/self/exe";

// A null-ended argument vector pointing into `args`.
std::vector<char *> argvOf(const char *program, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                         bool withStderr) {
    ProgramResult r;
    int in[2], out[2];
    if (pipe(in) != 0) return r;
    if (pipe(out) != 0) {
        close(in[0]), close(in[1]);
        return r;
    }
    // Built before the fork: the child may only make system calls until the
    // exec, as another thread of the test may have held the allocator's lock.
    std::vector<char *> argv = argvOf(program.c_str(), args);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (withStderr) dup2(out[1], 2);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        execv(program.c_str(), argv.data());
        _exit(kExecFailed);
    }
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]), close(out[0]);
        return r;
    }
    // A child that stops reading early must not end the test.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    size_t off = 0;
    while (off < input.size()) {
        ssize_t n = write(in[1], input.data() + off, input.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(in[1]);
    sigaction(SIGPIPE, &old, nullptr);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, &r.status, 0);
    r.code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
    return r;
}

namespace {

// Writes each log line as "tag: text" and a NUL to the pipe in `context`.
void logToPipe(int, const char *tag, const char *text, void *context) {
    int fd = *static_cast<int *>(context);
    std::string record = std::string(tag ? tag : "") + ": " + (text ? text : "");
    record.push_back('\0');
    ssize_t written = ::write(fd, record.data(), record.size());
    (void)written;
}

}  // namespace

bool ChildLog::contains(const std::string &needle) const {
    for (const auto &line : lines)
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

std::string ChildLog::dump() const {
    std::string text;
    for (const auto &line : lines) text += line + "\n";
    return text;
}

ChildLog runChildWithLog(const std::function<void()> &body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    ChildLog result;
    {
        Child child([&] {
            ::close(fds[0]);
            ujoLog_setLevel(0);
            ujoLog_setSink(logToPipe, &fds[1]);
            body();
            return 0;
        });
        ::close(fds[1]);
        std::string output;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
        ::close(fds[0]);
        result.code = child.wait();
        for (size_t start = 0, end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
            result.lines.push_back(output.substr(start, end - start));
    }
    return result;
}

void execSelf(const std::vector<std::string> &args) {
    std::vector<char *> argv = argvOf(kSelf, args);
    execv(kSelf, argv.data());
}

Child spawnSelf(const std::vector<std::string> &args, const std::function<void()> &beforeExec) {
    std::vector<char *> argv = argvOf(kSelf, args);
    return Child([&]() -> int {
        if (beforeExec) beforeExec();
        execv(kSelf, argv.data());
        return kExecFailed;
    });
}

}  // namespace testing
}  // namespace port

// The sanitizer runtime asks this before its exit-time leak check.
extern "C" int __lsan_is_turned_off() { return port::testing::forkedChild ? 1 : 0; }
