// The acoustic event store: event keys and types, the configuration it
// advertises, and the list it learns from other processes on a private
// bus: a peer that owns the voice client's service publishes the list and
// the events' profiles and sends its changes, another sends the test
// tool's list. busctl reads the same list, dbus-monitor sees the events.
//
// The store and its IPC handle live until the process ends, past the
// private bus: each scenario runs in a child that ends before the bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>

#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "hearthbase/MipcWrapper.h"
#include "port/testbus.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "traitkit/AESEventStore.h"

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace smarthome {
namespace {

using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::Process;

// Fails the child with the line of the first check that does not hold.
#define CHILD_CHECK(condition) \
    if (!(condition)) return __LINE__

void expectScenario(int (*scenario)()) {
    port::testing::Child child(scenario);
    const int code = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(code, 0) << "failed check at line " << code;
}

std::string keysOf(const AESEventSet& events) {
    std::vector<std::string> keys;
    for (const auto& event : events) {
        keys.push_back(event.key + (event.detectionDescriptionProfile.empty() ? "" : "=" + event.detectionDescriptionProfile));
    }
    std::sort(keys.begin(), keys.end());
    std::string text;
    for (const auto& key : keys) {
        text += (text.empty() ? "" : " ") + key;
    }
    return text;
}

// Each list it is told, as its sorted keys (with "=profile").
class Listener : public IAESEventStoreCallback, public IAESEventFinalizeCallback {
public:
    void onAESEventsUpdate(const AESEventSet& events) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(keysOf(events));
    }
    void onAESEventsFinalize() override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back("finalize");
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    size_t size() const { return calls().size(); }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// A peer process owning `service`.
class Peer {
public:
    explicit Peer(const char* service) : mProcess({AES_PEER, service}) { mReady = mProcess.waitLine("READY") == "READY"; }
    ~Peer() {
        mProcess.writeLine("quit");
        mProcess.wait(std::chrono::seconds(5));
    }
    bool ready() const { return mReady; }
    // The command's status.
    int run(const std::string& command) {
        mProcess.writeLine(command);
        const std::string answer = mProcess.waitLine("OK ");
        return answer.empty() ? -1 : std::stoi(answer.substr(3));
    }

private:
    Process mProcess;
    bool mReady = false;
};

TEST(AESEventTest, KeysTypesAndTheirAttributes) {
    struct Case {
        const char* type;
        const char* key;
    };
    for (const Case& test : {Case{"ABC_DEF", "abcDef"}, Case{"GLASS_BREAK", "glassBreak"},
                             Case{"CARBON_MONOXIDE_SIREN", "carbonMonoxideSiren"}, Case{"SNORE", "snore"}}) {
        SCOPED_TRACE(test.type);
        const AESEvent byType = AESEventStore::createEventByType(test.type);
        EXPECT_EQ(byType.key, test.key);
        EXPECT_EQ(byType.stateAttribute, std::string(test.key) + "DetectionState");
        EXPECT_EQ(byType.detectionDescriptionProfile, "");
        EXPECT_EQ(AESEventStore::createEventByKey(test.key, "p").type, test.type);
    }
    EXPECT_EQ(AESEventStore::getEventKeyFromEventType("ABC_"), "abc_");
    EXPECT_EQ(AESEventStore::getEventKeyFromEventType("A__B"), "a_b");  // the second underscore is the next character
    EXPECT_EQ(AESEventStore::getEventTypeFromEventKey("abc12Def"), "ABC_12_DEF");
    EXPECT_EQ(AESEventStore::getEventTypeFromEventKey("abc12"), "ABC_12");
    EXPECT_EQ(AESEventStore::getEventTypeFromEventKey("x1y2"), "X_1Y_2");
    const AESEvent withProfile = AESEventStore::createEventByKey("abc12Def", "profile");
    EXPECT_EQ(withProfile.detectionDescriptionProfile, "profile");
    EXPECT_TRUE(withProfile == AESEventStore::createEventByKey("abc12Def", "other"));
    EXPECT_EQ(AESEventHash()(withProfile), AESEventHash()(AESEventStore::createEventByType("ABC_12_DEF")));
    EXPECT_EQ(AESEventStore::toString({}), "");
    EXPECT_EQ(AESEventStore::toString({AESEventStore::createEventByKey("dogBark", "")}), "dogBark");
}

TEST(AESEventTest, TheConfigurationAndItsComparison) {
    EXPECT_EQ(JSONUtil::getStringForJSON(*AESConfigValue(true, false, "").getJsonObject()),
              R"({"supportsOverallMode":true,"supportsCloudVerificationMode":false})");
    EXPECT_EQ(JSONUtil::getStringForJSON(*AESConfigValue(true, true, "ddp").getJsonObject()),
              R"({"supportsOverallMode":true,"supportsCloudVerificationMode":true,"detectionDescriptionProfile":"ddp"})");
    const AESConfig empty({});
    EXPECT_TRUE(empty.compare(nullptr));
    const AESConfig two({{AESEventStore::createEventByKey("dogBark", ""), AESConfigValue(true, true, "")},
                         {AESEventStore::createEventByKey("babyCry", ""), AESConfigValue(true, false, "x")}});
    EXPECT_FALSE(two.compare(nullptr));
    EXPECT_TRUE(two.compare(captest::jsonPart(
        R"({"babyCry":{"detectionDescriptionProfile":"x","supportsCloudVerificationMode":false,"supportsOverallMode":true},)"
        R"("dogBark":{"supportsCloudVerificationMode":true,"supportsOverallMode":true}})")));
    EXPECT_FALSE(two.compare(captest::jsonPart(
        R"({"babyCry":{"detectionDescriptionProfile":"y","supportsCloudVerificationMode":false,"supportsOverallMode":true},)"
        R"("dogBark":{"supportsCloudVerificationMode":true,"supportsOverallMode":true}})")));
    EXPECT_FALSE(two.compare(captest::jsonPart(R"({"dogBark":{"supportsCloudVerificationMode":true,"supportsOverallMode":true}})")));
    EXPECT_FALSE(empty.compare(captest::jsonPart("[]")));
    EXPECT_TRUE(empty.compare(captest::jsonPart("{}")));
}

// Lists applied without any IPC: changes, repeats, empty lists, listeners
// early and late, the finaliser after every listener.
int listsWithoutIpc() {
    LogCapture capture;
    auto& store = AESEventStore::getInstance();
    CHILD_CHECK(&store == &AESEventStore::getInstance());
    CHILD_CHECK(!store.isReady());
    CHILD_CHECK(capture.contains("refreshSupportedEventTypes:cannotRefreshSupportEvents, reason=NullMipcHandle"));
    auto early = std::make_shared<Listener>();
    auto finalizer = std::make_shared<Listener>();
    store.registerCallback("early", early);
    store.setFinalizer(finalizer);
    CHILD_CHECK(early->size() == 0);

    store.setSupportedEventKeys({"a", "b"});
    CHILD_CHECK(early->calls() == std::vector<std::string>{"a b"});
    CHILD_CHECK(finalizer->calls() == std::vector<std::string>{"finalize"});
    store.setSupportedEventKeys({"b", "a"});
    CHILD_CHECK(capture.contains("setSupportedEventKeysLocked:event=SupportedEventsUpdate, action=DroppingUpdate, reason=NoChange"));
    CHILD_CHECK(early->size() == 1);
    store.setSupportedEventKeys({});
    CHILD_CHECK(capture.contains("setSupportedEventKeysLocked:event=SupportedEventsUpdate, action=DroppingUpdate, reason=EmptyList"));
    CHILD_CHECK(keysOf(store.getSupportedEvents()) == "a b");
    store.setSupportedEventKeys({"a", "b", "abcDef", "abcDef"});
    CHILD_CHECK((early->calls() == std::vector<std::string>{"a b", "a abcDef b"}));
    CHILD_CHECK((finalizer->calls() == std::vector<std::string>{"finalize", "finalize"}));

    // Sorted in byte order: state attributes, then the two modes.
    CHILD_CHECK((store.getSupportedAttributes() ==
                 std::vector<std::string>{"aDetectionState", "abcDefDetectionState", "bDetectionState", "detectionModes",
                                          "overallMode"}));
    CHILD_CHECK(keysOf(store.getSupportedEvents({"abcDefDetectionState", "overallMode"})) == "abcDef");
    CHILD_CHECK(store.getSupportedEvents({"nothing"}).empty());
    CHILD_CHECK(store.isSupportedEvent(AESEventStore::createEventByType("ABC_DEF")));
    CHILD_CHECK(!store.isSupportedEvent(AESEventStore::createEventByKey("c", "")));

    // A late listener is told at once; gone and unregistered ones never.
    auto late = std::make_shared<Listener>();
    store.registerCallback("late", late);
    CHILD_CHECK(late->calls() == std::vector<std::string>{"a abcDef b"});
    store.unregisterCallback("late");
    {
        auto gone = std::make_shared<Listener>();
        store.registerCallback("gone", gone);
    }
    store.registerCallback("expired", std::weak_ptr<IAESEventStoreCallback>());
    CHILD_CHECK(capture.contains("registerCallback:event=FailedToRegisterCallback, reason=ExpiredCallback"));
    store.setFinalizer(std::weak_ptr<IAESEventFinalizeCallback>());
    CHILD_CHECK(capture.contains("setFinalizer:event=FailedToRegisterCallback, reason=ExpiredCallback"));
    store.setSupportedEventKeys({"c"});
    CHILD_CHECK(late->size() == 1);
    CHILD_CHECK(early->size() == 3);
    CHILD_CHECK(finalizer->size() == 3);
    CHILD_CHECK(JSONUtil::getStringForJSON(*store.getConfiguration().getJsonObject()) ==
                R"({"c":{"supportsOverallMode":true,"supportsCloudVerificationMode":true}})");
    return 0;
}

TEST(AESEventStoreTest, ListsChangeTheEventsOnlyWhenTheyDiffer) { expectScenario(listsWithoutIpc); }

std::string busctlSupportedTypes() {
    return port::testing::runProgram("/usr/bin/busctl",
                                     {"--system", "call", AESEventStore::kVantorService, "/default",
                                      AESEventStore::kVantorService, "getAEDSupportedTypesStr"},
                                     "", true)
        .output;
}

// The keys in the quoted list of busctl's answer, sorted.
std::string sortedKeys(const std::string& answer) {
    const auto open = answer.find('"');
    const auto close = answer.rfind('"');
    if (open == std::string::npos || close <= open) {
        return "";
    }
    AESEventSet events;
    std::istringstream keys(answer.substr(open + 1, close - open - 1));
    std::string key;
    while (keys >> key) {
        events.insert(AESEventStore::createEventByKey(key, ""));
    }
    return keysOf(events);
}

std::string keysOnly(const AESEventSet& events) {
    AESEventSet bare;
    for (const auto& event : events) {
        bare.insert(AESEventStore::createEventByKey(event.key, ""));
    }
    return keysOf(bare);
}

int listsFromTheVoiceClient() {
    LogCapture capture;
    Peer vantor(AESEventStore::kVantorService);
    Peer utility(AESEventStore::kUtilityService);
    CHILD_CHECK(vantor.ready() && utility.ready());
    CHILD_CHECK(vantor.run("types glassBreak smokeAlarm") == 0);
    CHILD_CHECK(vantor.run(R"(ddp glassBreak {"frequency":4000})") == 0);
    CHILD_CHECK(busctlSupportedTypes() == "us 0 \"glassBreak smokeAlarm\"\n");

    auto& store = AESEventStore::getInstance();
    store.startListeningToSupportedEventChangeEvents(MipcWrapper::create("com.corvane.smarthome"));
    store.startListeningToSupportedEventChangeEvents(nullptr);  // the first handle stays
    auto listener = std::make_shared<Listener>();
    auto finalizer = std::make_shared<Listener>();
    store.setFinalizer(finalizer);
    // Registered before the list is known: the registration reads it.
    store.registerCallback("sensor", listener);
    CHILD_CHECK((listener->calls() == std::vector<std::string>{R"(glassBreak={"frequency":4000} smokeAlarm)"}));
    // The list the store read is the one busctl reads.
    CHILD_CHECK(sortedKeys(busctlSupportedTypes()) == keysOnly(store.getSupportedEvents()));
    CHILD_CHECK(capture.contains(
        R"(setSupportedEventKeysLocked:event=FoundDDP, property=AEDTypeDDP_glassBreak, value={"frequency":4000})"));
    // A missing profile is no error.
    CHILD_CHECK(!capture.contains("FailedToReadAEDTypeDDP"));

    // The same list again: nobody is told.
    // The bus tells a monitor that it lost its own name once it monitors:
    // signals sent before that would never be seen.
    port::testing::Process monitor(
        {"/bin/sh", "-c", "exec dbus-monitor --system --monitor \"type='signal',member='AEDSupportedTypesChanged'\""});
    CHILD_CHECK(monitor.waitLine("signal").find("member=NameAcquired") != std::string::npos);
    CHILD_CHECK(monitor.waitLine("signal").find("member=NameLost") != std::string::npos);
    CHILD_CHECK(vantor.run("send AEDSupportedTypesChanged glassBreak smokeAlarm") == 0);
    CHILD_CHECK(eventually([&] { return capture.contains("reason=NoChange"); }));
    CHILD_CHECK(capture.contains("aedEventListChangedHandler:event=NewEventList, eventList=glassBreak smokeAlarm"));
    CHILD_CHECK(listener->size() == 1);
    CHILD_CHECK(monitor.waitLine("signal").find("member=AEDSupportedTypesChanged") != std::string::npos);
    CHILD_CHECK(!monitor.waitLine("   string \"glassBreak smokeAlarm\"").empty());

    // A new list: each listener once, then the finaliser; a profile that
    // fails to read is logged and left empty.
    CHILD_CHECK(vantor.run("ddpfail runningWater") == 0);
    CHILD_CHECK(vantor.run("send AEDSupportedTypesChanged glassBreak smokeAlarm runningWater") == 0);
    CHILD_CHECK(eventually([&] { return finalizer->size() == 2; }));
    CHILD_CHECK(listener->calls().back() == R"(glassBreak={"frequency":4000} runningWater smokeAlarm)");
    CHILD_CHECK(capture.contains(
        "setSupportedEventKeysLocked:reason=FailedToReadAEDTypeDDP, property=AEDTypeDDP_runningWater, errCode=258"));

    // Only a profile changed: the same keys are applied as a change.
    CHILD_CHECK(vantor.run("ddp smokeAlarm v2") == 0);
    CHILD_CHECK(vantor.run("send AEDSupportedTypesChanged glassBreak smokeAlarm runningWater") == 0);
    CHILD_CHECK(eventually([&] { return listener->size() == 3; }));
    CHILD_CHECK(listener->calls().back() == R"(glassBreak={"frequency":4000} runningWater smokeAlarm=v2)");

    // An empty list is dropped; the test tool's list is taken.
    CHILD_CHECK(vantor.run("send AEDSupportedTypesChanged ") == 0);
    CHILD_CHECK(eventually([&] { return capture.contains("reason=EmptyList"); }));
    CHILD_CHECK(utility.run("send SetAEDEventList dogBark babyCry") == 0);
    CHILD_CHECK(eventually([&] { return listener->size() == 4; }));
    CHILD_CHECK(keysOf(store.getSupportedEvents()) == "babyCry dogBark");
    CHILD_CHECK(finalizer->size() == 4);
    CHILD_CHECK(JSONUtil::getStringForJSON(*store.getConfiguration().getJsonObject()).find(
                    R"("dogBark":{"supportsOverallMode":true,"supportsCloudVerificationMode":true})") !=
                std::string::npos);
    return 0;
}

TEST(AESEventStoreTest, TheVoiceClientsListAndItsChangesReachTheListeners) { expectScenario(listsFromTheVoiceClient); }

int aPeerThatPublishesNothing() {
    LogCapture capture;
    Peer vantor(AESEventStore::kVantorService);
    CHILD_CHECK(vantor.ready());
    auto& store = AESEventStore::getInstance();
    store.startListeningToSupportedEventChangeEvents(MipcWrapper::create("com.corvane.smarthome"));
    CHILD_CHECK(!store.isReady());
    CHILD_CHECK(capture.contains("refreshSupportedEventTypes:reason=FailedToRetrieveSupportedAEDEvents, errCode=8"));
    CHILD_CHECK(capture.contains("reason=EmptyList"));
    CHILD_CHECK(store.getSupportedAttributes().empty());
    // Each question asks again: a list published later is found.
    CHILD_CHECK(vantor.run("types snore") == 0);
    CHILD_CHECK(keysOf(store.getSupportedEvents()) == "snore");
    return 0;
}

TEST(AESEventStoreTest, APeerThatPublishesNothingLeavesTheStoreNotReady) { expectScenario(aPeerThatPublishesNothing); }

}  // namespace
}  // namespace smarthome
