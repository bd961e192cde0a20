/*
 * Emulates an LED ring by appending each written frame to a file and keeping the last one in
 * memory for state queries. One process-wide Hal object holds the descriptor, the open flag and
 * that last frame, guarded by its mutex. The ring size is read from its settings file at each
 * query, so it can change between calls, and writes are not compared with it. A write first waits
 * out the hold file, then stamps and encodes its entry, and only then takes the mutex to append
 * it.
 */
#include "ujohal_led.h"

#include <port/port_path.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "port/led/led_recording.h"

namespace {

constexpr int kOk = 0;
constexpr int kFail = -1;
constexpr int kDefaultLedCount = 12;
constexpr int kMaxLedCount = 255;
constexpr size_t kRecordBytes = 5;
constexpr auto kHoldPoll = std::chrono::milliseconds(10);
constexpr const char *kFolder = "/data/ledhal";
constexpr const char *kCountFile = "/data/ledhal/num_leds";
constexpr const char *kHoldFile = "/data/ledhal/hold";

struct Hal {
    std::mutex mutex;
    bool open = false;
    int fd = -1;
    std::vector<ujoLedHal_state_t> last;
};

// Atomic and kept outside Hal, so it can be read without the mutex while writers are stuck.
std::atomic<int> g_heldWriters{0};

Hal &hal() {
    static Hal instance;
    return instance;
}

// The configured count, or -1 when the setting is malformed.
int configuredCount() {
    std::ifstream in(port::path(kCountFile));
    if (!in) return kDefaultLedCount;
    long value = 0;
    std::string extra;
    // Reading a second word must fail: "12 3" is refused, while white space after the number is
    // fine.
    if (!(in >> value) || (in >> extra) || value < 1 || value > kMaxLedCount) return -1;
    return static_cast<int>(value);
}

bool fileExists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void putLe(std::vector<uint8_t> &out, uint64_t value, int bytes) {
    // Lowest byte first: 0x0102 written as two bytes becomes 02 01.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

bool writeAll(int fd, const std::vector<uint8_t> &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried. A short one moves done forward and the loop sends the
        // rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int port::led::heldWriters() { return g_heldWriters.load(); }

extern "C" int ujoLedHal_open(void) {
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Opens are not counted: a repeated open succeeds on the same descriptor, and a single close
    // ends it.
    if (h.open) return kOk;
    ::mkdir(port::path("/data").c_str(), 0755);
    ::mkdir(port::path(kFolder).c_str(), 0755);
    h.fd = ::open(port::led::recordingFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (h.fd < 0) return kFail;
    h.open = true;
    return kOk;
}

extern "C" int ujoLedHal_close(void) {
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.open) return kFail;
    ::close(h.fd);
    h.fd = -1;
    h.open = false;
    return kOk;
}

extern "C" int ujoLedHal_getNumLeds(uint8_t *count) {
    if (!count) return kFail;
    const int configured = configuredCount();
    if (configured < 0) return kFail;
    *count = static_cast<uint8_t>(configured);
    return kOk;
}

extern "C" int ujoLedHal_setParams(uint8_t index, uint32_t) {
    const int configured = configuredCount();
    return configured > 0 && index < configured ? kOk : kFail;
}

extern "C" int ujoLedHal_getState(uint8_t index, ujoLedHal_state_t *state) {
    if (!state) return kFail;
    const int configured = configuredCount();
    if (configured <= 0 || index >= configured) return kFail;
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    *state = index < h.last.size() ? h.last[index] : ujoLedHal_state_t{0, 0, 0, 0, 0};
    return kOk;
}

extern "C" int ujoLedHal_setMultiState(const ujoLedHal_state_t *states, uint8_t count) {
    // A null pointer is accepted with a count of zero, which records a header without LEDs.
    if (!states && count) return kFail;
    // A held driver: the caller is stuck until the hold is lifted.
    if (fileExists(port::path(kHoldFile))) {
        // The wait comes before the mutex is taken, so a stuck writer does not block state queries
        // or close.
        ++g_heldWriters;
        while (fileExists(port::path(kHoldFile))) std::this_thread::sleep_for(kHoldPoll);
        --g_heldWriters;
    }
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    std::vector<uint8_t> entry;
    // Eight time bytes and one count byte, then five per LED: 12 LEDs make 9 + 60 = 69 bytes.
    entry.reserve(9 + count * kRecordBytes);
    putLe(entry, static_cast<uint64_t>(now), 8);
    entry.push_back(count);
    for (uint8_t i = 0; i < count; ++i) {
        const ujoLedHal_state_t &s = states[i];
        entry.insert(entry.end(), {s.state, s.brightness, s.red, s.green, s.blue});
    }
    Hal &h = hal();
    std::lock_guard<std::mutex> lock(h.mutex);
    // Checked after the wait and under the lock: if the HAL was closed during the hold, the call
    // fails without touching last or the file.
    if (!h.open) return kFail;
    h.last.assign(states, states + count);
    return writeAll(h.fd, entry) ? kOk : kFail;
}
