#include "acm.h"
#include "acm_ss.h"

#include "cloudlink_test/loopback_http.h"
#include "cutils/properties.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ujo_log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/descriptors.h"
#include "port/testing/eventually.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using cloudlink_test::httpAnswer;
using cloudlink_test::unusedPort;

// The loopback server with the answers these tests use by name.
class TinyHttpServer : public cloudlink_test::LoopbackHttpServer {
public:
    enum Mode { NoContent, Redirect, Ok, NotFound, CloseWithoutAnswer, Hang, BigBody };

    TinyHttpServer() { setMode(NoContent); }
    void setMode(Mode m, const std::string &body = "") {
        switch (m) {
            case NoContent:
                answer("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
                break;
            case Redirect:
                answer(httpAnswer("302 Found", "", "Location: http://portal.example/login\r\n"));
                break;
            case Ok:
            case BigBody:
                answer(httpAnswer("200 OK", body, "Content-Type: text/plain\r\n"));
                break;
            case NotFound:
                answer(httpAnswer("404 Not Found", "not found"));
                break;
            case CloseWithoutAnswer:
                answer("");
                break;
            case Hang:
                hang();
                break;
        }
    }
};

// What the stream callbacks saw.
struct Recorder {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<int> states;
    std::string body;
    std::vector<int> rxFlags;
    std::vector<std::string> cpdResults;
    std::vector<uint64_t> rxClasses;
    int destroyOn = 0;  // state whose callback answers "destroy me"
    std::thread::id thread;

    template <class P>
    bool waitUntil(P pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, port::testing::scaled(limit), [&] { return pred(); });
    }
    bool hasState(int s) {
        for (int x : states)
            if (x == s) return true;
        return false;
    }
};

// User object laid out as the stream users lay theirs out.
struct User {
    lws_ss_handle *handle;
    void *opaque;
    uint32_t count;
    char buf[64];
};

Recorder *rec(void *userobj) { return static_cast<Recorder *>(static_cast<User *>(userobj)->opaque); }

lws_ss_state_return_t httpRx(void *userobj, const uint8_t *buf, size_t len, int flags) {
    Recorder *r = rec(userobj);
    std::lock_guard<std::mutex> lock(r->mu);
    r->body.append(reinterpret_cast<const char *>(buf), len);
    r->rxFlags.push_back(flags);
    r->thread = std::this_thread::get_id();
    r->cv.notify_all();
    return LWSSSSRET_OK;
}

lws_ss_state_return_t recordState(void *userobj, void *, lws_ss_constate_t state, lws_ss_tx_ordinal_t) {
    Recorder *r = rec(userobj);
    std::lock_guard<std::mutex> lock(r->mu);
    r->states.push_back(state);
    r->cv.notify_all();
    return r->destroyOn == static_cast<int>(state) ? LWSSSSRET_DESTROY_ME : LWSSSSRET_OK;
}

lws_ss_state_return_t httpState(void *userobj, void *h, lws_ss_constate_t cs, lws_ss_tx_ordinal_t ack) {
    lws_ss_state_return_t rc = recordState(userobj, h, cs, ack);
    int state = cs;
    if (state == ACM_SS_CREATING && rc == LWSSSSRET_OK) {
        User *u = static_cast<User *>(userobj);
        if (lws_ss_client_connect(u->handle) != 0) return LWSSSSRET_DESTROY_ME;
    }
    if (state == ACM_SS_DISCONNECTED || state == ACM_SS_ALL_RETRIES_FAILED) return LWSSSSRET_DESTROY_ME;
    return rc;
}

lws_ss_state_return_t smdState(void *userobj, void *h, lws_ss_constate_t cs, lws_ss_tx_ordinal_t ack) {
    recordState(userobj, h, cs, ack);
    if (static_cast<int>(cs) == ACM_SS_CONNECTED) return lws_ss_request_tx(static_cast<User *>(userobj)->handle);
    return LWSSSSRET_OK;
}

lws_ss_state_return_t smdTx(void *userobj, lws_ss_tx_ordinal_t, uint8_t *buf, size_t *len, int *flags) {
    static const char payload[] = "{\"trigger\": \"cpdcheck\", \"src\":\"wifidiag\"}";
    if (*len < 16 + sizeof payload) return LWSSSSRET_TX_DONT_SEND;
    lws_ser_wu64be(buf, LWSSMDCL_NETWORK);
    lws_ser_wu64be(buf + 8, 0);
    memcpy(buf + 16, payload, sizeof payload - 1);
    *len = 16 + sizeof payload - 1;
    *flags = LWSSS_FLAG_SOM | LWSSS_FLAG_EOM;
    return LWSSSSRET_OK;
}

lws_ss_state_return_t smdRx(void *userobj, const uint8_t *buf, size_t len, int flags) {
    Recorder *r = rec(userobj);
    if (len < 16) return LWSSSSRET_OK;
    const char *json = reinterpret_cast<const char *>(buf) + 16;
    size_t jlen = len - 16;
    if (lws_json_simple_strcmp(json, jlen, "\"type\":", "cpd") != 0) return LWSSSSRET_OK;
    size_t alen = 0;
    const char *result = lws_json_simple_find(json, jlen, "\"result\":", &alen);
    std::lock_guard<std::mutex> lock(r->mu);
    uint64_t cls = 0;
    for (int i = 0; i < 8; ++i) cls = cls << 8 | buf[i];
    r->rxClasses.push_back(cls);
    r->cpdResults.push_back(result ? std::string(result, alen) : std::string("(none)"));
    r->cv.notify_all();
    return LWSSSSRET_OK;
}

// Takes the first verdict and removes its own stream, inside the delivery.
lws_ss_state_return_t smdRxOnce(void *userobj, const uint8_t *buf, size_t len, int flags) {
    smdRx(userobj, buf, len, flags);
    Recorder *r = rec(userobj);
    bool got;
    {
        std::lock_guard<std::mutex> lock(r->mu);
        got = !r->cpdResults.empty();
    }
    if (got) lws_ss_destroy(&static_cast<User *>(userobj)->handle);
    return LWSSSSRET_OK;
}

const lws_ss_info_t *info(const char *type, bool smd) {
    static lws_ss_info_t infos[3];
    int idx = smd ? 0 : (strcmp(type, "wifidiag") == 0 ? 1 : 2);
    lws_ss_info_t &i = infos[idx];
    memset(&i, 0, sizeof i);
    i.streamtype = type;
    i.user_alloc = sizeof(User);
    i.handle_offset = offsetof(User, handle);
    i.opaque_user_data_offset = offsetof(User, opaque);
    i.rx = smd ? smdRx : httpRx;
    i.tx = smd ? smdTx : nullptr;
    i.state = smd ? smdState : httpState;
    return &i;
}

// Set once this process has made the shared context (the context lives
// until the process ends).
bool g_contextMade = false;

class Acm : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(acm_init(), 0);
        ASSERT_EQ(acmHttpClient_get_context(&ctx_), 0);
        ASSERT_NE(ctx_, nullptr);
        g_contextMade = true;
        property_set("persist.acm.http_port", std::to_string(server_.port()).c_str());
    }

    // Runs `fn` on the context's event-loop thread, as the stream users do,
    // through the context's attach operation.
    void onLoop(std::function<void()> fn) {
        struct Job {
            std::function<void()> fn;
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
        } job;
        job.fn = std::move(fn);
        auto cb = [](lws_context *, int, void *opaque) {
            auto *j = static_cast<Job *>(opaque);
            j->fn();
            std::lock_guard<std::mutex> lock(j->mu);
            j->done = true;
            j->cv.notify_all();
        };
        const lws_system_ops_t *ops = lws_system_get_ops(ctx_);
        ASSERT_NE(ops, nullptr);
        ASSERT_NE(ops->attach, nullptr);
        ASSERT_EQ(ops->attach(ctx_, 0, cb, LWS_SYSTATE_OPERATIONAL, &job, nullptr), 0);
        std::unique_lock<std::mutex> lock(job.mu);
        ASSERT_TRUE(job.cv.wait_for(lock, 10s, [&] { return job.done; }));
    }

    lws_context *ctx_ = nullptr;
    TinyHttpServer server_;
};

TEST_F(Acm, SharedContextIsMadeOnceAndReachesOperation) {
    EXPECT_EQ(acmHttpClient_get_context(nullptr), -11);
    lws_context *again = nullptr;
    ASSERT_EQ(acmHttpClient_get_context(&again), 0);
    EXPECT_EQ(again, ctx_);

    std::thread::id loopThread;
    onLoop([&] { loopThread = std::this_thread::get_id(); });
    EXPECT_NE(loopThread, std::this_thread::get_id());
    EXPECT_EQ(lws_system_get_state_manager(ctx_)->state, LWS_SYSTATE_OPERATIONAL);
}

TEST(AcmInit, ConcurrentFirstUseGivesOneContext) {
    port::testing::TempRoot root("acm");
    std::vector<std::thread> threads;
    std::vector<lws_context *> got(8, nullptr);
    std::vector<int> rc(8, 99);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(
            [&, i] { rc[static_cast<size_t>(i)] = acmHttpClient_get_context(&got[static_cast<size_t>(i)]); });
    for (auto &t : threads) t.join();
    lws_context *ctx = nullptr;
    ASSERT_EQ(acmHttpClient_get_context(&ctx), 0);
    g_contextMade = true;
    for (size_t i = 0; i < 8; ++i) {
        // A call that met the initialisation of another thread gives -1 at once.
        ASSERT_TRUE(rc[i] == 0 || rc[i] == -1) << rc[i];
        if (rc[i] == 0)
            EXPECT_EQ(got[i], ctx);
        else
            EXPECT_EQ(got[i], nullptr);
    }
}

// Collects log lines of the child below.
std::vector<std::string> g_childLog;
void childSink(int, const char *, const char *text, void *) { g_childLog.push_back(text); }

// With no descriptor left the context cannot be made: -1, logged, and
// nothing half-made is kept, so a later call (descriptors free again) makes
// the context. Runs in a child, whose process has no context yet.
TEST(AcmInit, FailedInitialisationGivesMinusOneAndIsRetried) {
    if (g_contextMade) GTEST_SKIP() << "this process already has the context";
    port::testing::TempRoot root("acm");
    port::testing::Child child([] {
        ujoLog_setSink(childSink, nullptr);
        int lowestFree = dup(0);
        if (lowestFree < 0) _exit(10);
        close(lowestFree);
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (setrlimit(RLIMIT_NOFILE, &tight) != 0) _exit(11);
        lws_context *ctx = nullptr;
        int first = acmHttpClient_get_context(&ctx);
        int second = acmHttpClient_get_context(&ctx);
        setrlimit(RLIMIT_NOFILE, &old);
        if (first != -1 || second != -1 || ctx != nullptr) _exit(12);
        bool logged = false;
        for (auto &l : g_childLog)
            if (l == "Failed to get eventloop context") logged = true;
        if (!logged) _exit(13);
        if (acmHttpClient_get_context(&ctx) != 0 || ctx == nullptr) _exit(14);
        _exit(0);
        return 0;
    });
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(Acm, CaptivePortalVerdicts) {
    Recorder r;
    lws_ss_handle *smd = nullptr;
    property_set("persist.acm.cpd_host", "127.0.0.1");
    server_.setMode(TinyHttpServer::NoContent);
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("_lws_smd", true), &r, &smd, nullptr, nullptr), 0); });
    ASSERT_TRUE(r.waitUntil([&] { return r.cpdResults.size() >= 1; }));
    {
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.cpdResults[0], "OK");
        EXPECT_EQ(r.rxClasses[0], static_cast<uint64_t>(LWSSMDCL_NETWORK));
        EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTED}));
    }
    ASSERT_FALSE(server_.requests().empty());
    EXPECT_EQ(server_.requests()[0], "GET /generate_204 HTTP/1.1");

    struct Case {
        TinyHttpServer::Mode mode;
        const char *host;  // "" unsets the detection host
        bool closedPort;
        const char *verdict;
    } cases[] = {
        {TinyHttpServer::Redirect, "127.0.0.1", false, "Captive"},
        {TinyHttpServer::Ok, "127.0.0.1", false, "Captive"},  // a login page instead of 204
        {TinyHttpServer::CloseWithoutAnswer, "127.0.0.1", false, "No internet"},
        {TinyHttpServer::NoContent, "127.0.0.1", true, "No internet"},
        {TinyHttpServer::NoContent, "", false, "Unknown"},
        {TinyHttpServer::NoContent, "127.0.0.1", false, "OK"},
    };
    size_t n = 1;
    for (auto &c : cases) {
        SCOPED_TRACE(c.verdict);
        server_.setMode(c.mode, "<html>login</html>");
        property_set("persist.acm.cpd_host", c.host);
        if (c.closedPort) property_set("persist.acm.http_port", std::to_string(unusedPort()).c_str());
        onLoop([&] { ASSERT_EQ(lws_ss_request_tx(smd), 0); });
        ++n;
        ASSERT_TRUE(r.waitUntil([&] { return r.cpdResults.size() >= n; }));
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.cpdResults.back(), c.verdict);
        if (c.closedPort) property_set("persist.acm.http_port", std::to_string(server_.port()).c_str());
    }
    onLoop([&] { lws_ss_destroy(&smd); });
    EXPECT_EQ(smd, nullptr);
}

TEST_F(Acm, DetectionStreamMayGoAwayInsideItsOwnDelivery) {
    property_set("persist.acm.cpd_host", "127.0.0.1");
    server_.setMode(TinyHttpServer::NoContent);
    Recorder once, steady;
    lws_ss_info_t onceInfo = *info("_lws_smd", true);
    onceInfo.rx = smdRxOnce;
    lws_ss_handle *a = nullptr, *b = nullptr;
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, &onceInfo, &once, &a, nullptr, nullptr), 0); });
    ASSERT_TRUE(once.waitUntil([&] { return once.hasState(ACM_SS_DESTROYING); }));
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("_lws_smd", true), &steady, &b, nullptr, nullptr), 0); });
    ASSERT_TRUE(steady.waitUntil([&] { return !steady.cpdResults.empty(); }));
    // A system message is handed to every registered stream in one delivery
    // on the loop thread; work queued on the loop now runs after that
    // delivery, so `once` has had its chance at the second verdict.
    onLoop([] {});
    std::lock_guard<std::mutex> lock(once.mu);
    EXPECT_EQ(once.cpdResults, (std::vector<std::string>{"OK"}));
    onLoop([&] { lws_ss_destroy(&b); });
}

struct HttpCase {
    const char *type;
    const char *hostProp;
    const char *path;
};

TEST_F(Acm, ConnectionTestStreamsFetchTheirFile) {
    for (HttpCase c : {HttpCase{"wifidiag", "persist.acm.content_host", "/HTTPConnTest.txt"},
                       HttpCase{"wifidiagbk", "persist.acm.content_host_backup", "/wifistub.html"}}) {
        SCOPED_TRACE(c.type);
        Recorder r;
        property_set("persist.acm.content_host", "");
        property_set("persist.acm.content_host_backup", "");
        property_set(c.hostProp, "127.0.0.1");
        server_.setMode(TinyHttpServer::Ok, "0123456789abcdef0123456789abcdef\n");
        size_t before = server_.requests().size();
        lws_ss_handle *h = nullptr;
        onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info(c.type, false), &r, &h, nullptr, nullptr), 0); });
        ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_CONNECTED,
                                              ACM_SS_QOS_ACK_REMOTE, ACM_SS_DISCONNECTED, ACM_SS_DESTROYING}));
        EXPECT_EQ(r.body, "0123456789abcdef0123456789abcdef\n");
        ASSERT_FALSE(r.rxFlags.empty());
        EXPECT_EQ(r.rxFlags.front() & LWSSS_FLAG_SOM, LWSSS_FLAG_SOM);
        EXPECT_EQ(r.rxFlags.back() & LWSSS_FLAG_EOM, LWSSS_FLAG_EOM);
        ASSERT_EQ(server_.requests().size(), before + 1);
        EXPECT_EQ(server_.requests().back(), std::string("GET ") + c.path + " HTTP/1.1");
    }
}

// Bodies delimited by the end of the connection or sent in chunks are
// whole answers too; a body cut short of its announced length is not.
TEST_F(Acm, BodiesWithoutLengthArriveWhole) {
    property_set("persist.acm.content_host", "127.0.0.1");
    struct Case {
        const char *what;
        std::string answer;
        int verdict;
    } cases[] = {
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", ACM_SS_QOS_ACK_REMOTE},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\n\r\nhello", ACM_SS_QOS_ACK_REMOTE},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
         "3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         ACM_SS_QOS_ACK_REMOTE},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nhello",
         ACM_SS_QOS_NACK_REMOTE},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        server_.answer(c.answer);
        Recorder r;
        lws_ss_handle *h = nullptr;
        onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), 0); });
        ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.body, "hello");
        EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_CONNECTED, c.verdict,
                                              ACM_SS_DISCONNECTED, ACM_SS_DESTROYING}));
    }
}

TEST_F(Acm, LongBodyArrivesWholeInFlaggedPieces) {
    Recorder r;
    property_set("persist.acm.content_host", "127.0.0.1");
    std::string body;
    for (int i = 0; body.size() < 100000; ++i) body += std::to_string(i) + ",";
    server_.setMode(TinyHttpServer::BigBody, body);
    lws_ss_handle *h = nullptr;
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), 0); });
    ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
    std::lock_guard<std::mutex> lock(r.mu);
    EXPECT_EQ(r.body, body);
    ASSERT_GT(r.rxFlags.size(), 1u);
    for (size_t i = 0; i < r.rxFlags.size(); ++i) {
        EXPECT_EQ((r.rxFlags[i] & LWSSS_FLAG_SOM) != 0, i == 0) << i;
        EXPECT_EQ((r.rxFlags[i] & LWSSS_FLAG_EOM) != 0, i + 1 == r.rxFlags.size()) << i;
    }
    EXPECT_TRUE(r.hasState(ACM_SS_QOS_ACK_REMOTE));
}

TEST_F(Acm, FailedConnectionTests) {
    struct Case {
        const char *what;
        TinyHttpServer::Mode mode;
        const char *host;
        std::vector<int> states;
    } cases[] = {
        {"refused by the server",
         TinyHttpServer::NotFound,
         "127.0.0.1",
         {ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_CONNECTED, ACM_SS_QOS_NACK_REMOTE, ACM_SS_DISCONNECTED,
          ACM_SS_DESTROYING}},
        {"redirected",
         TinyHttpServer::Redirect,
         "127.0.0.1",
         {ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_CONNECTED, ACM_SS_QOS_NACK_REMOTE, ACM_SS_DISCONNECTED,
          ACM_SS_DESTROYING}},
        {"no host set",
         TinyHttpServer::Ok,
         "",
         {ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_UNREACHABLE, ACM_SS_ALL_RETRIES_FAILED, ACM_SS_DESTROYING}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        property_set("persist.acm.content_host", c.host);
        server_.setMode(c.mode);
        lws_ss_handle *h = nullptr;
        onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), 0); });
        ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.states, c.states);
    }
}

TEST_F(Acm, UnreachableAndTimedOutStreams) {
    // Nothing listens on the port.
    property_set("persist.acm.http_port", std::to_string(unusedPort()).c_str());
    property_set("persist.acm.content_host", "127.0.0.1");
    {
        Recorder r;
        lws_ss_handle *h = nullptr;
        onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), 0); });
        ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
        std::lock_guard<std::mutex> lock(r.mu);
        EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_UNREACHABLE,
                                              ACM_SS_ALL_RETRIES_FAILED, ACM_SS_DESTROYING}));
    }

    // A server that never answers: the stream's time-out ends it.
    property_set("persist.acm.http_port", std::to_string(server_.port()).c_str());
    server_.setMode(TinyHttpServer::Hang);
    Recorder r;
    lws_ss_handle *h = nullptr;
    onLoop([&] {
        ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), 0);
        lws_ss_start_timeout(h, 300);
        // One connection at a time.
        EXPECT_EQ(lws_ss_client_connect(h), -1);
    });
    ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
    std::lock_guard<std::mutex> lock(r.mu);
    EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_TIMEOUT, ACM_SS_DISCONNECTED,
                                          ACM_SS_DESTROYING}));
}

// Connects from its CREATING callback and then refuses to be made.
lws_ss_state_return_t connectThenRefuse(void *userobj, void *h, lws_ss_constate_t cs, lws_ss_tx_ordinal_t ack) {
    recordState(userobj, h, cs, ack);
    if (static_cast<int>(cs) != ACM_SS_CREATING) return LWSSSSRET_OK;
    lws_ss_client_connect(static_cast<User *>(userobj)->handle);
    return LWSSSSRET_DESTROY_ME;
}

// Counts transmissions asked of a stream.
std::atomic<int> g_txCalls{0};
lws_ss_state_return_t countTx(void *userobj, lws_ss_tx_ordinal_t ord, uint8_t *buf, size_t *len, int *flags) {
    ++g_txCalls;
    return smdTx(userobj, ord, buf, len, flags);
}

// Work a stream asked for before it was destroyed (a connection, the
// CONNECTED report of a system message stream, a transmission) is dropped:
// its callbacks never run again and nothing is left to call into it.
TEST_F(Acm, NothingReachesAStreamAfterItIsDestroyed) {
    property_set("persist.acm.content_host", "127.0.0.1");
    property_set("persist.acm.cpd_host", "127.0.0.1");
    server_.setMode(TinyHttpServer::Ok, "late answer");
    size_t before = server_.requests().size();
    Recorder http;
    lws_ss_info_t refusing = *info("wifidiag", false);
    refusing.state = connectThenRefuse;
    lws_ss_handle *h = nullptr;
    onLoop([&] { EXPECT_EQ(lws_ss_create(ctx_, 0, &refusing, &http, &h, nullptr, nullptr), -1); });
    EXPECT_EQ(h, nullptr);

    Recorder smd;
    lws_ss_info_t counting = *info("_lws_smd", true);
    counting.tx = countTx;
    g_txCalls = 0;
    lws_ss_handle *s = nullptr;
    onLoop([&] {
        ASSERT_EQ(lws_ss_create(ctx_, 0, &counting, &smd, &s, nullptr, nullptr), 0);
        EXPECT_EQ(lws_ss_request_tx(s), 0);
        lws_ss_destroy(&s);
    });
    // A stream made now has its connection asked for after everything the
    // destroyed streams queued, and the server takes connections one at a
    // time in the order they came: once it is answered, work queued for
    // them has run (or been dropped) and a request of theirs would have
    // reached the server.
    Recorder later;
    lws_ss_handle *witness = nullptr;
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &later, &witness, nullptr, nullptr), 0); });
    ASSERT_TRUE(later.waitUntil([&] { return later.hasState(ACM_SS_DESTROYING); }));
    onLoop([] {});
    {
        std::lock_guard<std::mutex> lock(http.mu);
        EXPECT_EQ(http.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_DESTROYING}));
    }
    {
        std::lock_guard<std::mutex> lock(smd.mu);
        EXPECT_EQ(smd.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_DESTROYING}));
        EXPECT_TRUE(smd.cpdResults.empty());
    }
    EXPECT_EQ(g_txCalls.load(), 0);
    ASSERT_EQ(server_.requests().size(), before + 1);  // the later stream's alone
    {
        std::lock_guard<std::mutex> lock(later.mu);
        EXPECT_TRUE(later.hasState(ACM_SS_QOS_ACK_REMOTE));
    }
}

// The sockets this process has open, each by its kernel name
// ("socket:[inode]"), which no other socket takes while it is open.
std::set<std::string> openSockets() {
    std::set<std::string> sockets;
    for (const std::string &target : port::testing::openDescriptorTargets()) {
        if (target.compare(0, 7, "socket:") == 0) sockets.insert(target);
    }
    return sockets;
}

// Takes the first body piece and asks to be destroyed.
lws_ss_state_return_t rxOnce(void *userobj, const uint8_t *buf, size_t len, int flags) {
    httpRx(userobj, buf, len, flags);
    return LWSSSSRET_DESTROY_ME;
}

TEST_F(Acm, ReceiveCallbackMayEndTheStream) {
    property_set("persist.acm.content_host", "127.0.0.1");
    std::string body(200000, 'x');
    server_.setMode(TinyHttpServer::BigBody, body);
    Recorder r;
    lws_ss_info_t i = *info("wifidiag", false);
    i.rx = rxOnce;
    lws_ss_handle *h = nullptr;
    const std::set<std::string> socketsBefore = openSockets();
    onLoop([&] { ASSERT_EQ(lws_ss_create(ctx_, 0, &i, &r, &h, nullptr, nullptr), 0); });
    ASSERT_TRUE(r.waitUntil([&] { return r.hasState(ACM_SS_DESTROYING); }));
    // Nothing comes from a connection whose socket is closed: wait until the
    // sockets made for this one (ours and the server's end) are gone, then
    // let the loop finish the work it was doing when it closed ours.
    EXPECT_TRUE(port::testing::eventually([&] {
        const std::set<std::string> now = openSockets();
        return std::includes(socketsBefore.begin(), socketsBefore.end(), now.begin(), now.end());
    }));
    onLoop([] {});
    std::lock_guard<std::mutex> lock(r.mu);
    EXPECT_EQ(r.states, (std::vector<int>{ACM_SS_CREATING, ACM_SS_CONNECTING, ACM_SS_CONNECTED, ACM_SS_DESTROYING}));
    EXPECT_EQ(r.rxFlags.size(), 1u);
    EXPECT_LT(r.body.size(), body.size());
}

TEST_F(Acm, StreamCreationChecks) {
    Recorder r;
    lws_ss_handle *h = reinterpret_cast<lws_ss_handle *>(1);
    onLoop([&] {
        EXPECT_EQ(lws_ss_create(ctx_, 0, info("nosuchstream", false), &r, &h, nullptr, nullptr), -1);
        lws_ss_info_t small = *info("wifidiag", false);
        small.user_alloc = 4;
        EXPECT_EQ(lws_ss_create(ctx_, 0, &small, &r, &h, nullptr, nullptr), -1);
        // A stream refused by its own CREATING callback is not made.
        r.destroyOn = ACM_SS_CREATING;
        h = nullptr;
        EXPECT_EQ(lws_ss_create(ctx_, 0, info("wifidiag", false), &r, &h, nullptr, nullptr), -1);
        EXPECT_EQ(h, nullptr);
    });
    EXPECT_EQ(lws_ss_request_tx(nullptr), -1);
    EXPECT_EQ(lws_ss_client_connect(nullptr), -1);
    EXPECT_STREQ(lws_ss_state_name(ACM_SS_QOS_ACK_REMOTE), "QOS_ACK_REMOTE");
    EXPECT_STREQ(lws_ss_state_name(99), "unknown");
}

}  // namespace
