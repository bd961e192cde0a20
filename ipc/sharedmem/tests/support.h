// Test support: the service and scriptable client processes (on
// port::testing::Process), and the raw wire form of requests.
#ifndef SHAREDMEM_TESTS_SUPPORT_H
#define SHAREDMEM_TESTS_SUPPORT_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/process.h"

namespace shmtest {

/* Options of a service or client process under `root`: this environment
 * less SHMLIB_DISABLE_ONLOAD, with PORT_ROOT set to `root`. */
inline port::testing::Process::Options underRoot(const std::string &root) {
    port::testing::Process::Options options;
    options.setEnv = {"PORT_ROOT=" + root};
    options.unsetEnv = {"SHMLIB_DISABLE_ONLOAD"};
    return options;
}

inline std::string serviceSocket(const std::string &root) { return root + "/dev/socket/binder/kiln42.service.shm"; }

/* Connects a sequenced-packet socket to the service of `root`; -1 when
 * nobody serves there. */
inline int connectService(const std::string &root) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, serviceSocket(root).c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/* Waits until somebody serves under `root`. */
inline bool waitForService(const std::string &root) {
    return port::testing::eventually(
        [&] {
            int fd = connectService(root);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        },
        std::chrono::milliseconds(5000), std::chrono::milliseconds(10));
}

/* The shared-memory service process. */
class Daemon {
public:
    explicit Daemon(std::string root) : root_(std::move(root)) {}
    ~Daemon() { stop(); }
    bool start() {
        process_ = std::make_unique<port::testing::Process>(std::vector<std::string>{SHMD_PATH}, underRoot(root_));
        return waitForService(root_);
    }
    void kill(int sig) {
        if (process_) process_->kill(sig);
    }
    void stop() { kill(SIGTERM); }

private:
    std::string root_;
    std::unique_ptr<port::testing::Process> process_;
};

/* A client process running the library: one command per line, one answer
 * per line. What it logs goes to a file of its own, read with log(). */
class Probe {
public:
    enum Stderr { Captured, Closed };

    Probe(const std::string &root, bool disableOnLoad = false, Stderr err = Captured) {
        static int counter = 0;
        logPath_ = root + "/probe" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log";
        port::testing::Process::Options options = underRoot(root);
        if (disableOnLoad) options.setEnv.push_back("SHMLIB_DISABLE_ONLOAD=1");
        using Stderr = port::testing::Process::Options::Stderr;
        options.stderrTo = err == Captured ? Stderr::ToFile : Stderr::Closed;
        options.stderrFile = logPath_;
        process_ = std::make_unique<port::testing::Process>(std::vector<std::string>{SHM_PROBE_PATH}, options);
    }
    ~Probe() { kill(SIGTERM); }
    std::string operator()(const std::string &command) {
        if (!process_->writeLine(command)) return "<write failed>";
        std::string answer;
        return process_->readLine(answer, std::chrono::milliseconds(10000)) ? answer : "<no answer>";
    }
    void kill(int sig) { process_->kill(sig); }
    pid_t pid() const { return process_->pid(); }
    /* Everything the process logged so far. */
    std::string log() const {
        std::ifstream in(logPath_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    /* Whether a log line ends in "<letter> : <text>" (level letter, the
     * empty tag, the text). */
    bool logged(char letter, const std::string &text) const {
        std::istringstream lines(log());
        std::string line, want = std::string(" ") + letter + " : " + text;
        while (std::getline(lines, line))
            if (line.size() >= want.size() && line.compare(line.size() - want.size(), want.size(), want) == 0)
                return true;
        return false;
    }

private:
    std::unique_ptr<port::testing::Process> process_;
    std::string logPath_;
};

// Raw wire form, written independently of the library's parcels.
inline void put32(std::vector<uint8_t> &v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

inline void putString16(std::vector<uint8_t> &v, const std::string &ascii) {
    put32(v, static_cast<uint32_t>(ascii.size()));
    for (char c : ascii) {
        v.push_back(uint8_t(c));
        v.push_back(0);
    }
    v.push_back(0);
    v.push_back(0);
    while (v.size() % 4) v.push_back(0);
}

inline std::vector<uint8_t> string16Bytes(const std::string &ascii) {
    std::vector<uint8_t> v;
    putString16(v, ascii);
    return v;
}

}  // namespace shmtest

#endif
