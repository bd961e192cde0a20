#include "port/testbus.h"

#include "testbus_conf.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace port {

namespace {

const char kAddressVar[] = "DBUS_SYSTEM_BUS_ADDRESS";

void replaceAll(std::string &text, const std::string &from, const std::string &to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

std::string userName() {
    struct passwd pw;
    struct passwd *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found) return found->pw_name;
    return std::to_string(geteuid());
}

bool writeFile(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "we");
    if (!f) return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return (fclose(f) == 0) && ok;
}

bool fail(std::string *error, const std::string &what) {
    if (error) *error = what + (errno ? std::string(": ") + strerror(errno) : std::string());
    return false;
}

}  // namespace

TestBus::~TestBus() { stop(); }

bool TestBus::start(std::string *error) {
    if (running()) return true;
    errno = 0;
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/testbus.XXXXXX";
    // A socket path must fit in sockaddr_un; fall back to /tmp for deep TMPDIRs.
    if (tmpl.size() + 8 > 100) tmpl = "/tmp/testbus.XXXXXX";
    if (!mkdtemp(&tmpl[0])) return fail(error, "cannot create the bus folder " + tmpl);
    folder_ = tmpl;

    std::string conf = kTestBusConfTemplate;
    replaceAll(conf, "@SOCKET@", folder_ + "/bus");
    replaceAll(conf, "@USER@", userName());
    std::string confPath = folder_ + "/system-bus.conf";
    if (!writeFile(confPath, conf)) {
        fail(error, "cannot write " + confPath);
        cleanup();
        return false;
    }

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        fail(error, "pipe");
        cleanup();
        return false;
    }
    // Made before the fork: a test with other threads must not allocate in
    // the child, where a lock another thread held stays taken.
    const std::string confArg = "--config-file=" + confPath;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        fail(error, "fork");
        close(out[0]);
        close(out[1]);
        cleanup();
        return false;
    }
    if (pid == 0) {
        // The daemon must not outlive a test process that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(out[1], STDOUT_FILENO);
        execlp("dbus-daemon", "dbus-daemon", confArg.c_str(), "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    pid_ = pid;

    // The daemon prints its address once it listens.
    std::string line;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    bool done = false;
    while (!done) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed > 10000) break;
        struct pollfd p = {out[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(10000 - elapsed));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        ssize_t n = read(out[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (c == '\n') done = true;
        else line += c;
    }
    close(out[0]);
    if (!done || line.empty()) {
        errno = 0;
        fail(error, "dbus-daemon did not start (is the dbus-daemon package installed?)");
        stop();
        return false;
    }
    address_ = line;
    const char *prev = getenv(kAddressVar);
    hadPrevious_ = prev != nullptr;
    previous_ = prev ? prev : "";
    setenv(kAddressVar, address_.c_str(), 1);
    return true;
}

void TestBus::stop() {
    // The folder goes first: the daemon no longer needs its files, and a
    // client that the daemon's end makes leave the process at once (with
    // _exit) would otherwise leave the folder behind.
    cleanup();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        if (!address_.empty()) {
            if (hadPrevious_) setenv(kAddressVar, previous_.c_str(), 1);
            else unsetenv(kAddressVar);
        }
    }
    address_.clear();
}

void TestBus::cleanup() {
    if (folder_.empty()) return;
    unlink((folder_ + "/bus").c_str());
    unlink((folder_ + "/system-bus.conf").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
}

}  // namespace port
