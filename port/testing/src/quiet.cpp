/*
 * Judges from /proc whether processes have gone idle. lookAtThreads walks the given processes and
 * their descendants, noting the context-switch count of each live thread and whether all of them
 * sleep. waitQuiet takes two such looks and accepts them if both find sleep and the thread lists
 * are equal, so a thread that ran in between is noticed by its count. threadsNamed and sleepsOf
 * let a test watch a single thread in a similar way.
 */
#include "port/testing/quiet.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

namespace port {
namespace testing {

namespace {

std::vector<pid_t> threadsOf(pid_t pid) {
    std::vector<pid_t> tids;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(folder.c_str());
    if (!dir) return tids;
    while (const dirent *entry = readdir(dir)) {
        // The entries "." and ".." parse to 0 and are dropped.
        const long tid = std::strtol(entry->d_name, nullptr, 10);
        if (tid > 0) tids.push_back(pid_t(tid));
    }
    closedir(dir);
    return tids;
}

// The state letter of /proc/.../stat: the field after the command's ')'
// (a command may hold spaces and parentheses itself). 0 when unreadable.
char stateOf(const std::string &task) {
    std::ifstream in(task + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return 0;
    // In "7 (a) b) S 1" the last ')' is at index 7, so the state is at 9.
    return line[close + 2];
}

// The sum of the status lines of `task` that start with one of `keys`.
unsigned long long countOf(const std::string &task, std::initializer_list<const char *> keys) {
    std::ifstream in(task + "/status");
    unsigned long long total = 0;
    for (std::string line; std::getline(in, line);) {
        for (const char *key : keys) {
            // Matches at the line's start, so the voluntary key does not also take the
            // nonvoluntary line; strtoull skips the tab after the colon.
            if (line.rfind(key, 0) == 0) total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
    }
    return total;
}

unsigned long long switchesOf(const std::string &task) {
    return countOf(task, {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"});
}

std::string taskPath(pid_t pid, pid_t tid) { return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid); }

void addChildren(const std::string &task, std::vector<pid_t> &pending) {
    std::ifstream in(task + "/children");
    for (long child; in >> child;) pending.push_back(pid_t(child));
}

}  // namespace

QuietLook lookAtThreads(const std::vector<pid_t> &pids) {
    QuietLook look;
    const pid_t self = pid_t(syscall(SYS_gettid));
    std::vector<pid_t> pending(pids);
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        for (pid_t tid : threadsOf(pid)) {
            if (tid == self) continue;  // the one looking
            const std::string task = taskPath(pid, tid);
            const char state = stateOf(task);
            if (state == 0 || state == 'Z' || state == 'X') continue;  // gone, or ended and not reaped
            // Besides running threads (R), those in an uninterruptible wait (D) or stopped (T)
            // count as not asleep.
            if (state != 'S') look.asleep = false;
            look.threads.emplace_back(tid, switchesOf(task));
            // The kernel lists children under the thread that created them, so each thread looked
            // at adds its own, not the main thread alone.
            addChildren(task, pending);
        }
    }
    return look;
}

bool waitQuiet(const std::vector<pid_t> &pids, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            const QuietLook first = lookAtThreads(pids);
            if (!first.asleep) return false;
            const QuietLook second = lookAtThreads(pids);
            return second.asleep && second.threads == first.threads;
        },
        limit, std::chrono::milliseconds(1));
}

std::vector<pid_t> threadsNamed(pid_t pid, const std::string &name) {
    std::vector<pid_t> named;
    for (pid_t tid : threadsOf(pid)) {
        std::ifstream in(taskPath(pid, tid) + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name) named.push_back(tid);
    }
    return named;
}

// A thread gives up the CPU voluntarily when it blocks, so growth of this count means it went to
// wait again.
unsigned long long sleepsOf(pid_t pid, pid_t tid) { return countOf(taskPath(pid, tid), {"voluntary_ctxt_switches:"}); }

}  // namespace testing
}  // namespace port
