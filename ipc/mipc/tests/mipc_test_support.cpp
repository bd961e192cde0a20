#include "mipc_test_support.h"

#include "port/testbus.h"
#include "ujo_log.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

static ::testing::Environment *const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace mipctest {

LogCapture::LogCapture() {
    ujoLog_setLevel(UJO_LOG_INFO);
    ujoLog_setSink(sink, this);
}

LogCapture::~LogCapture() {
    ujoLog_setSink(nullptr, nullptr);
    ujoLog_setLevel(-1);
}

void LogCapture::sink(int, const char *, const char *text, void *ctx) {
    LogCapture *self = static_cast<LogCapture *>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back(text);
}

std::vector<std::string> LogCapture::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

int LogCapture::count(const std::string &needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto &l : lines_)
        if (l.find(needle) != std::string::npos) ++n;
    return n;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

Peer::Peer(const std::string &service) : service_(service) {}

Peer::~Peer() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

bool Peer::start() {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        execl(MIPC_TEST_PEER, MIPC_TEST_PEER, service_.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    signal(SIGPIPE, SIG_IGN);
    return !waitLine("READY").empty();
}

void Peer::send(const std::string &command) {
    std::string line = command + "\n";
    ssize_t n = write(in_, line.data(), line.size());
    (void)n;
}

std::string Peer::waitLine(const std::string &prefix, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.compare(0, prefix.size(), prefix) == 0) return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return "";
        struct pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return "";
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

int Peer::waitExit(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int st;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return st;
        }
        usleep(5000);
    }
    return -1;
}

int run(const std::string &cmd, std::string *out) {
    std::string full = cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string uniqueName(const std::string &stem) {
    static std::atomic<int> counter{0};
    return "com.kiln42.test." + stem + ".p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

void MipcTest::SetUp() {
    char tmpl[] = "/tmp/mipcrootXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("PORT_ROOT", root_.c_str(), 1);
    MipcSetQlog(0x0FFF0000u);
}

void MipcTest::TearDown() {
    for (auto *h : handles_) MipcClose(h);
    handles_.clear();
    MipcSetTerminationHandler(nullptr);
    unsetenv("PORT_ROOT");
    std::string out;
    run("rm -rf '" + root_ + "'", &out);
}

MipcHandleStruct *MipcTest::open(const std::string &name) {
    int status = -1;
    MipcHandleStruct *h = MipcOpenEx(name.c_str(), &status);
    EXPECT_NE(h, nullptr) << "open " << name << " status " << status;
    if (h) handles_.push_back(h);
    return h;
}

MipcHandleStruct *MipcTest::openNoName() {
    MipcHandleStruct *h = MipcOpenNoName();
    EXPECT_NE(h, nullptr);
    if (h) handles_.push_back(h);
    return h;
}

}  // namespace mipctest
