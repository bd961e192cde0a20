// Cloud connectivity manager: one libwebsockets client context with its
// event-loop thread, plain HTTP client connections, the stream layer of
// acm_ss.h and captive-portal detection.
#include "acm.h"
#include "acm_ss.h"

#include "cutils/properties.h"
#include "ujo_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const TAG = "acm";

// ---------------------------------------------------------------- loop

struct AttachItem {
    lws_attach_cb_t cb;
    lws_system_states_t state;
    void *opaque;
};

// Shared between the calling threads and one event-loop thread. Other threads hand work over
// through post(): tasks is guarded by mu, while attachments and cpdRunning have no lock and may be
// touched on the loop thread alone.
struct Loop {
    lws_context *ctx = nullptr;
    std::thread thread;
    std::thread::id threadId;
    pid_t pid = 0;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::deque<std::function<void()>> tasks;
    std::vector<AttachItem> attachments;  // loop thread only
    lws_smd_peer *cpdPeer = nullptr;
    bool cpdRunning = false;  // loop thread only
};

// Lets callbacks that receive no Loop pointer find it. Null until createLoop() has fully
// succeeded, so readers must handle null.
std::atomic<Loop *> g_loop{nullptr};
std::mutex g_initMu;

// Callable from any thread, the loop thread included. The task is queued before the wake-up, so
// the woken loop finds it. It runs later, not inside this call, which is why objects can post
// their own deletion.
void post(Loop *loop, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(loop->mu);
        loop->tasks.push_back(std::move(fn));
    }
    lws_cancel_service(loop->ctx);
}

void runTasks(Loop *loop) {
    for (;;) {
        std::function<void()> fn;
        {
            // The lock covers just the removal from the queue. Holding it while fn runs would
            // deadlock as soon as a task calls post(). A task posted by a task runs in this same
            // pass.
            std::lock_guard<std::mutex> lock(loop->mu);
            if (loop->tasks.empty()) return;
            fn = std::move(loop->tasks.front());
            loop->tasks.pop_front();
        }
        fn();
    }
}

int systemState(lws_context *ctx) {
    lws_state_manager_t *mgr = lws_system_get_state_manager(ctx);
    return mgr ? mgr->state : 0;
}

// Runs the attach callbacks whose state the context has reached.
void runAttachments(Loop *loop) {
    // States are ordered numbers, so an item waiting for a state also runs when the context is
    // already past it. Items leave the list before their callbacks run, hence one call per
    // attachment.
    int state = systemState(loop->ctx);
    std::vector<AttachItem> ready;
    auto &list = loop->attachments;
    for (auto it = list.begin(); it != list.end();) {
        if (state >= static_cast<int>(it->state)) {
            ready.push_back(*it);
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &a : ready) a.cb(loop->ctx, 0, a.opaque);
}

int acmAttach(lws_context *ctx, int tsi, lws_attach_cb_t cb, lws_system_states_t state, void *opaque,
              lws_attach_item **get) {
    Loop *loop = g_loop.load();
    // A non-null get asks to take a stored item rather than add one, and that form is refused with
    // 1.
    if (get != nullptr) return 1;  // nothing is kept for others to take
    if (loop == nullptr || loop->ctx != ctx || cb == nullptr) return 1;
    // The list belongs to the loop thread, so the item is added there. The immediate
    // runAttachments() serves a state already reached without waiting for another loop turn.
    post(loop, [loop, cb, state, opaque] {
        loop->attachments.push_back({cb, state, opaque});
        runAttachments(loop);
    });
    return 0;
}

const lws_system_ops_t g_systemOps = [] {
    lws_system_ops_t ops;
    memset(&ops, 0, sizeof ops);
    ops.attach = acmAttach;
    return ops;
}();

// ---------------------------------------------------------------- HTTP

// One plain HTTP GET. Owned by the connection: freed when libwebsockets is
// done with it. Its owner detaches (owner = null) when it goes away first.
struct HttpReq {
    struct Owner {
        virtual void onHeaders(int status) = 0;
        virtual void onBody(const uint8_t *data, size_t len) = 0;
        // complete: the whole answer arrived; otherwise no (full) answer.
        virtual void onEnd(bool answered, bool complete) = 0;
        virtual ~Owner() = default;
    };
    Owner *owner = nullptr;
    lws *wsi = nullptr;
    bool answered = false;
    bool ended = false;
    bool inConnect = false;
    bool errorInConnect = false;

    // Reports the outcome once. A finished answer gives end(true) on COMPLETED and then end(false)
    // on CLOSED; the second does nothing, which matters because the owner may already be freed by
    // then.
    void end(bool complete) {
        if (ended) return;
        ended = true;
        if (owner) owner->onEnd(answered, complete);
    }
};

int httpCallback(lws *wsi, enum lws_callback_reasons reason, void *user, void *in, size_t len) {
    Loop *loop = g_loop.load();
    // This event comes from lws_cancel_service() and concerns no particular connection, so it is
    // handled before any request is looked up.
    if (reason == LWS_CALLBACK_EVENT_WAIT_CANCELLED) {
        if (loop) runTasks(loop);
        return 0;
    }
    auto *req = static_cast<HttpReq *>(wsi ? lws_get_opaque_user_data(wsi) : nullptr);
    switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
        if (!req) return 0;
        // The link is cut before the request is deleted, so a later callback for this connection
        // finds null instead of freed memory.
        lws_set_opaque_user_data(wsi, nullptr);
        req->wsi = nullptr;
        // libwebsockets can report the failure from inside lws_client_connect_via_info().
        // httpGet() still uses the request then, so it is left for httpGet() to end and delete.
        if (req->inConnect) {
            req->errorInConnect = true;  // the connecting caller finishes it
            return 0;
        }
        req->end(false);
        delete req;
        return 0;
    case LWS_CALLBACK_ESTABLISHED_CLIENT_HTTP:
        if (!req) return -1;
        req->answered = true;
        if (req->owner) req->owner->onHeaders(static_cast<int>(lws_http_client_http_response(wsi)));
        // The owner may have detached inside onHeaders(), for instance a stream destroyed by its
        // CONNECTED callback. Returning -1 then closes the connection.
        return req->owner ? 0 : -1;
    case LWS_CALLBACK_RECEIVE_CLIENT_HTTP: {
        char buffer[2048 + LWS_PRE];
        // lws_http_client_read() needs LWS_PRE bytes free in front of the data pointer. It
        // delivers the body through LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ, so nothing is taken
        // from the buffer here.
        char *p = buffer + LWS_PRE;
        int n = sizeof buffer - LWS_PRE;
        if (lws_http_client_read(wsi, &p, &n) < 0) return -1;
        return 0;
    }
    case LWS_CALLBACK_RECEIVE_CLIENT_HTTP_READ:
        if (!req || !req->owner) return -1;
        req->owner->onBody(static_cast<const uint8_t *>(in), len);
        return 0;
    case LWS_CALLBACK_COMPLETED_CLIENT_HTTP:
        if (req) req->end(true);
        // Returning -1 makes libwebsockets close the connection; the CLOSED callback that follows
        // frees the request.
        return -1;  // one request per connection
    case LWS_CALLBACK_CLOSED_CLIENT_HTTP:
        if (!req) return 0;
        lws_set_opaque_user_data(wsi, nullptr);
        req->wsi = nullptr;
        // Has an effect only when the connection closed before COMPLETED, and then reports an
        // incomplete answer. With answered still false the owner takes it as no answer at all.
        req->end(false);
        delete req;
        return 0;
    default:
        return 0;
    }
}

const lws_protocols g_protocols[] = {
    {"acm-http", httpCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Starts a GET; the owner hears onEnd(false, false) when no connection is
// made (possibly before this returns). Returns the request, or null when it
// already ended.
HttpReq *httpGet(Loop *loop, const std::string &host, int port, const char *path, HttpReq::Owner *owner) {
    auto *req = new HttpReq;
    req->owner = owner;
    // An unset host takes the same path as a failed connection, so the owner needs no separate
    // case for it.
    if (host.empty()) {
        req->end(false);
        delete req;
        return nullptr;
    }
    lws_client_connect_info i;
    memset(&i, 0, sizeof i);
    i.context = loop->ctx;
    i.address = host.c_str();
    i.port = port;
    i.path = path;
    i.host = host.c_str();
    i.origin = host.c_str();
    i.method = "GET";
    i.protocol = g_protocols[0].name;
    i.local_protocol_name = g_protocols[0].name;
    i.alpn = "http/1.1";
    i.ssl_connection = LCCSCF_HTTP_NO_FOLLOW_REDIRECT;  // plain HTTP; a redirect is an answer
    i.opaque_user_data = req;
    // Marks the stretch in which an error callback must leave the request alone. Without the flag
    // the callback would delete req, and the lines below would read freed memory.
    req->inConnect = true;
    lws *wsi = lws_client_connect_via_info(&i);
    req->inConnect = false;
    if (wsi == nullptr || req->errorInConnect) {
        // The error callback has already cut the connection loose from the
        // request; the connection itself may be gone, so it is not touched.
        req->end(false);
        delete req;
        return nullptr;
    }
    req->wsi = wsi;
    return req;
}

// The owner goes away: no more calls to it, and the connection is closed.
void httpDetach(HttpReq *req) {
    if (!req) return;
    // Clearing the owner first guarantees that the closing callbacks call nobody. The kill is
    // asynchronous, so this can be called from within a callback of the same connection; the
    // request is freed when the CLOSED callback arrives.
    req->owner = nullptr;
    if (req->wsi) lws_set_timeout(req->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
}

// A scheduler entry that knows its owner.
template <class T>
struct Timer {
    lws_sorted_usec_list_t sul;
    T *owner;
};
template <class T>
T *timerOwner(lws_sorted_usec_list_t *s) {
    // The entry sits in a small plain struct beside an owner pointer because lws_container_of
    // works by member offset, which is not dependable for owner classes with virtual functions.
    return lws_container_of(s, Timer<T>, sul)->owner;
}

// ---------------------------------------------------------------- settings

std::string prop(const char *key) {
    char value[PROPERTY_VALUE_MAX];
    // The default is an empty string, so an unset property and an empty one look alike to the
    // callers, which treat both as no host.
    property_get(key, value, "");
    return value;
}

int httpPort() {
    int32_t port = property_get_int32("persist.acm.http_port", 80);
    // Values outside 1 to 65535 fall back to 80: 0, -1 and 65536 all give 80, while 8080 is kept.
    return port > 0 && port < 65536 ? port : 80;
}

// ---------------------------------------------------------------- detection

const char *const CPD_PATH = "/generate_204";
constexpr lws_usec_t CPD_TIMEOUT_US = 10 * LWS_US_PER_SEC;

// One detection run. It ends through onEnd() or the timer, whichever comes first, and both lead to
// finish(), which publishes one verdict and queues the object's deletion.
struct Cpd : HttpReq::Owner {
    Loop *loop;
    HttpReq *req = nullptr;
    int status = 0;
    bool done = false;
    Timer<Cpd> timer;

    explicit Cpd(Loop *l) : loop(l) {
        // A zeroed entry counts as not scheduled, so finish() may cancel the timer even when it
        // was never started, as on the path without a host.
        memset(&timer.sul, 0, sizeof timer.sul);
        timer.owner = this;
    }

    void onHeaders(int s) override { status = s; }
    void onBody(const uint8_t *, size_t) override {}
    void onEnd(bool answered, bool) override {
        req = nullptr;
        // Only a 204 shows that the detection host itself was reached. Any other status, such as a
        // 302 to a login page or a 200 with a page, means something in between answered.
        finish(answered ? (status == 204 ? "OK" : "Captive") : "No internet");
    }
    static void timeout(lws_sorted_usec_list_t *s) {
        Cpd *self = timerOwner<Cpd>(s);
        // Detaching first keeps the closing connection from calling onEnd() on an object that is
        // about to be freed.
        httpDetach(self->req);
        self->req = nullptr;
        self->finish("No internet");
    }
    void finish(const char *verdict) {
        if (done) return;
        done = true;
        lws_sul_cancel(&timer.sul);
        ujoLog_log(0, UJO_LOG_INFO, TAG, "captive portal detection: %s", verdict);
        if (lws_smd_msg_printf(loop->ctx, LWSSMDCL_NETWORK, "{\"type\":\"cpd\",\"result\":\"%s\"}", verdict))
            ujoLog_log(0, UJO_LOG_ERROR, TAG, "captive portal verdict not published");
        // Cleared before the object is freed, so a new trigger can start another run at once. That
        // run has its own Cpd, and the two do not share state.
        loop->cpdRunning = false;
        // Freed from the loop, outside any callback of this object.
        post(loop, [this] { delete this; });
    }
};

void startCpd(Loop *loop) {
    // cpdRunning needs no lock because this function runs as a loop task and finish() runs on the
    // loop thread too.
    if (loop->cpdRunning) return;  // the running detection answers this request too
    std::string host = prop("persist.acm.cpd_host");
    loop->cpdRunning = true;
    auto *cpd = new Cpd(loop);
    if (host.empty()) {
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "captive portal detection: no detection host set");
        cpd->finish("Unknown");
        return;
    }
    // The timer is armed before the connection is tried. A connection that fails at once calls
    // finish(), which cancels the timer; armed afterwards, it would fire on a freed object.
    lws_sul_schedule(loop->ctx, 0, &cpd->timer.sul, Cpd::timeout, CPD_TIMEOUT_US);
    HttpReq *req = httpGet(loop, host, httpPort(), CPD_PATH, cpd);
    // The connection may have failed inside httpGet(), so done can already be set. Reading cpd is
    // still valid because its deletion is a queued task that cannot run before this function
    // returns.
    if (!cpd->done) cpd->req = req;
}

int cpdPeerCallback(void *opaque, lws_smd_class_t cls, lws_usec_t, void *buf, size_t len) {
    auto *loop = static_cast<Loop *>(opaque);
    if (!(cls & LWSSMDCL_NETWORK) || buf == nullptr) return 0;
    // lws_json_simple_strcmp() gives 0 on a match. The published verdict is a network-class
    // message as well, but it has no trigger member and so does not start another detection.
    if (lws_json_simple_strcmp(static_cast<const char *>(buf), len, "\"trigger\":", "cpdcheck") != 0) return 0;
    // Detection runs outside the message delivery.
    post(loop, [loop] { startCpd(loop); });
    return 0;
}

// ---------------------------------------------------------------- lws log

void lwsEmit(int level, const char *line) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The text goes through "%s" because a library message may itself contain percent signs.
    ujoLog_log(0, level == LLL_ERR ? UJO_LOG_ERROR : UJO_LOG_WARNING, "libwebsockets", "%s", text.c_str());
}

// ---------------------------------------------------------------- context

Loop *createLoop() {
    lws_set_log_level(LLL_ERR | LLL_WARN, lwsEmit);
    auto *loop = new Loop;
    lws_context_creation_info info;
    memset(&info, 0, sizeof info);
    info.port = CONTEXT_PORT_NO_LISTEN;
    info.protocols = g_protocols;
    // Registers acmAttach, through which other threads can have a callback run on the loop thread.
    info.system_ops = &g_systemOps;
    info.fd_limit_per_thread = 256;
    // -1 leaves the group and user of the process as they are.
    info.gid = -1;
    info.uid = -1;
    loop->ctx = lws_create_context(&info);
    if (loop->ctx == nullptr) {
        delete loop;
        return nullptr;
    }
    // Registered before the thread starts, so no message delivery can run while the peer is still
    // being set up. A failure from here on must undo the earlier steps in reverse order.
    loop->cpdPeer = lws_smd_register(loop->ctx, loop, 0, LWSSMDCL_NETWORK, cpdPeerCallback);
    if (loop->cpdPeer == nullptr) {
        lws_context_destroy(loop->ctx);
        delete loop;
        return nullptr;
    }
    loop->pid = getpid();
    try {
        loop->thread = std::thread([loop] {
            lws_state_manager_t *mgr = lws_system_get_state_manager(loop->ctx);
            // The context is stepped to OPERATIONAL on the loop thread before its first service
            // call. Attachments waiting for that state become ready with it.
            if (mgr && mgr->state < LWS_SYSTATE_OPERATIONAL)
                lws_state_transition_steps(mgr, LWS_SYSTATE_OPERATIONAL);
            while (!loop->stop.load()) {
                // Tasks are also run here, not just on the wake-up event, because a wake-up
                // handled while g_loop is still null runs nothing.
                runTasks(loop);
                runAttachments(loop);
                lws_service(loop->ctx, 0);
            }
        });
    } catch (...) {
        // Starting a thread can throw. The context has no thread servicing it then, so it can be
        // taken down directly.
        lws_smd_unregister(loop->cpdPeer);
        lws_context_destroy(loop->ctx);
        delete loop;
        return nullptr;
    }
    loop->threadId = loop->thread.get_id();
    return loop;
}

// Stops the loop when the process that made it ends normally.
__attribute__((destructor)) void destroyLoop() {
    Loop *loop = g_loop.exchange(nullptr);
    // A forked child inherits the pointer but not the loop thread, so it must neither join the
    // thread nor destroy the context. The process id recorded at creation tells the two apart.
    if (loop == nullptr || loop->pid != getpid()) return;
    // The order matters: set the flag, wake the thread out of lws_service(), and join it before
    // the context it uses is destroyed.
    loop->stop.store(true);
    lws_cancel_service(loop->ctx);
    if (loop->thread.joinable() && loop->thread.get_id() != std::this_thread::get_id()) loop->thread.join();
    g_loop.store(loop);  // the context's callbacks may still look for it
    lws_context_destroy(loop->ctx);
    g_loop.store(nullptr);
    delete loop;
}

}  // namespace

// ---------------------------------------------------------------- streams

struct lws_ss_handle : HttpReq::Owner {
    enum class Kind { Smd, Http };
    Loop *loop = nullptr;
    lws_ss_info_t info{};
    Kind kind = Kind::Http;
    std::string host;  // setting that names the host
    const char *path = nullptr;
    void *user = nullptr;
    // Set for the system message stream; null for HTTP streams, which use req instead.
    lws_smd_peer *peer = nullptr;
    HttpReq *req = nullptr;
    // Counts connection attempts; a queued start of an attempt that has been
    // given up since (time-out) finds a newer number and does nothing.
    unsigned attempt = 0;
    bool connecting = false;  // from lws_ss_client_connect to the attempt's end
    int status = 0;
    std::vector<uint8_t> held;  // the body piece not yet passed on
    bool som = true;
    bool destroyed = false;
    // False from destroy() on; the object itself is freed a loop turn later.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    Timer<lws_ss_handle> timeout;

    // For work queued on the loop: true while the stream it was queued for
    // has not been destroyed. A destroyed stream is still allocated until
    // its own (later) task frees it, so the flag is read, not just the
    // pointer's lifetime.
    static bool live(const std::weak_ptr<bool> &guard) {
        std::shared_ptr<bool> flag = guard.lock();
        return flag && *flag;
    }

    // Acts on what a callback returned; false when the stream is gone.
    bool handled(lws_ss_state_return_t rc) {
        if (rc == LWSSSSRET_DESTROY_ME) destroy();
        return !destroyed;
    }

    // Calls the state callback; false when the stream is gone afterwards.
    bool emit(int st) {
        if (!info.state) return !destroyed;
        // The callback may destroy the stream either by its return value or by calling
        // lws_ss_destroy() itself. Callers must stop on false, though the memory stays valid until
        // the queued deletion runs.
        return handled(info.state(user, nullptr, static_cast<lws_ss_constate_t>(st), 0));
    }

    void destroy();

    // Which piece is the last is known only when the answer ends, so one piece is always held
    // back. For pieces A, B, C: B's arrival passes A on with SOM, C's passes B on with no flag,
    // and the end passes C on with EOM. A single piece gets both flags, and an empty body causes
    // no rx call.
    void flushHeld(bool last) {
        if (held.empty()) return;
        std::vector<uint8_t> piece;
        // The piece is moved out and som cleared before rx runs, so the stream's own state is
        // already up to date if the callback acts on the stream.
        piece.swap(held);
        int flags = (som ? LWSSS_FLAG_SOM : 0) | (last ? LWSSS_FLAG_EOM : 0);
        som = false;
        if (info.rx) handled(info.rx(user, piece.data(), piece.size(), flags));
    }

    void onHeaders(int s) override {
        status = s;
        emit(ACM_SS_CONNECTED);
    }
    void onBody(const uint8_t *data, size_t len) override {
        if (len == 0) return;
        flushHeld(false);
        if (destroyed) return;
        // The data is copied because libwebsockets' receive buffer is valid only during the
        // callback.
        held.assign(data, data + len);
    }
    void onEnd(bool answered, bool complete) override {
        req = nullptr;
        // Cleared before any callback, since lws_ss_client_connect() refuses while it is set and a
        // state callback may want to start the next attempt.
        connecting = false;
        lws_sul_cancel(&timeout.sul);
        if (!answered) {
            if (!emit(ACM_SS_UNREACHABLE)) return;
            emit(ACM_SS_ALL_RETRIES_FAILED);
            return;
        }
        flushHeld(true);
        if (destroyed) return;
        // A 200 whose body broke off has complete false and ends as QOS_NACK_REMOTE, although its
        // last held piece was already passed on with EOM.
        bool ok = complete && status >= 200 && status < 300;
        if (!emit(ok ? ACM_SS_QOS_ACK_REMOTE : ACM_SS_QOS_NACK_REMOTE)) return;
        emit(ACM_SS_DISCONNECTED);
    }

    static void onTimeout(lws_sorted_usec_list_t *s) {
        lws_ss_handle *h = timerOwner<lws_ss_handle>(s);
        httpDetach(h->req);
        h->req = nullptr;
        h->held.clear();
        h->connecting = false;
        // Invalidates a start still waiting in the queue. If connect queued attempt 1 and the
        // timer fires first, the number becomes 2, and the task finds 1 != 2 and returns.
        ++h->attempt;
        if (!h->emit(ACM_SS_TIMEOUT)) return;
        h->emit(ACM_SS_DISCONNECTED);
    }
};

namespace {

int smdStreamCallback(void *opaque, lws_smd_class_t cls, lws_usec_t timestamp, void *buf, size_t len) {
    auto *h = static_cast<lws_ss_handle *>(opaque);
    // The peer stays registered until the queued cleanup runs, so messages can still arrive for a
    // destroyed stream and are dropped here.
    if (h->destroyed || !h->info.rx) return 0;
    std::vector<uint8_t> msg(16 + len);
    uint64_t c = static_cast<uint64_t>(cls), t = static_cast<uint64_t>(timestamp);
    for (int i = 0; i < 8; ++i) {
        // Writes the highest byte first: i = 0 shifts by 56 and i = 7 by 0, so a class of 0x0102
        // puts 01 in byte 6 and 02 in byte 7.
        msg[static_cast<size_t>(i)] = static_cast<uint8_t>(c >> (56 - 8 * i));
        msg[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(t >> (56 - 8 * i));
    }
    if (len) memcpy(msg.data() + 16, buf, len);
    h->handled(h->info.rx(h->user, msg.data(), msg.size(), LWSSS_FLAG_SOM | LWSSS_FLAG_EOM));
    return 0;
}

void sendSmd(lws_ss_handle *h) {
    if (!h->info.tx) return;
    std::vector<uint8_t> buf(16 + 2048);
    // len goes in as the capacity, 16 header bytes plus 2048 of payload, and comes back as the
    // number of bytes tx wrote.
    size_t len = buf.size();
    int flags = 0;
    lws_ss_state_return_t rc = h->info.tx(h->user, 0, buf.data(), &len, &flags);
    if (rc != LWSSSSRET_OK) {
        h->handled(rc);  // LWSSSSRET_TX_DONT_SEND: nothing to send this time
        return;
    }
    // Below 16 the unsigned len - 16 would wrap to a huge size; above the capacity the copy would
    // read past the buffer. Exactly 16 is a valid message with an empty payload.
    if (len < 16 || len > buf.size()) {
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "system message of %zu bytes dropped", len);
        return;
    }
    uint64_t cls = 0;
    // Rebuilds the class from the first eight bytes, highest first. Bytes 8 to 15, the timestamp,
    // are not used when sending.
    for (int i = 0; i < 8; ++i) cls = cls << 8 | buf[static_cast<size_t>(i)];
    void *p = lws_smd_msg_alloc(h->loop->ctx, static_cast<lws_smd_class_t>(cls), len - 16);
    if (p == nullptr) {
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "system message dropped: no class subscriber or no memory");
        return;
    }
    memcpy(p, buf.data() + 16, len - 16);
    if (lws_smd_msg_send(h->loop->ctx, p)) {
        // A message that could not be sent still belongs to the caller and has to be freed here.
        lws_smd_msg_free(&p);
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "system message not sent");
    }
}

}  // namespace

void lws_ss_handle::destroy() {
    if (destroyed) return;
    // Set before the DESTROYING callback, so a nested destroy from that callback returns at once
    // and the cleanup is queued a single time.
    destroyed = true;
    *alive = false;
    lws_sul_cancel(&timeout.sul);
    httpDetach(req);
    req = nullptr;
    if (info.state) info.state(user, nullptr, static_cast<lws_ss_constate_t>(ACM_SS_DESTROYING), 0);
    // Unregistered and freed from the loop, outside the callback (possibly
    // a system message delivery) that may be running now; until then the
    // delivery callback sees `destroyed` and passes nothing on.
    lws_ss_handle *self = this;
    post(loop, [self] {
        if (self->peer) lws_smd_unregister(self->peer);
        free(self->user);
        delete self;
    });
}

extern "C" {

int acm_init(void) {
    return 0;
}

int acmHttpClient_get_context(struct lws_context **context_out) {
    if (context_out == nullptr) return -11;
    Loop *loop = g_loop.load();
    if (loop == nullptr) {
        // Does not wait: a caller that finds another thread creating the context gets -1
        // immediately and may try again.
        std::unique_lock<std::mutex> lock(g_initMu, std::try_to_lock);
        if (!lock.owns_lock()) {
            ujoLog_log(0, UJO_LOG_WARNING, TAG, "event loop initialisation already running");
            return -1;
        }
        // Another thread may have finished between the first load and taking the lock. Without
        // this second look a second context and thread would be created.
        loop = g_loop.load();
        if (loop == nullptr) {
            loop = createLoop();
            if (loop == nullptr) {
                ujoLog_log(0, UJO_LOG_ERROR, TAG, "event loop initialisation failed");
                ujoLog_log(0, UJO_LOG_ERROR, TAG, "Failed to get eventloop context");
                return -1;
            }
            g_loop.store(loop);
            // The thread was started before g_loop was set, so earlier wake-ups may have found it
            // null. This one sends the loop round again with the pointer in place.
            lws_cancel_service(loop->ctx);
        }
    }
    if (loop->ctx == nullptr) {
        ujoLog_log(0, UJO_LOG_ERROR, TAG, "Failed to get eventloop context");
        return -1;
    }
    *context_out = loop->ctx;
    return 0;
}

int lws_ss_create(struct lws_context *context, int tsi, const lws_ss_info_t *ssi, void *opaque_user_data,
                  struct lws_ss_handle **ppss, struct lws_sequencer *seq_owner, const char **ppayload_fmt) {
    Loop *loop = g_loop.load();
    if (loop == nullptr || context != loop->ctx || ssi == nullptr || ssi->streamtype == nullptr || seq_owner ||
        ppayload_fmt)
        return -1;
    // The size is checked first because the subtractions after it are unsigned and would wrap.
    // With 8-byte pointers and user_alloc 24, offsets up to 16 are accepted.
    if (ssi->user_alloc < sizeof(void *) || ssi->handle_offset > ssi->user_alloc - sizeof(void *) ||
        ssi->opaque_user_data_offset > ssi->user_alloc - sizeof(void *))
        return -1;
    auto *h = new lws_ss_handle;
    h->loop = loop;
    h->info = *ssi;
    // Zeroed so that the timer can be cancelled before it was ever scheduled, which destroy() and
    // onEnd() do.
    memset(&h->timeout.sul, 0, sizeof h->timeout.sul);
    h->timeout.owner = h;
    std::string type = ssi->streamtype;
    if (type == "_lws_smd") {
        h->kind = lws_ss_handle::Kind::Smd;
    } else if (type == "wifidiag") {
        h->host = "persist.acm.content_host";
        h->path = "/HTTPConnTest.txt";
    } else if (type == "wifidiagbk") {
        h->host = "persist.acm.content_host_backup";
        h->path = "/wifistub.html";
    } else {
        ujoLog_log(0, UJO_LOG_WARNING, TAG, "no stream type \"%s\" in the policy", type.c_str());
        delete h;
        return -1;
    }
    h->user = calloc(1, ssi->user_alloc);
    if (h->user == nullptr) {
        delete h;
        return -1;
    }
    // memcpy is used because the caller chooses the offsets, which need not be aligned for a
    // pointer.
    memcpy(static_cast<char *>(h->user) + ssi->handle_offset, &h, sizeof h);
    memcpy(static_cast<char *>(h->user) + ssi->opaque_user_data_offset, &opaque_user_data, sizeof(void *));
    // Stored before the CREATING callback, which may already look at the caller's handle. The
    // failure paths below set it back to null.
    if (ppss) *ppss = h;
    if (h->kind == lws_ss_handle::Kind::Smd) {
        h->peer = lws_smd_register(loop->ctx, h, 0, LWSSMDCL_NETWORK, smdStreamCallback);
        if (h->peer == nullptr) {
            // No callback has run and no timer is armed yet, so the stream can be freed directly
            // rather than through destroy().
            free(h->user);
            delete h;
            if (ppss) *ppss = nullptr;
            return -1;
        }
    }
    // On refusal destroy() has already queued the freeing of the stream, so it must not be deleted
    // here.
    if (!h->emit(ACM_SS_CREATING)) {
        if (ppss) *ppss = nullptr;
        return -1;
    }
    if (h->kind == lws_ss_handle::Kind::Smd) {
        std::weak_ptr<bool> guard = h->alive;
        // Queued so that CONNECTED arrives after this function has returned. The guard covers a
        // stream destroyed in the meantime.
        post(loop, [h, guard] {
            if (lws_ss_handle::live(guard)) h->emit(ACM_SS_CONNECTED);
        });
    }
    return 0;
}

void lws_ss_destroy(struct lws_ss_handle **ppss) {
    if (ppss == nullptr || *ppss == nullptr) return;
    (*ppss)->destroy();
    *ppss = nullptr;
}

void *lws_ss_to_user_object(struct lws_ss_handle *h) {
    return h ? h->user : nullptr;
}

lws_ss_state_return_t lws_ss_request_tx(struct lws_ss_handle *h) {
    if (h == nullptr || h->destroyed) return LWSSSSRET_DISCONNECT_ME;
    if (h->kind != lws_ss_handle::Kind::Smd) return LWSSSSRET_OK;  // GET streams send no body
    std::weak_ptr<bool> guard = h->alive;
    // Each request queues one tx call, so two requests ask for two messages.
    post(h->loop, [h, guard] {
        if (lws_ss_handle::live(guard)) sendSmd(h);
    });
    return LWSSSSRET_OK;
}

int lws_ss_client_connect(struct lws_ss_handle *h) {
    if (h == nullptr || h->destroyed) return -1;
    if (h->kind == lws_ss_handle::Kind::Smd) return 0;
    if (h->connecting) return -1;
    std::string host = prop(h->host.c_str());
    h->connecting = true;
    // Numbers this attempt. The queued task carries the number and starts the connection only
    // while it is still the current one.
    unsigned attempt = ++h->attempt;
    h->status = 0;
    h->som = true;
    h->held.clear();
    std::weak_ptr<bool> guard = h->alive;
    // Outcomes are reported from the loop, never inside this call.
    post(h->loop, [h, guard, host, attempt] {
        // The guard is tested first: if the stream is already freed, h->attempt must not be read.
        if (!lws_ss_handle::live(guard) || h->attempt != attempt) return;
        if (!h->emit(ACM_SS_CONNECTING)) return;
        if (host.empty()) ujoLog_log(0, UJO_LOG_WARNING, TAG, "no host set for this stream type");
        HttpReq *req = httpGet(h->loop, host, httpPort(), h->path, h);
        if (lws_ss_handle::live(guard)) h->req = req;
        else httpDetach(req);  // destroyed by a callback of the failed connection
    });
    return 0;
}

void lws_ss_start_timeout(struct lws_ss_handle *h, unsigned int timeout_ms) {
    if (h == nullptr || h->destroyed) return;
    if (timeout_ms == 0) {
        lws_sul_cancel(&h->timeout.sul);
        return;
    }
    // Scheduling again replaces a pending expiry. The value is widened before multiplying: 1500 ms
    // becomes 1500000 microseconds, and large values do not overflow 32 bits.
    lws_sul_schedule(h->loop->ctx, 0, &h->timeout.sul, lws_ss_handle::onTimeout,
                     static_cast<lws_usec_t>(timeout_ms) * LWS_US_PER_MS);
}

void lws_ss_cancel_timeout(struct lws_ss_handle *h) {
    if (h) lws_sul_cancel(&h->timeout.sul);
}

const char *lws_ss_state_name(int state) {
    static const char *const names[] = {
        "(unset)",          "CREATING",        "DISCONNECTED",   "UNREACHABLE",    "AUTH_FAILED",
        "CONNECTED",        "CONNECTING",      "DESTROYING",     "POLL",           "ALL_RETRIES_FAILED",
        "QOS_ACK_REMOTE",   "QOS_NACK_REMOTE", "QOS_ACK_LOCAL",  "QOS_NACK_LOCAL", "TIMEOUT",
    };
    // The table is indexed by state number with 0 as the unset entry, so 14 gives TIMEOUT and 15
    // or -1 gives "unknown". A new state needs its name at the matching position.
    if (state < 0 || state >= static_cast<int>(sizeof names / sizeof names[0])) return "unknown";
    return names[state];
}

}  // extern "C"
