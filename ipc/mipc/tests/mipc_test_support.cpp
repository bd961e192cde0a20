#include "mipc_test_support.h"

#include "port/testbus.h"
#include "port/testing/child.h"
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
    port::testing::ProgramResult result = port::testing::runProgram("/bin/sh", {"-c", cmd}, "", true);
    out->append(result.output);
    return result.code;
}

std::string uniqueName(const std::string &stem) {
    static std::atomic<int> counter{0};
    return "com.kiln42.test." + stem + ".p" + std::to_string(getpid()) + "n" + std::to_string(counter++);
}

void MipcTest::SetUp() {
    temp_ = std::make_unique<port::testing::TempRoot>("mipcroot");
    root_ = temp_->path();
    MipcSetQlog(0x0FFF0000u);
}

void MipcTest::TearDown() {
    for (auto *h : handles_) MipcClose(h);
    handles_.clear();
    MipcSetTerminationHandler(nullptr);
    temp_.reset();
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
