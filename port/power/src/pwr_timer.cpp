// Timer service: one thread per process over a CLOCK_BOOTTIME timerfd.
#include "pwr_timer.h"
#include "pwr_timer_clock.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSlotMagic = 0x70777274;  // "pwrt"

uint64_t bootNowNs(void *) {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// The clock in place (pwr_timer_clock.h).
std::mutex g_clockMutex;
pwr_timer_clock_t g_clock = {nullptr, bootNowNs};

pwr_timer_clock_t currentClock() {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    return g_clock;
}

uint64_t nowNs() {
    const pwr_timer_clock_t clock = currentClock();
    return clock.nowNs(clock.context);
}

bool onBootClock() { return currentClock().nowNs == bootNowNs; }

// How often the service looks at a clock other than CLOCK_BOOTTIME.
constexpr int kOtherClockLookMs = 1;

struct Timer {
    pwr_timer_callback_t callback = nullptr;
    void *context = nullptr;
    bool periodic = false;
    bool armed = false;
    uint64_t deadlineNs = 0;
    uint64_t periodNs = 0;
    bool running = false;  // its callback is being called right now
};

class Service {
public:
    std::mutex mutex;
    std::condition_variable idle;  // a callback finished
    std::map<uint64_t, std::shared_ptr<Timer>> timers;
    uint64_t nextId = 1;

    // Starts the thread on first use; false when the kernel refuses.
    bool ensureStartedLocked() {
        if (started_) return true;
        timerFd_ = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
        if (timerFd_ < 0) return false;
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ < 0) {
            close(timerFd_);
            timerFd_ = -1;
            return false;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            close(timerFd_);
            close(wakeFd_);
            timerFd_ = wakeFd_ = -1;
            return false;
        }
        started_ = true;
        return true;
    }

    bool onServiceThread() const { return started_ && std::this_thread::get_id() == threadId_; }

    // Tells the thread that deadlines changed.
    void kickLocked() {
        if (!started_) return;
        uint64_t one = 1;
        ssize_t n = write(wakeFd_, &one, sizeof one);
        (void)n;  // the counter cannot overflow in practice; a full counter still wakes
    }

    // Disarms `t`; waits for a running callback unless we are that callback.
    void disarmLocked(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Timer> &t) {
        t->armed = false;
        kickLocked();
        if (onServiceThread()) return;
        idle.wait(lock, [&] { return !t->running; });
    }

    ~Service() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!started_) return;
            stopping_ = true;
            kickLocked();
        }
        if (thread_.joinable()) {
            if (std::this_thread::get_id() == thread_.get_id())
                thread_.detach();
            else
                thread_.join();
        }
        close(timerFd_);
        close(wakeFd_);
    }

    // After fork only the forking thread exists in the child; the child
    // starts with no timers and no thread.
    void abandonAfterFork() {
        if (started_) {
            // The thread object is left alone: that thread does not exist here.
            close(timerFd_);
            close(wakeFd_);
        }
        started_ = false;
    }

private:
    void run() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threadId_ = std::this_thread::get_id();
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping_) {
            uint64_t now = nowNs();
            // Run every due timer, one at a time, without the lock; the
            // earliest deadline first, also when the thread was held up
            // (a long callback) past several of them.
            std::shared_ptr<Timer> due;
            for (auto &entry : timers) {
                auto &t = entry.second;
                if (t->armed && t->deadlineNs <= now && (!due || t->deadlineNs < due->deadlineNs)) due = t;
            }
            if (due) {
                if (due->periodic) {
                    due->deadlineNs += due->periodNs;
                    if (due->deadlineNs <= now) due->deadlineNs = now + due->periodNs;  // skip missed runs
                } else {
                    due->armed = false;
                }
                due->running = true;
                pwr_timer_callback_t cb = due->callback;
                void *ctx = due->context;
                lock.unlock();
                cb(ctx);
                lock.lock();
                due->running = false;
                idle.notify_all();
                continue;
            }
            // Arm the timerfd for the earliest deadline, then sleep.
            uint64_t earliest = 0;
            for (auto &entry : timers) {
                auto &t = entry.second;
                if (t->armed && (earliest == 0 || t->deadlineNs < earliest)) earliest = t->deadlineNs;
            }
            itimerspec its{};
            if (earliest) {
                its.it_value.tv_sec = time_t(earliest / 1000000000ull);
                its.it_value.tv_nsec = long(earliest % 1000000000ull);
            }
            // Another clock is not the timerfd's: it is looked at again soon.
            const bool boot = onBootClock();
            if (!boot) its = itimerspec{};
            timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &its, nullptr);
            lock.unlock();
            pollfd fds[2] = {{timerFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            int r = poll(fds, 2, boot || !earliest ? -1 : kOtherClockLookMs);
            uint64_t drain;
            if (r > 0) {
                if (fds[0].revents & POLLIN) (void)!read(timerFd_, &drain, sizeof drain);
                if (fds[1].revents & POLLIN) (void)!read(wakeFd_, &drain, sizeof drain);
            }
            lock.lock();
        }
    }

    bool started_ = false;
    bool stopping_ = false;
    int timerFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::thread::id threadId_;
};

// The process's service, made on first use. A forked child starts without
// one and makes its own on first use: the child of a threaded process may
// not allocate before it execs (another thread may have held the
// allocator's lock at the fork), so the fork handler only lets the parent's
// go.
std::atomic<Service *> g_service{nullptr};
std::mutex g_making;      // held while the first use makes the service
bool g_shutDown = false;  // no service is made again once the process ends
std::once_flag g_once;

// The parent's service (and possibly a held mutex) is unusable in a child;
// it is left allocated on purpose, as freeing it could touch a locked
// mutex. Fixed room, nothing allocated at the fork; past it, the oldest
// stays unreferenced.
constexpr size_t kAbandonedRoom = 16;
Service *g_abandoned[kAbandonedRoom] = {};
size_t g_abandonedCount = 0;

void childAfterFork() {
    new (&g_making) std::mutex;  // a parent thread may have held it
    Service *parent = g_service.exchange(nullptr);
    if (!parent) return;
    parent->abandonAfterFork();
    g_abandoned[g_abandonedCount++ % kAbandonedRoom] = parent;
}

// Null once the process is shutting down.
Service *service() {
    std::call_once(g_once, [] { pthread_atfork(nullptr, nullptr, childAfterFork); });
    if (Service *made = g_service.load(std::memory_order_acquire)) return made;
    std::lock_guard<std::mutex> lock(g_making);
    if (g_shutDown) return nullptr;
    if (!g_service.load(std::memory_order_relaxed)) g_service.store(new (std::nothrow) Service, std::memory_order_release);
    return g_service.load(std::memory_order_relaxed);
}

// The service is shut down when the library is unloaded or the process exits,
// so no callback runs into freed code.
struct Shutdown {
    ~Shutdown() {
        Service *s = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_making);
            g_shutDown = true;
            s = g_service.exchange(nullptr);
        }
        delete s;
    }
} g_shutdown;

std::shared_ptr<Timer> findLocked(Service &s, const pwr_timer_struct *slot, int *status) {
    if (!slot) {
        *status = -9;
        return nullptr;
    }
    if (slot->magic != kSlotMagic) {
        *status = -8;
        return nullptr;
    }
    auto it = s.timers.find(slot->id);
    if (it == s.timers.end()) {
        *status = -8;
        return nullptr;
    }
    *status = 0;
    return it->second;
}

}  // namespace

extern "C" int pwr_timer_new(pwr_timer_struct *slot, int kind, int flags, pwr_timer_callback_t callback,
                             void *context) {
    if (!slot || !callback) return -9;
    if (kind < 0 || kind > PWR_TIMER_KIND_MAX) return -10;
    if (flags != PWR_TIMER_ONESHOT && flags != PWR_TIMER_PERIODIC) return -11;
    Service *sp = service();
    if (!sp) return -1;
    Service &s = *sp;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.ensureStartedLocked()) return -1;
    auto t = std::make_shared<Timer>();
    t->callback = callback;
    t->context = context;
    t->periodic = flags == PWR_TIMER_PERIODIC;
    uint64_t id = s.nextId++;
    s.timers.emplace(id, t);
    slot->magic = kSlotMagic;
    slot->kind = uint32_t(kind);
    slot->id = id;
    return 0;
}

extern "C" int pwr_timer_start(pwr_timer_struct *slot, uint64_t ms) {
    Service *sp = service();
    if (!sp) return -1;
    Service &s = *sp;
    std::lock_guard<std::mutex> lock(s.mutex);
    int status;
    auto t = findLocked(s, slot, &status);
    if (!t) return status;
    const uint64_t maxMs = UINT64_MAX / 1000000ull / 2;
    if (ms > maxMs) return -10;
    if (t->periodic && ms == 0) return -10;
    t->periodNs = ms * 1000000ull;
    t->deadlineNs = nowNs() + t->periodNs;
    t->armed = true;
    s.kickLocked();
    return 0;
}

extern "C" int pwr_timer_stop_sync(pwr_timer_struct *slot, int flags) {
    if (flags != 0) return -11;
    Service *sp = service();
    if (!sp) return -1;
    Service &s = *sp;
    std::unique_lock<std::mutex> lock(s.mutex);
    int status;
    auto t = findLocked(s, slot, &status);
    if (!t) return status;
    s.disarmLocked(lock, t);
    return 0;
}

extern "C" int pwr_timer_stop(pwr_timer_struct *slot, int flags) { return pwr_timer_stop_sync(slot, flags); }

extern "C" int pwr_timer_delete(pwr_timer_struct *slot) {
    Service *sp = service();
    if (!sp) return -1;
    Service &s = *sp;
    std::unique_lock<std::mutex> lock(s.mutex);
    int status;
    auto t = findLocked(s, slot, &status);
    if (!t) return status;
    s.timers.erase(slot->id);
    s.disarmLocked(lock, t);
    slot->magic = 0;
    slot->kind = 0;
    slot->id = 0;
    return 0;
}

extern "C" void pwr_timer_set_clock(const pwr_timer_clock_t *clock) {
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        g_clock = clock && clock->nowNs ? *clock : pwr_timer_clock_t{nullptr, bootNowNs};
    }
    // The service looks at its deadlines again, on the new clock.
    if (Service *s = service()) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->kickLocked();
    }
}

extern "C" uint64_t pwr_timer_now_ns(void) { return nowNs(); }

extern "C" uint64_t pwr_timer_next_deadline_ns(void) {
    Service *s = service();
    if (!s) return UINT64_MAX;
    std::lock_guard<std::mutex> lock(s->mutex);
    uint64_t earliest = UINT64_MAX;
    for (const auto &entry : s->timers) {
        const auto &t = entry.second;
        if (t->armed && t->deadlineNs < earliest) earliest = t->deadlineNs;
    }
    return earliest;
}
