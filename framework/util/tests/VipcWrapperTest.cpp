#include "vantorutil/VipcWrapper.h"

#include "PeerProcess.h"
#include "ProbeTool.h"
#include "TestSupport.h"
#include "ujo_vipc_clock.h"

#include <gtest/gtest.h>
#include <port/testing/eventually.h>
#include <port/testing/process.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <ujo_metric_reader.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace corvane::util;
using namespace std::chrono_literals;
using corvane::vipcDefs::VipcServiceUuids;
namespace mods = corvane::ujoEventMgrDefs;

namespace {

constexpr VipcServiceUuids kLedd = corvane::vipcDefs::COM_CORVANE_LEDD;

using port::testing::eventually;

bool counted(const std::string& counter, const std::string& reason = "") {
    return vutiltest::counted("vipcWrapper", counter, reason);
}

class VipcWrapperTest : public vutiltest::RootedTest {
protected:
    void SetUp() override {
        mkdir((root.path() + "/dev").c_str(), 0755);
        mkdir((root.path() + "/dev/vipc").c_str(), 0755);
    }
    std::unique_ptr<vutiltest::PeerProcess> startPeer(std::vector<std::string> args) {
        args.insert(args.begin(), VUTIL_PEER);
        auto peer = std::make_unique<vutiltest::PeerProcess>(args);
        EXPECT_TRUE(peer->start());
        return peer;
    }
};

// Runs one synchronous call through the wrapper's dispatch, as the socket
// IPC would hand it over.
struct Dispatched {
    int status = 0;
    std::vector<unsigned char> reply;
};

Dispatched dispatch(uint16_t functionId, const VipcPayload& request, uint32_t room = 0) {
    std::vector<unsigned char> buffer(16384, 0xEE);
    std::memcpy(buffer.data(), request.data(), request.size());
    uint32_t length = room ? room : request.size();
    int32_t status = 12345;
    ujoVipc_parameter_t p;
    std::memset(&p, 0, sizeof(p));
    p.type = UJO_VIPC_MSG_SYNC;
    p.function_id = functionId;
    p.data = buffer.data();
    p.data_length = &length;
    p.status = &status;
    EXPECT_EQ(VipcWrapper::serverListener(&p), 0);
    return {status, std::vector<unsigned char>(buffer.begin(), buffer.begin() + length)};
}

VipcPayload params(std::initializer_list<std::string> strings) {
    VipcPayload p("");
    for (const auto& s : strings) p.addStringParam(s);
    return p;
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

template <typename T>
class Accepting : public PropertyValidator<T> {
public:
    bool validate(const std::string&, T) override { return true; }
};

}  // namespace

TEST_F(VipcWrapperTest, CreationAndUtilities) {
    auto first = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getServiceUuid(), 128);
    EXPECT_EQ(first, VipcWrapper::getInstance("com.corvane.vantor"));
    EXPECT_EQ(first, VipcWrapper::getInstance("com.corvane.ledd"));
    EXPECT_TRUE(log.contains("VipcWrapper already created", 3));
    first.reset();
    // Unknown to one of the tables: no wrapper.
    EXPECT_FALSE(VipcWrapper::getInstance("com.corvane.pwrsvc"));
    EXPECT_FALSE(VipcWrapper::getInstance("com.ujo.inputmanager"));
    EXPECT_TRUE(log.contains("Invalid String ID for the App (com.corvane.pwrsvc)", 4));
    EXPECT_FALSE(VipcWrapper::getInstance("com.corvane.vantor", std::string(100, 'n')));
    EXPECT_FALSE(VipcWrapper::getInstance("com.corvane.vantor", ""));
    EXPECT_TRUE(log.contains("Invalid service Name", 4));

    EXPECT_EQ(VipcWrapper::getAccessValue(true, true), 3);
    EXPECT_EQ(VipcWrapper::getAccessValue(true, false), 1);
    EXPECT_EQ(VipcWrapper::getAccessValue(false, true), 2);
    EXPECT_EQ(VipcWrapper::getAccessValue(false, false), 0);
    EXPECT_EQ(VipcWrapper::stringJoin(", ", {}), "");
    EXPECT_EQ(VipcWrapper::stringJoin(", ", {"a"}), "a");
    EXPECT_EQ(VipcWrapper::stringJoin("-", {"a", "b", "c"}), "a-b-c");

    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    std::shared_ptr<vantor::vipc::frameprotocol::Client> client;
    EXPECT_FALSE(wrapper->connectIfNeededAndGetClient(kLedd, "", client));
    EXPECT_FALSE(wrapper->reconnectToServiceIfNeeded(kLedd, "", client));
    EXPECT_TRUE(log.contains("Not implemented", 4));
}

TEST_F(VipcWrapperTest, DispatchStatusesAndReplies) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    wrapper->registerServiceRequest(
        "ok", [](std::string, VipcPayload&, void*) { return true; }, nullptr);
    wrapper->registerServiceRequest(
        "no", [](std::string, VipcPayload&, void*) { return false; }, nullptr);
    auto longValue = wrapper->registerProperty("long", std::string(100, 'x'), nullptr);
    auto readOnly = wrapper->registerProperty("ro", 3, nullptr);
    ASSERT_TRUE(longValue && readOnly);

    VipcPayload intFirst("");
    intFirst.addIntParam(5);
    struct Case {
        const char* what;
        uint16_t function;
        VipcPayload request;
        uint32_t room;
        int status;
    } cases[] = {
        {"function 7", 7, params({"x"}), 0, UJO_STATUS_NOT_SUPPORTED},
        {"integer first", 1, intFirst, 0, UJO_STATUS_BAD_PARAM},
        {"unknown request", 1, params({"origin", "nosuch", "arg"}), 0, UJO_STATUS_NOT_SUPPORTED},
        {"handler refuses", 1, params({"origin", "no", "arg"}), 0, UJO_STATUS_GENERAL_ERROR},
        {"handler accepts", 1, params({"origin", "ok", "arg"}), 0, UJO_STATUS_OK},
        {"long value, short request", 4, params({"long"}), 20, UJO_STATUS_DATA_TYPE_OVERFLOW},
        {"read-only write", 3,
         [] {
             VipcPayload p("");
             p.addStringParam("ro");
             p.addIntParam(4);
             return p;
         }(),
         0, UJO_STATUS_NOT_SUPPORTED},
    };
    for (auto& c : cases) {
        Dispatched d = dispatch(c.function, c.request, c.room);
        EXPECT_EQ(d.status, c.status) << c.what;
        if (c.function == 1 || c.status == UJO_STATUS_DATA_TYPE_OVERFLOW) {
            // Requests and refused reads leave the caller's buffer as it was.
            uint32_t n = c.room ? c.room : c.request.size();
            std::vector<unsigned char> sent(c.request.data(), c.request.data() + std::min(n, c.request.size()));
            EXPECT_EQ(std::vector<unsigned char>(d.reply.begin(), d.reply.begin() + sent.size()), sent) << c.what;
        }
    }
    EXPECT_TRUE(log.contains("Unsupported function call from client 0, for function ID: 7", 4));
    EXPECT_TRUE(log.contains("ServiceRequest nosuch is not implemented", 4));
    EXPECT_TRUE(log.contains("No space to copy response. Val: xxx", 4));

    // With room, the read fits and the reply replaces the request.
    Dispatched fits = dispatch(4, params({"long"}), 200);
    ASSERT_EQ(fits.status, 0);
    VipcPayload reply(fits.reply.data(), fits.reply.size(), "");
    std::string value;
    ASSERT_TRUE(reply.getStringParam(value));
    EXPECT_EQ(value, std::string(100, 'x'));

    EXPECT_FALSE(wrapper->deRegisterIntProperty("unknown"));
    EXPECT_FALSE(wrapper->registerIntProperty("ro", nullptr, nullptr, nullptr));
    EXPECT_TRUE(log.contains("Duplicate Int Property ro registration", 4));
}

TEST_F(VipcWrapperTest, ProbeListsPropertiesInNameOrder) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    auto yes = [](int&, void*) { return true; };
    auto set = [](int, void*) { return true; };
    wrapper->registerIntProperty("b", yes, set, nullptr);
    wrapper->registerIntProperty("a", nullptr, set, nullptr);
    wrapper->registerStringProperty(
        "s", [](std::string&, void*) { return true; }, nullptr, nullptr);
    wrapper->registerCharArrayProperty(
        "blob", [](std::vector<unsigned char>&, void*) { return true; }, nullptr, nullptr);
    Dispatched d = dispatch(6, VipcPayload(""), 200);
    ASSERT_EQ(d.status, 0);
    VipcPayload reply(d.reply.data(), d.reply.size(), "");
    std::vector<std::string> triples;
    std::string name;
    int type, access;
    while (reply.getStringParam(name) && reply.getIntParam(type) && reply.getIntParam(access))
        triples.push_back(name + "," + std::to_string(type) + "," + std::to_string(access));
    EXPECT_EQ(triples, (std::vector<std::string>{"a,0,2", "b,0,3", "s,1,1"}));
    // A list larger than the request is refused, never written past it.
    EXPECT_EQ(dispatch(6, VipcPayload(""), 10).status, UJO_STATUS_DATA_TYPE_OVERFLOW);
}

TEST_F(VipcWrapperTest, PropertyObjectLifecycle) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    auto validator = std::make_shared<Accepting<int>>();
    auto property = wrapper->registerProperty("level", 1, validator);
    ASSERT_TRUE(property);
    EXPECT_FALSE(wrapper->registerProperty("level", 2, validator));
    EXPECT_TRUE(log.contains("Failed to register property - name = level, error = 0", 4));
    EXPECT_TRUE(property->setValue(1));
    EXPECT_TRUE(log.contains("level, same value", 1));

    VipcPayload set("");
    set.addStringParam("level");
    set.addIntParam(9);
    EXPECT_EQ(dispatch(3, set).status, 0);
    EXPECT_EQ(property->getValue(), 9);
    validator.reset();
    EXPECT_EQ(dispatch(3, set).status, UJO_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(log.contains("level, no validator, cannot set value", 1));

    // Released property: no longer served.
    property.reset();
    EXPECT_EQ(dispatch(2, params({"level"})).status, UJO_STATUS_NOT_SUPPORTED);

    auto orphan = wrapper->registerProperty("orphan", std::string("a"), nullptr);
    wrapper.reset();
    EXPECT_FALSE(orphan->setValue("b"));
    EXPECT_EQ(orphan->getValue(), "a");
    EXPECT_TRUE(log.contains("orphan, VipcWrapper is null", 4));
    orphan.reset();
    EXPECT_TRUE(log.contains("De-registering Property(orphan) failed. Reason: VipcWrapper instance expired.", 4));
}

TEST_F(VipcWrapperTest, RequestsAndPropertiesAcrossProcesses) {
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));

    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kLedd, "volume", volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(log.contains("gip:prop=volume, target=com.corvane.ledd:Get int property succeeded: value=10", 2));
    // The peer's validator refuses 150: the write fails and the value stays.
    EXPECT_FALSE(wrapper->setIntProperty(kLedd, "volume", 150));
    EXPECT_TRUE(
        log.contains("sip:prop=volume, target=com.corvane.ledd:FAILED to Set int property: Reason=Error "
                     "from Server",
                     4));
    ASSERT_TRUE(wrapper->readIntProperty(kLedd, "volume", volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(wrapper->setIntProperty(kLedd, "volume", 30));
    ASSERT_TRUE(wrapper->readIntProperty(kLedd, "volume", volume));
    EXPECT_EQ(volume, 30);
    EXPECT_FALSE(wrapper->setIntProperty(kLedd, "ro", 1));

    std::string mode = "untouched";
    EXPECT_FALSE(wrapper->setStringProperty(kLedd, "mode", "bad"));
    EXPECT_TRUE(wrapper->setStringProperty(kLedd, "mode", "play"));
    ASSERT_TRUE(wrapper->readStringProperty(kLedd, "mode", mode, 64));
    EXPECT_EQ(mode, "play");
    std::string longValue = "untouched";
    EXPECT_FALSE(wrapper->readStringProperty(kLedd, "long", longValue, 50));
    EXPECT_EQ(longValue, "untouched");
    EXPECT_TRUE(log.contains("gsp:prop=long, target=com.corvane.ledd:FAILED to  Get string: Reason:Error From Server"));
    ASSERT_TRUE(wrapper->readStringProperty(kLedd, "long", longValue, 100));
    EXPECT_EQ(longValue, std::string(100, 'x'));
    // Limits shorter than the name still send a valid request.
    mode.clear();
    EXPECT_TRUE(wrapper->readStringProperty(kLedd, "mode", mode, 1));
    EXPECT_EQ(mode, "play");
    mode.clear();
    EXPECT_TRUE(wrapper->readStringProperty(kLedd, "mode", mode, 7));
    EXPECT_EQ(mode, "play");

    std::vector<unsigned char> blob;
    ASSERT_TRUE(wrapper->readCharArrayProperty(kLedd, "blob", blob, 16));
    EXPECT_EQ(blob, (std::vector<unsigned char>{1, 2, 3}));
    const std::vector<unsigned char> written = {9, 0, 255, 8};
    ASSERT_TRUE(wrapper->setCharArrayProperty(kLedd, "blob", written));
    ASSERT_TRUE(wrapper->readCharArrayProperty(kLedd, "blob", blob, 16));
    EXPECT_EQ(blob, written);

    // Requests: an unknown one and a refused one fail with the service's status.
    EXPECT_FALSE(wrapper->sendRequestInternal(kLedd, "", "nosuch", std::string("x")));
    EXPECT_TRUE(log.contains("Error executing VIPC call. Reason: -6", 4));
    EXPECT_TRUE(log.contains("vipc:evts:name=nosuch, target=com.corvane.ledd: Request Failed", 4));
    EXPECT_FALSE(wrapper->sendRequestInternal(kLedd, "", "fail"));
    EXPECT_TRUE(log.contains("Error executing VIPC call. Reason: -1", 4));
    // Counted on both sides (the peer writes to the same device root).
    EXPECT_TRUE(counted("ERROR.VipcWrapperSendRequestFailed", "ErrorFromServer"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperOnServiceRequestFailed", "ServiceRequestNotImplemented"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperOnServiceRequestFailed", "CallbackFunctionFailure"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperSetIntPropertyFailed", "ErrorFromServer"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperOnSetIntPropertyFailed", "SetPropertyNotImplemented"));
    EXPECT_TRUE(counted("ERROR.VipcWrapperReadStringPropertyFailed", "ErrorFromServer"));

    VipcPayload payload("");
    payload.addStringParam("echo");
    payload.addStringParam("raw");
    payload.addIntParam(1);
    ASSERT_TRUE(wrapper->sendRequest(kLedd, "echo", payload));
    std::string first;
    ASSERT_TRUE(payload.getStringParam(first));
    EXPECT_EQ(first, "com.corvane.vantor");
    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor raw 1");
}

TEST_F(VipcWrapperTest, OversizedNamesAndValuesFailCleanly) {
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    const std::string huge(VipcPayload::MAX_SIZE, 'v');
    EXPECT_FALSE(wrapper->setStringProperty(kLedd, "mode", huge));
    EXPECT_TRUE(log.contains("FAILED to Set string property: Reason=Error creating payload", 4));
    int value = 5;
    EXPECT_FALSE(wrapper->readIntProperty(kLedd, huge, value));
    EXPECT_EQ(value, 5);
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(wrapper->readCharArrayProperty(kLedd, "blob", bytes, VipcPayload::MAX_SIZE));
    EXPECT_FALSE(wrapper->sendRequestInternal(kLedd, "", "echo", huge, 1));
    EXPECT_FALSE(wrapper->connectToService(std::string(100, 's')));
    EXPECT_TRUE(log.contains("invalid service name - ", 4));
    // The peer is still fine.
    EXPECT_TRUE(wrapper->readIntProperty(kLedd, "volume", value));
}

TEST_F(VipcWrapperTest, TypedEventsReachSubscribersInAnotherProcess) {
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    auto a = std::make_shared<Recorder>();
    auto b = std::make_shared<Recorder>();
    auto subA = wrapper->subscribe("com.corvane.ledd", "echoed", a);
    auto subB = wrapper->subscribe("com.corvane.ledd", "echoed", b);
    ASSERT_TRUE(subA);
    EXPECT_EQ(subA, subB);
    EXPECT_FALSE(wrapper->subscribe("com.corvane.ledd", "echoed", [](std::string, VipcPayload&, void*) {}));
    EXPECT_TRUE(log.contains("Duplicate Subscription for echoed from com.corvane.ledd", 4));
    EXPECT_FALSE(wrapper->subscribe("com.unknown.daemon", "x", [](std::string, VipcPayload&, void*) {}));
    EXPECT_TRUE(log.contains("Not Registered/Subscribed to the Publisher", 4));

    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "hello", 42));
    EXPECT_TRUE(log.contains("vipc:evts:name=echo, target=com.corvane.ledd, fparam=hello: Request sent", 1));
    ASSERT_TRUE(eventually([&] { return a->events().size() == 1 && b->events().size() == 1; }));
    EXPECT_EQ(a->events()[0], "echoed:hello:42");
    EXPECT_EQ(b->events()[0], "echoed:hello:42");

    // Releasing one handle keeps the subscription; releasing both ends it.
    subA.reset();
    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "again", 7));
    ASSERT_TRUE(eventually([&] { return b->events().size() == 2; }));
    // The delivery thread may still hold the subscription for the event it
    // just delivered; the subscription ends when that delivery ends.
    subB.reset();
    EXPECT_TRUE(eventually([] { return !VipcWrapper::EventMgrSubscriber::isPublisherRegistered("com.corvane.ledd"); }));
    // A fresh subscriber gets the late event; the released ones do not.
    auto c = std::make_shared<Recorder>();
    auto subC = wrapper->subscribe("com.corvane.ledd", "echoed", c);
    ASSERT_TRUE(subC);
    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "late", 1));
    ASSERT_TRUE(eventually([&] { return c->events().size() == 1; }));
    EXPECT_EQ(c->events()[0], "echoed:late:1");
    EXPECT_EQ(b->events().size(), 2u);
}

TEST_F(VipcWrapperTest, MalformedEventsAreDropped) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    std::atomic<int> calls{0};
    ASSERT_TRUE(wrapper->subscribe(
        "com.corvane.ledd", "evt", [&](std::string, VipcPayload&, void*) { ++calls; }, nullptr));
    // Publish as the other module directly, the way a faulty peer would.
    ujoEventMgr_publisherHandle_t publisher = nullptr;
    ASSERT_EQ(ujoEventMgr_registerPublisher(mods::COM_CORVANE_LEDD, &publisher), 0);
    VipcPayload bad("");
    bad.addIntParam(3);
    ujoEventMgr_publishParams_t p{bad.data(), bad.size()};
    ASSERT_EQ(ujoEventMgr_publish(&publisher, 250, 1, &p), 0);
    VipcPayload good("");
    good.addStringParam("evt");
    ujoEventMgr_publishParams_t q{good.data(), good.size()};
    ASSERT_EQ(ujoEventMgr_publish(&publisher, 250, 1, &q), 0);
    ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
    EXPECT_TRUE(log.contains("Invalid Event Params", 4));
    ujoEventMgr_deregisterPublisher(&publisher);
    EXPECT_TRUE(wrapper->unsubscribe("com.corvane.ledd", "evt"));
    EXPECT_FALSE(wrapper->unsubscribe("com.corvane.ledd", "evt"));
}

TEST_F(VipcWrapperTest, OwnEventsHoldTheWakeLockUntilDelivered) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    EXPECT_TRUE(wrapper->initServer(10));
    EXPECT_TRUE(log.contains("VipcWrapper already initialized", 3));
    std::atomic<int> completions{0};
    ASSERT_TRUE(wrapper->registerPublishCompleteCallback(
        "x",
        [&](std::string name, void*) {
            if (name == "x") ++completions;
        },
        nullptr));
    EXPECT_FALSE(wrapper->registerPublishCompleteCallback("x", nullptr, nullptr));
    auto recorder = std::make_shared<Recorder>();
    auto sub = wrapper->subscribe("com.corvane.vantor", "x", recorder);
    ASSERT_TRUE(sub);
    ASSERT_TRUE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "x", std::string("v"), 5));
    ASSERT_TRUE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "x", std::string("w"), 6));
    ASSERT_TRUE(eventually([&] { return completions.load() == 2; }));
    EXPECT_TRUE(eventually([&] { return wrapper->wakeLockCount("x") == 0; }));
    ASSERT_TRUE(eventually([&] { return recorder->events().size() == 2; }));
    EXPECT_EQ(recorder->events()[0], "x:v:5");
    // A property with an event name publishes each change, with the new value.
    auto level = wrapper->registerProperty("level", std::string("low"), nullptr);
    auto levelEvents = std::make_shared<Recorder>();
    auto levelSub = wrapper->subscribe("com.corvane.vantor", "levelChanged", levelEvents);
    ASSERT_TRUE(level && levelSub);
    EXPECT_TRUE(level->setValue("mid"));  // no event name yet: nothing sent
    level->setEventName("levelChanged");
    EXPECT_TRUE(level->setValue("mid"));  // same value: nothing sent
    EXPECT_TRUE(level->setValue("high"));
    ASSERT_TRUE(eventually([&] { return levelEvents->events().size() == 1; }));
    EXPECT_EQ(levelEvents->events()[0], "levelChanged:high:-1");
    // The usual form names the event after the property.
    auto mode = wrapper->registerProperty("mode", 0, nullptr);
    auto modeEvents = std::make_shared<Recorder>();
    auto modeSub = wrapper->subscribe("com.corvane.vantor", "modeChanged", modeEvents);
    ASSERT_TRUE(mode && modeSub);
    // Enabling the event announces the current value at once; enabling it
    // again announces nothing.
    mode->enableOnChangeEvent("Changed");
    mode->enableOnChangeEvent("Changed");
    EXPECT_TRUE(mode->setValue(3));
    ASSERT_TRUE(eventually([&] { return modeEvents->events().size() == 2; }));
    EXPECT_EQ(modeEvents->events()[0], "modeChanged::0");
    EXPECT_EQ(modeEvents->events()[1], "modeChanged::3");

    // The test-tool notice takes no wake lock and is not delivered to subscribers.
    VipcPayload notice("");
    notice.addStringParam("x");
    ASSERT_TRUE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_TEST_UTILITY, "x", notice));
    EXPECT_EQ(wrapper->wakeLockCount("x"), 0);
    // An ordinary event after it comes third: the notice came nowhere before it.
    ASSERT_TRUE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "x", std::string("after"), 7));
    ASSERT_TRUE(eventually([&] { return recorder->events().size() >= 3 && completions.load() >= 3; }));
    EXPECT_EQ(recorder->events()[2], "x:after:7");
    EXPECT_EQ(completions.load(), 3);

    // Without a publisher the event fails and the wake lock is let go at once.
    wrapper->deInitServer();
    EXPECT_FALSE(wrapper->sendEvent(VIPC_WRAPPER_EVENT_GENERIC, "x", 1));
    EXPECT_TRUE(log.contains("Releasing wakelock on failure for event x; Count: 0", 4));
    EXPECT_EQ(wrapper->wakeLockCount("x"), 0);
}

// A connection's thread may hold the last wrapper while the process exits:
// the wrapper's destructor then runs after the static destructors and must
// still find the process-wide tables whole. The peer stays in its exit
// (its output unread) until it has let the wrapper go.
TEST_F(VipcWrapperTest, TheLastWrapperMayGoAfterTheStaticDestructors) {
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    options.stderrFile = root.path() + "/late-release.err";
    port::testing::Process peer({VUTIL_PEER, "late-release"}, options);
    const auto errors = [&] {
        std::ifstream in(options.stderrFile);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_TRUE(port::testing::eventually([&] {
        const std::string text = errors();
        return text.find("RELEASED") != std::string::npos || text.find("ERROR") != std::string::npos;
    })) << errors();
    // Its output read to the end (bounded), which lets the exit's last write
    // finish: a wait for the next line with a limit of its own could end
    // first, while the peer still writes.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + port::testing::scaled(std::chrono::milliseconds(30000));
    while (peer.readLineBefore(line, deadline)) {
    }
    const int status = peer.wait(std::chrono::milliseconds(5000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << errors();
    EXPECT_NE(errors().find("HOLDING"), std::string::npos);
    EXPECT_NE(errors().find("RELEASED"), std::string::npos) << errors();
}

TEST_F(VipcWrapperTest, RequestsReachARestartedPeer) {
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper && wrapper->initServer(10));
    std::string line;
    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "one", 1));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor one 1");

    // (A call while the service is away waits for it to come back, up to
    // the library's connect limit; the peer is restarted at once.)
    peer->kill();
    ASSERT_TRUE(peer->start());
    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "two", 3));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor two 3");

    // A restart the wrapper has not noticed yet: the first call finds the
    // connection dead and is repeated once over a new one.
    peer->kill();
    ASSERT_TRUE(peer->start());
    int volume = -1;
    ASSERT_TRUE(wrapper->readIntProperty(kLedd, "volume", volume));
    EXPECT_EQ(volume, 10);

    // The repeat after a dead connection: a fresh connection, the same call.
    VipcPayload request("");
    request.addStringParam("volume");
    std::vector<unsigned char> bytes(request.data(), request.data() + request.size());
    ujoVipc_rpcSyncParams_t call;
    std::memset(&call, 0, sizeof(call));
    call.function_id = 2;
    call.request = bytes.data();
    call.request_length = static_cast<uint32_t>(bytes.size());
    int before = -1, after = -1;
    ASSERT_TRUE(wrapper->getServiceHdl(kLedd, before, ""));
    ASSERT_TRUE(wrapper->reconnectAndDoRpcSync(kLedd, call, ""));
    ASSERT_TRUE(wrapper->getServiceHdl(kLedd, after, ""));
    EXPECT_NE(before, after);
    VipcPayload reply(bytes.data(), call.request_length, "");
    ASSERT_TRUE(reply.getIntParam(volume));
    EXPECT_EQ(volume, 10);
    EXPECT_TRUE(log.contains("Attempting to reconnect to 129", 1));
}

TEST_F(VipcWrapperTest, ProbeFindsLiveServicesAndTheirProperties) {
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    vutiltest::ProbeTool tool;
    ASSERT_TRUE(tool.start());
    auto probe = [&](int target) { return tool.probe(target); };
    auto replies = [&] { return tool.replies(); };
    // Aimed at another module: no answer; the answer to the probe sent
    // after it is the only one.
    ASSERT_EQ(probe(mods::COM_CORVANE_VANTOR), 0);
    ASSERT_EQ(probe(1061), 0);
    ASSERT_TRUE(eventually([&] { return !replies().empty(); }));
    EXPECT_EQ(replies().size(), 1u);
    VipcPayload reply(replies()[0].data(), replies()[0].size(), "");
    std::string name;
    int uuid = 0;
    ASSERT_TRUE(reply.getStringParam(name));
    EXPECT_EQ(name, VipcWrapper::PROBE_REPLY_REQUEST_NAME);
    ASSERT_TRUE(reply.getIntParam(uuid));
    EXPECT_EQ(uuid, 129);
    EXPECT_EQ(reply.peekNextParamType(), VIPC_PAYLOAD_PARAM_NONE);
    ASSERT_EQ(probe(mods::COM_CORVANE_LEDD), 0);
    ASSERT_TRUE(eventually([&] { return replies().size() == 2; }));

    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    VipcPayload list("");
    list.addCharVectorParam(std::vector<unsigned char>(256, 0));
    ASSERT_TRUE(wrapper->probeProperties(kLedd, list));
    std::vector<std::string> triples;
    int type, access;
    while (list.getStringParam(name) && list.getIntParam(type) && list.getIntParam(access))
        triples.push_back(name + "," + std::to_string(type) + "," + std::to_string(access));
    EXPECT_EQ(triples, (std::vector<std::string>{"ro,0,1", "volume,0,3", "long,1,1", "mode,1,3"}));
}

// A service that did not come within the connect limit is not waited for
// again: later calls try it once and fail at once while it is away, and
// reach it as soon as it is there. (The socket IPC's clock skips waits and
// counts them: the first connect waits out the limit, the later ones only
// their single try.)
TEST_F(VipcWrapperTest, AServiceWhoseWaitRanOutIsNotWaitedForAgain) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    ujo_vipc::SkippingClock clock;
    const int64_t start = ujoVipc_clockNowMs();
    EXPECT_FALSE(wrapper->connectToService(kLedd));
    const int64_t waited = ujoVipc_clockNowMs() - start;
    EXPECT_GE(waited, 20000);

    int value = -1;
    EXPECT_FALSE(wrapper->connectToService(kLedd));
    EXPECT_FALSE(wrapper->readIntProperty(kLedd, "volume", value));
    EXPECT_FALSE(wrapper->sendRequestInternal(kLedd, "", "echo", "lost", 1));
    EXPECT_LT(ujoVipc_clockNowMs() - start - waited, 1000) << "a later call waited for the service";
    EXPECT_TRUE(log.contains("Error connecting to service com.corvane.ledd. Reason: still not reachable"));

    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    ASSERT_TRUE(wrapper->readIntProperty(kLedd, "volume", value));
    EXPECT_EQ(value, 10);
    ASSERT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "found", 2));
    std::string line;
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor found 2");

    // Reached again, the service is waited for as before once it restarts.
    peer->kill();
    ASSERT_TRUE(peer->start());
    EXPECT_TRUE(wrapper->sendRequestInternal(kLedd, "", "echo", "back", 3));
    ASSERT_TRUE(peer->readLine(line));
    EXPECT_EQ(line, "GOT echo com.corvane.vantor back 3");
}

TEST_F(VipcWrapperTest, WaitingForAServiceDoesNotStallTheOwnService) {
    auto wrapper = VipcWrapper::getInstance("com.corvane.vantor");
    ASSERT_TRUE(wrapper);
    auto own = wrapper->registerProperty("own", 5, nullptr);
    // The peer is not up yet: the read waits for its service to appear.
    std::atomic<int> read{-1};
    // The socket IPC's clock stands still: the read's connect waits until
    // the service is there, and its own service is served meanwhile.
    ujo_vipc::ManualClock clock;
    std::thread reader([&] {
        int value = -1;
        if (wrapper->readIntProperty(kLedd, "volume", value)) read = value;
    });
    ASSERT_TRUE(eventually([&] { return clock.waiting() == 1; }));
    auto dispatched = std::async(std::launch::async, [&] { return dispatch(2, params({"own"})); });
    ASSERT_EQ(dispatched.wait_for(port::testing::scaled(30s)), std::future_status::ready)
        << "the own service waited for the connect";
    EXPECT_EQ(dispatched.get().status, 0);
    EXPECT_EQ(read.load(), -1);
    auto peer = startPeer({"daemon", "com.corvane.ledd"});
    reader.join();
    EXPECT_EQ(read.load(), 10);
}
