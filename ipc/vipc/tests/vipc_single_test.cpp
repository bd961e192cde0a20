/* Single-thread mode: several services and clients of one process served by
 * one thread, synchronous calls made from that thread, deferred callbacks,
 * the thread's life, and a hang-up. */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"
#include "vipc_test_util.h"

using namespace vipctest;

/* The root is made in main, before the library first reads it; a client
 * process started by exec takes it from its environment instead. */
static constexpr char kVanishingClientFlag[] = "--vanishing-client";

static int threadCount() {
    DIR *d = opendir("/proc/self/task");
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

static bool waitThreads(int want) {
    return port::testing::eventually([&] { return threadCount() == want; }, std::chrono::seconds(10));
}

static uint32_t singleMarker() { return UJO_VIPC_OPTION_MARKER; }

/* ---- a multi-thread service in another process ---- */
enum : uint16_t {
    FID_ECHO = 1,         /* reply: the request */
    FID_CB_THEN_ECHO = 2, /* sends callback id 900 ("early"), then replies */
    FID_CB = 3,           /* asynchronous: callback id 901 ("late") */
};
static int32_t g_remoteSvc = -1;
static int remoteHandler(ujoVipc_parameter_t *p) {
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    if (p->function_id == FID_CB_THEN_ECHO) {
        cb.callback_id = 900;
        cb.data = (void *)"early";
        cb.data_length = 5;
        ujoVipc_callback(g_remoteSvc, p->client_id, &cb);
    } else if (p->function_id == FID_CB) {
        cb.callback_id = 901;
        cb.data = (void *)"late";
        cb.data_length = 4;
        ujoVipc_callback(g_remoteSvc, p->client_id, &cb);
    }
    return 0;
}

static std::unique_ptr<port::testing::Child> startRemote(uint16_t uuid) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    auto child = std::make_unique<port::testing::Child>([&]() -> int {
        close(fds[0]);
        ujoVipc_serverConfig_t c = serverConfig(uuid, remoteHandler);
        if (ujoVipc_start(&g_remoteSvc, &c) != 0) _exit(3);
        dprintf(fds[1], "READY\n");
        for (;;) pause();
    });
    close(fds[1]);
    EXPECT_EQ(readLine(fds[0]), "READY");
    close(fds[0]);
    return child;
}

/* ---- single-thread channels in this process ---- */
static std::mutex g_m;
static std::set<pthread_t> g_handlerThreads;
static std::vector<std::string> g_order;
static std::atomic<int> g_nestedRc{1};
static int32_t g_toRemote = -1, g_toLocalB = -1;

static void seen(const std::string &what) {
    std::lock_guard<std::mutex> l(g_m);
    g_handlerThreads.insert(pthread_self());
    g_order.push_back(what);
}

static int callSync(int32_t h, uint16_t fid, const std::string &in, std::string *out) {
    char buf[256], reply[256];
    memcpy(buf, in.data(), in.size());
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = fid;
    p.request = buf;
    p.request_length = (uint32_t)in.size();
    p.response = reply;
    p.response_size = sizeof(reply);
    p.response_mode = UJO_VIPC_RESPONSE_USER_BUFFER;
    int rc = ujoVipc_rpcSync(h, &p);
    if (rc == 0 && out) out->assign(reply, p.response_size);
    return rc;
}

enum : uint16_t {
    FID_LOCAL_ECHO = 10,  /* reply: "<service>:<request>" */
    FID_NEST_REMOTE = 11, /* asynchronous: sync call to the remote service from the single thread */
    FID_NEST_LOCAL = 12,  /* asynchronous: sync call to local service B from the single thread */
};

static int localHandler(ujoVipc_parameter_t *p) {
    const char *name = static_cast<const char *>(p->user_context);
    if (p->type == UJO_VIPC_MSG_SYNC && p->function_id == FID_LOCAL_ECHO) {
        seen(std::string(name) + ":sync");
        std::string r = std::string(name) + ":" + std::string(static_cast<char *>(p->data), *p->data_length);
        memcpy(p->data, r.data(), r.size());
        *p->data_length = (uint32_t)r.size();
    } else if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == FID_NEST_REMOTE) {
        seen("nest-remote");
        std::string out;
        g_nestedRc = callSync(g_toRemote, FID_CB_THEN_ECHO, "deep", &out);
        if (g_nestedRc == 0 && out != "deep") g_nestedRc = 99;
    } else if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == FID_NEST_LOCAL) {
        seen("nest-local");
        g_nestedRc = callSync(g_toLocalB, FID_LOCAL_ECHO, "x", nullptr);
    }
    return 0;
}

static int clientHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_CALLBACK)
        seen("cb:" + std::string(static_cast<char *>(p->data), *p->data_length));
    else if (p->type == UJO_VIPC_MSG_EVENT)
        seen("ev:" + std::to_string(p->event_id));
    return 0;
}

static int32_t startLocal(uint16_t uuid, const char *name) {
    ujoVipc_serverConfig_t c = serverConfig(uuid, localHandler, (void *)name);
    c.single_thread = singleMarker();
    int32_t h = -1;
    EXPECT_EQ(ujoVipc_start(&h, &c), 0);
    return h;
}

static int32_t connectSingle(uint16_t uuid) {
    ujoVipc_clientConfig_t c = clientConfig(uuid, clientHandler);
    c.single_thread = singleMarker();
    int32_t h = -1;
    EXPECT_EQ(ujoVipc_connect(&h, &c), 0);
    return h;
}

static void async(int32_t h, uint16_t fid) {
    ujoVipc_rpcAsyncParams_t a{};
    a.function_id = fid;
    a.callback_type = UJO_VIPC_CALLBACK_NONE;
    a.callback_id = 0xFFFF;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
}

static bool inOrder(const std::string &what) {
    std::lock_guard<std::mutex> l(g_m);
    return std::find(g_order.begin(), g_order.end(), what) != g_order.end();
}

static bool waitOrder(const std::string &what, int ms = 5000) {
    return port::testing::eventually(
        [&] {
            std::lock_guard<std::mutex> l(g_m);
            return std::find(g_order.begin(), g_order.end(), what) != g_order.end();
        },
        std::chrono::milliseconds(ms));
}

TEST(VipcSingleThread, ServicesAndClientsShareOneThreadWhileCallsRun) {
    int base = threadCount();
    int32_t a = startLocal(60, "A");
    int32_t b = startLocal(61, "B");
    /* One thread for both services, nothing else. */
    EXPECT_TRUE(waitThreads(base + 1)) << threadCount();
    int32_t ca = connectSingle(60);
    int32_t cb = connectSingle(61);
    EXPECT_EQ(threadCount(), base + 1);

    /* Calls from several application threads at once. */
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 20; i++) {
                std::string out;
                int32_t h = (t % 2) ? cb : ca;
                std::string want = std::string((t % 2) ? "B" : "A") + ":" + std::to_string(i);
                if (callSync(h, FID_LOCAL_ECHO, std::to_string(i), &out) == 0 && out == want) ok++;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(ok.load(), 80);
    {
        std::lock_guard<std::mutex> l(g_m);
        EXPECT_EQ(g_handlerThreads.size(), 1u); /* every handler ran on the single thread */
        EXPECT_EQ(g_handlerThreads.count(pthread_self()), 0u);
    }

    /* Stopping two of three channels keeps it; the third stops it; a new
     * channel starts it again. */
    ujoVipc_disconnect(&ca);
    ujoVipc_disconnect(&cb);
    ujoVipc_stop(&a);
    EXPECT_EQ(threadCount(), base + 1);
    ujoVipc_stop(&b);
    EXPECT_TRUE(waitThreads(base)) << threadCount();
    int32_t again = startLocal(62, "C");
    EXPECT_TRUE(waitThreads(base + 1));
    int32_t cc = connectSingle(62);
    std::string out;
    EXPECT_EQ(callSync(cc, FID_LOCAL_ECHO, "z", &out), 0);
    EXPECT_EQ(out, "C:z");
    ujoVipc_disconnect(&cc);
    ujoVipc_stop(&again);
    EXPECT_TRUE(waitThreads(base));
}

TEST(VipcSingleThread, SynchronousCallsFromTheSingleThread) {
    auto remote = startRemote(63);
    int32_t a = startLocal(64, "A");
    int32_t b = startLocal(65, "B");
    g_toRemote = connectSingle(63);
    g_toLocalB = connectSingle(65);
    int32_t ca = connectSingle(64);

    /* To a service in another process: the handler polls and succeeds. The
     * callback that arrived while it polled waits in the connection's queue
     * and runs at the end of the next round on that connection. */
    g_nestedRc = 1;
    async(ca, FID_NEST_REMOTE);
    ASSERT_TRUE(waitOrder("nest-remote"));
    EXPECT_TRUE(port::testing::eventually([] { return g_nestedRc != 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(g_nestedRc.load(), 0);
    /* Not run yet, and not before the next callback on that connection:
     * "late" below is the witness. */
    EXPECT_FALSE(inOrder("cb:early"));
    async(g_toRemote, FID_CB);
    ASSERT_TRUE(waitOrder("cb:late"));
    ASSERT_TRUE(waitOrder("cb:early"));
    {
        std::lock_guard<std::mutex> l(g_m);
        auto early = std::find(g_order.begin(), g_order.end(), "cb:early");
        auto late = std::find(g_order.begin(), g_order.end(), "cb:late");
        EXPECT_TRUE(early != g_order.end() && late < early);
    }

    /* To a service served by the same thread: nobody reads it while the
     * thread polls, so the call fails with -2 once 3 s have passed on the
     * library's clock, and not before. The clock stands still until the
     * test moves it, each step once the poll has looked at it. */
    g_nestedRc = 1;
    {
        ujo_vipc::ManualClock clock;
        async(ca, FID_NEST_LOCAL);
        ASSERT_TRUE(waitOrder("nest-local"));
        ASSERT_TRUE(port::testing::eventually([&] { return clock.looks() >= 1; }));
        clock.advance(2999);
        /* Two looks counted from after the step: the poll read the clock
         * after it (between them) and went on. */
        const long looks = clock.looks();
        const bool lookedAgain = port::testing::eventually([&] { return clock.looks() >= looks + 2; });
        const bool early = g_nestedRc != 1;
        clock.advance(1);
        EXPECT_TRUE(lookedAgain) << "the poll did not go on after 2999 ms";
        EXPECT_FALSE(early) << "the call ended before its 3 s";
        EXPECT_TRUE(port::testing::eventually([] { return g_nestedRc != 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(g_nestedRc.load(), UJO_STATUS_TIMEOUT);
    }
    /* The thread is fine afterwards. */
    std::string out;
    EXPECT_EQ(callSync(ca, FID_LOCAL_ECHO, "ok", &out), 0);
    EXPECT_EQ(out, "A:ok");

    /* The remote service hangs up: the channel is released without a
     * SERVER_DOWN and its handle is gone. */
    remote.reset();
    int rc = 0;
    port::testing::eventually(
        [&] {
            rc = callSync(g_toRemote, FID_ECHO, "x", nullptr);
            return rc == UJO_STATUS_NOT_FOUND;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(rc, UJO_STATUS_NOT_FOUND);
    /* The single thread serves this call after it has finished with the
     * hang-up, so a SERVER_DOWN would have reached the handler by now. */
    EXPECT_EQ(callSync(ca, FID_LOCAL_ECHO, "still", &out), 0);
    EXPECT_EQ(out, "A:still");
    EXPECT_FALSE(inOrder("ev:" + std::to_string(SERVER_DOWN)));
    ujoVipc_disconnect(&ca);
    ujoVipc_disconnect(&g_toLocalB);
    ujoVipc_stop(&a);
    ujoVipc_stop(&b);
}

/* A single-thread service sees its clients come and go. */
static std::atomic<int> g_ups{0}, g_downs{0};
static int upDownHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == CLIENT_UP) g_ups++;
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == CLIENT_DOWN) g_downs++;
    return 0;
}

TEST(VipcSingleThread, ClientsOfASingleThreadServiceComeAndGo) {
    ujoVipc_serverConfig_t c = serverConfig(66, upDownHandler);
    c.single_thread = singleMarker();
    int32_t s = -1;
    ASSERT_EQ(ujoVipc_start(&s, &c), 0);
    /* This process has the service's thread: the client runs in a freshly
     * executed copy of the program, not in a fork that could inherit a lock
     * that thread held. */
    port::testing::Child kid = port::testing::spawnSelf({kVanishingClientFlag, "66"});
    EXPECT_EQ(kid.wait(), 0);
    EXPECT_TRUE(port::testing::eventually([] { return g_downs.load() != 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(g_ups.load(), 1);
    EXPECT_EQ(g_downs.load(), 1);
    ujoVipc_stop(&s);
}

/* A hang-up on a single-thread service's listening socket stops and releases
 * the service: its handle is gone, clients are refused, and the single
 * thread, which served nothing else, ends. */
TEST(VipcSingleThread, ListeningSocketHangUpReleasesTheService) {
    int before = threadCount();
    ujoVipc_serverConfig_t c = serverConfig(67, upDownHandler);
    c.single_thread = singleMarker();
    int32_t s = -1;
    ASSERT_EQ(ujoVipc_start(&s, &c), 0);
    EXPECT_EQ(stChannelCount(), 1);
    vipc_channel_t *ch = socketGetServerChannel(s);
    ASSERT_NE(ch, nullptr);
    ASSERT_EQ(shutdown(ch->listen_fd, SHUT_RDWR), 0);
    EXPECT_TRUE(port::testing::eventually([&] { return socketGetServerChannel(s) == nullptr; }));
    EXPECT_EQ(stChannelCount(), 0);
    EXPECT_TRUE(waitThreads(before));

    ujoVipc_clientConfig_t cc = clientConfig(67, [](ujoVipc_parameter_t *) { return 0; });
    int32_t h = -1;
    {
        // The connect waits its whole 20 s for a service that never comes,
        // on a clock that skips the wait.
        ujo_vipc::SkippingClock clock;
        EXPECT_NE(ujoVipc_connect(&h, &cc), 0);
        EXPECT_EQ(clock.nowMs(), 20000);
    }
    EXPECT_EQ(ujoVipc_stop(&s), UJO_STATUS_BAD_PARAM);

    /* The single thread starts again for the next service. */
    int32_t s2 = -1;
    ASSERT_EQ(ujoVipc_start(&s2, &c), 0);
    int32_t h2 = -1;
    EXPECT_EQ(ujoVipc_connect(&h2, &cc), 0);
    ujoVipc_disconnect(&h2);
    EXPECT_EQ(ujoVipc_stop(&s2), 0);
}

/* A single-thread client's background connect hands its result to the
 * handlers on its own thread; when the service never came, the library
 * disconnects the handle from there, inside the connect. That disconnect
 * waits neither for the connect it is part of nor for the connect's lock,
 * which its own thread holds. The clock skips the connect's wait. */
TEST(VipcSingleThread, AFailedBackgroundConnectIsDisconnectedFromInsideItself) {
    port::testing::LogCapture log;
    ujo_vipc::SkippingClock clock;
    ujoVipc_clientConfig_t c = clientConfig(68, clientHandler);
    c.single_thread = singleMarker();
    c.async_connect = UJO_VIPC_OPTION_MARKER;
    c.async_connect_timeout = 300;
    int32_t h = -1;
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    /* The connect's thread says it ends after the disconnect made on it. */
    const std::string end = "asyncClientConnect() pid " + std::to_string(getpid()) + " exit!";
    ASSERT_TRUE(log.waitFor(end)) << log.dump();
    EXPECT_TRUE(inOrder("ev:" + std::to_string(VIPC_EVT_CONNECT_RESULT)));
    EXPECT_EQ(ujoVipc_getRemoteServiceUuId(h), 0xFFFF);
    EXPECT_FALSE(log.contains("wait for async connect thread to exit timeout")) << log.dump();
    EXPECT_FALSE(log.contains("lock error")) << log.dump();
}

/* A client that connects and goes away without disconnecting. */
static int runVanishingClient(uint16_t uuid) {
    ujoVipc_clientConfig_t cc = clientConfig(uuid, [](ujoVipc_parameter_t *) { return 0; });
    int32_t h = -1;
    if (ujoVipc_connect(&h, &cc) != 0) _exit(3);
    _exit(0);
}

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], kVanishingClientFlag) == 0)
        return runVanishingClient(static_cast<uint16_t>(atoi(argv[2])));
    tempRoot();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
