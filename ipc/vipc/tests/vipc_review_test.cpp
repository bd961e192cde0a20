/* Faults a review found in the socket IPC, each with the run that shows it:
 * peers that choose descriptor numbers, handlers that reconnect on the
 * single thread, floods of requests and of malformed messages. */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "vipc_test_util.h"
#include "port/testing/child.h"
#include "port/testing/descriptors.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_vipc.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"

using port::testing::eventually;

namespace {

/* The library reads its socket root once per process. */
using vipctest::clientConfig;
using vipctest::serverConfig;

port::testing::TempRoot &root() { return vipctest::tempRoot(); }

class VipcReview : public ::testing::Test {
protected:
    void SetUp() override { root(); }
};

/* ---- a "buffer given" message without a descriptor ---- */

std::atomic<int> g_upClient{-1};
std::atomic<int> g_plainCallbacks{0};

int recordClientUp(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_EVENT && p->event_id == CLIENT_UP) g_upClient = p->client_id;
    return 0;
}

int countPlainCallbacks(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == 1) g_plainCallbacks++;
    return 0;
}

TEST_F(VipcReview, BufferGivenWithoutDescriptorClosesNothingOfTheClient) {
    g_upClient = -1;
    g_plainCallbacks = 0;
    int32_t svc = -1;
    ujoVipc_serverConfig_t sc = serverConfig(150, recordClientUp);
    ASSERT_EQ(ujoVipc_start(&svc, &sc), 0);
    int32_t cli = -1;
    ujoVipc_clientConfig_t cc = clientConfig(150, countPlainCallbacks);
    ASSERT_EQ(ujoVipc_connect(&cli, &cc), 0);
    ASSERT_TRUE(eventually([] { return g_upClient.load() >= 0; }));

    /* A descriptor of the client's own the service names in its word. */
    int victim = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(victim, 0);
    ujoVipc_sharedBuffer_t given{};
    given.service_addr = reinterpret_cast<void *>(0x1000);
    given.size = 4096;
    given.client_fd = victim;
    given.holder = (uint16_t)g_upClient.load();
    given.state = UJO_VIPC_SHBUF_GIVEN;
    uint8_t wire[VIPC_SHBUF_WIRE_SIZE];
    encodeSharedBuffer(&given, wire);
    ujoVipc_callbackParams_t cb{};
    cb.callback_type = UJO_VIPC_CALLBACK_ID;
    cb.callback_id = VIPC_FID_BUF_GIVEN;
    cb.data = wire;
    cb.data_length = sizeof wire;
    vipc_channel_t *ch = getServerChannelRef(svc);
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(socketCallbackPrivateFd(ch, (uint16_t)g_upClient.load(), &cb, 0, -1), 0);
    channelUnref(ch);
    /* A plain callback behind it: once it arrives the other was taken. */
    ujoVipc_callbackParams_t plain{};
    plain.callback_type = UJO_VIPC_CALLBACK_ID;
    plain.callback_id = 1;
    EXPECT_EQ(ujoVipc_callback(svc, (uint16_t)g_upClient.load(), &plain), 0);
    EXPECT_TRUE(eventually([] { return g_plainCallbacks.load() > 0; }));

    EXPECT_EQ(ujoVipc_disconnect(&cli), 0);
    EXPECT_NE(fcntl(victim, F_GETFD), -1) << "the client closed a descriptor its service named";
    close(victim);
    ujoVipc_stop(&svc);
}

/* ---- a client's CLIENT_DOWN behind its last calls ---- */

enum : uint16_t { kHoldCall = 1, kLastCall = 2, kProbeCall = 3 };
std::mutex g_orderLock;
std::vector<std::string> g_order;
std::atomic<int> g_goneClient{-1};
std::atomic<bool> g_holding{false};
std::atomic<bool> g_releaseHold{false};

void noteOrder(const std::string &what) {
    std::lock_guard<std::mutex> g(g_orderLock);
    g_order.push_back(what);
}

bool orderHas(const std::string &what) {
    std::lock_guard<std::mutex> g(g_orderLock);
    for (auto &w : g_order)
        if (w == what) return true;
    return false;
}

int recordOrder(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_EVENT) {
        if (p->event_id == CLIENT_DOWN && p->client_id == g_goneClient.load()) noteOrder("down");
        return 0;
    }
    if (p->function_id == kHoldCall) {
        noteOrder("hold");
        g_holding = true;
        /* Held until the test lets go, however long its steps take on a busy
         * machine; the bound only keeps a failed test from hanging here. */
        eventually([] { return g_releaseHold.load(); }, std::chrono::seconds(30));
    } else if (p->function_id == kLastCall) {
        noteOrder("last");
    } else if (p->function_id == kProbeCall) {
        noteOrder("probe");
    }
    if (p->data_length) *p->data_length = 0;
    return 0;
}

int queuedMessages(vipc_msg_queue_t *q) {
    pthread_mutex_lock(&q->lock);
    int n = 0;
    for (vipc_msg_t *m = q->first; m; m = m->next) n++;
    pthread_mutex_unlock(&q->lock);
    return n;
}

TEST_F(VipcReview, ClientDownReachesTheHandlerAfterTheClientsQueuedCalls) {
    int32_t svc = -1;
    ujoVipc_serverConfig_t sc = serverConfig(152, recordOrder);
    ASSERT_EQ(ujoVipc_start(&svc, &sc), 0);
    vipc_channel_t *service = getServerChannelRef(svc);
    ASSERT_NE(service, nullptr);
    ASSERT_NE(service->sync_queue, nullptr);
    int32_t gone = -1;
    ujoVipc_clientConfig_t cc = clientConfig(152, [](ujoVipc_parameter_t *) { return 0; });
    ASSERT_EQ(ujoVipc_connect(&gone, &cc), 0);
    g_goneClient = ujoVipc_getClientId(gone);

    /* One call holds the synchronous worker; the client's last call waits
     * in its queue behind it when the client goes. */
    auto call = [gone](uint16_t fid) {
        char word[4] = "x";
        ujoVipc_rpcSyncParams_t sp{};
        sp.function_id = fid;
        sp.request = word;
        sp.request_length = 1;
        sp.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
        (void)ujoVipc_rpcSync(gone, &sp); /* ends with the disconnect */
    };
    std::thread held(call, kHoldCall);
    ASSERT_TRUE(eventually([] { return g_holding.load(); }));
    std::thread last(call, kLastCall);
    ASSERT_TRUE(eventually([&] { return queuedMessages(service->sync_queue) == 1; }));
    EXPECT_EQ(ujoVipc_disconnect(&gone), 0);
    /* The service has seen the connection close once its CLIENT_DOWN is
     * queued behind the last call. */
    ASSERT_TRUE(eventually([&] { return queuedMessages(service->sync_queue) == 2; }));

    /* Another client's asynchronous call: once handled, the asynchronous
     * worker is past its own copy of the CLIENT_DOWN. */
    int32_t probe = -1;
    ASSERT_EQ(ujoVipc_connect(&probe, &cc), 0);
    ujoVipc_rpcAsyncParams_t ap{};
    ap.function_id = kProbeCall;
    ap.callback_type = UJO_VIPC_CALLBACK_NONE;
    ap.callback_id = 0xFFFF;
    ASSERT_EQ(ujoVipc_rpcAsync(probe, &ap), 0);
    EXPECT_TRUE(eventually([] { return orderHas("probe"); }));

    g_releaseHold = true;
    EXPECT_TRUE(eventually([] { return orderHas("down"); }));
    held.join();
    last.join();
    {
        std::lock_guard<std::mutex> g(g_orderLock);
        EXPECT_EQ(g_order, (std::vector<std::string>{"hold", "probe", "last", "down"}));
    }
    EXPECT_EQ(ujoVipc_disconnect(&probe), 0);
    channelUnref(service);
    ujoVipc_stop(&svc);
}

/* ---- proxy requests that do not come as synchronous calls ---- */

int ignoreAll(ujoVipc_parameter_t *) { return 0; }

int connectToProxy(int32_t *h) {
    ujoVipc_clientConfig_t c = clientConfig(UJO_VIPC_PROXY_SERVICE_UUID, ignoreAll);
    snprintf(c.service_name, sizeof c.service_name, "%d", UJO_VIPC_PROXY_SERVICE_UUID);
    return ujoVipc_connect(h, &c);
}

TEST_F(VipcReview, PlainProxyConnectDatagramsLeakNoDescriptors) {
    port::testing::Child proxy([] {
        execl(VIPC_PROXYD, VIPC_PROXYD, static_cast<char *>(nullptr));
        return 127;
    });
    int32_t h = -1;
    ASSERT_TRUE(eventually([&] { return connectToProxy(&h) == 0; }));
    int before = port::testing::openDescriptorCount(proxy.pid());
    ASSERT_GT(before, 0);

    /* A registered client sends the connect request as a plain kind-0
     * message, without waiting for its answer. */
    vipc_channel_t *ch = getClientChannelRef(h);
    ASSERT_NE(ch, nullptr);
    std::vector<uint8_t> request(VIPC_PROXY_CONNECT_SIZE, 0);
    ujoVipc_rpcSyncParams_t sp{};
    sp.function_id = VIPC_FID_PROXY_CONNECT;
    sp.request = request.data();
    sp.request_length = (uint32_t)request.size();
    const int kDatagrams = 300;
    for (int i = 0; i < kDatagrams; i++) {
        ujoVipc_taskBlock_t tb{};
        ASSERT_EQ(packSyncTaskBlock(ch, &tb, &sp), 0);
        tb.payload = request.data();
        ASSERT_TRUE(sendMsg(ch->socket, &tb, -1));
    }
    channelUnref(ch);
    /* The proxy reads one connection in order: once a call behind them is
     * answered, all of them were handled. */
    uint8_t ping[4] = {};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = 1;
    call.request = ping;
    call.request_length = sizeof ping;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    ujoVipc_rpcSync(h, &call);

    /* The proxy answers them all (the answers are dropped here) and holds no
     * more descriptors than before; a new connection still works. */
    int32_t later = -1;
    EXPECT_TRUE(eventually([&] { return connectToProxy(&later) == 0; }));
    EXPECT_TRUE(eventually([&] { return port::testing::openDescriptorCount(proxy.pid()) <= before + 1; }))
        << "proxy descriptors: " << port::testing::openDescriptorCount(proxy.pid()) << ", before: " << before;
    ujoVipc_disconnect(&later);
    ujoVipc_disconnect(&h);
}

/* ---- single thread: the last channel reconnects from its own handler ---- */

/* The greeting service's handle, known once its start returned. */
std::atomic<int32_t> g_greeterHandle{-1};

/* Answers every call; an asynchronous message 2 gets a greeting callback. */
int echoAndGreet(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_ASYNC && p->function_id == 2) {
        ujoVipc_callbackParams_t cb{};
        cb.callback_type = UJO_VIPC_CALLBACK_ID;
        cb.callback_id = 7;
        eventually([] { return g_greeterHandle.load() >= 0; });
        ujoVipc_callback(g_greeterHandle.load(), p->client_id, &cb);
    }
    if (p->type == UJO_VIPC_MSG_SYNC) *p->data_length = 0;
    return 0;
}

int syncCall(int32_t h, uint16_t function) {
    uint8_t buf[8] = {1};
    ujoVipc_rpcSyncParams_t call{};
    call.function_id = function;
    call.request = buf;
    call.request_length = sizeof buf;
    call.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
    return ujoVipc_rpcSync(h, &call);
}

std::atomic<int32_t> g_reconnected{-1};
std::atomic<int32_t> g_firstHandle{-1};
std::atomic<int> g_reconnectRc{1};

int reconnectOnGreeting(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_CALLBACK || p->function_id != 7) return 0;
    int32_t first = g_firstHandle.exchange(-1);
    if (first < 0) return 0; /* only the first greeting */
    /* On the single thread: the last channel leaves and a new one joins. */
    ujoVipc_disconnect(&first);
    ujoVipc_clientConfig_t c = clientConfig(152, reconnectOnGreeting);
    c.single_thread = UJO_VIPC_OPTION_MARKER;
    int32_t h = -1;
    g_reconnectRc = ujoVipc_connect(&h, &c);
    g_reconnected = h;
    return 0;
}

TEST_F(VipcReview, SingleThreadReconnectFromAHandlerKeepsTheThread) {
    port::testing::Child service([] {
        int32_t handle = -1;
        ujoVipc_serverConfig_t sc = serverConfig(152, echoAndGreet);
        if (ujoVipc_start(&handle, &sc) != 0) return 1;
        g_greeterHandle = handle;
        for (;;) pause();
    });
    ujoVipc_clientConfig_t c = clientConfig(152, reconnectOnGreeting);
    c.single_thread = UJO_VIPC_OPTION_MARKER;
    int32_t h = -1;
    ASSERT_TRUE(eventually([&] { return ujoVipc_connect(&h, &c) == 0; }));
    g_firstHandle = h;
    ujoVipc_rpcAsyncParams_t greet{};
    greet.function_id = 2;
    greet.callback_type = UJO_VIPC_CALLBACK_NONE;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &greet), 0);
    ASSERT_TRUE(eventually([] { return g_reconnected.load() >= 0; }));
    EXPECT_EQ(g_reconnectRc.load(), 0);
    int32_t again = g_reconnected.load();
    EXPECT_EQ(syncCall(again, 1), 0) << "the new handle is not served";
    ujoVipc_disconnect(&again);
}

/* ---- a flood of requests to a slow handler ---- */

long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            long kb = -1;
            status >> kb;
            return kb;
        }
    return -1;
}

int stuckHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_ASYNC) sleep(30); /* the first request holds the worker */
    if (p->type == UJO_VIPC_MSG_SYNC) *p->data_length = 0;
    return 0;
}

TEST_F(VipcReview, FloodOfRequestsIsBoundedPerConnection) {
    port::testing::Child service([] {
        setenv("UJO_VIPC_MAX_QUEUED_PER_SENDER", "64", 1);
        int32_t handle = -1;
        ujoVipc_serverConfig_t sc = serverConfig(153, stuckHandler);
        sc.thread_option = UJO_VIPC_THREAD_BLOCKING;
        return ujoVipc_start(&handle, &sc) == 0 ? 0 : 1;
    });
    int32_t h = -1;
    ujoVipc_clientConfig_t c = clientConfig(153, ignoreAll);
    ASSERT_TRUE(eventually([&] { return ujoVipc_connect(&h, &c) == 0; }));
    ASSERT_EQ(syncCall(h, 1), 0);
    long before = residentKb(service.pid());
    ASSERT_GT(before, 0);

    const int kRequests = 4000; /* 64 MB of payload if all were kept */
    std::vector<uint8_t> payload(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE, 0x5a);
    for (int i = 0; i < kRequests; i++) {
        ujoVipc_rpcAsyncParams_t a{};
        a.function_id = 3;
        a.data = payload.data();
        a.data_length = (uint32_t)payload.size();
        a.callback_type = UJO_VIPC_CALLBACK_NONE;
        ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    }
    /* Once a call behind them is answered, all of them were read. */
    EXPECT_EQ(syncCall(h, 1), 0);
    long grown = residentKb(service.pid()) - before;
    EXPECT_LT(grown, 24 * 1024) << "the service grew by " << grown << " KB";
    ujoVipc_disconnect(&h);
}

/* ---- a long stream of malformed datagrams from raw peers ---- */

int answerCalls(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_SYNC) *p->data_length = 0;
    return 0;
}

/* A raw peer's connection to the service's socket; -1 when refused. */
int rawPeer(uint16_t uuid) {
    std::string path = root().path() + "/dev/vipc/" + std::to_string(uuid) + "/ss";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Raw peers, `together` at a time, each sending malformed datagrams of
 * every shape (short, unregistered, forged kinds and ids) before they all
 * go away. */
void malformedStream(uint16_t uuid, int peers, int perPeer, int together = 64) {
    std::mt19937 random(uuid);
    std::vector<uint8_t> bytes(VIPC_TASK_BLOCK_SIZE + 64);
    for (int done = 0; done < peers; done += together) {
        std::vector<int> open;
        for (int c = 0; c < together; c++) {
            int fd = rawPeer(uuid);
            if (fd >= 0) open.push_back(fd);
        }
        for (int i = 0; i < perPeer; i++)
            for (int fd : open) {
                for (auto &b : bytes) b = (uint8_t)random();
                size_t len = 1 + random() % bytes.size();
                send(fd, bytes.data(), len, MSG_DONTWAIT | MSG_NOSIGNAL);
            }
        for (int fd : open) close(fd);
    }
}

struct StressMode {
    const char *name;
    bool singleThread;
    bool pool;
};

void PrintTo(const StressMode &mode, std::ostream *os) { *os << mode.name; }

class VipcMalformedStream : public VipcReview, public ::testing::WithParamInterface<StressMode> {};

TEST_P(VipcMalformedStream, NewClientsAreServedAtOnceAfterwards) {
    const StressMode mode = GetParam();
    const uint16_t uuid = mode.singleThread ? 154 : 155;
    port::testing::Child service([&] {
        ujoVipc_serverConfig_t sc = serverConfig(uuid, answerCalls);
        if (mode.singleThread) sc.single_thread = UJO_VIPC_OPTION_MARKER;
        if (mode.pool) {
            sc.thread_pool = UJO_VIPC_OPTION_MARKER;
            sc.thread_count = 2;
        }
        /* A small descriptor table, as on the device: the peers exhaust it. */
        struct rlimit fds = {48, 48};
        setrlimit(RLIMIT_NOFILE, &fds);
        int32_t handle = -1;
        if (ujoVipc_start(&handle, &sc) != 0) return 1;
        for (;;) pause();
    });
    ASSERT_TRUE(eventually([&] {
        int fd = rawPeer(uuid);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }));
    malformedStream(uuid, 640, 40); /* 25,600 datagrams */
    for (int round = 0; round < 5; round++) {
        /* The client's clock stands still too: served at once is served
         * without either side waiting out a time limit. */
        ujo_vipc::ManualClock clock;
        int32_t h = -1;
        std::atomic<int> stage{0};
        auto served = std::async(std::launch::async, [&] {
            ujoVipc_clientConfig_t c = clientConfig(uuid, ignoreAll);
            stage = 1;
            const int rc = ujoVipc_connect(&h, &c);
            stage = 2;
            return rc == 0 ? syncCall(h, 1) : rc;
        });
        const bool ended = served.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
        const int stuckAt = stage.load();
        const int waiting = clock.waiting();
        if (!ended) clock.advance(60000);
        EXPECT_TRUE(ended) << "round " << round << ": the client waited out a time limit, stage " << stuckAt
                           << ", waits on the clock " << waiting;
        EXPECT_EQ(served.get(), 0) << "round " << round;
        if (h >= 0) ujoVipc_disconnect(&h);
        malformedStream(uuid, 128, 20);
    }
}

/* A new client that connects while raw peers hold every descriptor the
 * service has is served once they go. */
TEST_P(VipcMalformedStream, AClientWaitingForADescriptorIsServedOnceOneIsFree) {
    const StressMode mode = GetParam();
    const uint16_t uuid = mode.singleThread ? 156 : 157;
    port::testing::Child service([&] {
        ujoVipc_serverConfig_t sc = serverConfig(uuid, answerCalls);
        if (mode.singleThread) sc.single_thread = UJO_VIPC_OPTION_MARKER;
        if (mode.pool) {
            sc.thread_pool = UJO_VIPC_OPTION_MARKER;
            sc.thread_count = 2;
        }
        struct rlimit fds = {48, 48};
        setrlimit(RLIMIT_NOFILE, &fds);
        int32_t handle = -1;
        if (ujoVipc_start(&handle, &sc) != 0) return 1;
        for (;;) pause();
    });
    ASSERT_TRUE(eventually([&] {
        int fd = rawPeer(uuid);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }));
    std::vector<int> hogs;
    for (int i = 0; i < 64; i++) {
        int fd = rawPeer(uuid);
        if (fd >= 0) hogs.push_back(fd);
    }
    /* The client's clock stands still: it is served once a descriptor is
     * free, without waiting out a time limit. */
    ujo_vipc::ManualClock clock;
    int32_t h = -1;
    auto served = std::async(std::launch::async, [&] {
        ujoVipc_clientConfig_t c = clientConfig(uuid, ignoreAll);
        int rc = ujoVipc_connect(&h, &c);
        if (rc == 0) rc = syncCall(h, 1);
        return rc;
    });
    /* Its call waits for the answer while every descriptor is held. */
    const bool waiting = eventually([&] { return clock.waiting() == 1; });
    for (int fd : hogs) close(fd);
    const bool ended = served.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended) clock.advance(60000);
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(ended) << "the client waited out a time limit";
    EXPECT_EQ(served.get(), 0);
    if (h >= 0) ujoVipc_disconnect(&h);
}

INSTANTIATE_TEST_SUITE_P(Modes, VipcMalformedStream,
                         ::testing::Values(StressMode{"SingleThread", true, false}, StressMode{"Pool", false, true},
                                           StressMode{"Threads", false, false}),
                         [](const ::testing::TestParamInfo<StressMode> &info) { return info.param.name; });

/* ---- a connect that finds the backlog full ---- */

/* A non-blocking raw connection to the service's socket; -1 with errno
 * when it is refused or would wait. */
int rawPeerNow(uint16_t uuid) {
    std::string path = root().path() + "/dev/vipc/" + std::to_string(uuid) + "/ss";
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

/* A client whose first connect finds the service's backlog full (the
 * service stopped, accepting nobody) connects once the service takes the
 * waiting connections. No folder event comes when a backlog drains, and the
 * library's clock stands still: only the client's own looks can find the
 * service free (it used to wait for a folder event until its limit). */
TEST_F(VipcReview, AClientFindingTheBacklogFullConnectsOnceItDrains) {
    const uint16_t uuid = 159;
    port::testing::Child service([&] {
        ujoVipc_serverConfig_t sc = serverConfig(uuid, answerCalls);
        int32_t handle = -1;
        if (ujoVipc_start(&handle, &sc) != 0) return 1;
        for (;;) pause();
    });
    ASSERT_TRUE(eventually([&] {
        int fd = rawPeer(uuid);
        if (fd >= 0) close(fd);
        return fd >= 0;
    }));
    ASSERT_EQ(kill(service.pid(), SIGSTOP), 0);
    // Stopped for good before the backlog is filled: it takes nothing after.
    ASSERT_TRUE(eventually([&] {
        std::ifstream stat("/proc/" + std::to_string(service.pid()) + "/stat");
        std::string pid, name, state;
        stat >> pid >> name >> state;
        return state == "T";
    }));
    std::vector<int> hogs;
    int refusal = 0;
    for (int i = 0; i < 4096 && refusal == 0; i++) {
        const int fd = rawPeerNow(uuid);
        if (fd >= 0) hogs.push_back(fd);
        else refusal = errno;
    }
    ASSERT_EQ(refusal, EAGAIN) << hogs.size() << " connections went in";

    ujo_vipc::ManualClock clock;
    int32_t h = -1;
    auto connected = std::async(std::launch::async, [&] {
        ujoVipc_clientConfig_t c = clientConfig(uuid, ignoreAll);
        return ujoVipc_connect(&h, &c);
    });
    // The client looks again and again while the backlog stays full.
    const bool looking = eventually([&] { return clock.looks() >= 3; });
    kill(service.pid(), SIGCONT);
    for (int fd : hogs) close(fd);
    const bool ended = connected.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended) clock.advance(20000);
    EXPECT_TRUE(looking);
    EXPECT_TRUE(ended) << "the connect waited for its limit";
    ASSERT_EQ(connected.get(), 0);
    EXPECT_EQ(syncCall(h, 1), 0);
    ujoVipc_disconnect(&h);
}


/* ---- exact texts ---- */

TEST_F(VipcReview, SendTraceLinesReadLikeReceiveLines) {
    port::testing::LogCapture log;
    ujoVipc_taskBlock_t tb{};
    tb.pid = 4242;
    strcpy(tb.name, "peer");
    tb.source_id = 3;
    tb.dest_id = 9;
    tb.payload_len = 5;
    struct Kind {
        uint32_t kind;
        const char *text;
    };
    const Kind kinds[] = {{0, "<sync>  :  fid=7"}, {1, "<async>  :  fid=7"}, {2, "<cback>  :  fid=7"},
                          {4, "<event>  :  eif=8"}, {9, "<?>  :  ?=0"}};
    for (const Kind &k : kinds) {
        tb.kind = k.kind;
        tb.function_id = 7;
        tb.event_id = 8;
        log.clear();
        logRecv(&tb, 77);
        logSend(&tb, 4242, "peer");
        EXPECT_TRUE(log.contains(" [IPC-R]:[peer]--->[")) << log.dump();
        EXPECT_TRUE(log.contains("]--->[peer] :  [" + std::to_string(getpid()) + "]--->[4242] :  " + k.text +
                                 " : cfid=65535 : client_id=3 : targetUuid=9 : len=5"))
            << log.dump();
    }
}

TEST_F(VipcReview, EnqueueErrorsNameMsgQueueEnque) {
    port::testing::LogCapture log;
    static uint8_t big[UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 1];
    auto *ch = new vipc_channel_t();
    channelInitLocks(ch);
    ch->queue_handler = ignoreAll;
    ch->is_service = 1;
    ch->single_thread = 1; /* a queue without workers */
    ASSERT_EQ(createMsgQueue(0, ch, nullptr, nullptr, nullptr, nullptr, 0), 0);
    ujoVipc_parameter_t p{};
    uint32_t len = sizeof big;
    p.data = big;
    p.data_length = &len;
    EXPECT_NE(msgQueueEnque(ch->async_queue, &p, 0), 0);
    EXPECT_TRUE(log.contains(": msgQueueEnque: ")) << log.dump();
    EXPECT_TRUE(log.contains(":data_length(16385) exceeds UJO_VIPC_MAX_MSG_PAYLOAD_SIZE(16384)")) << log.dump();
    ch->refs.fetch_add(1);
    terminate_threads(ch, 0, 0xFFFF);
    channelUnref(ch);
}

TEST_F(VipcReview, ReservedEventIdsAreDroppedAsInvalidClient) {
    port::testing::LogCapture log;
    int32_t svc = -1;
    ujoVipc_serverConfig_t sc = serverConfig(158, answerCalls);
    sc.single_thread = UJO_VIPC_OPTION_MARKER;
    ASSERT_EQ(ujoVipc_start(&svc, &sc), 0);
    int32_t h = -1;
    ujoVipc_clientConfig_t c = clientConfig(158, ignoreAll);
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    /* A single-thread service announces a new client with the short line. */
    /* The service's line; the client's own lines ("connected ... client
     * ID", "server ... is up") may come before it. */
    EXPECT_TRUE(log.waitForAll({" client ", " is up"})) << log.dump();
    bool shortLine = false;
    for (const std::string &t : log.texts())
        if (t.find(" client ") != std::string::npos && t.find(" is up") != std::string::npos)
            shortLine = t.find("is_sync_queue") == std::string::npos;
    EXPECT_TRUE(shortLine) << log.dump();

    int fd = rawPeer(158);
    ASSERT_GE(fd, 0);
    ujoVipc_taskBlock_t tb{};
    tb.kind = UJO_VIPC_MSG_EVENT;
    tb.event_id = 0xFF10;
    uint8_t wire[VIPC_TASK_BLOCK_SIZE];
    encodeTaskBlock(&tb, wire);
    ASSERT_EQ(send(fd, wire, sizeof wire, MSG_NOSIGNAL), (ssize_t)sizeof wire);
    EXPECT_TRUE(log.waitFor("Invalid client ")) << log.dump();
    EXPECT_TRUE(log.contains("Invalid event ID 65296 received from client ")) << log.dump();
    close(fd);
    ujoVipc_disconnect(&h);
    ujoVipc_stop(&svc);
}

/* A subscription the service cannot record (its subscription table stays
 * held past the lock's limit, as on a machine too busy to let it go in
 * time) is not answered as if it had been taken: the client's wait ends in
 * an error. The client's clock stands still, so only an answer or the test
 * ends that wait; a call behind it on the same connection shows when any
 * answer to it would have come. */
TEST_F(VipcReview, ASubscriptionTheServiceCouldNotRecordIsNotAnsweredAsTaken) {
    port::testing::LogCapture log;
    int32_t svc = -1;
    ujoVipc_serverConfig_t sc = serverConfig(162, answerCalls);
    ASSERT_EQ(ujoVipc_start(&svc, &sc), 0);
    int32_t h = -1;
    ujoVipc_clientConfig_t c = clientConfig(162, ignoreAll);
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    vipc_channel_t *service = getServerChannelRef(svc);
    ASSERT_NE(service, nullptr);

    ujo_vipc::ManualClock clock;
    pthread_rwlock_wrlock(&service->sub_lock);
    auto subscribed = std::async(std::launch::async, [&] { return ujoVipc_subscribeEvent(h, 7); });
    // The service waits for the lock until the clock passes its limit: the
    // clock moves on in steps, each once the waiter has looked at it again.
    const char kGaveUp[] = ":wrlock lock timeout!";
    bool gaveUp = false, looking = true;
    while (!gaveUp && looking && clock.nowMs() <= 2 * VIPC_LOCK_TIMEOUT_S * 1000) {
        const long looks = clock.looks();
        looking = port::testing::eventually([&] { return clock.looks() > looks || log.contains(kGaveUp); },
                                            std::chrono::seconds(10));
        gaveUp = log.contains(kGaveUp);
        if (!gaveUp) clock.advance(100);
    }
    pthread_rwlock_unlock(&service->sub_lock);
    EXPECT_TRUE(gaveUp) << log.dump();
    EXPECT_GE(clock.nowMs(), VIPC_LOCK_TIMEOUT_S * 1000);
    EXPECT_EQ(syncCall(h, 1), 0);
    clock.advance(60000);
    EXPECT_NE(subscribed.get(), 0) << "the subscription was answered as taken";

    channelUnref(service);
    ujoVipc_disconnect(&h);
    ujoVipc_stop(&svc);
}

}  // namespace
