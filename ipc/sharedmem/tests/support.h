// Test support: the service and scriptable client processes, and the raw
// wire form of requests.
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace shmtest {

/* Runs `path` with this environment less PORT_ROOT and
 * SHMLIB_DISABLE_ONLOAD, plus `extraEnv`. Standard input and output go to
 * `in` and `out` when given; standard error to `err` (-1 keeps it, -2
 * closes it). */
inline pid_t spawn(const std::string &path, const std::vector<std::string> &extraEnv, int in = -1, int out = -1,
                   int err = -1) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string v = *e;
        if (v.rfind("PORT_ROOT=", 0) == 0 || v.rfind("SHMLIB_DISABLE_ONLOAD=", 0) == 0) continue;
        env.push_back(v);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char *> envp;
    for (auto &v : env) envp.push_back(const_cast<char *>(v.c_str()));
    envp.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (in >= 0) ::dup2(in, 0);
        if (out >= 0) ::dup2(out, 1);
        if (err >= 0) ::dup2(err, 2);
        if (err == -2) ::close(2);
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        ::execve(path.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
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
    for (int i = 0; i < 500; ++i) {
        int fd = connectService(root);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

/* The shared-memory service process. */
class Daemon {
public:
    explicit Daemon(std::string root) : root_(std::move(root)) {}
    ~Daemon() { stop(); }
    bool start() {
        pid_ = spawn(SHMD_PATH, {"PORT_ROOT=" + root_});
        return waitForService(root_);
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void stop() { kill(SIGTERM); }

private:
    std::string root_;
    pid_t pid_ = -1;
};

/* A client process running the library: one command per line, one answer
 * per line. What it logs goes to a file of its own, read with log(). */
class Probe {
public:
    enum Stderr { Captured, Closed };

    Probe(const std::string &root, bool disableOnLoad = false, Stderr err = Captured) {
        static int counter = 0;
        logPath_ = root + "/probe" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log";
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        int logFd = err == Captured ? ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -2;
        std::vector<std::string> env{"PORT_ROOT=" + root};
        if (disableOnLoad) env.push_back("SHMLIB_DISABLE_ONLOAD=1");
        pid_ = spawn(SHM_PROBE_PATH, env, in[0], out[1], logFd);
        if (logFd >= 0) ::close(logFd);
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Probe() { kill(SIGTERM); }
    std::string operator()(const std::string &command) {
        std::string line = command + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "<write failed>";
        std::string answer;
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return "<timeout>";
            char c;
            if (::read(from_, &c, 1) != 1) return "<eof>";
            if (c == '\n') return answer;
            answer.push_back(c);
        }
    }
    void kill(int sig) {
        if (pid_ <= 0) return;
        ::close(to_);
        ::close(from_);
        ::kill(pid_, sig);
        int status;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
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
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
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
