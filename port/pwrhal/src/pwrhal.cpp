// Recording power HAL: each call becomes one line of the record file; the
// notifications a board's HAL would send come from one HAL thread.
#include "ujo_pwrhal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "port/port_path.h"

namespace {

constexpr const char *kRecordPath = "/data/pwrhal/calls";
constexpr int kNotInitialised = -25;
constexpr int kNullArgument = -9;
constexpr size_t kMaxReason = 128;

struct Pending {
    ujoPwrHal_notification_t notification;
    bool *done;  // set once the callback ran (null: nobody waits)
};

// Process-wide and never destroyed: the HAL thread may still deliver while
// static destructors run.
struct Hal {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ran;
    std::deque<Pending> queue;
    ujoPwrHal_callback_t callback = nullptr;
    bool initialised = false;
    bool threadStarted = false;
    long rebootFailuresLeft = 0;
};

Hal &hal() {
    static Hal *instance = new Hal;
    return *instance;
}

long envNumber(const char *name, long fallback) {
    const char *text = std::getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end && *end == 0) ? value : fallback;
}

void record(const std::string &line) {
    const std::string path = port::path(kRecordPath);
    const std::string folder = path.substr(0, path.rfind('/'));
    mkdir(port::path("/data").c_str(), 0755);
    mkdir(folder.c_str(), 0755);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

void halThread() {
    Hal &h = hal();
    std::unique_lock<std::mutex> lock(h.mutex);
    for (;;) {
        h.wake.wait(lock, [&] { return !h.queue.empty(); });
        Pending next = h.queue.front();
        h.queue.pop_front();
        ujoPwrHal_callback_t callback = h.callback;
        lock.unlock();
        if (callback) callback(&next.notification);
        lock.lock();
        if (next.done) {
            *next.done = true;
            h.ran.notify_all();
        }
    }
}

// Caller holds the mutex.
void queueLocked(Hal &h, uint32_t mode, uint32_t type, bool *done) {
    if (!h.threadStarted) {
        std::thread(halThread).detach();
        h.threadStarted = true;
    }
    h.queue.push_back({{mode, type, nullptr}, done});
    h.wake.notify_all();
}

int scriptedStatus() { return static_cast<int>(envNumber("UJO_PWRHAL_STATUS", 0)); }

}  // namespace

extern "C" int ujoPwrHal_init(void) {
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.initialised) h.rebootFailuresLeft = envNumber("UJO_PWRHAL_REBOOT_FAILS", 0);
    h.initialised = true;
    record("init");
    return scriptedStatus();
}

extern "C" int ujoPowerHalRegisterCallback(ujoPwrHal_callback_t callback) {
    if (!callback) return kNullArgument;
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.initialised) return kNotInitialised;
    h.callback = callback;
    return 0;
}

extern "C" int ujoPwrHal_setPolicy(uint32_t type, const void *value, uint32_t flags) {
    (void)value;
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.initialised) return kNotInitialised;
    record("policy " + std::to_string(type) + " " + std::to_string(flags));
    const int status = scriptedStatus();
    if (status == 0 && h.callback) queueLocked(h, UJO_PWRHAL_MODE_POLICY_APPLIED, type, nullptr);
    return status;
}

extern "C" int ujoPwrHal_powerDown(uint32_t reboot, uint32_t type, const char *reason) {
    if (!reason) return kNullArgument;
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.initialised) return kNotInitialised;
    std::string text(reason);
    if (text.size() > kMaxReason) text.resize(kMaxReason);
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    record(std::string(reboot ? "reboot " : "shutdown ") + std::to_string(type) + " " + text);
    const int status = scriptedStatus();
    if (status == 0 && reboot && h.rebootFailuresLeft > 0 && h.callback) {
        --h.rebootFailuresLeft;
        queueLocked(h, UJO_PWRHAL_MODE_REBOOT_FAILED, type, nullptr);
    }
    return status;
}

extern "C" int ujoPwrHal_notify(uint32_t mode, uint32_t type) {
    Hal &h = hal();
    std::unique_lock<std::mutex> lock(h.mutex);
    if (!h.callback) return kNotInitialised;
    bool done = false;
    queueLocked(h, mode, type, &done);
    h.ran.wait(lock, [&] { return done; });
    return 0;
}
