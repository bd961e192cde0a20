// Opening and closing handles, names, status texts, the access time-out
// setting, the log mask, invalid handles, and the loss of the bus.
#include "mipc_test_support.h"

#include "cutils/properties.h"
#include "port/testbus.h"
#include "port/testing/quiet.h"

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace mipctest;

class MipcHandle : public MipcTest {};

TEST_F(MipcHandle, ServiceNameRules) {
    // 255 characters are accepted, 256 are not.
    std::string base = uniqueName("len") + ".";
    std::string n255 = base + std::string(255 - base.size(), 'a');
    int status = -1;
    MipcHandleStruct *h = MipcOpenEx(n255.c_str(), &status);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(status, mipcErrNone);
    EXPECT_STREQ(MipcGetServiceName(h), n255.c_str());
    MipcClose(h);
    std::string n256 = n255 + "a";
    status = -1;
    EXPECT_EQ(MipcOpenEx(n256.c_str(), &status), nullptr);
    EXPECT_EQ(status, mipcErrServiceNameTooLong);
    EXPECT_TRUE(log_.contains("W mipc:snl::Service name is too long"));

    status = -1;
    EXPECT_EQ(MipcOpenEx(nullptr, &status), nullptr);
    EXPECT_EQ(status, mipcErrInvalidArg);
    EXPECT_TRUE(log_.contains("W mipc:snn::Service name is NULL"));

    // Names the bus would refuse end as a bus failure, not in libdbus
    // aborting the process.
    for (const char *bad : {"no dots allowed", ":1.5", "a..b", "", "com.kiln42.bad/name"}) {
        status = -1;
        EXPECT_EQ(MipcOpenEx(bad, &status), nullptr) << bad;
        EXPECT_EQ(status, mipcErrInitDBus) << bad;
    }
}

TEST_F(MipcHandle, DuplicateNameAndNoName) {
    std::string name = uniqueName("dup");
    MipcHandleStruct *first = open(name);
    ASSERT_NE(first, nullptr);
    int status = -1;
    EXPECT_EQ(MipcOpenEx(name.c_str(), &status), nullptr);
    EXPECT_EQ(status, mipcErrDuplicateServiceName);
    EXPECT_TRUE(log_.contains("E mipc:ds::Duplicate service name (" + name + ")"));
    EXPECT_EQ(MipcOpen(name.c_str()), nullptr);

    MipcHandleStruct *anon = openNoName();
    ASSERT_NE(anon, nullptr);
    EXPECT_EQ(MipcGetServiceName(anon), nullptr);
    // The refusal of a null name is back once MipcOpenNoName returned.
    EXPECT_EQ(MipcOpenEx(nullptr, &status), nullptr);
    EXPECT_EQ(status, mipcErrInvalidArg);

    // Once closed, the name is free again.
    MipcClose(first);
    handles_.erase(handles_.begin());
    EXPECT_NE(open(name), nullptr);
}

TEST_F(MipcHandle, ErrorStrings) {
    struct {
        int code;
        const char *name;
    } cases[] = {
        {0, "mipcErrNone"},
        {1, "mipcErrUnknown"},
        {11, "mipcErrInvalidHandle"},
        {14, "mipcErrParamsSizeExceeded"},
        {20, "mipcErrDuplicateSubscription"},
        {21, "Unknown"},
        {80, "Unknown"},
        {255, "Unknown"},
        {256, "mipcPropErrInvalidState"},
        {258, "mipcPropErrInternal"},
        {259, "Unknown"},
        {512, "Unknown"},
        {513, "mipcInvalidSSIDLength"},
        {525, "mipcInvalidHiddenValue"},
        {526, "Unknown"},
        {-1, "Unknown"},
    };
    for (const auto &c : cases) EXPECT_STREQ(MipcGetErrorString(c.code), c.name) << c.code;
}

TEST_F(MipcHandle, AccessTimeoutSetting) {
    struct {
        const char *value;
        int expected;
    } cases[] = {{"", 10000}, {"2500", 2500}, {"abc", 10000}, {"-5", 10000}, {"12x", 10000}, {"0", 0}};
    for (const auto &c : cases) {
        ASSERT_EQ(property_set("service.mipc.timeout", c.value), 0);
        MipcHandleStruct *h = MipcOpenNoName();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(MipcGetPropAccessTimeout(h), c.expected) << "'" << c.value << "'";
        MipcClose(h);
    }
}

TEST_F(MipcHandle, LogMaskGatesLines) {
    MipcSetQlog(0);
    int status;
    MipcOpenEx(nullptr, &status);
    EXPECT_FALSE(log_.contains("Service name is NULL"));
    EXPECT_EQ(MipcSetQlog(MIPC_LOG_WARNING), 0);
    EXPECT_EQ(g_kiln42_log_mask, MIPC_LOG_WARNING);
    MipcOpenEx(nullptr, &status);
    EXPECT_EQ(log_.count("W mipc:snn::Service name is NULL"), 1);
}

// Every entry point that takes a handle refuses a null handle and one whose
// validity word is wrong, with the critical log line.
TEST_F(MipcHandle, InvalidHandlesAreRefusedEverywhere) {
    alignas(16) unsigned char fakeStorage[4096] = {};
    uint32_t wrong = 0xdeadbeee;
    memcpy(fakeStorage, &wrong, sizeof wrong);
    MipcHandleStruct *bad[] = {nullptr, reinterpret_cast<MipcHandleStruct *>(fakeStorage)};
    for (MipcHandleStruct *h : bad) {
        log_.clear();
        int v = 0;
        char *s = nullptr;
        unsigned int len = 0;
        int calls = 0;
        auto expect11 = [&](int st, const char *what) {
            ++calls;
            EXPECT_EQ(st, mipcErrInvalidHandle) << what;
        };
        expect11(MipcGetPropAccessTimeout(h), "timeout");
        expect11(MipcRegisterIntProperty(h, "a", nullptr, nullptr, nullptr), "regint");
        expect11(MipcRegisterStringProperty(h, "a", nullptr, nullptr, nullptr), "regstr");
        expect11(MipcRegisterCharArrayProperty(h, "a", nullptr, nullptr, nullptr, nullptr), "regcha");
        MipcIntPropertyEntry it[] = {{"a", nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
        expect11(MipcRegisterIntProperties(h, it, &v), "regints");
        MipcStringPropertyEntry st[] = {{"a", nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr, nullptr}};
        expect11(MipcRegisterStringProperties(h, st, &v), "regstrs");
        expect11(MipcUnregisterProperty(h, "a", nullptr), "unreg");
        expect11(MipcGetIntProperty(h, "a.b", "p", &v), "getint");
        expect11(MipcSetIntProperty(h, "a.b", "p", 1), "setint");
        expect11(MipcGetStringProperty(h, "a.b", "p", &s), "getstr");
        expect11(MipcSetStringProperty(h, "a.b", "p", "x"), "setstr");
        expect11(MipcGetCharArrayProperty(h, "a.b", "p", &s, &len), "getcha");
        expect11(MipcSetCharArrayProperty(h, "a.b", "p", "x", 1), "setcha");
        expect11(MipcSetThenGetCharArrayProperty(h, "a.b", "p", "x", 1, &s, &len), "stgcha");
        expect11(MipcAccessPropertyAsync(h, "a.b", "p", 1, 1, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
                 "async");
        expect11(MipcSendEvent(h, nullptr), "send");
        expect11(MipcCreateAndSendEvent(h, "e"), "createsend");
        expect11(MipcSetEventCallback(h, nullptr), "setcb");
        expect11(MipcSubscribeExt(h, "a.b", nullptr, nullptr, nullptr), "sub");
        expect11(MipcSubscribe(h, "a.b"), "sub1");
        expect11(MipcUnsubscribeExt(h, "a.b", nullptr, nullptr), "unsub");
        MipcSubscriptionEntry table[] = {{"a.b", nullptr, nullptr, nullptr, 0},
                                         {nullptr, nullptr, nullptr, nullptr, 0}};
        expect11(MipcSubscribeExtMulti(h, table), "submulti");
        EXPECT_EQ(MipcGetServiceName(h), nullptr);
        EXPECT_EQ(MipcNewEvent(h, "e"), nullptr);
        EXPECT_EQ(MipcNewPrivateEvent(h, "e"), nullptr);
        MipcClose(h);
        EXPECT_EQ(log_.count("C mipc:ih::ASSERT FAILED - INVALID HANDLE ("), calls + 4);
    }
    // A null event is refused by the event functions.
    EXPECT_EQ(MipcAddIntParam(nullptr, 1), mipcErrInvalidHandle);
    EXPECT_EQ(MipcAddStringParam(nullptr, "x"), mipcErrInvalidHandle);
    EXPECT_TRUE(log_.contains("W mipc:evtn::Event handle null"));
}

// A method call already queued when the handle closes is still served.
TEST_F(MipcHandle, CloseRunsQueuedMethodCalls) {
    std::string name = uniqueName("close");
    int status = -1;
    MipcHandleStruct *service = MipcOpenEx(name.c_str(), &status);
    ASSERT_NE(service, nullptr);
    MipcHandleStruct *client = openNoName();
    // The first call is held (asleep, bounded for a test that never lets
    // it go) until the test releases it.
    struct State {
        std::atomic<int> calls{0};
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        void letGo() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                release = true;
            }
            changed.notify_all();
        }
    } state;
    auto getter = [](MipcHandleStruct *, const char *, int *value, void *data) -> int {
        State *s = static_cast<State *>(data);
        int n = ++s->calls;
        if (n == 1) {
            std::unique_lock<std::mutex> lock(s->mutex);
            s->changed.wait_for(lock, std::chrono::seconds(30), [s] { return s->release; });
        }
        *value = n;
        return mipcErrNone;
    };
    ASSERT_EQ(MipcRegisterIntProperty(service, "gate", getter, nullptr, &state), 0);
    std::atomic<int> replies{0};
    auto done = [](MipcHandleStruct *, int st, int *, const char *, MipcHasharrayHandleStruct *, const char *,
                   unsigned int, void *data) {
        if (st == 0) ++*static_cast<std::atomic<int> *>(data);
    };
    ASSERT_EQ(MipcAccessPropertyAsync(client, name.c_str(), "gate", 1, 1, nullptr, nullptr, nullptr, nullptr, 0, done,
                                      &replies),
              0);
    ASSERT_TRUE(eventually([&] { return state.calls.load() == 1; }));
    ASSERT_EQ(MipcAccessPropertyAsync(client, name.c_str(), "gate", 1, 1, nullptr, nullptr, nullptr, nullptr, 0, done,
                                      &replies),
              0);
    // Every thread asleep (this process's and the bus's): the second call
    // has been read and queued behind the first.
    EXPECT_TRUE(port::testing::waitQuiet({getpid(), busPid()}));
    EXPECT_EQ(state.calls.load(), 1);
    std::thread closer([&] { MipcClose(service); });
    // Asleep again: the close has begun and waits for the callback thread.
    EXPECT_TRUE(port::testing::waitQuiet({getpid(), busPid()}));
    state.letGo();
    closer.join();
    EXPECT_EQ(state.calls.load(), 2);
    EXPECT_TRUE(eventually([&] { return replies.load() == 2; }));
}

// Losing the bus runs the termination handler and ends the process.
TEST_F(MipcHandle, LosingTheBusRunsTerminationHandlerAndAborts) {
    port::TestBus bus;  // a bus of its own, to be killed
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    Peer peer(uniqueName("lost"));
    bool started = peer.start();
    ASSERT_TRUE(started);
    peer.send("term");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    bus.stop();
    EXPECT_EQ(peer.waitLine("TERM"), "TERM");
    int st = peer.waitExit();
    ASSERT_NE(st, -1);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGABRT);
}

// A close of the handle while the loss of the bus ends the process (an
// owner's, at the exit the termination handler makes) is refused: the
// handle was released for it, and freeing it twice or reading it freed
// ended the process on a fault.
TEST_F(MipcHandle, ACloseWhileLosingTheBusIsRefused) {
    port::TestBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    Peer peer(uniqueName("lostclose"));
    ASSERT_TRUE(peer.start());
    peer.send("termclose");
    ASSERT_EQ(peer.waitLine("OK"), "OK 0");
    bus.stop();
    EXPECT_EQ(peer.waitLine("TERM"), "TERM closed");
    const int st = peer.waitExit();
    ASSERT_NE(st, -1);
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 0);
}
