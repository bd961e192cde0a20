// Services reached by name through the socket-IPC connection proxy, with
// real processes: the proxy program, a daemon that serves its requests and
// properties through it, and this process as the daemon that calls it.
#include "vantorutil/VipcWrapper.h"

#include "PeerProcess.h"
#include "ProbeTool.h"
#include "TestSupport.h"
#include "port/testing/quiet.h"
#include "ujo_vipc_clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <utility>

using namespace corvane::util;
using namespace std::chrono_literals;
using corvane::vipcDefs::VipcServiceUuids;
namespace mods = corvane::ujoEventMgrDefs;

namespace {

// The named daemon: its events go out under the module of
// "com.corvane.mm.settings", its service is reached by the proxy name.
const std::string kModule = "com.corvane.mm.settings";
const std::string kService = "com.corvane.mm.settings.service";

using port::testing::eventually;

// Runs `call` while the socket IPC's clock stands still, and says whether it
// ended so, without waiting out the library's connect limit (such a wait
// lasts until the clock moves, which it then does, so that the call ends).
template <typename Call>
bool endsWithTheClockStill(Call call, bool& result) {
    ujo_vipc::ManualClock clock;
    auto future = std::async(std::launch::async, call);
    const bool ended = future.wait_for(port::testing::scaled(30s)) == std::future_status::ready;
    if (!ended) clock.advance(3600 * 1000);
    result = future.get();
    return ended;
}

// The monotonic clock, in place for the owner's lifetime, counting on each
// thread the library's time limits that ran out there: a call's wait for its
// answer that timed out, a connect's wait that reached its limit. What a call
// waited out is then told by the library's own limits, not by how long a busy
// machine took.
class LimitCountingClock {
public:
    LimitCountingClock() {
        const ujoVipc_clock_t clock = {nullptr, &nowMs, &waitOn, &condWaitOn, &lookAgainMs};
        ujoVipc_setClock(&clock);
    }
    ~LimitCountingClock() { ujoVipc_setClock(nullptr); }
    LimitCountingClock(const LimitCountingClock&) = delete;
    LimitCountingClock& operator=(const LimitCountingClock&) = delete;

    // The limits that ran out on the calling thread since the last take.
    static int take() { return std::exchange(ranOut, 0); }

private:
    static inline thread_local int ranOut = 0;
    static int64_t nowMs(void*) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    static int waitOn(void*, int epfd, struct epoll_event* events, int max, int timeoutMs) {
        const int n = epoll_wait(epfd, events, max, timeoutMs);
        if (n == 0 && timeoutMs >= 0) ++ranOut;
        return n;
    }
    static int condWaitOn(void*, pthread_cond_t* cond, pthread_mutex_t* mutex, int64_t untilMs) {
        const struct timespec until{time_t(untilMs / 1000), long(untilMs % 1000) * 1000000};
        const int rc = pthread_cond_timedwait(cond, mutex, &until);
        if (rc == ETIMEDOUT) ++ranOut;
        return rc;
    }
    static int64_t lookAgainMs(void*, int64_t untilMs) {
        const int64_t left = untilMs - nowMs(nullptr);
        return left > 0 ? left : 0;
    }
};

bool counted(const std::string& counter, const std::string& reason = "") {
    return vutiltest::counted("vipcWrapper", counter, reason);
}

class Recorder : public VipcWrapperEventSubscriber {
public:
    void onEvent(VipcPayload payload, const std::string& eventName) override {
        std::string text;
        int number = -1;
        payload.getStringParam(text);
        payload.getIntParam(number);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(eventName + ":" + text + ":" + std::to_string(number));
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class VipcByNameTest : public vutiltest::RootedTest {
protected:
    void SetUp() override {
        mkdir((root.path() + "/dev").c_str(), 0755);
        mkdir((root.path() + "/dev/vipc").c_str(), 0755);
    }
    void TearDown() override {
        stopProxy();
        RootedTest::TearDown();
    }

    bool startProxy() {
        const std::string socket = root.path() + "/dev/vipc/32/ss";
        unlink(socket.c_str());
        m_proxy = std::make_unique<port::testing::Process>(std::vector<std::string>{VIPC_PROXYD});
        struct stat st;
        return eventually([&] { return stat(socket.c_str(), &st) == 0; });
    }
    void stopProxy() { m_proxy.reset(); }
    // With `skipping`, the peer's connects to a missing service give up at
    // once (the socket IPC's skipping clock) instead of after 20 s.
    std::unique_ptr<vutiltest::PeerProcess> namedPeer(bool skipping = false) {
        std::vector<std::string> args{VUTIL_PEER, "named", kModule, kService};
        if (skipping) args.insert(args.begin() + 1, "--skipping-clock");
        return std::make_unique<vutiltest::PeerProcess>(args);
    }

    std::unique_ptr<port::testing::Process> m_proxy;
};

}  // namespace

TEST_F(VipcByNameTest, RequestsAndPropertiesByName) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    // The named daemon serves through the proxy only: no socket of its own.
    struct stat st;
    EXPECT_NE(stat((root.path() + "/dev/vipc/" + kService).c_str(), &st), 0);

    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    ASSERT_TRUE(wrapper->connectToService(kService));
    EXPECT_TRUE(log.contains("Connected to service " + kService + " successfully", 2));
    int handle = -1;
    EXPECT_TRUE(wrapper->getServiceHdl(static_cast<VipcServiceUuids>(-1), handle, kService));
    EXPECT_GE(handle, 0);

    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(log.contains("gip:prop=volume, target=" + kService + ":Get int property succeeded: value=10", 2));
    EXPECT_FALSE(wrapper->setIntProperty(kService, "volume", 150));
    EXPECT_TRUE(log.contains(
        "sip:prop=volume, target=" + kService + ":FAILED to Set int property: Reason=Error from Server", 4));
    EXPECT_TRUE(wrapper->setIntProperty(kService, "volume", 30));
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 30);
    EXPECT_FALSE(wrapper->setIntProperty(kService, "ro", 1));

    std::string mode = "untouched";
    EXPECT_FALSE(wrapper->setStringProperty(kService, "mode", "bad"));
    EXPECT_TRUE(wrapper->setStringProperty(kService, "mode", "play"));
    ASSERT_TRUE(wrapper->readStringProperty(kService, "mode", mode, 64));
    EXPECT_EQ(mode, "play");
    std::string longValue = "untouched";
    EXPECT_FALSE(wrapper->readStringProperty(kService, "long", longValue, 50));
    EXPECT_EQ(longValue, "untouched");
    ASSERT_TRUE(wrapper->readStringProperty(kService, "long", longValue, 100));
    EXPECT_EQ(longValue, std::string(100, 'x'));

    // Requests by name carry this daemon's origin name.
    VipcPayload payload("");
    payload.addStringParam("echo");
    payload.addStringParam("named");
    payload.addIntParam(5);
    ASSERT_TRUE(wrapper->sendRequest(kService, "echo", payload));
    std::string origin;
    ASSERT_TRUE(payload.getStringParam(origin));
    EXPECT_EQ(origin, "com.corvane.vantor");
    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor named 5");
    EXPECT_FALSE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "nosuch", "x"));
    EXPECT_TRUE(log.contains("Error executing VIPC call. Reason: -6", 4));
    EXPECT_TRUE(log.contains("vipc:evts:name=nosuch, target=" + kService + ": Request Failed", 4));
    EXPECT_FALSE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "fail"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperSendRequestFailed", "ErrorFromServer"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperOnServiceRequestFailed", "CallbackFunctionFailure"));

    // A named service nobody registered: the proxy refuses at once.
    bool read = true;
    EXPECT_TRUE(endsWithTheClockStill(
        [&] { return wrapper->readIntProperty("com.corvane.mm.zqr.service", "volume", volume); }, read));
    EXPECT_FALSE(read);
    EXPECT_TRUE(log.contains("Error connecting to service com.corvane.mm.zqr.service. Reason: -7", 4));
    EXPECT_TRUE(counted("ERROR.VipcWrapperErrorConnectingToServer"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperReadIntPropertyFailed", "ErrorInReconnectAndGetClientHDL"));
    // A name outside the list of named services has no place in the table
    // of connections by name (it would share one with every other such
    // name): refused before the proxy is asked.
    EXPECT_FALSE(wrapper->connectToService(std::string("com.corvane.nobody.service")));
    EXPECT_FALSE(wrapper->setStringProperty("com.corvane.settings", "mode", "x"));
    EXPECT_TRUE(log.contains("invalid service name - com.corvane.nobody.service", 4));
    EXPECT_TRUE(counted("ERROR.VipcWrapperConnectionInvalidServiceName"));
    EXPECT_FALSE(log.contains("Error connecting to service com.corvane.nobody.service"));

    // The connection by name is the one every call reused.
    int again = -1;
    EXPECT_TRUE(wrapper->getServiceHdl(static_cast<VipcServiceUuids>(-1), again, kService));
    EXPECT_EQ(again, handle);
    EXPECT_TRUE(wrapper->connectToService(kService));
    EXPECT_TRUE(log.contains("Connection already established to -1", 3));
    wrapper->disconnectFromService(static_cast<VipcServiceUuids>(-1), kService);
    EXPECT_FALSE(wrapper->getServiceHdl(static_cast<VipcServiceUuids>(-1), again, kService));
    EXPECT_TRUE(log.contains("Disconnected from service -1", 2));
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 30);
}

TEST_F(VipcByNameTest, EventsAndProbesBetweenNamedAndNumberedDaemons) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));

    // The named daemon publishes under its module's id.
    auto recorder = std::make_shared<Recorder>();
    auto subscription = wrapper->subscribe(kModule, "echoed", recorder);
    ASSERT_TRUE(subscription);
    ASSERT_TRUE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "echo", "ev", 9));
    EXPECT_TRUE(log.contains("vipc:evts:name=echo, target=" + kService + ", fparam=ev: Request sent", 1));
    ASSERT_TRUE(eventually([&] { return recorder->events().size() == 1; }));
    EXPECT_EQ(recorder->events()[0], "echoed:ev:9");

    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor ev 9");
    // And the other way: the named daemon receives this daemon's events.
    ASSERT_TRUE(peer->writeLine("subscribe com.corvane.vantor ping"));
    ASSERT_TRUE(peer->readLine(line));
    ASSERT_EQ(line, "SUBSCRIBED 1");
    ASSERT_TRUE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "ping", std::string("hi"), 3));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "EVENT ping hi 3");
    EXPECT_TRUE(eventually([&] { return wrapper->wakeLockCount("ping") == 0; }));

    // The probe tool: its own service on the prober's uuid and its publisher.
    vutiltest::ProbeTool tool;
    ASSERT_TRUE(tool.start());
    auto probe = [&](int target) { return tool.probe(target); };
    auto replies = [&] { return tool.replies(); };
    auto uuidOf = [](std::vector<unsigned char> bytes) {
        VipcPayload reply(bytes.data(), static_cast<unsigned int>(bytes.size()), "");
        std::string name;
        int uuid = 0;
        reply.getStringParam(name);
        reply.getIntParam(uuid);
        return uuid;
    };
    auto answeredBy = [&](int uuid) {
        int count = 0;
        for (const auto& reply : replies()) count += uuidOf(reply) == uuid;
        return count;
    };
    // Aimed at the named daemon's module: only it answers, with uuid -1 and
    // its service name.
    ASSERT_EQ(probe(mods::COM_CORVANE_MM_SETTINGS), 0);
    ASSERT_TRUE(eventually([&] { return replies().size() == 1; }));
    {
        VipcPayload reply(replies()[0].data(), replies()[0].size(), "");
        std::string name, service;
        int uuid = 0;
        ASSERT_TRUE(reply.getStringParam(name));
        EXPECT_EQ(name, VipcWrapper::PROBE_REPLY_REQUEST_NAME);
        ASSERT_TRUE(reply.getIntParam(uuid));
        EXPECT_EQ(uuid, -1);
        ASSERT_TRUE(reply.getStringParam(service));
        EXPECT_EQ(service, kService);
    }
    // Aimed at everyone: both daemons answer; the numbered one without a name.
    // Each daemon answers its probes in turn, each answer done before it
    // takes the next probe: once both answered this one, any answer to the
    // first probe is among the replies, and there was none but the named
    // daemon's.
    ASSERT_EQ(probe(1061), 0);
    ASSERT_TRUE(eventually([&] { return answeredBy(-1) >= 2 && answeredBy(128) >= 1; }));
    ASSERT_EQ(replies().size(), 3u);
    int numbered = 0;
    for (size_t i = 1; i < 3; ++i) {
        VipcPayload reply(replies()[i].data(), replies()[i].size(), "");
        std::string name;
        int uuid = 0;
        reply.getStringParam(name);
        reply.getIntParam(uuid);
        if (uuid == 128) {
            ++numbered;
            EXPECT_EQ(reply.peekNextParamType(), VIPC_PAYLOAD_PARAM_NONE);
        }
    }
    EXPECT_EQ(numbered, 1);

    // The property list of the named daemon, read by name.
    VipcPayload list("");
    list.addCharVectorParam(std::vector<unsigned char>(256, 0));
    ASSERT_TRUE(wrapper->probeProperties(kService, list));
    std::vector<std::string> triples;
    std::string name;
    int type, access;
    while (list.getStringParam(name) && list.getIntParam(type) && list.getIntParam(access))
        triples.push_back(name + "," + std::to_string(type) + "," + std::to_string(access));
    EXPECT_EQ(triples, (std::vector<std::string>{"ro,0,1", "volume,0,3", "long,1,1", "mode,1,3"}));
}

TEST_F(VipcByNameTest, ANamedPeerThatRestartsIsReachedAgain) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    std::string line;
    ASSERT_TRUE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "echo", "one", 1));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor one 1");

    // The peer dies: the library reports its service down under the uuid
    // the proxy found it under, and the connection by name is dropped.
    const auto none = static_cast<VipcServiceUuids>(-1);
    int handle = -1;
    peer->kill();
    EXPECT_TRUE(eventually([&] { return !wrapper->getServiceHdl(none, handle, kService); }));
    EXPECT_TRUE(eventually([&] { return log.contains("Disconnected from service -1", 2); }));
    EXPECT_FALSE(log.contains("No connection available to"));
    // It comes back (registering again with the proxy); the next calls
    // reach the new process.
    ASSERT_TRUE(peer->start());
    ASSERT_TRUE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "echo", "two", 2));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor two 2");
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 10);
    ASSERT_TRUE(wrapper->setStringProperty(kService, "mode", "again"));

    // The repeat over a fresh connection to the same named service.
    VipcPayload request("");
    request.addStringParam("volume");
    std::vector<unsigned char> bytes(request.data(), request.data() + request.size());
    ujoVipc_rpcSyncParams_t call;
    std::memset(&call, 0, sizeof(call));
    call.function_id = 2;
    call.request = bytes.data();
    call.request_length = static_cast<uint32_t>(bytes.size());
    int before = -1, after = -1;
    ASSERT_TRUE(wrapper->getServiceHdl(none, before, kService));
    ASSERT_TRUE(wrapper->reconnectAndDoRpcSync(none, call, kService));
    ASSERT_TRUE(wrapper->getServiceHdl(none, after, kService));
    EXPECT_NE(before, after);
    VipcPayload reply(bytes.data(), call.request_length, "");
    ASSERT_TRUE(reply.getIntParam(volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(log.contains("Attempting to reconnect to -1", 1));

    // Gone for good: calls fail (refused by the proxy) instead of hanging.
    peer->kill();
    bool read = true;
    EXPECT_TRUE(endsWithTheClockStill([&] { return wrapper->readIntProperty(kService, "volume", volume); }, read));
    EXPECT_FALSE(read);
    EXPECT_EQ(volume, 10);
}

TEST_F(VipcByNameTest, TheProxyStartingLateIsWaitedFor) {
    auto peer = namedPeer();
    peer->launch();
    // The peer has gone to sleep: it waits for the proxy, which is not there
    // yet (nothing else of its start sleeps while the others stand still).
    ASSERT_TRUE(port::testing::waitQuiet({peer->pid()}, 30000ms));
    ASSERT_TRUE(startProxy());
    ASSERT_TRUE(peer->awaitReady());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 10);
}

// Without the proxy, neither the named daemon's start nor a call by name
// can succeed: both give up after the library's connect limit (20 s on its
// clock, which the test moves or skips), with
// their log lines and counts, and the caller's own service keeps serving.
TEST_F(VipcByNameTest, WithoutTheProxyStartAndCallsFailInBoundedTime) {
    // The peer's connect gives up at once on its skipping clock.
    auto peer = namedPeer(true);
    std::string first;
    EXPECT_FALSE(peer->start(10000, &first));
    EXPECT_EQ(first, "FAILED");
    EXPECT_TRUE(eventually([] { return counted("ERROR.Init.VipcWrapperErrorStartingVIPCServer"); }));

    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    int volume = 7;
    ujo_vipc::ManualClock clock;
    auto read = std::async(std::launch::async, [&] { return wrapper->readIntProperty(kService, "volume", volume); });
    // While the read waits in its connect, the daemon's own tables stay usable.
    const bool connecting = eventually([&] { return clock.waiting() == 1; });
    auto registering = std::async(std::launch::async, [&] { return wrapper->registerProperty("own", 1, nullptr); });
    const bool registered =
        registering.wait_for(port::testing::scaled(30s)) == std::future_status::ready && registering.get();
    const bool stillReading = read.wait_for(0s) == std::future_status::timeout;
    clock.advance(20000);  // the connect limit
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(registered);
    EXPECT_TRUE(stillReading);
    EXPECT_FALSE(read.get());
    EXPECT_EQ(clock.nowMs(), 20000);
    EXPECT_EQ(volume, 7);
    EXPECT_TRUE(log.contains("Error connecting to service " + kService + ". Reason: ", 4));
    EXPECT_TRUE(
        log.contains("gip:prop=volume, target=" + kService + ":FAILED to Get Int: Reason=Unable to get client HDL", 4));
    EXPECT_TRUE(counted("ERROR.VipcWrapperErrorConnectingToServer"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperReadIntPropertyFailed", "ErrorInReconnectAndGetClientHDL"));
    EXPECT_FALSE(wrapper->getServiceHdl(static_cast<VipcServiceUuids>(-1), volume, kService));
}

// Calls keep coming while the named peer dies and comes back: each call
// ends within its bounds (a dead connection is either repeated once or
// reported: at most the answer limits of two attempts run out, never the
// connect's), a call that fails is counted, and once the peer is back the
// calls reach it again. Now and then a connect lands just as the peer dies,
// while the library's own server-down handling releases that connection.
TEST_F(VipcByNameTest, CallsRacingARestartOfTheNamedPeer) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    LimitCountingClock clock;
    std::atomic<bool> stop{false};
    std::atomic<int> okAfterRestart{0};
    std::atomic<bool> restarted{false};
    std::atomic<int> mostLimitsRanOut{0}, failed{0}, wrongValues{0}, answered{0};
    auto caller = [&] {
        while (!stop) {
            int volume = -1;
            LimitCountingClock::take();
            bool ok = wrapper->readIntProperty(kService, "volume", volume);
            const int ranOut = LimitCountingClock::take();
            if (ranOut > mostLimitsRanOut) mostLimitsRanOut = ranOut;
            if (ok && volume != 10) ++wrongValues;
            if (ok && restarted) ++okAfterRestart;
            if (ok) ++answered;
            if (!ok) ++failed;
            if (!ok) std::this_thread::sleep_for(2ms);
        }
    };
    std::thread a(caller), b(caller);
    // The callers are under way (answered) when the peer dies, and calls
    // have failed while it is away, before it comes back.
    const bool calling = eventually([&] { return answered.load() >= 10; }, 30000ms);
    peer->kill();
    const bool failedWhileAway = eventually([&] { return failed.load() > 0; }, 30000ms);
    const bool back = peer->start();
    restarted = true;
    EXPECT_TRUE(calling);
    EXPECT_TRUE(failedWhileAway);
    EXPECT_TRUE(back);
    EXPECT_TRUE(eventually([&] { return okAfterRestart.load() >= 10; }, 30000ms));
    stop = true;
    a.join();
    b.join();
    // At most two attempts whose answers did not come in their 3 s, and a
    // connect through the proxy that found the peer before its limit.
    std::printf("calls failed across the restart: %d; most limits run out in one call: %d\n", failed.load(),
                mostLimitsRanOut.load());
    EXPECT_LE(mostLimitsRanOut.load(), 2);
    EXPECT_EQ(wrongValues.load(), 0);
    // A failed call is counted as one.
    if (failed.load() > 0) EXPECT_TRUE(counted("ERROR.VipcWrapperReadIntPropertyFailed"));
    int volume = -1;
    EXPECT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_TRUE(wrapper->setIntProperty(kService, "volume", 11));
}

// A connection the library has released behind the wrapper's back (as its
// server-down handling does with a connect that lands just as the peer dies)
// is made again by the next call, instead of failing every call after it
// with a handle the library no longer knows.
TEST_F(VipcByNameTest, AConnectionTheLibraryReleasedIsMadeAgain) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    int handle = -1;
    ASSERT_TRUE(wrapper->getServiceHdl(static_cast<VipcServiceUuids>(-1), handle, kService));
    int32_t released = handle;
    ASSERT_EQ(ujoVipc_disconnect(&released), 0);
    volume = -1;
    EXPECT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(log.contains("Error sending VIPC rpcSync. Reason: " + std::to_string(UJO_STATUS_NOT_FOUND)))
        << log.dump();
    EXPECT_TRUE(wrapper->setIntProperty(kService, "volume", 11));
}

// Named daemons as callers: their origin name is their service name, and
// two named services are kept apart.
TEST_F(VipcByNameTest, NamedDaemonsCallOthers) {
    ASSERT_TRUE(startProxy());
    auto settings = namedPeer();
    ASSERT_TRUE(settings->start());
    auto zqr = std::make_unique<vutiltest::PeerProcess>(
        std::vector<std::string>{VUTIL_PEER, "named", "com.corvane.mm.zqr", "com.corvane.mm.zqr.service"});
    ASSERT_TRUE(zqr->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    std::mutex mutex;
    std::vector<std::string> heard;
    ASSERT_TRUE(wrapper->registerServiceRequest(
        "hello",
        [&](std::string, VipcPayload& payload, void*) {
            std::string text;
            payload.getStringParam(text);
            std::lock_guard<std::mutex> lock(mutex);
            heard.push_back(payload.getOriginName() + " " + text);
            return true;
        },
        nullptr));
    ASSERT_TRUE(wrapper->initServer(10));

    std::string line;
    ASSERT_TRUE(settings->writeLine("call 128 hello one"));
    ASSERT_TRUE(settings->readLine(line));
    EXPECT_EQ(line, "CALLED 1");
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0], kService + " one");
    }
    ASSERT_TRUE(settings->writeLine("callname com.corvane.mm.zqr.service echo across"));
    ASSERT_TRUE(zqr->readLine(line));
    EXPECT_EQ(line, "GOT echo " + kService + " across 1");
    ASSERT_TRUE(settings->readLine(line));
    EXPECT_EQ(line, "CALLED 1");
    ASSERT_TRUE(zqr->writeLine("callname " + kService + " fail x"));
    ASSERT_TRUE(zqr->readLine(line));
    EXPECT_EQ(line, "CALLED 0");

    // Each name reaches its own service.
    ASSERT_TRUE(wrapper->setIntProperty(kService, "volume", 20));
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty("com.corvane.mm.zqr.service", "volume", volume));
    EXPECT_EQ(volume, 10);
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 20);
}

// The proxy restarts under running daemons: connections it already handed
// out go on (they no longer pass through it), the named daemon registers
// again by itself, and new connections by name work once it has.
TEST_F(VipcByNameTest, TheProxyRestartingUnderRunningDaemons) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));

    stopProxy();
    ASSERT_TRUE(wrapper->setIntProperty(kService, "volume", 40));
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 40);

    ASSERT_TRUE(startProxy());
    wrapper->disconnectFromService(static_cast<VipcServiceUuids>(-1), kService);
    // Until the daemon has registered again the proxy refuses at once.
    EXPECT_TRUE(eventually([&] { return wrapper->readIntProperty(kService, "volume", volume); }, 8000ms));
    EXPECT_EQ(volume, 40);
    std::string line;
    ASSERT_TRUE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "echo", "back", 4));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor back 4");
}

// The named daemon stops its service and starts it again in the same
// process; a daemon that ends for good is no longer found.
TEST_F(VipcByNameTest, TheNamedServiceStopsAndStartsAgain) {
    ASSERT_TRUE(startProxy());
    auto peer = namedPeer();
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));

    std::string line;
    ASSERT_TRUE(peer->writeLine("reinit"));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "REINIT 1");
    EXPECT_TRUE(eventually([&] { return wrapper->readIntProperty(kService, "volume", volume); }));
    ASSERT_TRUE(wrapper->sendRequestInternal(static_cast<VipcServiceUuids>(-1), kService, "echo", "again", 2));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor again 2");

    // Ended: its registration is withdrawn, calls are refused at once.
    peer->stop();
    bool refused = false;
    EXPECT_TRUE(endsWithTheClockStill(
        [&] { return eventually([&] { return !wrapper->readIntProperty(kService, "volume", volume); }); },
        refused));
    EXPECT_TRUE(refused);
}

// The proxy goes away for good under a running named daemon: the
// connections it handed out go on, the daemon's own calls by name fail in
// bounded time, and the daemon still stops cleanly.
TEST_F(VipcByNameTest, TheProxyGoneForGood) {
    ASSERT_TRUE(startProxy());
    // The peer's call through the gone proxy gives up at once on its
    // skipping clock, instead of after the 20 s connect limit.
    auto peer = namedPeer(true);
    ASSERT_TRUE(peer->start());
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    stopProxy();
    ASSERT_TRUE(wrapper->setIntProperty(kService, "volume", 44));

    std::string line;
    ASSERT_TRUE(peer->writeLine("callname com.corvane.mm.zqr.service echo x"));
    ASSERT_TRUE(peer->readLine(line, 30000));
    EXPECT_EQ(line, "CALLED 0");
    ASSERT_TRUE(peer->writeLine("call 128 nosuch x"));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "CALLED 0");
    ASSERT_TRUE(wrapper->readIntProperty(kService, "volume", volume));
    EXPECT_EQ(volume, 44);
    EXPECT_TRUE(peer->stop());
}
