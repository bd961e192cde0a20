/* The connection proxy with real processes: the proxy program, services
 * that register with it, clients that connect through it, refusals, forged
 * requests, and the service or the proxy going away. */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "vipc_internal.h"
#include "vipc_test_util.h"

using namespace vipctest;

static TempRoot &g_root = tempRoot();
extern "C" uint16_t getServiceUuId(int32_t handle);

static int countFdsOf(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

static bool waitForPath(const std::string &p) {
    return port::testing::eventually([&] {
        struct stat st;
        return stat(p.c_str(), &st) == 0;
    });
}

static std::string proxySocket() { return g_root.at("/dev/vipc") + "/32/ss"; }

/* The proxy program in its own process. */
struct ProxyProc {
    std::unique_ptr<port::testing::Process> process;
    void start() {
        unlink(proxySocket().c_str());
        process = std::make_unique<port::testing::Process>(std::vector<std::string>{VIPC_PROXYD});
        ASSERT_TRUE(waitForPath(proxySocket()));
    }
    void kill() { process.reset(); }
};

/* ---- services registered through the proxy, in a child ---- */
static char g_name[100];

static int echoHandler(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_SYNC) return 0;
    /* Reply: who we are and the caller's pid as the proxy reported it. */
    *p->data_length = (uint32_t)snprintf(static_cast<char *>(p->data), 200, "%s:%d", g_name, p->pid);
    return 0;
}

static ujoVipc_serverConfig_t proxiedConfig(uint16_t uuid, const char *name) {
    ujoVipc_serverConfig_t c = serverConfig(uuid, echoHandler);
    c.through_proxy = UJO_VIPC_OPTION_MARKER;
    if (name) snprintf(c.service_name, sizeof(c.service_name), "%s", name);
    return c;
}

struct ServiceProc {
    std::unique_ptr<port::testing::Child> child;
    int notify = -1;
    /* Starts uuid `fixed` (named by its number) and a dynamic one by `name`;
     * reports "READY <dynamic uuid>". */
    void start(uint16_t fixed, const char *name) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        child = std::make_unique<port::testing::Child>([&]() -> int {
            close(fds[0]);
            snprintf(g_name, sizeof(g_name), "svc");
            int32_t a = -1, b = -1;
            ujoVipc_serverConfig_t c1 = proxiedConfig(fixed, nullptr);
            ujoVipc_serverConfig_t c2 = proxiedConfig(0xFFFF, name);
            int r1 = ujoVipc_start(&a, &c1);
            int r2 = ujoVipc_start(&b, &c2);
            dprintf(fds[1], "READY %d %d %d\n", r1, r2, r2 == 0 ? getServiceUuId(b) : -1);
            for (;;) pause();
        });
        close(fds[1]);
        notify = fds[0];
    }
    void kill() { child.reset(); }
    ~ServiceProc() {
        if (notify >= 0) close(notify);
    }
};

static Recorder g_rec;
static int clientHandler(ujoVipc_parameter_t *p) {
    if (p->type == UJO_VIPC_MSG_CALLBACK && p->function_id == 0xFFF4) {
        /* A descriptor message: the descriptors are ours to close. */
        auto *m = static_cast<ujoVipc_sharedFdMsg_t *>(p->data);
        for (int i = 0; i < m->num_fds; i++) close(m->fds[i]);
        ujoVipc_parameter_t copy = *p;
        copy.data = nullptr;
        g_rec.add(&copy);
        return 0;
    }
    g_rec.add(p);
    return 0;
}

static int connectThrough(int32_t *h, uint16_t uuid, const char *name, uint16_t *found = nullptr) {
    ujoVipc_clientConfig_t c = clientConfig(uuid, clientHandler);
    c.through_proxy = UJO_VIPC_OPTION_MARKER;
    if (name) snprintf(c.service_name, sizeof(c.service_name), "%s", name);
    int rc = ujoVipc_connect(h, &c);
    if (found) *found = c.service_uuid;
    return rc;
}

static std::string call(int32_t h) {
    char buf[256] = "x";
    ujoVipc_rpcSyncParams_t p{};
    p.function_id = 1;
    p.request = buf;
    p.request_length = 1;
    p.response = buf;
    p.response_size = sizeof(buf);
    p.response_mode = UJO_VIPC_RESPONSE_USER_BUFFER;
    if (ujoVipc_rpcSync(h, &p) != 0) return "<failed>";
    return std::string(buf, p.response_size);
}

static void parseReady(const std::string &line, int *r1, int *r2, int *dyn) {
    *r1 = *r2 = *dyn = -999;
    sscanf(line.c_str(), "READY %d %d %d", r1, r2, dyn);
}

TEST(VipcProxy, RegisterConnectByUuidAndByNameAndCall) {
    ProxyProc proxy;
    proxy.start();
    struct stat st;
    ASSERT_EQ(stat((g_root.at("/dev/vipc") + "/32").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0711u);

    ServiceProc svc;
    svc.start(41, "dyn.svc");
    int r1, r2, dyn;
    parseReady(readLine(svc.notify), &r1, &r2, &dyn);
    ASSERT_EQ(r1, 0);
    ASSERT_EQ(r2, 0);
    EXPECT_GE(dyn, 0x8000);
    EXPECT_LE(dyn, 0xFFFD);
    /* Served through the proxy only: no socket of its own. */
    EXPECT_NE(stat((g_root.at("/dev/vipc") + "/41").c_str(), &st), 0);

    int before = countFdsOf(getpid());
    int32_t h = -1;
    ASSERT_EQ(connectThrough(&h, 41, nullptr), 0);
    /* The service sees the real caller, as the proxy reported it. */
    EXPECT_EQ(call(h), "svc:" + std::to_string(getpid()));
    int32_t hn = -1;
    uint16_t found = 0;
    ASSERT_EQ(connectThrough(&hn, 0xFFFF, "dyn.svc", &found), 0);
    EXPECT_EQ(found, dyn);
    EXPECT_EQ(ujoVipc_getRemoteServiceUuId(hn), dyn);
    EXPECT_EQ(call(hn), "svc:" + std::to_string(getpid()));

    /* Nothing registered under that name or uuid: refused. */
    int32_t hx = -1;
    EXPECT_EQ(connectThrough(&hx, 0xFFFF, "no.such"), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(connectThrough(&hx, 4242, nullptr), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(hx, -1);
    ujoVipc_disconnect(&h);
    ujoVipc_disconnect(&hn);
    /* The temporary connections to the proxy are gone. */
    EXPECT_EQ(countFdsOf(getpid()), before);
}

/* A proxy whose handler refuses some requests, and forged requests. */
static int denyingProxy(ujoVipc_parameter_t *p) {
    if (p->type != UJO_VIPC_MSG_SYNC || !p->data || *p->data_length < 102) return 0;
    std::string name(static_cast<char *>(p->data) + 2);
    if (p->function_id == 0xFFF3 && name == "denied") return -1;
    if (p->function_id == 0xFFF1 && name == "nope") return -1;
    return 0;
}

TEST(VipcProxy, RefusalsAndForgedRequests) {
    unlink(proxySocket().c_str());
    port::testing::Child proxy([]() -> int {
        ujoVipc_serverConfig_t c = serverConfig(UJO_VIPC_PROXY_SERVICE_UUID, denyingProxy);
        int32_t h;
        if (ujoVipc_start(&h, &c) != 0) _exit(3);
        for (;;) pause();
    });
    ASSERT_TRUE(waitForPath(proxySocket()));
    snprintf(g_name, sizeof(g_name), "local");

    /* Registration refused: -7, and the service is not left running. */
    int32_t s = -1;
    ujoVipc_serverConfig_t c = proxiedConfig(0xFFFF, "denied");
    EXPECT_EQ(ujoVipc_start(&s, &c), UJO_STATUS_NO_PERMISSION);
    EXPECT_EQ(s, -1);
    /* Registered, but connecting refused by the proxy's handler. */
    c = proxiedConfig(0xFFFF, "nope");
    ASSERT_EQ(ujoVipc_start(&s, &c), 0);
    int32_t h = -1;
    EXPECT_EQ(connectThrough(&h, 0xFFFF, "nope"), UJO_STATUS_NO_PERMISSION);
    int32_t s2 = -1;
    c = proxiedConfig(43, nullptr);
    ASSERT_EQ(ujoVipc_start(&s2, &c), 0);
    ASSERT_EQ(connectThrough(&h, 43, nullptr), 0);
    EXPECT_EQ(call(h), "local:" + std::to_string(getpid()));

    /* Forged requests from a plain client of the proxy. */
    int proxyFds = countFdsOf(proxy.pid());
    int32_t raw = -1;
    ujoVipc_clientConfig_t rc = clientConfig(UJO_VIPC_PROXY_SERVICE_UUID, clientHandler);
    ASSERT_EQ(ujoVipc_connect(&raw, &rc), 0);
    auto request = [&](uint16_t fid, std::string &rec) {
        ujoVipc_rpcSyncParams_t p{};
        p.function_id = fid;
        p.request = &rec[0];
        p.request_length = (uint32_t)rec.size();
        p.response_mode = UJO_VIPC_RESPONSE_IN_PLACE;
        int r = ujoVipc_rpcSync(raw, &p);
        rec.resize(p.request_length);
        return r;
    };
    auto status = [](const std::string &rec, size_t at) {
        int32_t v;
        memcpy(&v, rec.data() + at, 4);
        return v;
    };
    /* Too short to be a request: answered unchanged. */
    std::string shortRec = "tiny";
    EXPECT_EQ(request(0xFFF3, shortRec), 0);
    EXPECT_EQ(shortRec, "tiny");
    EXPECT_EQ(request(0xFFF1, shortRec), 0);
    /* Taking away a service this connection did not register: refused. */
    std::string unreg(1136, '\0');
    unreg[0] = 43;
    EXPECT_EQ(request(0xFFF2, unreg), 0);
    EXPECT_EQ(status(unreg, 1132), UJO_STATUS_NO_PERMISSION);
    /* Dynamic uuids: a new name gets a new one in 0x8000..0xFFFD; the same
     * name again replaces the record and keeps its uuid. */
    auto reg = [&](const char *name) {
        std::string rec(1136, '\0');
        rec[0] = (char)0xFF;
        rec[1] = (char)0xFF;
        memcpy(&rec[2], name, strlen(name));
        EXPECT_EQ(request(0xFFF3, rec), 0);
        EXPECT_EQ(status(rec, 1132), 0);
        return (uint16_t)((uint8_t)rec[0] | ((uint8_t)rec[1] << 8));
    };
    uint16_t u1 = reg("twice"), u2 = reg("twice"), u3 = reg("other");
    EXPECT_GE(u1, 0x8000);
    EXPECT_LE(u1, 0xFFFD);
    EXPECT_EQ(u1, u2);
    EXPECT_NE(u1, u3);
    /* Descriptor numbers in a connect request are the proxy's own business:
     * forged ones are overwritten, and the proxy's descriptors 0..2 survive. */
    std::string conn(1140, '\0');
    conn[0] = 43;
    memset(&conn[1128], 0, 8);
    conn[1132] = 1;
    EXPECT_EQ(request(0xFFF1, conn), 0);
    EXPECT_EQ(status(conn, 1136), 0);
    EXPECT_EQ(status(conn, 1128), 0); /* the proxy does not tell its numbers */
    /* The connection was handed to this plain connection to the proxy,
     * whose handler closes it. */
    Rec r = g_rec.waitFor([](const Rec &r) { return r.type == 2 && r.function_id == 0xFFF4; });
    EXPECT_EQ(r.type, 2u);
    ujoVipc_disconnect(&raw);
    /* The service still works and the proxy kept no descriptor. */
    EXPECT_EQ(call(h), "local:" + std::to_string(getpid()));
    port::testing::eventually([&] { return countFdsOf(proxy.pid()) <= proxyFds; }, std::chrono::seconds(10),
                              std::chrono::milliseconds(10));
    /* The baseline may still hold a connection the proxy was closing. */
    EXPECT_LE(countFdsOf(proxy.pid()), proxyFds);
    ujoVipc_disconnect(&h);
    ujoVipc_stop(&s);
    ujoVipc_stop(&s2);
    proxy.kill();
}

TEST(VipcProxy, ServiceDiesAndProxyRestarts) {
    ProxyProc proxy;
    proxy.start();
    ServiceProc svc;
    svc.start(44, "dyn.restart");
    int r1, r2, dyn;
    parseReady(readLine(svc.notify), &r1, &r2, &dyn);
    ASSERT_EQ(r1, 0);
    ASSERT_EQ(r2, 0);

    int32_t h = -1;
    ASSERT_EQ(connectThrough(&h, 44, nullptr), 0);
    EXPECT_EQ(call(h), "svc:" + std::to_string(getpid()));

    /* The proxy goes away: established connections do not need it. */
    proxy.kill();
    EXPECT_EQ(call(h), "svc:" + std::to_string(getpid()));
    /* It comes back: the service registers again, under the same uuids. */
    proxy.start();
    int32_t h2 = -1;
    uint16_t found = 0;
    int rc = -1;
    port::testing::eventually(
        [&] {
            rc = connectThrough(&h2, 0xFFFF, "dyn.restart", &found);
            return rc == 0;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(found, dyn);
    EXPECT_EQ(call(h2), "svc:" + std::to_string(getpid()));

    /* The service dies: its clients are told, the proxy forgets it. */
    {
        std::lock_guard<std::mutex> l(g_rec.m);
        g_rec.recs.clear();
    }
    svc.kill();
    Rec down = g_rec.waitFor([](const Rec &r) { return r.type == 3 && r.event_id == SERVER_DOWN; });
    EXPECT_EQ(down.type, 3u);
    int32_t h3 = -1;
    rc = 0;
    port::testing::eventually(
        [&] {
            rc = connectThrough(&h3, 44, nullptr);
            if (rc == 0) ujoVipc_disconnect(&h3);
            return rc == UJO_STATUS_NO_PERMISSION;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(50));
    EXPECT_EQ(rc, UJO_STATUS_NO_PERMISSION);
    ujoVipc_disconnect(&h);
    ujoVipc_disconnect(&h2);
}
