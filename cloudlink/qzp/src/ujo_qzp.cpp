// Device registration library: the implementation table and its front
// functions, the built-in key-value store backed implementation, and the
// registration-service side that fills the store.
#include "ujo_qzp.h"
#include "ujo_qzp_provision.h"

#include "ujo_eventmgr.h"
#include "ujo_log.h"
#include "ujohal_kv_storage.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The tag under which every message of this library is logged; the tests match on it.
const char *const TAG = "ujo_qzp";

// These names are what other processes sharing the store look up, so renaming one makes an
// existing registration unreadable.
const char *const KEY_STATE = "qzp.registration_state";
const char *const KEY_TOKEN = "qzp.access_token";
const char *const KEY_ACCOUNT = "qzp.account_id";
const char *const KEY_COUNTRY = "qzp.country_code";

// Counted without the terminating zero: the longest id needs a 128-byte buffer in
// builtinGetAccountId.
constexpr size_t MAX_ACCOUNT_ID = 127;

// The link-code record is read byte-wise by its users: 268 bytes, the
// present flag first, the code text from the second byte.
static_assert(sizeof(ujoQzp_linkCode_t) == 268, "link code record size");
static_assert(offsetof(ujoQzp_linkCode_t, present) == 0, "present flag offset");
static_assert(offsetof(ujoQzp_linkCode_t, code) == 1, "code text offset");
// One less than the buffer callers must supply, because copyToken appends a terminating zero after
// at most this many characters.
constexpr size_t MAX_TOKEN = UJO_QZP_TOKEN_BUFFER_SIZE - 1;

// Null means that no implementation is installed. Only the pointer is kept, so an installed table
// has to stay valid until it has been replaced and the calls already using it have returned.
std::atomic<const ujoQzp_impl_t *> g_impl{nullptr};

// Returns from the function it is used in, and being a macro it logs that function's name and
// line. `what` must be a string literal, as it is pasted into the format string.
#define NOT_SUPPORTED(what)                                                                        \
    do {                                                                                           \
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "%s:%u: " what " not supported", __func__, __LINE__); \
        return UJO_QZP_ERR_UNSUPPORTED;                                                            \
    } while (0)

// ---------------------------------------------------------------- store

// Overwrites a copy of a secret before its memory is given back.
void wipe(std::string &s) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // about to be released; clear() alone would leave the characters in place.
    volatile char *p = s.empty() ? nullptr : &s[0];
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Reads a whole text value; false when missing or unreadable. A value
// replaced by a longer one between sizing and reading is read again, so a
// reader racing a token update gets the old or the new token, not "none".
bool kvGet(const char *key, std::string &out) {
    // Bounds the retries: a value that outgrows its buffer eight times in a row is reported as
    // unreadable instead of looping on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int size = ujoKeyValueDsHal_getValueSize(key);
        if (size < 0) return false;
        // One byte more than the size, so that even an empty value gives a buffer with room in it.
        std::string buf(static_cast<size_t>(size) + 1, '\0');
        int got = ujoKeyValueDsHal_get(key, &buf[0], buf.size());
        if (got == -18) continue;  // grew meanwhile
        if (got < 0) return false;
        // The value may also have shrunk since it was sized. Cutting to the count really read
        // keeps padding zeros out of the result, which would fail the token check and the exact
        // state comparison.
        buf.resize(static_cast<size_t>(got));
        // Swapping hands the characters over without making another copy of what may be a secret.
        out.swap(buf);
        return true;
    }
    return false;
}

// Used for storing and for reading alike, so both sides agree on what a token is. Refusing spaces
// also keeps the stored "<expiry> <token>" form unambiguous.
bool tokenFormOk(const std::string &token) {
    if (token.empty() || token.size() > MAX_TOKEN) return false;
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// The stored token: "<expiry> <token>". UJO_QZP_ERR_NO_TOKEN unless both
// parts are there in the expected form.
int parseToken(const std::string &value, std::string &token, int64_t &expiry) {
    size_t space = value.find(' ');
    // An index of 0 means there is no expiry in front of the space. INT64_MAX has 19 digits, so a
    // longer number cannot be a valid expiry.
    if (space == 0 || space == std::string::npos || space > 19) return UJO_QZP_ERR_NO_TOKEN;
    int64_t e = 0;
    for (size_t i = 0; i < space; ++i) {
        if (value[i] < '0' || value[i] > '9') return UJO_QZP_ERR_NO_TOKEN;
        // Tested before multiplying, since signed overflow is undefined: the largest `e` let
        // through is 922337203685477579, and ten times that plus 9 still fits.
        if (e > (INT64_MAX - 9) / 10) return UJO_QZP_ERR_NO_TOKEN;
        e = e * 10 + (value[i] - '0');
    }
    std::string t = value.substr(space + 1);
    if (!tokenFormOk(t)) {
        wipe(t);
        return UJO_QZP_ERR_NO_TOKEN;
    }
    // The outputs are written only after both parts have passed, so on failure the caller's token
    // and expiry keep their values.
    token.swap(t);
    expiry = e;
    return UJO_QZP_OK;
}

// A missing entry and a malformed one give the same result. The raw value contains the token and
// is wiped here; wiping `token` is the caller's task.
int readToken(std::string &token, int64_t &expiry) {
    std::string value;
    if (!kvGet(KEY_TOKEN, value)) return UJO_QZP_ERR_NO_TOKEN;
    int rc = parseToken(value, token, expiry);
    wipe(value);
    return rc;
}

// A token counts as expired one margin early, so that it does not run out while in use. With the
// margin of 100 s and a clock at 1000, an expiry of 1100 is already expired and 1110 is still
// valid. An expiry no larger than the margin is expired whatever the clock says.
bool tokenExpired(int64_t expiry) {
    int64_t now = static_cast<int64_t>(time(nullptr));
    return expiry <= UJO_QZP_TOKEN_EXPIRY_MARGIN_S || now >= expiry - UJO_QZP_TOKEN_EXPIRY_MARGIN_S;
}

// Checks the token and, with a buffer, copies it. Shared by get and update.
int copyToken(char *buffer, int32_t *length) {
    // Two null pointers ask only whether a usable token exists; a single null is an error.
    bool checkOnly = buffer == nullptr && length == nullptr;
    if (!checkOnly && (buffer == nullptr || length == nullptr)) return UJO_QZP_ERR_BAD_ARG;
    // The full buffer size is demanded even for a short token, so a too small buffer fails at once
    // and not only on the day a longer token is stored.
    if (!checkOnly && *length < UJO_QZP_TOKEN_BUFFER_SIZE) return UJO_QZP_ERR_BAD_ARG;
    std::string token;
    int64_t expiry = 0;
    int rc = readToken(token, expiry);
    if (rc == UJO_QZP_OK && tokenExpired(expiry)) rc = UJO_QZP_ERR_TOKEN_EXPIRED;
    // Buffer and length are touched only on success. The copy fits because parseToken has limited
    // the token to MAX_TOKEN characters.
    if (rc == UJO_QZP_OK && !checkOnly) {
        memcpy(buffer, token.data(), token.size());
        buffer[token.size()] = '\0';
        *length = static_cast<int32_t>(token.size());
    }
    wipe(token);
    return rc;
}

// The text must match exactly. A missing entry, other letter case or a trailing space all read as
// not registered.
int32_t readState() {
    std::string value;
    if (!kvGet(KEY_STATE, value)) return UJO_QZP_STATE_NOT_REGISTERED;
    if (value == "REGISTERED") return UJO_QZP_STATE_REGISTERED;
    if (value == "REGISTERING") return UJO_QZP_STATE_REGISTERING;
    return UJO_QZP_STATE_NOT_REGISTERED;
}

// ---------------------------------------------------------------- events

std::mutex g_pubMu;
// Created by the first publication and then kept; guarded by g_pubMu.
ujoEventMgr_publisherHandle_t g_publisher = nullptr;
// Guards g_published. It has to be a different mutex from g_pubMu, which the publisher holds while
// it waits: a notice needing that one could never be counted.
std::mutex g_doneMu;
std::condition_variable g_doneCv;
// Completion notices received since the process started. It only grows, and waiters compare it
// with a target.
uint64_t g_published = 0;

// Called by the event manager when a publication is done. Counting under the mutex means a waiter
// cannot miss the wake-up between testing its condition and going to sleep.
void publishDone(ujoEventMgr_eventParams_s *, void *) {
    std::lock_guard<std::mutex> lock(g_doneMu);
    ++g_published;
    g_doneCv.notify_all();
}

// Publishes the registration event and waits until it has been handed to
// the subscribers, so that a short-lived process (the registration tool)
// does not exit with the event still queued.
void publishTokenUpdated() {
    // Held to the end, the wait included, so concurrent callers publish one after another and do
    // not take each other's notices for their own.
    std::lock_guard<std::mutex> lock(g_pubMu);
    if (g_publisher == nullptr) {
        ujoEventMgr_publisherOptions_t options;
        ujoEventMgr_setPublishNotifications(publishDone, nullptr, 1, &options);
        int rc = ujoEventMgr_registerPublisherEx(UJO_QZP_EVENT_MODULE, &options, &g_publisher);
        if (rc != 0) {
            // Left null so that the next publication tries to register again.
            g_publisher = nullptr;
            ujoLog_log(0, UJO_LOG_ERROR, TAG, "registration event not published: publisher failed (%d)", rc);
            return;
        }
    }
    uint32_t value = UJO_QZP_EVENT_TOKEN_UPDATED;
    // Lowest byte first, whatever the byte order of the processor: the value 4 becomes 4, 0, 0, 0.
    unsigned char payload[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    ujoEventMgr_publishParams_t params;
    ujoEventMgr_setPublishParams(payload, sizeof payload, &params);
    uint64_t target;
    {
        std::lock_guard<std::mutex> lock(g_doneMu);
        // Read before publishing, because a notice may arrive before the publish call returns.
        // Read afterwards, the count could already include it, and the wait would be for one
        // notice too many.
        target = g_published;
    }
    int sent = 0;
    // The same payload goes out twice, to group 1 and to group 2, so subscribers of either one
    // hear of the change.
    int rc = ujoEventMgr_publish(&g_publisher, 1, UJO_QZP_EVENT_TOKEN_UPDATED, &params);
    if (rc == 0) ++sent;
    int rc2 = ujoEventMgr_publish(&g_publisher, 2, 1, &params);
    if (rc2 == 0) ++sent;
    if (rc != 0 || rc2 != 0)
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "registration event not published (%d, %d)", rc, rc2);
    // Waits only for publications that were accepted: from a count of 6, two accepted ones give 8.
    // If both failed, the target is already reached and the wait ends at once.
    target += static_cast<uint64_t>(sent);
    std::unique_lock<std::mutex> done(g_doneMu);
    // The limit keeps a lost notice from hanging the caller; provisioning still succeeds, with a
    // warning in the log.
    if (!g_doneCv.wait_for(done, std::chrono::seconds(5), [&] { return g_published >= target; }))
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "registration event delivery not confirmed");
}

// ---------------------------------------------------------------- clients

constexpr ujoQzp_handle_t SYNC_HANDLE = 1;

// Holds a copy of the callback table, so the caller's own table is not needed after init. What its
// user data points at must live until deinit has returned.
struct Client {
    ujoQzp_callbacks_t callbacks;
    void *userContext;
};

// Guards the reference count, the client map and the next handle number.
std::mutex g_clientMu;
int g_syncRefs = 0;
std::map<ujoQzp_handle_t, Client> g_clients;
// Starts above SYNC_HANDLE; 0 stands for "no handle" and is what deinit writes back.
ujoQzp_handle_t g_nextHandle = SYNC_HANDLE + 1;

// Runs completion callbacks one after another off the callers' threads.
class Worker {
public:
    Worker() : thread_([this] { run(); }) {}

    // The handle travels with the task so that quiesce can tell whose task is running.
    void post(ujoQzp_handle_t handle, std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mu_);
        queue_.push_back({handle, std::move(task)});
        cv_.notify_all();
    }

    // After this returns no task of `handle` is running (unless the caller
    // is that task).
    void quiesce(ujoQzp_handle_t handle) {
        // A completion may release its own client. Waiting here would then mean the worker waiting
        // for itself for ever.
        if (std::this_thread::get_id() == thread_.get_id()) return;
        std::unique_lock<std::mutex> lock(mu_);
        // Waits for the running task only; queued ones stay and drop themselves when their turn
        // comes. The client must therefore be taken out of g_clients before this call.
        idle_.wait(lock, [&] { return running_ != handle; });
    }

private:
    struct Task {
        ujoQzp_handle_t handle;
        std::function<void()> fn;
    };

    void run() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return !queue_.empty(); });
            Task t = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock that took the task off the queue, so quiesce cannot look in
            // between and miss it.
            running_ = t.handle;
            // The callback runs unlocked, since it may call back into the library and post further
            // work.
            lock.unlock();
            t.fn();
            lock.lock();
            running_ = 0;
            idle_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_, idle_;
    std::deque<Task> queue_;
    ujoQzp_handle_t running_ = 0;
    // Declared last on purpose: members are constructed in order, and the thread uses all the
    // others as soon as it starts.
    std::thread thread_;
};

// Lives for the whole process: its thread only waits when idle.
Worker &worker() {
    // Never deleted, because destroying a std::thread that is still joinable terminates the
    // process.
    static Worker *w = new Worker;
    return *w;
}

enum class Mode { None, Sync, Callback };

// Tells whether a handle is live and of which kind. The client is copied out under the lock, so
// callers can use it after the lock is gone; it is filled in only for Mode::Callback.
Mode modeOf(ujoQzp_handle_t handle, Client *client) {
    std::lock_guard<std::mutex> lock(g_clientMu);
    if (handle == SYNC_HANDLE) return g_syncRefs > 0 ? Mode::Sync : Mode::None;
    auto it = g_clients.find(handle);
    if (it == g_clients.end()) return Mode::None;
    if (client) *client = it->second;
    return Mode::Callback;
}

// Delivers a completion on the worker, unless the client went away.
void complete(ujoQzp_handle_t handle, bool registration, int32_t status) {
    worker().post(handle, [handle, registration, status] {
        Client c;
        // The client is looked up at delivery, not when the request was made, which is how a
        // deinit in between cancels the callback. A deinit coming after this check finds the task
        // marked as running and waits for it.
        if (modeOf(handle, &c) != Mode::Callback) return;
        ujoQzp_completeCallback_t cb =
            registration ? c.callbacks.registrationComplete : c.callbacks.deregistrationComplete;
        if (cb) cb(c.callbacks.userData, status);
    });
}

// ---------------------------------------------------------------- built-in

int builtinInit(const ujoQzp_initParams_t *params, ujoQzp_handle_t *handle) {
    if (handle == nullptr) return UJO_QZP_ERR_BAD_ARG;
    const ujoQzp_callbacks_t *cb = params ? params->callbacks : nullptr;
    // One callback is enough to select callback mode; an outcome whose own callback is null is
    // then not reported.
    bool sync = cb == nullptr || (cb->registrationComplete == nullptr && cb->deregistrationComplete == nullptr);
    std::lock_guard<std::mutex> lock(g_clientMu);
    if (sync) {
        if (g_syncRefs == INT_MAX) return UJO_QZP_ERR_GENERIC;
        ++g_syncRefs;
        *handle = SYNC_HANDLE;
        return UJO_QZP_OK;
    }
    if (g_clients.size() >= 1024) return UJO_QZP_ERR_GENERIC;
    while (g_nextHandle <= SYNC_HANDLE || g_clients.count(g_nextHandle)) ++g_nextHandle;
    // The loop above has passed over 0, SYNC_HANDLE and numbers still in use. Counting upwards
    // keeps a released number from being handed out again soon, so stale copies of it are refused.
    ujoQzp_handle_t h = g_nextHandle++;
    g_clients[h] = Client{*cb, params->userContext};
    *handle = h;
    return UJO_QZP_OK;
}

int builtinDeinit(ujoQzp_handle_t *handle) {
    if (handle == nullptr) return UJO_QZP_ERR_BAD_ARG;
    // Kept aside because the caller's handle is zeroed before quiesce needs the number.
    ujoQzp_handle_t h = *handle;
    {
        std::lock_guard<std::mutex> lock(g_clientMu);
        // Synchronous users share one handle and have no callbacks, so giving up a reference needs
        // no waiting.
        if (h == SYNC_HANDLE) {
            if (g_syncRefs == 0) return UJO_QZP_ERR_NOT_INITIALIZED;
            --g_syncRefs;
            *handle = 0;
            return UJO_QZP_OK;
        }
        // Erasing comes first, so that completions still queued find no client. The lock must be
        // free again before quiesce, because the task waited for may need it in modeOf.
        if (g_clients.erase(h) == 0) return UJO_QZP_ERR_NOT_INITIALIZED;
        *handle = 0;
    }
    // A callback already running for this client finishes before the
    // caller may free what its user data points at.
    worker().quiesce(h);
    return UJO_QZP_OK;
}

int builtinGetAccessToken(char *buffer, int32_t *length) {
    int rc = copyToken(buffer, length);
    if (rc == UJO_QZP_ERR_TOKEN_EXPIRED)
        ujoLog_log(0, UJO_LOG_INFO, TAG, "access token expired; a fresh one has to be provisioned");
    return rc;
}

int builtinUpdateAccessToken(ujoQzp_handle_t handle, char *buffer, int32_t *length, uint32_t flags) {
    // Unlike builtinGetAccessToken there is no form that only checks: both pointers are required.
    if (buffer == nullptr || length == nullptr) return UJO_QZP_ERR_BAD_ARG;
    if (modeOf(handle, nullptr) == Mode::None) return UJO_QZP_ERR_NOT_INITIALIZED;
    // Fresh tokens come from the cloud through the registration service;
    // here we hand out the newest one it stored.
    int rc = copyToken(buffer, length);
    if (rc == UJO_QZP_ERR_TOKEN_EXPIRED)
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "no fresh access token: the stored one has expired");
    return rc;
}

int builtinGetAttribute(uint32_t attributeId, char *buffer, int32_t *length) {
    if (length == nullptr) return UJO_QZP_ERR_BAD_ARG;
    if (attributeId != UJO_QZP_ATTRIBUTE_COUNTRY_CODE) return UJO_QZP_ERR_BAD_ARG;
    std::string value;
    if (!kvGet(KEY_COUNTRY, value) || value.empty()) return UJO_QZP_ERR_NOT_REGISTERED;
    // Counts the terminating zero: "GB" needs 3. A null buffer asks for this size, and a too small
    // one gets it along with the error.
    int32_t needed = static_cast<int32_t>(value.size() + 1);
    if (buffer == nullptr) {
        *length = needed;
        return UJO_QZP_OK;
    }
    if (*length < needed) {
        *length = needed;
        return UJO_QZP_ERR_BAD_ARG;
    }
    memcpy(buffer, value.c_str(), value.size() + 1);
    *length = needed;
    return UJO_QZP_OK;
}

int builtinGenerateLinkCode(ujoQzp_handle_t handle, ujoQzp_linkCode_t *code, uint32_t flags) {
    if (code == nullptr) return UJO_QZP_ERR_BAD_ARG;
    if (modeOf(handle, nullptr) == Mode::None) return UJO_QZP_ERR_NOT_INITIALIZED;
    // Cleared before the remaining checks, so the present flag is 0 on the failures that follow
    // even if the caller's record was uninitialised.
    memset(code, 0, sizeof *code);
    if (readState() != UJO_QZP_STATE_REGISTERED) return UJO_QZP_ERR_NOT_REGISTERED;
    ujoLog_log(0, UJO_LOG_WARNING, TAG, "pre-authorised link codes are issued by the cloud; no cloud client here");
    return UJO_QZP_ERR_UNSUPPORTED;
}

int builtinRegisterDevice(ujoQzp_handle_t handle, const void *deviceInfo, const ujoQzp_registrationRequest_t *request,
                          uint32_t timeoutMs) {
    Client c;
    Mode mode = modeOf(handle, &c);
    if (mode == Mode::None) return UJO_QZP_ERR_NOT_INITIALIZED;
    // The token must be non-empty and end within its array; memchr looks for the end without
    // reading past it.
    bool tokenForm = request != nullptr && request->kind == UJO_QZP_REGISTRATION_KIND_TOKEN &&
                     request->token[0] != '\0' && memchr(request->token, '\0', sizeof request->token) != nullptr;
    if (!tokenForm) {
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "registerDevice: no supported registration form in the request");
        return UJO_QZP_ERR_UNSUPPORTED;
    }
    // Exchanging the registration token needs the cloud's registration
    // service, which this device has no client for: the request is taken
    // and fails; the stored registration is left as it was.
    ujoLog_log(0, UJO_LOG_ERROR, TAG, "registerDevice: token registration needs the cloud; not available");
    // A synchronous caller gets the outcome as the result. In callback mode UJO_QZP_OK only means
    // the request was taken, and the failure follows by callback.
    if (mode == Mode::Sync) return UJO_QZP_ERR_UNSUPPORTED;
    complete(handle, true, UJO_QZP_ERR_UNSUPPORTED);
    return UJO_QZP_OK;
}

int builtinDeregisterDevice(ujoQzp_handle_t handle, uint32_t scope, uint32_t timeoutMs) {
    Client c;
    Mode mode = modeOf(handle, &c);
    if (mode == Mode::None) return UJO_QZP_ERR_NOT_INITIALIZED;
    // Checked before anything is removed, so an unsupported scope leaves the registration alone.
    if (scope != UJO_QZP_DEREGISTER_DEVICE) return UJO_QZP_ERR_UNSUPPORTED;
    // The device forgets its registration and credentials; no cloud is told.
    int status = ujoQzpProvision_clear() == 0 ? UJO_QZP_OK : UJO_QZP_ERR_GENERIC;
    if (mode == Mode::Sync) return status;
    complete(handle, false, status);
    return UJO_QZP_OK;
}

int builtinGetAccountId(char *buffer, int32_t *size) {
    if (buffer == nullptr || size == nullptr || *size <= 0) return UJO_QZP_ERR_BAD_ARG;
    std::string value;
    // The state is checked first because setRegistered writes the account before it: an id without
    // "REGISTERED" is not reported.
    if (readState() != UJO_QZP_STATE_REGISTERED || !kvGet(KEY_ACCOUNT, value) || value.empty())
        return UJO_QZP_ERR_NOT_REGISTERED;
    // Room for the terminating zero is required, but the size handed back leaves it out, unlike in
    // builtinGetAttribute: "acct.ABC" needs 9 bytes and reports 8.
    if (value.size() + 1 > static_cast<size_t>(*size)) return UJO_QZP_ERR_BAD_ARG;
    memcpy(buffer, value.c_str(), value.size() + 1);
    *size = static_cast<int32_t>(value.size());
    return UJO_QZP_OK;
}

int builtinGetRegistrationState(int32_t *state) {
    if (state == nullptr) return UJO_QZP_ERR_NULL;
    *state = readState();
    ujoLog_log(0, UJO_LOG_INFO, TAG, "registration state %d", *state);
    return UJO_QZP_OK;
}

// Filled in by position, so the order has to follow the members of ujoQzp_impl_t.
const ujoQzp_impl_t g_builtin = {
    builtinInit,
    builtinDeinit,
    builtinGetAccessToken,
    builtinUpdateAccessToken,
    builtinGetAttribute,
    builtinGenerateLinkCode,
    builtinRegisterDevice,
    builtinDeregisterDevice,
    builtinGetAccountId,
    builtinGetRegistrationState,
};

// Processes that load the library find the device's registration at once.
__attribute__((constructor)) void installBuiltin() {
    // g_impl is initialised at compile time, so no later static initialiser can set it back to
    // null.
    g_impl.store(&g_builtin);
}

}  // namespace

extern "C" {

// Returns the table that was installed before, so a caller can put it back; null uninstalls.
const ujoQzp_impl_t *ujoQzp_setImplementation(const ujoQzp_impl_t *impl) {
    return g_impl.exchange(impl);
}

const ujoQzp_impl_t *ujoQzp_builtinImplementation(void) {
    return &g_builtin;
}

int ujoQzp_init(const ujoQzp_initParams_t *params, ujoQzp_handle_t *handle) {
    // Loaded once, here and in the functions below, so that a concurrent exchange cannot swap the
    // table between the null check and the call.
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->init == nullptr) NOT_SUPPORTED("init");
    return impl->init(params, handle);
}

int ujoQzp_deinit(ujoQzp_handle_t *handle) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->deinit == nullptr) NOT_SUPPORTED("deinit");
    return impl->deinit(handle);
}

int ujoQzp_getAccessToken(char *buffer, int32_t *length) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->getAccessToken == nullptr) NOT_SUPPORTED("getAccessToken");
    return impl->getAccessToken(buffer, length);
}

int ujoQzp_updateAccessToken(ujoQzp_handle_t handle, char *buffer, int32_t *length, uint32_t flags) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->updateAccessToken == nullptr) NOT_SUPPORTED("updateAccessToken");
    return impl->updateAccessToken(handle, buffer, length, flags);
}

int ujoQzp_getAttribute(uint32_t attributeId, char *buffer, int32_t *length) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->getAttribute == nullptr) NOT_SUPPORTED("getAttribute");
    return impl->getAttribute(attributeId, buffer, length);
}

int ujoQzp_generatePreAuthorizedLinkCode(ujoQzp_handle_t handle, ujoQzp_linkCode_t *code, uint32_t flags) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->generatePreAuthorizedLinkCode == nullptr)
        NOT_SUPPORTED("generatePreAuthorizedLinkCode");
    return impl->generatePreAuthorizedLinkCode(handle, code, flags);
}

int ujoQzp_registerDevice(ujoQzp_handle_t handle, const void *deviceInfo, const ujoQzp_registrationRequest_t *request,
                          uint32_t timeoutMs) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->registerDevice == nullptr) NOT_SUPPORTED("registerDevice");
    return impl->registerDevice(handle, deviceInfo, request, timeoutMs);
}

int ujoQzp_deregisterDevice(ujoQzp_handle_t handle, uint32_t scope, uint32_t timeoutMs) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->deregisterDevice == nullptr) NOT_SUPPORTED("deregisterDevice");
    return impl->deregisterDevice(handle, scope, timeoutMs);
}

int ujoQzp_getAccountId(char *buffer, int32_t *size) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->getAccountId == nullptr) NOT_SUPPORTED("getAccountId");
    return impl->getAccountId(buffer, size);
}

int ujoQzp_getRegistrationState(int32_t *state) {
    const ujoQzp_impl_t *impl = g_impl.load();
    if (impl == nullptr || impl->getRegistrationState == nullptr) NOT_SUPPORTED("getRegistrationState");
    return impl->getRegistrationState(state);
}

int ujoQzpProvision_setRegistered(const char *accountId, const char *countryCode) {
    if (accountId == nullptr) return UJO_QZP_ERR_BAD_ARG;
    size_t n = strlen(accountId);
    if (n == 0 || n > MAX_ACCOUNT_ID) return UJO_QZP_ERR_BAD_ARG;
    // All checks come before the first write, so a refused value changes nothing in the store.
    if (countryCode && strlen(countryCode) > 15) return UJO_QZP_ERR_BAD_ARG;
    if (ujoKeyValueDsHal_set(KEY_ACCOUNT, accountId, n) != 0) return UJO_QZP_ERR_GENERIC;
    if (countryCode && *countryCode) {
        if (ujoKeyValueDsHal_set(KEY_COUNTRY, countryCode, strlen(countryCode)) != 0) return UJO_QZP_ERR_GENERIC;
    } else {
        // Otherwise the country of an earlier registration would be reported for the new account.
        ujoKeyValueDsHal_remove(KEY_COUNTRY);
    }
    // The state goes last: a reader that sees "REGISTERED" finds the account.
    if (ujoKeyValueDsHal_set(KEY_STATE, "REGISTERED", 10) != 0) return UJO_QZP_ERR_GENERIC;
    // Announced after the writes, so a subscriber that reads the store on the event finds the new
    // registration.
    publishTokenUpdated();
    return UJO_QZP_OK;
}

int ujoQzpProvision_setAccessToken(const char *token, int64_t expiresAt) {
    // A negative expiry could not be read back, as parseToken accepts digits only.
    if (token == nullptr || expiresAt < 0) return UJO_QZP_ERR_BAD_ARG;
    std::string t(token);
    if (!tokenFormOk(t)) {
        wipe(t);
        return UJO_QZP_ERR_BAD_ARG;
    }
    std::string value;
    value.reserve(20 + 1 + t.size());  // no reallocation leaves a copy behind
    value += std::to_string(expiresAt);
    value += ' ';
    value += t;
    // Expiry and token form one value, as in "1700000000 abc", so a reader cannot pair a new token
    // with an old expiry.
    int rc = ujoKeyValueDsHal_set(KEY_TOKEN, value.data(), value.size());
    wipe(value);
    wipe(t);
    if (rc != 0) return UJO_QZP_ERR_GENERIC;
    publishTokenUpdated();
    return UJO_QZP_OK;
}

int ujoQzpProvision_clear(void) {
    int failed = 0;
    // The state goes first so that no reader sees a half-removed registration
    // as registered.
    for (const char *key : {KEY_STATE, KEY_TOKEN, KEY_ACCOUNT, KEY_COUNTRY}) {
        int rc = ujoKeyValueDsHal_remove(key);
        // A key that fails does not stop the loop: the others are still removed, and the failure
        // is reported at the end.
        if (rc != 0 && rc != -8) failed = 1;
    }
    return failed ? UJO_QZP_ERR_GENERIC : UJO_QZP_OK;
}

}  // extern "C"
