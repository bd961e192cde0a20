/*
 * Keeps one process-wide set of link callbacks and plays the library's side against it. The
 * carrier's registrations fill the set under a mutex; the control calls copy a callback and its
 * context out and run it on the calling thread. What the carrier sends goes the other way, as a
 * line appended to the record, with the last connectivity also kept in memory. A control call made
 * before its callback is registered answers -1.
 */
#include "ujo_messaging.h"
#include "ujo_messaging_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "port/port_fs.h"
#include "hex.h"
#include "port/port_path.h"

namespace {

constexpr const char *kRecordDir = "/messaging";
constexpr const char *kRecordFile = "/vlink.jsonl";
constexpr int kNotRegistered = -1;
constexpr int kRefused = -22;

// The defaults are the reset state, so assigning a fresh object clears everything at once. A
// callback and its context are written and read as a pair under g_mutex.
struct Callbacks {
    ujoMessaging_getConnectivityCb_t connectivity = nullptr;
    void *connectivityContext = nullptr;
    ujoMessaging_vlinkReadyCb_t ready = nullptr;
    void *readyContext = nullptr;
    ujoMessaging_sendUpstreamDataCb_t upstream = nullptr;
    void *upstreamContext = nullptr;
    // Status by registration number. An entry stays until overwritten or reset: {1: -5} refuses
    // every connectivity registration, and a stored 0 acts like no entry.
    std::map<int, int> failures;
    int32_t lastConnectivity = -1;
};

std::mutex g_mutex;
Callbacks g_callbacks;

// One line of the record, appended whole.
void record(const std::string &line) {
    const std::string folder = port::path(kRecordDir);
    if (!port::makeFolders(folder)) return;
    const int fd = ::open((folder + kRecordFile).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // Joined with its newline first, so the line and its end go out in one write request.
    const std::string text = line + "\n";
    port::writeAll(fd, text.data(), text.size());
    ::close(fd);
}

// The scripted answer of a registration, or 0 when it is taken.
int scripted(int which) {
    // The caller holds g_mutex.
    const auto it = g_callbacks.failures.find(which);
    return it == g_callbacks.failures.end() ? 0 : it->second;
}

}  // namespace

extern "C" {

// Null is refused before the script is consulted. A scripted refusal leaves an earlier callback in
// place; an accepted registration replaces it.
int ujoMessaging_registerGetConnectivityCb(ujoMessaging_getConnectivityCb_t callback, void *context) {
    if (!callback) return kRefused;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const int status = scripted(UJO_MESSAGING_CONTROL_CONNECTIVITY_CB)) return status;
    g_callbacks.connectivity = callback;
    g_callbacks.connectivityContext = context;
    return 0;
}

int ujoMessaging_registerVLinkReadyCb(ujoMessaging_vlinkReadyCb_t callback, void *context) {
    if (!callback) return kRefused;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const int status = scripted(UJO_MESSAGING_CONTROL_READY_CB)) return status;
    g_callbacks.ready = callback;
    g_callbacks.readyContext = context;
    return 0;
}

int ujoMessaging_registerSendUpstreamDataCb(ujoMessaging_sendUpstreamDataCb_t callback, void *context) {
    if (!callback) return kRefused;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (const int status = scripted(UJO_MESSAGING_CONTROL_UPSTREAM_CB)) return status;
    g_callbacks.upstream = callback;
    g_callbacks.upstreamContext = context;
    return 0;
}

int ujoMessaging_sendConnectivity(int32_t connectivity) {
    {
        // Scoped so that the lock is released before the file is written.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_callbacks.lastConnectivity = connectivity;
    }
    record("{\"call\":\"sendConnectivity\",\"value\":" + std::to_string(connectivity) + "}");
    return 0;
}

int ujoMessaging_sendDownstreamData(uint32_t size, const uint8_t *data) {
    // Null with size 0 is an empty message and is recorded with an empty hex string.
    if (!data && size > 0) return kRefused;
    record("{\"call\":\"sendDownstreamData\",\"size\":" + std::to_string(size) + ",\"hex\":\"" + ujomsg::hex(data, size) +
           "\"}");
    return 0;
}

void ujoMessagingControl_failRegistration(int which, int status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callbacks.failures[which] = status;
}

void ujoMessagingControl_reset(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callbacks = Callbacks();
}

// The callbacks run without the stand-in's lock: they call back into it.
int ujoMessagingControl_queryConnectivity(void) {
    // A copied callback can still run after another thread resets or replaces it, so its context
    // must outlive such a call.
    std::unique_lock<std::mutex> lock(g_mutex);
    const auto callback = g_callbacks.connectivity;
    void *const context = g_callbacks.connectivityContext;
    lock.unlock();
    return callback ? callback(context) : kNotRegistered;
}

int ujoMessagingControl_vlinkReady(void) {
    std::unique_lock<std::mutex> lock(g_mutex);
    const auto callback = g_callbacks.ready;
    void *const context = g_callbacks.readyContext;
    lock.unlock();
    return callback ? callback(context) : kNotRegistered;
}

int ujoMessagingControl_sendUpstream(uint32_t size, const uint8_t *data) {
    std::unique_lock<std::mutex> lock(g_mutex);
    const auto callback = g_callbacks.upstream;
    void *const context = g_callbacks.upstreamContext;
    lock.unlock();
    return callback ? callback(size, data, context) : kNotRegistered;
}

int32_t ujoMessagingControl_lastConnectivity(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_callbacks.lastConnectivity;
}

}  // extern "C"
