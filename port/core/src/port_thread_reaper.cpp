#include "port/port_thread_reaper.h"

#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace port {
namespace {

/* The reaper of one process. A forked child inherits the parent's memory
 * but not its threads: it starts one of its own on first use. */
struct Reaper {
    pid_t pid = getpid();
    std::condition_variable wake;
    std::deque<std::thread> pending;
    bool exiting = false;
    std::thread worker;
    /* The parent's, kept reachable in a child (its threads are not here). */
    Reaper *inherited = nullptr;
};

/* Never destroyed: threads may be handed over while statics go. */
std::mutex &lock() {
    static std::mutex *m = new std::mutex;
    return *m;
}
Reaper *g_reaper = nullptr;
bool g_atexitRegistered = false;

void joinHandedOver(Reaper *reaper) {
    std::unique_lock<std::mutex> held(lock());
    for (;;) {
        reaper->wake.wait(held, [reaper] { return reaper->exiting || !reaper->pending.empty(); });
        if (reaper->pending.empty()) return;
        std::thread next = std::move(reaper->pending.front());
        reaper->pending.pop_front();
        held.unlock();
        next.join();
        held.lock();
    }
}

/* Registered on first use, after the sanitizers' own exit-time checks, so
 * it runs before them. */
void joinAtExit() {
    Reaper *reaper = nullptr;
    {
        std::lock_guard<std::mutex> held(lock());
        if (!g_reaper || g_reaper->pid != getpid()) return;
        reaper = g_reaper;
        reaper->exiting = true;
        reaper->wake.notify_all();
    }
    if (reaper->worker.joinable()) reaper->worker.join();
}

}  // namespace

void reapThread(std::thread thread) {
    if (!thread.joinable()) return;
    std::lock_guard<std::mutex> held(lock());
    if (g_reaper && g_reaper->pid == getpid() && g_reaper->exiting) {
        thread.detach();
        return;
    }
    if (!g_reaper || g_reaper->pid != getpid()) {
        auto *reaper = new Reaper;
        reaper->inherited = g_reaper;
        try {
            reaper->worker = std::thread(joinHandedOver, reaper);
        } catch (const std::system_error &) {
            delete reaper;
            thread.detach();
            return;
        }
        g_reaper = reaper;
        if (!g_atexitRegistered) g_atexitRegistered = std::atexit(joinAtExit) == 0;
    }
    g_reaper->pending.push_back(std::move(thread));
    g_reaper->wake.notify_one();
}

}  // namespace port
