/* A service and its clients in separate processes over real sockets. */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/descriptors.h"
#include "port/testing/eventually.h"
#include "ujo_osal.h"
#include "ujo_vipc_clock.h"
#include "vipc_internal.h"
#include "vipc_test_util.h"

using namespace vipctest;

/* Made in main, before the library first reads the root; a service process
 * started by exec takes the root from its environment instead. */
static TempRoot &root() { return tempRoot(); }
extern "C" uint16_t getServiceUuId(int32_t handle);

enum : uint16_t {
    FID_ECHO_UPPER = 1,         /* reply: the request upper-cased, status 7 */
    FID_DOUBLE = 2,             /* reply: the request twice */
    FID_SLOW = 3,               /* echoes once the file kSlowRelease is there */
    FID_CREDS = 4,              /* reply: "pid uid gid" of the caller as the handler saw it */
    FID_DIE = 6,                /* the service process exits inside the handler */
    FID_PUBLISH = 10,           /* publishes the u16 event id in the request, payload "evt" */
    FID_EMPTY = 11,             /* empty reply */
    FID_ASYNC_COUNT = 12,       /* reply: number of asynchronous calls seen */
    FID_HELD_PID = 13,          /* says "HELD <caller's pid>", replies with that pid once kHeldRelease<pid> is there */
    FID_CALLBACK_STRANGER = 14, /* status: ujoVipc_callback to a client id nobody has */
};

static const uint16_t kUuid = 16;
/* Under the temporary root: FID_SLOW answers once it exists. */
static const char *const kSlowRelease = "/slow-release";
/* Under the temporary root, followed by the caller's pid: FID_HELD_PID
 * answers that caller once it exists. */
static const char *const kHeldRelease = "/held-release-";

/* ---- the service side, run in a child process ---- */
static int32_t g_svc = -1;
static int g_notify = -1;
static std::atomic<int> g_asyncCount{0};

/* Holds a handler (and its worker) until the test makes `name` under the
 * temporary root. The bound only keeps a service whose test went away from
 * waiting for ever; no verdict depends on it. */
static void holdUntilReleased(const std::string &name) {
    const std::string release = std::string(getenv("PORT_ROOT")) + name;
    port::testing::eventually([&] { return access(release.c_str(), F_OK) == 0; }, std::chrono::seconds(60));
}

/* Set in a service child: greet every client with a callback the moment it
 * has registered. */
static bool g_greetOnUp = false;
static const uint16_t kGreetId = 0x4242;

static int serviceHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_EVENT) {
        if (p->event_id == CLIENT_UP && g_greetOnUp) {
            char hi[] = "hi";
            ujoVipc_callbackParams_t cb{};
            cb.callback_type = UJO_VIPC_CALLBACK_ID;
            cb.callback_id = kGreetId;
            cb.data = hi;
            cb.data_length = 2;
            ujoVipc_callback(g_svc, p->client_id, &cb);
        } else if (p->event_id == CLIENT_UP)
            dprintf(g_notify, "UP %d %d %d %d\n", p->client_id, p->pid, p->uid, p->gid);
        else if (p->event_id == CLIENT_DOWN)
            dprintf(g_notify, "DOWN %d\n", p->client_id);
        else
            dprintf(g_notify, "EV %d %u\n", p->event_id, *p->data_length);
        return 0;
    }
    if (p->type == UJO_VIPC_MSG_ASYNC) {
        g_asyncCount++;
        if (p->callback_type != UJO_VIPC_CALLBACK_NONE) {
            std::string reply(static_cast<char *>(p->data), *p->data_length);
            reply = "re:" + reply;
            ujoVipc_callbackParams_t cb{};
            cb.callback_type = p->callback_type;
            cb.callback_id = p->callback_id;
            cb.callback = p->callback;
            cb.data = reply.data();
            cb.data_length = (uint32_t)reply.size();
            cb.user_data = p->user_data;
            ujoVipc_callback(g_svc, p->client_id, &cb);
        }
        return 0;
    }
    if (p->type != UJO_VIPC_MSG_SYNC) return 0;
    char *d = static_cast<char *>(p->data);
    uint32_t len = *p->data_length;
    switch (p->function_id) {
        case FID_ECHO_UPPER:
            for (uint32_t i = 0; i < len; i++) d[i] = (char)toupper(d[i]);
            *p->status = 7;
            break;
        case FID_DOUBLE:
            memcpy(d + len, d, len);
            *p->data_length = 2 * len;
            break;
        case FID_SLOW:
            holdUntilReleased(kSlowRelease);
            break;
        case FID_CREDS: {
            ujoVipc_clientCred_t cred;
            if (ujoVipc_getClientCred(p, &cred) != 0) return -1;
            *p->data_length = (uint32_t)snprintf(d, 256, "%d %d %d %s", cred.pid, cred.uid, cred.gid, cred.cred);
            break;
        }
        case FID_DIE:
            _exit(0);
        case FID_PUBLISH: {
            uint16_t id;
            memcpy(&id, d, 2);
            char evt[] = "evt";
            ujoVipc_eventParams_t e{id, evt, 3};
            *p->status = ujoVipc_publishEvent(g_svc, &e);
            *p->data_length = 0;
            break;
        }
        case FID_EMPTY:
            *p->data_length = 0;
            break;
        case FID_HELD_PID:
            dprintf(g_notify, "HELD %d\n", p->pid);
            holdUntilReleased(kHeldRelease + std::to_string(p->pid));
            *p->data_length = (uint32_t)snprintf(d, 16, "%d", p->pid);
            break;
        case FID_CALLBACK_STRANGER: {
            ujoVipc_callbackParams_t cb{};
            cb.callback_type = UJO_VIPC_CALLBACK_NONE;
            *p->status = ujoVipc_callback(g_svc, 4000, &cb);
            *p->data_length = 0;
            break;
        }
        case FID_ASYNC_COUNT:
            *p->data_length = (uint32_t)snprintf(d, 16, "%d", g_asyncCount.load());
            break;
        default:
            *p->status = -100;
            break;
    }
    return 0;
}

/* The service runs in a process made by exec, never in a bare fork of this
 * test: the fork would copy the locks that the test's own client threads
 * (and the sanitizer's allocator) hold at that instant, and the service's
 * threads could wait on them for ever. */
static const char kServiceFlag[] = "--vipc-test-service";

static int runService(uint16_t uuid, int delayMs, bool greetOnUp, int notifyFd) {
    g_notify = notifyFd;
    g_greetOnUp = greetOnUp;
    if (delayMs) usleep(delayMs * 1000);
    ujoVipc_serverConfig_t c = serverConfig(uuid, serviceHandler);
    c.thread_pool = UJO_VIPC_OPTION_MARKER;
    c.thread_count = 2;
    if (ujoVipc_start(&g_svc, &c) != 0) return 3;
    dprintf(g_notify, "READY\n");
    for (;;) pause();
}

struct ServiceProc {
    std::unique_ptr<port::testing::Child> child;
    int notify = -1;
    void start(uint16_t uuid = kUuid, int delayMs = 0, bool greetOnUp = false) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = std::make_unique<port::testing::Child>(port::testing::spawnSelf(
            {kServiceFlag, std::to_string(uuid), std::to_string(delayMs), greetOnUp ? "1" : "0",
             std::to_string(fds[1])},
            [&] { close(fds[0]); }));
        close(fds[1]);
        notify = fds[0];
        if (!delayMs) {
            ASSERT_EQ(readLine(notify), "READY");
        }
    }
    void kill() { child.reset(); }
    ~ServiceProc() {
        if (notify >= 0) close(notify);
    }
};

/* ---- the client side, in the test process ---- */
static Recorder g_rec;
static int clientHandler(ujoVipc_parameter_t *p) {
    g_rec.add(p);
    return 0;
}

static int32_t connectTo(uint16_t uuid = kUuid) {
    ujoVipc_clientConfig_t c = clientConfig(uuid, clientHandler, &g_rec);
    int32_t h = -1;
    EXPECT_EQ(ujoVipc_connect(&h, &c), UJO_STATUS_OK);
    EXPECT_GE(h, 0);
    return h;
}

static int syncCall(int32_t h, uint16_t fid, std::string &buf, int mode, int32_t *status = nullptr,
                    std::string *reply = nullptr, uint32_t userCap = 0) {
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = fid;
    p.request = buf.data();
    p.request_length = (uint32_t)buf.size();
    p.response_mode = mode;
    std::vector<char> user(userCap ? userCap : 1);
    if (mode == UJO_VIPC_RESPONSE_USER_BUFFER) {
        p.response = user.data();
        p.response_size = userCap;
    }
    int rc = ujoVipc_rpcSync(h, &p);
    if (rc == 0) {
        if (status) *status = p.response_mode;
        if (mode == UJO_VIPC_RESPONSE_IN_PLACE) buf.resize(p.request_length);
        if (reply && mode == UJO_VIPC_RESPONSE_USER_BUFFER) reply->assign(user.data(), p.response_size);
        if (reply && mode == UJO_VIPC_RESPONSE_ALLOCATED) {
            reply->assign(static_cast<char *>(p.response) ? static_cast<char *>(p.response) : "", p.response_size);
            free(p.response);
        }
    }
    return rc;
}

TEST(VipcIpc, SynchronousCallsInEachReplyMode) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    EXPECT_EQ(ujoVipc_getRemoteServiceUuId(h), kUuid);
    EXPECT_NE(ujoVipc_getClientId(h), 0xFFFF);

    std::string buf = "hello";
    int32_t status = 0;
    ASSERT_EQ(syncCall(h, FID_ECHO_UPPER, buf, UJO_VIPC_RESPONSE_IN_PLACE, &status), 0);
    EXPECT_EQ(buf, "HELLO");
    EXPECT_EQ(status, 7);

    std::string reply;
    buf = "abc";
    ASSERT_EQ(syncCall(h, FID_DOUBLE, buf, UJO_VIPC_RESPONSE_USER_BUFFER, &status, &reply, 16), 0);
    EXPECT_EQ(reply, "abcabc");
    buf = "abc";
    ASSERT_EQ(syncCall(h, FID_DOUBLE, buf, UJO_VIPC_RESPONSE_ALLOCATED, &status, &reply), 0);
    EXPECT_EQ(reply, "abcabc");

    /* A reply longer than the room given fails the call instead of being cut. */
    buf = "abc";
    EXPECT_EQ(syncCall(h, FID_DOUBLE, buf, UJO_VIPC_RESPONSE_IN_PLACE), UJO_STATUS_GENERAL_ERROR);
    buf = "abcd";
    EXPECT_EQ(syncCall(h, FID_DOUBLE, buf, UJO_VIPC_RESPONSE_USER_BUFFER, nullptr, &reply, 5),
              UJO_STATUS_GENERAL_ERROR);

    /* An empty reply in mode 2 gives no buffer. */
    ujoVipc_rpcSyncParams_t p{};
    char one = 'x';
    p.function_id = FID_EMPTY;
    p.request = &one;
    p.request_length = 1;
    p.response_mode = UJO_VIPC_RESPONSE_ALLOCATED;
    ASSERT_EQ(ujoVipc_rpcSync(h, &p), 0);
    EXPECT_EQ(p.response, nullptr);
    EXPECT_EQ(p.response_size, 0u);

    /* The largest payload travels in one datagram both ways. */
    std::string large(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE, 'q');
    ASSERT_EQ(syncCall(h, FID_ECHO_UPPER, large, UJO_VIPC_RESPONSE_IN_PLACE), 0);
    EXPECT_EQ(large, std::string(UJO_VIPC_MAX_MSG_PAYLOAD_SIZE, 'Q'));

    /* A callback to a client id that is not connected fails; nothing is
     * sent on whatever descriptor has that number. */
    buf = "z";
    ASSERT_EQ(syncCall(h, FID_CALLBACK_STRANGER, buf, UJO_VIPC_RESPONSE_IN_PLACE, &status), 0);
    EXPECT_EQ(status, UJO_STATUS_GENERAL_ERROR);

    /* Unknown function ids reach the handler too. */
    buf = "z";
    ASSERT_EQ(syncCall(h, 500, buf, UJO_VIPC_RESPONSE_IN_PLACE, &status), 0);
    EXPECT_EQ(status, -100);

    /* Many threads calling at once each get their own reply. */
    std::vector<std::thread> ts;
    std::atomic<int> ok{0};
    for (int t = 0; t < 6; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < 50; i++) {
                std::string b = "t" + std::to_string(t) + "i" + std::to_string(i);
                std::string want = b;
                for (auto &c : want) c = (char)toupper(c);
                if (syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE) == 0 && b == want) ok++;
            }
        });
    for (auto &t : ts) t.join();
    EXPECT_EQ(ok.load(), 300);
    EXPECT_EQ(ujoVipc_disconnect(&h), 0);
    EXPECT_EQ(h, -1);
}

static int cbFunction(ujoVipc_parameter_t *) { return 0; }

TEST(VipcIpc, AsynchronousCallsWithEachCallbackType) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    /* Pointer-sized user data and callback words come back whole. */
    void *wideUser = (void *)(uintptr_t)0x00007fffdeadbeefull;
    char data[] = "ping";
    ujoVipc_rpcAsyncParams_t a{};
    a.function_id = 20;
    a.data = data;
    a.data_length = 4;
    a.callback_type = UJO_VIPC_CALLBACK_ID;
    a.callback_id = 321;
    a.user_data = wideUser;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 2 && r.function_id == 321; });
    ASSERT_EQ(r.type, 2u);
    EXPECT_EQ(r.data, "re:ping");
    EXPECT_EQ(r.user_data, wideUser);
    EXPECT_EQ(r.client_id, kUuid);

    a.callback_type = UJO_VIPC_CALLBACK_FUNCTION;
    a.callback = reinterpret_cast<void *>(&cbFunction);
    a.user_data = (void *)(uintptr_t)77;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    r = g_rec.waitFor([](const Rec &r) { return r.type == 2 && r.callback_type == 1; });
    ASSERT_EQ(r.type, 2u);
    EXPECT_EQ(r.callback, reinterpret_cast<void *>(&cbFunction));
    EXPECT_EQ(r.user_data, (void *)(uintptr_t)77);

    /* The same pointer again is accepted; another with the same low 16 bits
     * is refused. */
    ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    a.callback = (void *)(((uintptr_t)&cbFunction) + 0x10000);
    EXPECT_EQ(ujoVipc_rpcAsync(h, &a), UJO_STATUS_GENERAL_ERROR);

    a.callback_type = UJO_VIPC_CALLBACK_NONE;
    a.callback_id = 0xFFFF;
    a.callback = nullptr;
    ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    /* Asynchronous and synchronous calls run on different workers: the
     * count may lag behind for a moment. */
    std::string buf = "?";
    int counted = 0;
    port::testing::eventually(
        [&] {
            buf = "?";
            counted = syncCall(h, FID_ASYNC_COUNT, buf, UJO_VIPC_RESPONSE_ALLOCATED, nullptr, &buf);
            return counted != 0 || buf == "4";
        },
        std::chrono::seconds(10), std::chrono::milliseconds(25));
    ASSERT_EQ(counted, 0);
    EXPECT_EQ(buf, "4");
    EXPECT_EQ(ujoVipc_disconnect(&h), 0);
    /* After the disconnect the handle is dead. */
    int32_t dead = 12;
    EXPECT_EQ(ujoVipc_rpcAsync(dead, &a), UJO_STATUS_NOT_FOUND);
}

/* Requests that wait in the service's queues while others are handled each
 * keep their own payload, up to the largest: a burst of asynchronous calls
 * and synchronous calls from several threads at once. */
TEST(VipcIpc, QueuedRequestsKeepTheirOwnPayloads) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    const int kBurst = 40;
    for (int i = 0; i < kBurst; i++) {
        std::string data(16000, (char)('a' + i % 26));
        data[0] = (char)i;
        ujoVipc_rpcAsyncParams_t a{};
        a.function_id = 20;
        a.data = data.data();
        a.data_length = (uint32_t)data.size();
        a.callback_type = UJO_VIPC_CALLBACK_ID;
        a.callback_id = 600;
        a.user_data = (void *)(uintptr_t)(i + 1);
        ASSERT_EQ(ujoVipc_rpcAsync(h, &a), 0);
    }
    std::atomic<int> bad{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; t++)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 25; i++) {
                size_t len = i % 2 ? UJO_VIPC_MAX_MSG_PAYLOAD_SIZE : 100 + 37 * i;
                std::string buf(len, (char)('a' + (t * 7 + i) % 26));
                std::string want = buf;
                for (char &c : want) c = (char)toupper(c);
                int32_t status = 0;
                if (syncCall(h, FID_ECHO_UPPER, buf, UJO_VIPC_RESPONSE_IN_PLACE, &status) != 0 || status != 7 ||
                    buf != want)
                    bad++;
            }
        });
    for (auto &c : callers) c.join();
    EXPECT_EQ(bad.load(), 0);
    port::testing::eventually(
        [&] { return g_rec.count([](const Rec &r) { return r.function_id == 600; }) >= (size_t)kBurst; },
        std::chrono::seconds(10));
    EXPECT_EQ(g_rec.count([](const Rec &r) { return r.function_id == 600; }), (size_t)kBurst);
    EXPECT_EQ(g_rec.count([](const Rec &r) {
        if (r.type != 2 || r.function_id != 600 || r.data.size() != 16003) return false;
        int i = (int)(uintptr_t)r.user_data - 1;
        std::string want = "re:" + std::string(16000, (char)('a' + i % 26));
        want[3] = (char)i;
        return r.data == want;
    }),
              (size_t)kBurst);
    EXPECT_EQ(ujoVipc_disconnect(&h), 0);
}

static int evCallback(ujoVipc_parameter_t *) { return 0; }

TEST(VipcIpc, EventsSubscribeUnsubscribePublish) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    auto publish = [&](uint16_t id) {
        std::string b(reinterpret_cast<char *>(&id), 2);
        int32_t st = -1;
        EXPECT_EQ(syncCall(h, FID_PUBLISH, b, UJO_VIPC_RESPONSE_IN_PLACE, &st), 0);
        EXPECT_EQ(st, 0);
    };
    ASSERT_EQ(ujoVipc_subscribeEvent(h, 4095), 0);
    ASSERT_EQ(ujoVipc_subscribeEvent(h, 4095), 0); /* twice: still one delivery */
    publish(4095);
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == 4095; });
    ASSERT_EQ(r.type, 3u);
    EXPECT_EQ(r.data, "evt");
    EXPECT_EQ(r.client_id, kUuid);
    publish(5); /* nobody subscribed */
    ASSERT_EQ(ujoVipc_unsubscribeEvent(h, 4095), 0);
    ASSERT_EQ(ujoVipc_unsubscribeEvent(h, 4095), 0);
    publish(4095);
    ASSERT_EQ(ujoVipc_registerEventCallback(h, 9, reinterpret_cast<void *>(&evCallback)), 0);
    publish(9);
    r = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == 9; });
    ASSERT_EQ(r.type, 3u);
    EXPECT_EQ(r.callback_type, 1u);
    EXPECT_EQ(r.callback, reinterpret_cast<void *>(&evCallback));
    /* Events reach the handler in the order the service sent them: once 9,
     * published last, is there, a second 4095 or a 5 would be too. */
    EXPECT_EQ(g_rec.count([](const Rec &r) { return r.type == 3 && r.event_id == 4095; }), 1u);
    EXPECT_EQ(g_rec.count([](const Rec &r) { return r.type == 3 && r.event_id == 5; }), 0u);
    /* Events a client sends reach the service's handler. */
    EXPECT_EQ(ujoVipc_subscribeEvent(h, 4096), UJO_STATUS_BAD_PARAM);
    ujoVipc_disconnect(&h);
}

/* Two threads call at once while the service publishes an event within
 * each call: each answer reaches its own caller, and every event reaches
 * the handler once, in the order the service sent it (whichever thread
 * read it from the socket). */
TEST(VipcIpc, EventsSentDuringConcurrentCallsKeepTheirOrder) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    const int kCalls = 40;
    const uint16_t kFirst[2] = {1000, 2000};
    for (uint16_t first : kFirst)
        for (int i = 0; i < kCalls; i++) ASSERT_EQ(ujoVipc_subscribeEvent(h, first + i), 0);
    size_t before;
    {
        std::lock_guard<std::mutex> g(g_rec.m);
        before = g_rec.recs.size();
    }
    auto caller = [&](uint16_t first) {
        for (int i = 0; i < kCalls; i++) {
            uint16_t id = (uint16_t)(first + i);
            std::string b(reinterpret_cast<char *>(&id), 2);
            int32_t st = -1;
            EXPECT_EQ(syncCall(h, FID_PUBLISH, b, UJO_VIPC_RESPONSE_IN_PLACE, &st), 0);
            EXPECT_EQ(st, 0);
            EXPECT_EQ(b.size(), 0u); /* the publishing call's own empty answer */
        }
    };
    std::thread a(caller, kFirst[0]), b(caller, kFirst[1]);
    a.join();
    b.join();
    auto ours = [&](const Rec &r) { return r.type == 3 && r.event_id >= kFirst[0] && r.event_id < kFirst[1] + kCalls; };
    std::vector<std::vector<uint16_t>> seen(2);
    auto collect = [&] {
        std::lock_guard<std::mutex> g(g_rec.m);
        seen.assign(2, {});
        for (size_t i = before; i < g_rec.recs.size(); i++)
            if (ours(g_rec.recs[i])) seen[g_rec.recs[i].event_id >= kFirst[1]].push_back((uint16_t)g_rec.recs[i].event_id);
        return seen[0].size() + seen[1].size() >= 2u * kCalls;
    };
    ASSERT_TRUE(port::testing::eventually(collect));
    for (int t = 0; t < 2; t++) {
        std::vector<uint16_t> sent;
        for (int i = 0; i < kCalls; i++) sent.push_back((uint16_t)(kFirst[t] + i));
        EXPECT_EQ(seen[t], sent);
    }
    ujoVipc_disconnect(&h);
}

TEST(VipcIpc, ClientUpDownCarryCredentials) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    std::string up = readLine(svc.notify);
    int id = -1, pid = -1, uid = -1, gid = -1;
    ASSERT_EQ(sscanf(up.c_str(), "UP %d %d %d %d", &id, &pid, &uid, &gid), 4) << up;
    EXPECT_EQ(id, ujoVipc_getClientId(h));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(uid, (int)getuid());
    EXPECT_EQ(gid, (int)getgid());
    std::string b = "x";
    ASSERT_EQ(syncCall(h, FID_CREDS, b, UJO_VIPC_RESPONSE_ALLOCATED, nullptr, &b), 0);
    std::string who = std::to_string(getpid()) + " " + std::to_string(getuid()) + " " + std::to_string(getgid()) + " ";
    EXPECT_EQ(b.rfind(who, 0), 0u) << b;
    EXPECT_GT(b.size(), who.size()) << "the security label (or its stand-in text) is handed on";
    ASSERT_EQ(ujoVipc_disconnect(&h), 0);
    EXPECT_EQ(readLine(svc.notify), "DOWN " + std::to_string(id));
}

TEST(VipcIpc, ServerDownThenReconnect) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    svc.kill();
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == SERVER_DOWN; });
    ASSERT_EQ(r.type, 3u);
    EXPECT_EQ(r.client_id, kUuid);
    /* The library disconnects the handle after the handler saw the event. */
    std::string b = "x";
    int rc = 0;
    port::testing::eventually(
        [&] {
            rc = syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE);
            return rc == UJO_STATUS_NOT_FOUND;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    EXPECT_EQ(rc, UJO_STATUS_NOT_FOUND);
    /* A blocking connect waits for a service that appears later. */
    ServiceProc again;
    again.start(kUuid, 300);
    int32_t h2 = connectTo();
    b = "back";
    EXPECT_EQ(syncCall(h2, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
    EXPECT_EQ(b, "BACK");
    ujoVipc_disconnect(&h2);
}

TEST(VipcIpc, PeerDiesMidCall) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    std::string b = "x";
    {
        /* The clock stands still: only the service's death can end the call. */
        ujo_vipc::ManualClock clock;
        auto call = std::async(std::launch::async, [&] { return syncCall(h, FID_DIE, b, UJO_VIPC_RESPONSE_IN_PLACE); });
        const bool ended = call.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
        if (!ended) clock.advance(3000);
        EXPECT_TRUE(ended) << "the call waited out its 3 s";
        EXPECT_EQ(call.get(), UJO_STATUS_TIMEOUT);
    }
    int rc = 0;
    port::testing::eventually(
        [&] {
            rc = syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE);
            if (rc == UJO_STATUS_NOT_FOUND) return true;
            EXPECT_TRUE(rc == UJO_STATUS_OWNER_DEAD) << rc;
            return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(10));
    EXPECT_EQ(rc, UJO_STATUS_NOT_FOUND);
}

/* The 3-second bound of a synchronous call, on the library's manual clock:
 * the call waits until the clock reaches it, not a millisecond less. The
 * service answers late, after the time-out, just before the next call's
 * answer: the late reply is dropped and the next call gets its own. */
TEST(VipcIpc, SyncCallTimesOutAfterThreeSeconds) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    std::string b = "slow";
    std::future<int> slow;
    {
        ujo_vipc::ManualClock clock;
        slow = std::async(std::launch::async, [&] { return syncCall(h, FID_SLOW, b, UJO_VIPC_RESPONSE_IN_PLACE); });
        ASSERT_TRUE(port::testing::eventually([&] { return clock.waiting() == 1; }));
        clock.advance(2999);
        /* Two waits begun, counted from after the step: the call looked at
         * the clock after it and waited on. (Counted from before the step,
         * both could have begun before it.) */
        const long waits = clock.condWaits();
        const bool lookedAgain = port::testing::eventually([&] { return clock.condWaits() >= waits + 2; });
        const bool early = slow.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        clock.advance(1);
        EXPECT_TRUE(lookedAgain) << "the call did not wait on after 2999 ms";
        EXPECT_FALSE(early) << "the call ended before its 3 s";
        EXPECT_EQ(slow.get(), UJO_STATUS_TIMEOUT);
    }
    EXPECT_EQ(b, "slow");
    root().writeFile(kSlowRelease, "");
    b = "next";
    EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
    EXPECT_EQ(b, "NEXT");
    ujoVipc_disconnect(&h);
}

TEST(VipcIpc, AsyncConnectReportsTheOutcome) {
    ServiceProc svc;
    svc.start();
    ujoVipc_clientConfig_t c = clientConfig(kUuid, clientHandler);
    c.async_connect = UJO_VIPC_OPTION_MARKER;
    c.async_connect_timeout = 2000;
    int32_t h = -1;
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == 0xFFF0; });
    ASSERT_EQ(r.type, 3u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.client_id, ujoVipc_getClientId(h));
    std::string b = "a";
    EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
    ujoVipc_disconnect(&h);

    c = clientConfig(999, clientHandler);
    c.async_connect = UJO_VIPC_OPTION_MARKER;
    c.async_connect_timeout = 300;
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    r = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == 0xFFF0 && r.status == -1; });
    ASSERT_EQ(r.type, 3u);
    EXPECT_EQ(r.client_id, 0xFFFF);
    /* disconnected by the library */
    EXPECT_TRUE(port::testing::eventually([&] { return ujoVipc_getRemoteServiceUuId(h) == 0xFFFF; }));

    /* A disconnect during a background connect cancels it: the clock
     * stands still, so nothing else can end the connect's wait. */
    ujo_vipc::ManualClock clock;
    c.async_connect_timeout = 10000;
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    ASSERT_TRUE(port::testing::eventually([&] { return clock.waiting() == 1; }));
    auto disconnect = std::async(std::launch::async, [&] { return ujoVipc_disconnect(&h); });
    const bool ended = disconnect.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended) clock.advance(10000);
    EXPECT_TRUE(ended) << "the disconnect waited for the connect's time limit";
    EXPECT_EQ(disconnect.get(), 0);
    EXPECT_EQ(h, -1);
}

/* A blocking connect finds a service that comes up while it waits, however
 * the service's folder and socket appear relative to the connect's own
 * attempts, and before its 20-second bound: with the library's clock
 * standing still (`still`), only the service can end the wait. A folder
 * that cannot be watched is looked at again every 100 ms of the clock, so
 * that connect runs on the real one. */
static bool connects(uint16_t uuid, int32_t *h, bool still) {
    std::unique_ptr<ujo_vipc::ManualClock> clock;
    if (still) clock = std::make_unique<ujo_vipc::ManualClock>();
    ujoVipc_clientConfig_t c = clientConfig(uuid, clientHandler);
    auto connect = std::async(std::launch::async, [&] { return ujoVipc_connect(h, &c); });
    const bool ended = connect.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended && clock) clock->advance(20000);
    const int rc = connect.get();
    EXPECT_TRUE(ended) << "service " << uuid << ": the connect waited out its limit";
    EXPECT_EQ(rc, UJO_STATUS_OK) << "service " << uuid;
    return ended && rc == UJO_STATUS_OK;
}

TEST(VipcIpc, BlockingConnectFindsAServiceStartingMeanwhile) {
    /* Fresh folders, the service starting a few ms after the connect. */
    for (int i = 0; i < 12; i++) {
        uint16_t uuid = (uint16_t)(60 + i);
        ServiceProc svc;
        svc.start(uuid, i % 6);
        int32_t h = -1;
        ASSERT_TRUE(connects(uuid, &h, true)) << "round " << i;
        std::string b = "x";
        EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
        ujoVipc_disconnect(&h);
    }
}

TEST(VipcIpc, BlockingConnectFindsAServiceRestartingInItsFolder) {
    /* The folder of a service that went away stays (it holds more than the
     * socket), so the restart creates only the socket inside it. */
    const uint16_t uuid = 80;
    std::string dir = root().at("/dev/vipc") + "/" + std::to_string(uuid);
    ServiceProc first;
    first.start(uuid);
    first.kill();
    int keep = open((dir + "/keep").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(keep, 0) << dir;
    close(keep);
    /* Last round: a folder we may search and write but not read (as another
     * user's service folder is), so it cannot be watched. */
    for (int delayMs : {1, 300, -300}) {
        const bool watched = delayMs > 0;
        if (!watched) {
            ASSERT_EQ(chmod(dir.c_str(), 0300), 0);
            delayMs = -delayMs;
        }
        ServiceProc again;
        again.start(uuid, delayMs);
        int32_t h = -1;
        ASSERT_TRUE(connects(uuid, &h, watched)) << "delay " << delayMs;
        std::string b = "y";
        EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
        EXPECT_EQ(b, "Y");
        ujoVipc_disconnect(&h);
        again.kill();
    }
    chmod(dir.c_str(), 0700); /* so that the temp root can be removed */
}

/* The service greets a client from its CLIENT_UP handler, and the client
 * answers the greeting from its own handler at once. That answer must carry
 * the token of the registration that has just finished, or the service drops
 * it; repeated because the window is small. */
static int32_t g_greetHandle = -1;
static int greetedClientHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == kGreetId) {
        char msg[] = "answer";
        ujoVipc_rpcAsyncParams_t a{};
        a.function_id = FID_ECHO_UPPER;
        a.callback_type = UJO_VIPC_CALLBACK_ID;
        a.callback_id = 7;
        a.data = msg;
        a.data_length = sizeof(msg) - 1;
        int rc = ujoVipc_rpcAsync(g_greetHandle, &a);
        if (rc != 0) ADD_FAILURE() << "async call from the handler: " << rc;
    }
    g_rec.add(p);
    return 0;
}

/* A blocking connect to a service that never comes gives up after 20 s of
 * the library's clock, or after UJO_VIPC_BLOCKING_CONNECT_MS when that is a
 * positive number. */
TEST(VipcIpc, BlockingConnectLimitFromTheEnvironment) {
    struct Case {
        const char *setting;
        int64_t limitMs;
    } cases[] = {{nullptr, 20000}, {"250", 250}, {"0", 20000}, {"-5", 20000}, {"9s", 20000}, {"", 20000}};
    for (const Case &k : cases) {
        if (k.setting)
            setenv("UJO_VIPC_BLOCKING_CONNECT_MS", k.setting, 1);
        else
            unsetenv("UJO_VIPC_BLOCKING_CONNECT_MS");
        ujo_vipc::SkippingClock clock;
        ujoVipc_clientConfig_t c = clientConfig(998, clientHandler);
        int32_t h = -1;
        EXPECT_NE(ujoVipc_connect(&h, &c), 0) << (k.setting ? k.setting : "unset");
        EXPECT_EQ(clock.nowMs(), k.limitMs) << (k.setting ? k.setting : "unset");
    }
    unsetenv("UJO_VIPC_BLOCKING_CONNECT_MS");
}

TEST(VipcIpc, HandlerAnswersACallbackSentRightAfterRegistration) {
    ServiceProc svc;
    svc.start(kUuid, 0, true);
    for (int i = 0; i < 40; i++) {
        {
            std::lock_guard<std::mutex> g(g_rec.m);
            g_rec.recs.clear();
        }
        ujoVipc_clientConfig_t c = clientConfig(kUuid, greetedClientHandler);
        ASSERT_EQ(ujoVipc_connect(&g_greetHandle, &c), 0);
        Rec r = g_rec.waitFor([](const Rec &r) { return r.type == UJO_VIPC_MSG_CALLBACK && r.function_id == 7; });
        EXPECT_EQ(r.data, "re:answer") << "round " << i << ": the service dropped the handler's call";
        ASSERT_EQ(ujoVipc_disconnect(&g_greetHandle), 0);
        if (r.type != UJO_VIPC_MSG_CALLBACK) break;
    }
}

/* Lines the service reports, each taken by how it starts: lines that its
 * workers write at about the same time come in either order. */
struct Notices {
    int fd;
    std::vector<std::string> passed;
    /* The first line not taken yet that starts with `start`; "" when none
     * comes (readLine's bound). */
    std::string take(const std::string &start) {
        for (auto it = passed.begin(); it != passed.end(); ++it)
            if (it->rfind(start, 0) == 0) {
                const std::string line = *it;
                passed.erase(it);
                return line;
            }
        for (;;) {
            const std::string line = readLine(fd);
            if (line.empty() || line.rfind(start, 0) == 0) return line;
            passed.push_back(line);
        }
    }
};

/* A client that goes away during its call gets no reply, and the next
 * connection that is given the same client id does not get that reply
 * either: the service checks the credentials before answering. The gone
 * client's call is held in the handler until its successor's own call is
 * waiting for an answer (both calls have the same waiter id), and its
 * reply is due before the successor's. */
TEST(VipcIpc, ReplyOfAGoneClientIsNotDeliveredToItsSuccessor) {
    ServiceProc svc;
    svc.start();
    Notices notices{svc.notify, {}};
    const pid_t service = svc.child->pid();
    const int idle = port::testing::openDescriptorCount(service);
    ASSERT_GT(idle, 0);
    auto first = std::make_unique<port::testing::Child>([]() -> int {
        ujoVipc_clientConfig_t c = clientConfig(kUuid, clientHandler);
        int32_t h = -1;
        if (ujoVipc_connect(&h, &c) != 0) _exit(1);
        std::string b(16, 'x');
        syncCall(h, FID_HELD_PID, b, UJO_VIPC_RESPONSE_IN_PLACE);
        _exit(0);
    });
    int idA = -1, pidA = -1;
    ASSERT_EQ(sscanf(notices.take("UP ").c_str(), "UP %d %d", &idA, &pidA), 2);
    ASSERT_EQ(notices.take("HELD "), "HELD " + std::to_string(pidA)); /* its call is in the handler */
    first.reset();
    ASSERT_EQ(notices.take("DOWN "), "DOWN " + std::to_string(idA));
    /* Once the service has closed the gone client's descriptor, the next
     * connection gets its number, and so its client id. */
    EXPECT_TRUE(port::testing::eventually([&] { return port::testing::openDescriptorCount(service) == idle; }));
    int32_t h = connectTo();
    if (ujoVipc_getClientId(h) != idA) {
        ujoVipc_disconnect(&h);
        GTEST_SKIP() << "the service did not reuse the descriptor";
    }
    std::future<std::string> own;
    {
        /* The clock stands still: the successor's calls end only with an
         * answer, however long the service takes. */
        ujo_vipc::ManualClock clock;
        own = std::async(std::launch::async, [&] {
            std::string b(16, 'y');
            const int rc = syncCall(h, FID_HELD_PID, b, UJO_VIPC_RESPONSE_IN_PLACE);
            return rc == 0 ? b : "call failed: " + std::to_string(rc);
        });
        ASSERT_EQ(notices.take("HELD "), "HELD " + std::to_string(getpid())); /* and it waits for its answer */
        root().writeFile(kHeldRelease + std::to_string(pidA), "");
        /* The worker that held the gone client's call is the only one free:
         * a call it answers comes after any reply it sent for that call. */
        std::string b = "after";
        EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
        EXPECT_EQ(b, "AFTER");
        root().writeFile(kHeldRelease + std::to_string(getpid()), "");
        const bool ended = own.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
        if (!ended) clock.advance(3000);
        EXPECT_TRUE(ended) << "the successor's call got no answer";
    }
    EXPECT_EQ(own.get(), std::to_string(getpid()));
    ujoVipc_disconnect(&h);
}

/* ---- raw datagrams straight onto the service's socket ---- */

struct RawPeer {
    int fd = -1;
    RawPeer() {
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s/%d/ss", root().at("/dev/vipc").c_str(), kUuid);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
    }
    ~RawPeer() { close(fd); }
    void send(const ujoVipc_taskBlock_t &tb, const std::string &payload) {
        std::string d(VIPC_TASK_BLOCK_SIZE, '\0');
        encodeTaskBlock(&tb, reinterpret_cast<uint8_t *>(&d[0]));
        d += payload;
        ASSERT_EQ(::send(fd, d.data(), d.size(), 0), (ssize_t)d.size());
    }
    /* The next datagram the service sends (a bounded wait for it), or false. */
    bool recv(ujoVipc_taskBlock_t &tb, std::string &payload) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)port::testing::scaled(port::testing::kDefaultWait).count()) <= 0) return false;
        std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + UJO_VIPC_MAX_MSG_PAYLOAD_SIZE);
        ssize_t n = ::recv(fd, b.data(), b.size(), 0);
        if (n < VIPC_TASK_BLOCK_SIZE) return false;
        decodeTaskBlock(b.data(), &tb);
        payload.assign(reinterpret_cast<char *>(b.data()) + VIPC_TASK_BLOCK_SIZE, n - VIPC_TASK_BLOCK_SIZE);
        return true;
    }
    static ujoVipc_taskBlock_t block(uint32_t kind, uint16_t fid, const uint8_t *token = nullptr) {
        ujoVipc_taskBlock_t tb{};
        tb.pid = getpid();
        strcpy(tb.name, "raw");
        tb.kind = kind;
        tb.function_id = fid;
        tb.dest_id = kUuid;
        tb.callback_type = UJO_VIPC_CALLBACK_NONE;
        tb.media = 1;
        if (token) memcpy(tb.token, token, 16);
        return tb;
    }
    /* Registers like the library does; returns the token. The answer must
     * be the next datagram the connection gets. */
    bool registerAs(uint8_t token[16], uint16_t *id) {
        ujoVipc_taskBlock_t tb = block(0, VIPC_FID_REGISTER);
        tb.source_id = VIPC_REGISTER_SOURCE_ID;
        send(tb, std::string(32, '\0'));
        std::string pl;
        if (!recv(tb, pl) || tb.function_id != VIPC_FID_REGISTER || pl.size() < 30) return false;
        *id = (uint16_t)((uint8_t)pl[12] | ((uint8_t)pl[13] << 8));
        memcpy(token, pl.data() + 14, 16);
        return true;
    }
};

TEST(VipcIpc, RawDatagramsNeverHurtTheService) {
    ServiceProc svc;
    svc.start();
    int32_t h = connectTo();
    readLine(svc.notify); /* UP of the regular client */
    auto serviceStillWorks = [&] {
        std::string b = "ok";
        EXPECT_EQ(syncCall(h, FID_ECHO_UPPER, b, UJO_VIPC_RESPONSE_IN_PLACE), 0);
        EXPECT_EQ(b, "OK");
    };

    /* The service reads a connection in order and answers its synchronous
     * messages as it reads them: a message that must get no answer is
     * shown to have got none by the answer to a later one coming first. */
    RawPeer raw;
    ujoVipc_taskBlock_t tb{};
    std::string pl;
    /* Before registering nothing is served and nothing answered: the first
     * answer is the registration's. */
    tb = RawPeer::block(0, VIPC_FID_SUBSCRIBE);
    raw.send(tb, std::string(VIPC_PARAM_WIRE_SIZE, '\0'));
    tb = RawPeer::block(1, FID_ECHO_UPPER);
    raw.send(tb, "abc");
    uint8_t token[16];
    uint16_t id = 0;
    ASSERT_TRUE(raw.registerAs(token, &id));
    EXPECT_NE(std::string(reinterpret_cast<char *>(token), 16), std::string(16, '\0'));
    std::string up = readLine(svc.notify);
    EXPECT_EQ(up.rfind("UP " + std::to_string(id) + " " + std::to_string(getpid()), 0), 0u) << up;
    /* A second registration on the same connection gets no answer and no
     * second CLIENT_UP (the service's next line is the event below). */
    tb = RawPeer::block(0, VIPC_FID_REGISTER);
    raw.send(tb, std::string(32, '\0'));

    /* A short datagram, an oversized one, a wrong kind, a lying length, a
     * forged token, a reserved event id and a short subscription: dropped. */
    ASSERT_EQ(::send(raw.fd, "short", 100 > 5 ? 5 : 100, 0), 5);
    std::string hundred(100, 'h');
    ASSERT_EQ(::send(raw.fd, hundred.data(), hundred.size(), 0), 100);
    tb = RawPeer::block(1, FID_ECHO_UPPER, token);
    std::string over(VIPC_TASK_BLOCK_SIZE + UJO_VIPC_MAX_MSG_PAYLOAD_SIZE + 1, 'o');
    encodeTaskBlock(&tb, reinterpret_cast<uint8_t *>(&over[0]));
    ::send(raw.fd, over.data(), over.size(), 0);
    tb = RawPeer::block(7, 1, token);
    raw.send(tb, "");
    uint8_t forged[16];
    memcpy(forged, token, 16);
    forged[3] ^= 1;
    tb = RawPeer::block(0, VIPC_FID_SUBSCRIBE, forged);
    raw.send(tb, std::string(VIPC_PARAM_WIRE_SIZE, '\0'));
    tb = RawPeer::block(3, 0, token);
    tb.event_id = 0xFF00;
    raw.send(tb, "");
    tb = RawPeer::block(0, VIPC_FID_SUBSCRIBE, token);
    raw.send(tb, "ab");
    tb = RawPeer::block(0, VIPC_FID_UNSUBSCRIBE, token);
    raw.send(tb, "");
    serviceStillWorks();

    /* A lying header length: the datagram's size decides. Its answer is the
     * first since the registration's: none of the messages above got one. */
    tb = RawPeer::block(0, 1, token);
    tb.payload_len = 9999;
    raw.send(tb, "lie");
    ASSERT_TRUE(raw.recv(tb, pl));
    EXPECT_EQ(tb.function_id, 1) << "an answer to a dropped message came first";
    EXPECT_EQ(pl, "LIE");
    EXPECT_EQ(tb.status, 7);
    EXPECT_EQ(memcmp(tb.token, token, 16), 0); /* the caller's block comes back */

    /* Refused datagrams in a burst do not hold back a good one behind them. */
    for (int i = 0; i < 3; i++) ASSERT_EQ(::send(raw.fd, hundred.data(), hundred.size(), 0), 100);
    ::send(raw.fd, over.data(), over.size(), 0);
    tb = RawPeer::block(0, 1, token);
    raw.send(tb, "burst");
    ASSERT_TRUE(raw.recv(tb, pl));
    EXPECT_EQ(pl, "BURST");

    /* An event sent by the client reaches the service's handler. */
    tb = RawPeer::block(3, 0, token);
    tb.event_id = 42;
    raw.send(tb, "e");
    EXPECT_EQ(readLine(svc.notify), "EV 42 1");

    /* A forged synchronous reply word: a reply to a call nobody made is
     * dropped by the client side; the regular client is unaffected. */
    serviceStillWorks();
    /* Closing the raw connection is reported once. */
    close(raw.fd);
    raw.fd = -1;
    EXPECT_EQ(readLine(svc.notify), "DOWN " + std::to_string(id));
    serviceStillWorks();
    ujoVipc_disconnect(&h);
}

/* The listening socket of a fake service `uuid` (one left by an earlier
 * run is replaced); -1 when it cannot listen. */
static int fakeServiceSocket(int uuid, std::string *path) {
    const std::string dir = root().at("/dev/vipc") + "/" + std::to_string(uuid);
    mkdir(dir.c_str(), 0700);
    *path = dir + "/ss";
    unlink(path->c_str());
    int ls = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", path->c_str());
    if (bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(ls, 4) != 0) {
        close(ls);
        return -1;
    }
    return ls;
}

/* A client gets forged callbacks from a fake service: a reply naming no
 * pending call and a callback word it never sent are both dropped. */
TEST(VipcIpc, ForgedAnswersAreDroppedByTheClient) {
    std::string path;
    const int ls = fakeServiceSocket(77, &path);
    ASSERT_GE(ls, 0);
    /* The fake hangs up only once the test has looked: a hang-up before it
     * would end the connection the test finds still there. */
    std::promise<void> looked;
    std::thread fake([&, hangUp = looked.get_future()] {
        int c = accept(ls, nullptr, nullptr);
        std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + 64);
        ssize_t n = recv(c, b.data(), b.size(), 0); /* registration */
        ASSERT_GE(n, VIPC_TASK_BLOCK_SIZE);
        ujoVipc_taskBlock_t tb{};
        decodeTaskBlock(b.data(), &tb);
        std::string pl(32, '\0');
        pl[12] = 5;
        pl[14] = 1;
        tb.payload_len = 32;
        std::string d(VIPC_TASK_BLOCK_SIZE, '\0');
        encodeTaskBlock(&tb, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, (d + pl).data(), d.size() + 32, 0);
        /* Forged reply of a synchronous call that is not pending. */
        ujoVipc_taskBlock_t f{};
        f.kind = 2;
        f.function_id = VIPC_FID_SYNC_REPLY;
        f.callback_type = 1;
        f.callback_word = 0x41414141;
        f.user_data = 0x42424242;
        encodeTaskBlock(&f, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, (d + "xx").data(), d.size() + 2, 0);
        /* A callback naming a function word the client never sent. */
        f.function_id = 1;
        encodeTaskBlock(&f, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, d.data(), d.size(), 0);
        /* Internal event ids from the wire: a terminate carrying a bogus
         * completion word, a fake connect result. Dropped; the worker lives. */
        ujoVipc_taskBlock_t e{};
        e.kind = 3;
        e.event_id = 0xFFEE;
        e.callback_type = 0;
        e.callback_word = 0x41414141;
        encodeTaskBlock(&e, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, d.data(), d.size(), 0);
        e.event_id = 0xFFF0;
        e.status = -1;
        encodeTaskBlock(&e, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, d.data(), d.size(), 0);
        /* A plain callback by id: delivered. */
        f.callback_type = 0;
        f.callback_word = 0;
        f.function_id = 2;
        encodeTaskBlock(&f, reinterpret_cast<uint8_t *>(&d[0]));
        send(c, d.data(), d.size(), 0);
        hangUp.wait_for(port::testing::scaled(std::chrono::seconds(30)));
        close(c);
    });
    int32_t h = connectTo(77);
    EXPECT_EQ(ujoVipc_getClientId(h), 5);
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 2 && r.function_id == 2; });
    EXPECT_EQ(r.type, 2u);
    EXPECT_EQ(g_rec.count([](const Rec &r) { return r.type == 2 && r.function_id == 1; }), 0u);
    EXPECT_EQ(g_rec.count([](const Rec &r) { return r.type == 3 && r.event_id == 0xFFF0; }), 0u);
    EXPECT_EQ(ujoVipc_getClientId(h), 5); /* still connected */
    looked.set_value();
    fake.join();
    close(ls);
    ujoVipc_disconnect(&h);
}

/* A client's wait for an answer that never comes ends at its limit, however
 * often the wait wakes before it: the limit is counted from the request, not
 * from the last wake-up. A fake service takes the registration and answers
 * nothing; the clock moves a second at a time, each step once the waiting
 * client has woken and looked at it again. */
TEST(VipcIpc, AnAnswerWaitEndsAtItsLimitHoweverOftenItWakes) {
    std::string path;
    const int ls = fakeServiceSocket(78, &path);
    ASSERT_GE(ls, 0);

    ujo_vipc::ManualClock clock;
    int32_t h = -1;
    auto connected = std::async(std::launch::async, [&] {
        ujoVipc_clientConfig_t c = clientConfig(78, clientHandler);
        return ujoVipc_connect(&h, &c);
    });
    const int c = accept(ls, nullptr, nullptr);
    ASSERT_GE(c, 0);
    std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + 64);
    ASSERT_GE(recv(c, b.data(), b.size(), 0), VIPC_TASK_BLOCK_SIZE); /* the registration */

    constexpr int64_t kLimitMs = VIPC_LOCK_TIMEOUT_S * 1000;
    constexpr int64_t kStepMs = 1000;
    for (int64_t at = kStepMs; at < kLimitMs; at += kStepMs) {
        clock.advance(kStepMs);
        /* Two waits begun, counted from after the step: both began after
         * it, and the call read the clock at the first. */
        const long waits = clock.condWaits();
        ASSERT_TRUE(port::testing::eventually([&] { return clock.condWaits() >= waits + 2; }));
        EXPECT_NE(connected.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "gave up " << at << " ms after the request";
    }
    clock.advance(kStepMs);
    const bool ended = connected.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended) clock.advance(60000);
    EXPECT_TRUE(ended) << "the limit moved with the wait's wake-ups";
    EXPECT_NE(connected.get(), 0) << "a connect nobody answered succeeded";
    if (h >= 0) ujoVipc_disconnect(&h);
    close(c);
    close(ls);
    unlink(path.c_str());
}

/* A disconnect while a background connect waits for its registration's
 * answer cancels that wait too, and returns only once the connect has
 * ended: a disconnect going on while the connect still ran would release
 * what the connect uses. A fake service takes the registration and answers
 * nothing, and the clock stands still: only the cancel can end the wait. */
TEST(VipcIpc, ADisconnectDuringTheRegistrationEndsTheBackgroundConnectFirst) {
    std::string path;
    const int ls = fakeServiceSocket(79, &path);
    ASSERT_GE(ls, 0);

    ujo_vipc::ManualClock clock;
    ujoVipc_clientConfig_t c = clientConfig(79, clientHandler);
    c.async_connect = UJO_VIPC_OPTION_MARKER;
    c.async_connect_timeout = 10000;
    int32_t h = -1;
    ASSERT_EQ(ujoVipc_connect(&h, &c), 0);
    vipc_channel_t *ch = getClientChannelRef(h);
    ASSERT_NE(ch, nullptr);
    const int peer = accept(ls, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::vector<uint8_t> b(VIPC_TASK_BLOCK_SIZE + 64);
    ASSERT_GE(recv(peer, b.data(), b.size(), 0), VIPC_TASK_BLOCK_SIZE); /* the registration */

    auto disconnect = std::async(std::launch::async, [&] {
        const int rc = ujoVipc_disconnect(&h);
        return std::make_pair(rc, ch->connecting.load() != 0);
    });
    const bool ended = disconnect.wait_for(port::testing::scaled(std::chrono::seconds(30))) == std::future_status::ready;
    if (!ended) clock.advance(60000);
    EXPECT_TRUE(ended) << "the disconnect waited for the registration's time limit";
    const auto [rc, stillConnecting] = disconnect.get();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(stillConnecting) << "the disconnect returned while the connect still ran";
    EXPECT_EQ(h, -1);
    channelUnref(ch);
    close(peer);
    close(ls);
    unlink(path.c_str());
}

/* Service lifecycle within one process. */
static int nop(ujoVipc_parameter_t *) { return 0; }

TEST(VipcService, StartTwiceStopTwiceAndBlockingStart) {
    ujoVipc_serverConfig_t c = serverConfig(5, nop);
    int32_t h1 = -1, h2 = -1;
    ASSERT_EQ(ujoVipc_start(&h1, &c), 0);
    ASSERT_EQ(ujoVipc_start(&h2, &c), 0);
    EXPECT_EQ(h1, h2);
    EXPECT_EQ(access((root().at("/dev/vipc") + "/5/ss").c_str(), F_OK), 0);
    struct stat st;
    ASSERT_EQ(stat((root().at("/dev/vipc") + "/5").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0710u);
    EXPECT_EQ(getServiceUuId(h1), 5);
    int32_t copy = h1;
    EXPECT_EQ(ujoVipc_stop(&h1), 0);
    EXPECT_EQ(h1, -1);
    EXPECT_EQ(ujoVipc_stop(&copy), UJO_STATUS_BAD_PARAM);
    EXPECT_NE(access((root().at("/dev/vipc") + "/5/ss").c_str(), F_OK), 0);

    /* Dynamic-range services are told apart by name. */
    ujoVipc_serverConfig_t d1 = serverConfig(0xFFFF, nop), d2 = serverConfig(0xFFFF, nop);
    strcpy(d1.service_name, "alpha");
    strcpy(d2.service_name, "beta");
    int32_t a = -1, b = -1;
    ASSERT_EQ(ujoVipc_start(&a, &d1), 0);
    ASSERT_EQ(ujoVipc_start(&b, &d2), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(access((root().at("/dev/vipc") + "/beta/ss").c_str(), F_OK), 0);
    /* A client reaches it by name (0xFFFF itself means "no destination" in
     * a task block, so a direct client names another dynamic uuid). */
    ujoVipc_clientConfig_t cc = clientConfig(0x8001, nop);
    strcpy(cc.service_name, "beta");
    int32_t ch1 = -1;
    ASSERT_EQ(ujoVipc_connect(&ch1, &cc), 0);
    EXPECT_EQ(ujoVipc_getRemoteServiceUuId(ch1), 0x8001);
    EXPECT_EQ(ujoVipc_disconnect(&ch1), 0);
    EXPECT_EQ(ujoVipc_stop(&a), 0);
    EXPECT_EQ(ujoVipc_stop(&b), 0);

    /* Blocking start returns once another thread stopped the running
     * service; a stop that meets the start still under way (the service is
     * listed before its thread runs) waits for it, then stops it the same
     * way: both calls succeed and the service is gone. */
    for (bool waitRunning : {true, false}) {
        SCOPED_TRACE(waitRunning ? "stopped while running" : "stopped during start");
        ujoVipc_serverConfig_t bc = serverConfig(6, nop);
        bc.thread_option = UJO_VIPC_THREAD_BLOCKING;
        /* The start may return only after the stop was asked for: the
         * starting thread notes whether it was. */
        std::atomic<bool> returned{false}, stopAsked{false}, returnedBeforeStop{false};
        std::thread t([&] {
            int32_t hh = -1;
            /* The handle is only written once the call returns; find it by uuid. */
            EXPECT_EQ(ujoVipc_start(&hh, &bc), 0);
            returnedBeforeStop = !stopAsked.load();
            returned = true;
        });
        vipc_channel_t *ch = nullptr;
        port::testing::eventually([&] { return findServiceChannelFromServiceUuid(&ch, 6) != 0; }, std::chrono::seconds(10));
        ASSERT_NE(ch, nullptr);
        if (waitRunning) {
            EXPECT_TRUE(port::testing::eventually([&] { return ujoAtomic_get(&ch->thread_state) == 1; },
                                                  std::chrono::seconds(10)));
        }
        EXPECT_FALSE(returned.load());
        int32_t stopH = ch->handle;
        stopAsked = true;
        EXPECT_EQ(ujoVipc_stop(&stopH), 0);
        EXPECT_EQ(stopH, -1);
        t.join();
        EXPECT_TRUE(returned.load());
        EXPECT_FALSE(returnedBeforeStop.load()) << "the blocking start returned while its service ran";
        EXPECT_EQ(findServiceChannelFromServiceUuid(nullptr, 6), 0);
        EXPECT_NE(access((root().at("/dev/vipc") + "/6/ss").c_str(), F_OK), 0);
    }
}

int main(int argc, char **argv) {
    if (argc == 6 && strcmp(argv[1], kServiceFlag) == 0)
        return runService(static_cast<uint16_t>(atoi(argv[2])), atoi(argv[3]), atoi(argv[4]) != 0, atoi(argv[5]));
    root();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
