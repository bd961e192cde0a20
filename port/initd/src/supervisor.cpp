/*
 * Runs the table's programs as child processes from a single poll loop in run(). Signals come in
 * through a signalfd, control requests as file changes in the property folder, and delayed work
 * through the poll timeout, so every Entry is changed on one thread without a lock. A stop only
 * sends a signal and sets flags; exited() decides from those flags, once the child is reaped,
 * whether the service starts again. due() carries out delayed starts and overdue kills.
 */
#include "port/initd/supervisor.h"

#include <cutils/properties.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "port/port_fs.h"
#include "port/port_path.h"
#include "ujo_log.h"

namespace port {
namespace initd {

namespace {

constexpr const char *kTag = "ujo_initd";
constexpr const char *kStart = "ctl.start";
constexpr const char *kStop = "ctl.stop";
constexpr const char *kRestart = "ctl.restart";
constexpr int kInfo = 2;
constexpr int kWarning = 3;
constexpr int kError = 4;

// Runs in the forked child: the service gets a process group of its own
// (stopped as a whole) and the signals as a fresh program expects them.
[[noreturn]] void execService(const Service &service) {
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signals blocked for the signalfd would stay blocked across exec, and the service would
    // not react to SIGTERM.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char *> argv;
    for (const std::string &a : service.argv) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when exec failed. The parent sees an ordinary exit, so the service is tried
    // again after the delay unless it is oneshot.
    _exit(127);
}

}  // namespace

Supervisor::Supervisor(std::vector<Service> services, Options options) : options_(options) {
    for (Service &s : services) {
        Entry e;
        e.service = std::move(s);
        entries_.push_back(std::move(e));
    }
}

Supervisor::Entry *Supervisor::find(const std::string &name) {
    for (Entry &e : entries_)
        if (e.service.name == name) return &e;
    return nullptr;
}

void Supervisor::show(const Entry &e, const char *state) {
    property_set(stateProperty(e.service.name).c_str(), state);
}

void Supervisor::start(Entry &e) {
    e.wanted = true;
    e.restartPending = false;
    if (e.pid > 0) {
        // Asked to start while it is being stopped: start again at its end.
        if (e.stopping) e.startOnExit = true;
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ujoLog_log(0, kError, kTag, "%s: cannot start %s: %s", "initd", e.service.name.c_str(), strerror(errno));
        // A failed fork is treated like an exit: due() tries again after restartDelay.
        e.restartPending = true;
        e.restartAt = Clock::now() + options_.restartDelay;
        return;
    }
    if (pid == 0) execService(e.service);
    // Parent and child both set the group, so it exists whichever runs first and a kill(-pid) soon
    // after finds it.
    setpgid(pid, pid);
    e.pid = pid;
    e.stopping = false;
    ujoLog_log(0, kInfo, kTag, "%s: started %s (pid %d)", "initd", e.service.name.c_str(), static_cast<int>(pid));
    show(e, "running");
}

void Supervisor::stop(Entry &e) {
    // Clearing all three flags also cancels a start that was planned by a restart or a delay.
    e.wanted = false;
    e.startOnExit = false;
    e.restartPending = false;
    if (e.pid <= 0) {
        show(e, "stopped");
        return;
    }
    // A repeated stop keeps the first killAt, so asking again does not prolong the grace time.
    if (e.stopping) return;
    // The negative number signals the whole process group, including the service's own children.
    kill(-e.pid, SIGTERM);
    e.stopping = true;
    e.killAt = Clock::now() + options_.stopGrace;
    show(e, "stopping");
}

void Supervisor::restart(Entry &e) {
    if (e.pid <= 0) return start(e);
    stop(e);
    // Set after stop(), which clears both flags.
    e.wanted = true;
    e.startOnExit = true;
}

void Supervisor::exited(pid_t pid, int status) {
    for (Entry &e : entries_) {
        if (e.pid != pid) continue;
        // Cleared before anything else, because start() does not fork while pid is set.
        e.pid = 0;
        e.stopping = false;
        // Whatever else the group left behind goes with it.
        kill(-pid, SIGKILL);
        ujoLog_log(0, kInfo, kTag, "%s: %s ended (status %d)", "initd", e.service.name.c_str(), status);
        // A requested restart starts at once; only a service that ended by itself waits for the
        // delay.
        if (e.startOnExit) {
            e.startOnExit = false;
            return start(e);
        }
        // A oneshot service ends here whatever its status, so a failed run is not repeated either.
        if (!e.wanted || e.service.oneshot) {
            e.wanted = false;
            return show(e, "stopped");
        }
        e.restartPending = true;
        e.restartAt = Clock::now() + options_.restartDelay;
        return show(e, "restarting");
    }
}

void Supervisor::control(const std::string &property) {
    char name[PROPERTY_VALUE_MAX];
    // The property carries the service's name as its value. An unset one gives an empty name,
    // which the table parser does not allow, so it is reported as unknown.
    property_get(property.c_str(), name, "");
    Entry *e = find(name);
    if (!e) {
        ujoLog_log(0, kWarning, kTag, "%s: %s names no service: \"%s\"", "initd", property.c_str(), name);
        return;
    }
    ujoLog_log(0, kInfo, kTag, "%s: %s %s", "initd", property.c_str(), name);
    if (property == kStart)
        start(*e);
    else if (property == kStop)
        stop(*e);
    else
        restart(*e);
}

void Supervisor::due() {
    const Clock::time_point now = Clock::now();
    for (Entry &e : entries_) {
        if (e.restartPending && now >= e.restartAt) start(e);
        if (e.stopping && e.pid > 0 && now >= e.killAt) {
            kill(-e.pid, SIGKILL);
            // Keeps SIGKILL from being sent again, and waitMillis from giving 0 over and over
            // until the child is reaped.
            e.killAt = Clock::time_point::max();
        }
    }
}

int Supervisor::waitMillis() const {
    Clock::time_point next = Clock::time_point::max();
    for (const Entry &e : entries_) {
        if (e.restartPending) next = std::min(next, e.restartAt);
        if (e.stopping) next = std::min(next, e.killAt);
    }
    // Nothing is timed: -1 lets poll wait until a descriptor is ready.
    if (next == Clock::time_point::max()) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    // The conversion cuts off fractions: with 2.7 ms left it gives 2, and poll would wake too
    // early. One more makes it 3, after the deadline.
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

bool Supervisor::anyRunning() const {
    for (const Entry &e : entries_)
        if (e.pid > 0) return true;
    return false;
}

int Supervisor::run(void (*ready)()) {
    const std::string folder = port::path("/data/property");
    // The folder must exist before it can be watched.
    port::makeFolders(folder, 0777);
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Catches both a finished file renamed into place and one written directly. The watch is set
    // up before the boot services start, so a request from one of them is not missed.
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ujoLog_log(0, kError, kTag, "%s: cannot watch %s: %s", "initd", folder.c_str(), strerror(errno));
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGCHLD);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    for (Entry &e : entries_) {
        if (e.service.startAtBoot)
            start(e);
        else
            show(e, "stopped");
    }
    if (ready) ready();
    bool ending = false;
    // After SIGTERM or SIGINT the loop goes on until the last child is reaped, so that due() can
    // still kill those that do not end.
    while (!ending || anyRunning()) {
        struct pollfd fds[2] = {{signalFd, POLLIN, 0}, {watch, POLLIN, 0}};
        if (poll(fds, 2, waitMillis()) < 0 && errno != EINTR) break;
        struct signalfd_siginfo info;
        while (read(signalFd, &info, sizeof info) == sizeof info) {
            if (info.ssi_signo != SIGCHLD && !ending) {
                ending = true;
                for (Entry &e : entries_) stop(e);  // none is due to start again
            }
        }
        int status;
        // Several exits may be merged into one SIGCHLD, so children are reaped until none is left,
        // whatever signals were read.
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) exited(pid, status);
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n;
        while ((n = read(watch, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                auto *event = reinterpret_cast<struct inotify_event *>(p);
                std::string name = event->len ? event->name : "";
                // Requests are still read while ending, but not carried out, so no service is
                // started again.
                if (!ending && (name == kStart || name == kStop || name == kRestart)) control(name);
                // Records vary in length: a fixed header, then len bytes of name with its padding.
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        due();
    }
    close(watch);
    close(signalFd);
    return 0;
}

}  // namespace initd
}  // namespace port
