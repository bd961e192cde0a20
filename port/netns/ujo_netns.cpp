// ujo-netns: a Wi-Fi network namespace for the device's network daemons.
//
//   ujo-netns hold <state-file>
//       Makes a user and network namespace of its own (Debian's unshare:
//       uid unchanged, network capabilities inside) holding the station
//       interface "wlan0", one end of a veth whose other end "ap0" sits in a
//       nested network namespace (the access-point side), and a bridge
//       "p2p0". Writes the two holder pids into <state-file>, prints
//       "ready" and holds the namespaces until its input ends or it is
//       stopped.
//   ujo-netns run <state-file> [--ap] [--] <program> [args...]
//       Runs a program in the station namespace (or with --ap on the
//       access-point side) with the namespace's capabilities; the program
//       finds <state-file> in UJO_NETNS_STATE.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const char *kUnshare = "unshare";
constexpr const char *kIp = "ip";
constexpr const char *kStateVariable = "UJO_NETNS_STATE";

int usage() {
    fprintf(stderr,
            "usage: ujo-netns hold <state-file>\n"
            "       ujo-netns run <state-file> [--ap] [--] <program> [args...]\n");
    return 2;
}

std::string selfPath() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    buffer[n] = '\0';
    return buffer;
}

// Runs `ip` with the arguments and waits: true when it succeeded.
bool ip(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(kIp));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(kIp, argv.data());
        fprintf(stderr, "ujo-netns: cannot run ip: %s\n", strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    std::string line;
    for (const std::string &a : args) line += " " + a;
    fprintf(stderr, "ujo-netns: ip%s failed\n", line.c_str());
    return false;
}

bool readByte(int fd) {
    char c;
    ssize_t n;
    while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1;
}

void writeByte(int fd) {
    char c = 1;
    while (write(fd, &c, 1) < 0 && errno == EINTR) {
    }
}

// The access-point side: a network namespace of its own inside the user
// namespace. Tells `ready` once made, brings its interfaces up when told
// (after ap0 is moved in) and lives until the holder goes.
[[noreturn]] void accessPointSide(int ready, int go) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWNET) != 0) {
        fprintf(stderr, "ujo-netns: cannot make the access-point namespace: %s\n", strerror(errno));
        _exit(1);
    }
    writeByte(ready);
    if (!readByte(go)) _exit(1);
    if (!ip({"link", "set", "lo", "up"}) || !ip({"link", "set", "ap0", "up"})) _exit(1);
    writeByte(ready);
    // The holder closes its end when it ends.
    while (readByte(go)) {
    }
    _exit(0);
}

bool writeState(const std::string &file, pid_t station, pid_t accessPoint) {
    std::string temporary = file + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << station << " " << accessPoint << "\n";
        if (!out.flush()) return false;
    }
    return rename(temporary.c_str(), file.c_str()) == 0;
}

volatile sig_atomic_t stopping = 0;
void onStop(int) { stopping = 1; }

// Inside the new namespaces (run by unshare): builds the interfaces and holds.
int inside(const std::string &stateFile) {
    int toHolder[2], toSide[2];
    if (pipe2(toHolder, O_CLOEXEC) != 0 || pipe2(toSide, O_CLOEXEC) != 0) return 1;
    pid_t side = fork();
    if (side < 0) return 1;
    if (side == 0) {
        close(toHolder[0]);
        close(toSide[1]);
        accessPointSide(toHolder[1], toSide[0]);
    }
    close(toHolder[1]);
    close(toSide[0]);
    if (!readByte(toHolder[0])) return 1;
    std::string sidePid = std::to_string(side);
    bool made = ip({"link", "set", "lo", "up"}) &&
                ip({"link", "add", "wlan0", "type", "veth", "peer", "name", "ap0", "netns", sidePid}) &&
                ip({"link", "add", "p2p0", "type", "bridge"});
    if (!made) return 1;
    writeByte(toSide[1]);
    if (!readByte(toHolder[0])) return 1;
    if (!writeState(stateFile, getpid(), side)) {
        fprintf(stderr, "ujo-netns: cannot write %s\n", stateFile.c_str());
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    printf("ready\n");
    fflush(stdout);
    // Held until the input ends (the test or script that started it went).
    while (!stopping) {
        struct pollfd p {0, POLLIN, 0};
        int n = poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL))) break;
        char buffer[256];
        if (read(0, buffer, sizeof buffer) <= 0) break;
    }
    kill(side, SIGKILL);
    waitpid(side, nullptr, 0);
    unlink(stateFile.c_str());
    return 0;
}

int hold(const std::string &stateFile) {
    std::string self = selfPath();
    if (self.empty()) return 1;
    std::vector<const char *> argv = {kUnshare, "--user", "--map-current-user", "--net", "--keep-caps",
                                      self.c_str(), "inside", stateFile.c_str(), nullptr};
    execvp(kUnshare, const_cast<char *const *>(argv.data()));
    fprintf(stderr, "ujo-netns: cannot run unshare: %s\n", strerror(errno));
    return 1;
}

// Whether this process is in `pid`'s namespace of `kind` already.
bool alreadyIn(pid_t pid, const char *kind) {
    struct stat mine, theirs;
    const std::string own = std::string("/proc/self/ns/") + kind;
    const std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    return stat(own.c_str(), &mine) == 0 && stat(path.c_str(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
           mine.st_ino == theirs.st_ino;
}

// Joins `pid`'s namespace of `kind`; a program already in it (one started
// in the namespace, starting another) stays where it is, as the kernel
// refuses re-entering one's own user namespace.
bool enter(pid_t pid, const char *kind, int type) {
    if (alreadyIn(pid, kind)) return true;
    std::string path = "/proc/" + std::to_string(pid) + "/ns/" + kind;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, type) != 0) {
        fprintf(stderr, "ujo-netns: cannot enter %s: %s\n", path.c_str(), strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

int lastCapability() {
    std::ifstream in("/proc/sys/kernel/cap_last_cap");
    int last = CAP_LAST_CAP;
    in >> last;
    return last;
}

// The namespace's capabilities survive the exec of a program of an ordinary
// uid only as ambient ones, which must be inheritable first.
bool keepCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (auto &d : data) d.inheritable = d.permitted;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    for (int cap = 0; cap <= lastCapability(); ++cap) {
        if (!(data[cap / 32].permitted & (1u << (cap % 32)))) continue;
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return false;
    }
    return true;
}

int run(int argc, char **argv) {
    if (argc < 4) return usage();
    std::string stateFile = argv[2];
    int next = 3;
    bool accessPoint = false;
    if (strcmp(argv[next], "--ap") == 0) {
        accessPoint = true;
        ++next;
    }
    if (next < argc && strcmp(argv[next], "--") == 0) ++next;
    if (next >= argc) return usage();
    pid_t station = 0, side = 0;
    {
        std::ifstream in(stateFile);
        if (!(in >> station >> side) || station <= 0 || side <= 0) {
            fprintf(stderr, "ujo-netns: no namespace held at %s\n", stateFile.c_str());
            return 1;
        }
    }
    if (!enter(station, "user", CLONE_NEWUSER) || !enter(accessPoint ? side : station, "net", CLONE_NEWNET))
        return 1;
    if (!keepCapabilities()) {
        fprintf(stderr, "ujo-netns: cannot keep the namespace's capabilities: %s\n", strerror(errno));
        return 1;
    }
    setenv(kStateVariable, stateFile.c_str(), 1);
    execvp(argv[next], argv + next);
    fprintf(stderr, "ujo-netns: cannot run %s: %s\n", argv[next], strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string command = argv[1];
    if (command == "hold" && argc == 3) return hold(argv[2]);
    if (command == "inside" && argc == 3) return inside(argv[2]);
    if (command == "run") return run(argc, argv);
    return usage();
}
