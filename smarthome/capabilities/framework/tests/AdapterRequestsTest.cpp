// The adapter object's requests from another leaf: the eleven names, their
// arguments, refusals and time-outs; the discovery metrics of a stop; the
// schema and texts of the adapter capability.
#include <gtest/gtest.h>

#include "AdapterFixture.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using captest::metricCount;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;

constexpr char ADAPTER_SCHEMA[] =
    "#p{protocol:#s}{discovered:[#s],isDiscovering:#b,paired:[#s]}#e.adapterInitialized{label:#s}"
    "#e.deviceDiscovered{label:#s}#e.devicePaired{label:#s}#e.deviceRestored{label:#s}#e.deviceDeleted{label:#s}"
    "#e.deviceUpdated{label:#s}#e.fetchZqsCredentials{label:#s}#e.accountChangeCleanup{isInAccountChangeCleanup:#b}"
    "#e.adapterRestoreComplete{label:#s}#r.createNetwork{}{}#r.destroyNetwork{}{}#r.pair{label:#s}{}"
    "#r.startDiscovery{#o.duration:#n}{}#r.stopDiscovery{}{}#r.reportEndpoints{}{}#r.unPair{applianceId:#s}{}"
    "#r.factoryReset{}{}#r.getTopology{}{}#r.resetPhilipsHue{serialNumbers:[#s]}{}"
    "#r.setZqsCredentials{credentials:{}}{}";

std::string answerOf(const std::shared_ptr<captest::Answers>& answers) {
    EXPECT_TRUE(answers->waitForSize(1));
    return answers->entries().empty() ? std::string() : answers->entries().front();
}

class AdapterRequestsTest : public AdapterTest {
protected:
    void SetUp() override {
        AdapterTest::SetUp();
        start();
    }
    // Sends and waits for the answer.
    std::string ask(const std::string& name, const std::string& arguments = "{}") {
        return answerOf(cloud_->send(name, arguments));
    }
};

TEST(AdapterCapabilityTexts, SchemaStateAndFailureReasons) {
    EXPECT_EQ(AdapterCapability::getAdapterSchema(), ADAPTER_SCHEMA);
    EXPECT_EQ(AdapterCapability::getAdapterSchema(), AdapterCapability::getAdapterSchema());
    EXPECT_EQ(AdapterCapability::State().toString(), "isDiscovering=false");
    EXPECT_EQ(AdapterCapability::State(true).toString(), "isDiscovering=true");
    EXPECT_FALSE(AdapterCapability().getState().isDiscovering);
    EXPECT_EQ(AdapterCapability::toString(AdapterCapability::DISCOVERY_FAILURE_REASON_UNKNOWN),
              "DISCOVERY_FAILURE_REASON_UNKNOWN");
    EXPECT_EQ(AdapterCapability::toString(static_cast<AdapterCapability::DiscoveryFailureReason>(1)), "");
    const std::vector<std::string> reasons{"PAIR_FAILURE_REASON_UNKNOWN", "PAIR_FAILURE_REASON_INTERNAL",
                                           "PAIR_FAILURE_REASON_AUTH", "PAIR_FAILURE_REASON_TIMEOUT",
                                           "PAIR_FAILURE_REASON_PROPRIETARY", "", ""};
    for (int value = 0; value < 7; ++value) {
        EXPECT_EQ(AdapterCapability::toString(static_cast<AdapterCapability::PairFailureReason>(value - (value == 6 ? 7 : 0))),
                  reasons[value])
            << value;
    }
}

// Every name reaches the adapter with what it carries, and is answered when
// the adapter reports success.
TEST_F(AdapterRequestsTest, EveryAcceptedNameReachesTheAdapterWithItsArguments) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* call;
    };
    const Case cases[] = {
        {"startDiscovery", R"({"duration":30})", "startDiscovery"},
        {"stopDiscovery", "{}", "stopDiscovery"},
        {"reportEndpoints", R"({"endpoints":["a"]})", R"(reportEndpoints:{"endpoints":["a"]})"},
        {"createNetwork", "{}", "createNetwork"},
        {"destroyNetwork", "{}", "destroyNetwork"},
        {"factoryReset", "{}", "factoryReset:false"},
        {"getTopology", "{}", "getTopology"},
        {"resetPhilipsHue", R"({"serialNumbers":["S1",7,"S2"]})", "resetPhilipsHue:S1,S2"},
        {"resetPhilipsHue", R"({"serialNumbers":[]})", "resetPhilipsHue:"},
        {"setZqsCredentials", R"({"credentials":{"ssid":"home","psk":"hunter2"}})",
         R"(setZqsCredentials:{"ssid":"home","psk":"hunter2"})"},
        {"setZqsCredentials", R"({"credentials":{}})", "setZqsCredentials:{}"},
    };
    for (const auto& item : cases) {
        const std::string answer = ask(item.name, item.arguments);
        EXPECT_EQ(answer.rfind("resolve ", 0), 0u) << item.name << ": " << answer;
        EXPECT_EQ(adapter_->calls.last(), item.call) << item.name;
    }
    EXPECT_TRUE(log_.contains("handleMessage:duration=30"));
    // The credentials never reach the log in the clear.
    for (const auto& text : log_.texts()) {
        EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    }
    EXPECT_TRUE(log_.contains(R"(onRequest:requestData={"credentials":"XXXX"})")) << log_.dump();
}

TEST_F(AdapterRequestsTest, BadArgumentsAreRefusedWithoutTheAdapterOrFallBackToNoDuration) {
    struct Case {
        const char* name;
        const char* arguments;
        const char* answer;  // the rejection, or "" when the adapter is called
        const char* logged;  // a line that must be there
        bool parserError;    // the duration's parser-error line
    };
    const Case cases[] = {
        {"startDiscovery", R"({"duration":-5})", "", "handleMessage:duration=0", false},
        {"startDiscovery", R"({"duration":"30"})", "", "handleMessage:duration=0", true},
        {"startDiscovery", R"({"duration":1.5})", "", "handleMessage:duration=0", true},
        {"startDiscovery", "{}", "", "onRequest:ACTION=startDiscovery,event=NoDurationSpecified", true},
        {"unPair", R"({"applianceId":42})", "reject INTERNAL_ERROR|action=unPair,reason=NoApplianceIDInRequest",
         "onRequest:ACTION=unPair,event=NoLabelSpecified", false},
        {"pair", "{}", "reject INTERNAL_ERROR|action=pair,reason=NoApplianceIDInRequest", "NoLabelSpecified", false},
        {"resetPhilipsHue", R"({"serialNumbers":"S1"})",
         "reject INTERNAL_ERROR|action=resetPhilipsHue,reason=NoSerialNumbersInRequest", "NoSerialNumbersSpecified",
         false},
        {"setZqsCredentials", R"({"credentials":"secret"})",
         "reject INTERNAL_ERROR|action=setZqsCredentials,reason=NoCredentialsInRequest", "NoCredentialsSpecified",
         false},
        {"StartDiscovery", "{}", "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=StartDiscovery", "",
         false},
        {"stopdiscovery", "{}", "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=stopdiscovery", "",
         false},
        // Taken by the handler, but pairing runs only through discovery.
        {"pair", R"({"applianceId":"lamp-1"})", "reject INTERNAL_ERROR|UnableToServiceRequest,action=pair",
         "handleMessage:event=InconsistentState,type=kMsgAction,action=pair", false},
    };
    for (const auto& item : cases) {
        log_.clear();
        const size_t calls = adapter_->calls.size();
        const std::string answer = ask(item.name, item.arguments);
        const std::string label = std::string(item.name) + " " + item.arguments;
        if (*item.answer == '\0') {
            EXPECT_EQ(answer.rfind("resolve ", 0), 0u) << label << ": " << answer;
            EXPECT_EQ(adapter_->calls.size(), calls + 1) << label;
        } else {
            EXPECT_EQ(answer, item.answer) << label;
            EXPECT_EQ(adapter_->calls.size(), calls) << label;
        }
        if (*item.logged != '\0') {
            EXPECT_TRUE(log_.contains(item.logged)) << label << "\n" << log_.dump();
        }
        EXPECT_EQ(log_.contains("onRequest:event=parserError,reason=valueNotAInt64,action=invalid,key=duration"),
                  item.parserError)
            << label;
    }
}

TEST_F(AdapterRequestsTest, RefusalsWithoutARouterOnlyWarn) {
    const auto arguments = pallox::outreach::ObjectDictionary::fromSource(R"({"applianceId":1})", nullptr);
    for (const char* name : {"unPair", "noSuchRequest"}) {
        log_.clear();
        EXPECT_FALSE(Instance::parseRequest(instance_->getLogger(), name, *arguments, nullptr));
        EXPECT_EQ(log_.count("onRequest:event=NullResponse"), 1u) << name;
    }
}

TEST_F(AdapterRequestsTest, RefusedActionsAreAnsweredAtOnceAndARefusedDiscoveryIsCounted) {
    adapter_->accept = false;
    for (const char* name : {"startDiscovery", "createNetwork", "getTopology", "factoryReset"}) {
        EXPECT_EQ(ask(name), std::string("reject INTERNAL_ERROR|UnableToServiceRequest,action=") + name);
    }
    EXPECT_EQ(metricCount("MetricDiscoveryFailedPROT_WIFI"), 1);
    // The discovered list was emptied and published before the adapter refused.
    EXPECT_TRUE(log_.contains("handleMessage:action=startDiscovery,error=UnableToSendAction"));
}

TEST_F(AdapterRequestsTest, UnansweredRequestsTimeOutAfterTheirActionsTime) {
    adapter_->answers = false;
    struct Case {
        const char* name;
        const char* arguments;
        int64_t timeout;
    };
    const Case cases[] = {{"getTopology", "{}", 60000},
                          {"createNetwork", "{}", 15000},
                          {"resetPhilipsHue", R"({"serialNumbers":[]})", 15000},
                          {"stopDiscovery", "{}", 6000}};
    for (const auto& item : cases) {
        const auto answers = cloud_->send(item.name, item.arguments);
        ASSERT_TRUE(eventually([&] { return adapter_->contextOf(item.name) != nullptr; })) << item.name;
        looper_->flush();
        advance(item.timeout - 1);
        cloud_->settle();
        EXPECT_EQ(answers->size(), 0u) << item.name;
        advance(1);
        ASSERT_TRUE(answers->waitForSize(1)) << item.name;
        EXPECT_EQ(answers->last(),
                  std::string("reject ENDPOINT_UNREACHABLE|TimedOutOnRequest,action=") + item.name);
    }
    EXPECT_TRUE(log_.contains("getResponseTimeout:event=overridingResponseTimeout,action=getTopology,timeout=60000"));
}

TEST_F(AdapterRequestsTest, APairThatNeverReportsIsInvalidatedAfterTwoMinutes) {
    adapter_->pairOutcome = captest::FakeAdapter::PairOutcome::SILENT;
    adapter_->discover("lamp-1", true);
    ASSERT_TRUE(eventually([&] { return adapter_->calls.last() == "pair:lamp-1"; }));
    looper_->flush();
    advance(119999);
    settleAll();
    EXPECT_EQ(adapter_->calls.last(), "pair:lamp-1");
    advance(1);
    EXPECT_TRUE(eventually([&] { return adapter_->calls.last() == "invalidate:pair"; }));
}

TEST_F(AdapterRequestsTest, StoppingADiscoveryCountsItsDevicesAndTheDelayOfTheLastOne) {
    ASSERT_EQ(ask("startDiscovery").rfind("resolve ", 0), 0u);
    const int64_t found[] = {1000, 3000, 4200};
    int64_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
        advance(found[i] - at);
        at = found[i];
        adapter_->discover("bulb-" + std::to_string(i), false);
        ASSERT_TRUE(waitForEvent("deviceDiscovered", "bulb-" + std::to_string(i)));
    }
    long long last = 0;
    EXPECT_EQ(metricCount("MetricDelayDiscoveryFirstDevice", &last), 1);
    EXPECT_EQ(last, 1000);
    EXPECT_EQ(metricCount("MetricDeviceDiscoveryInterval_PROT_WIFI", &last), 2);
    EXPECT_EQ(last, 1200);
    EXPECT_EQ(metricCount("MetricNumPreviousAttemptsBeforeDiscovering_24h_PROT_WIFI", &last), 1);
    EXPECT_EQ(last, 1);

    advance(800);
    ASSERT_EQ(ask("stopDiscovery").rfind("resolve ", 0), 0u);
    struct Expected {
        const char* name;
        long long value;
    };
    for (const auto& expected : {Expected{"MetricNumDiscoveredDevices", 3}, Expected{"MetricNumDiscoveredDevices_PROT_WIFI", 3},
                                 Expected{"MetricNumDiscoveredDevices_Protocol_PROT_WIFI", 3},
                                 Expected{"MetricDelayDiscoveryLastDevice", 4200},
                                 Expected{"MetricDelayDiscoveryLastDeviceOnMultiple", 4200},
                                 Expected{"MetricDelayDiscoveryLastDeviceOnMultiple_PROT_WIFI", 4200}}) {
        EXPECT_EQ(metricCount(expected.name, &last), 1) << expected.name;
        EXPECT_EQ(last, expected.value) << expected.name;
    }
    EXPECT_EQ(metricCount("MetricDiscoveryNoDevicesFound_PROT_WIFI"), 0);

    // The next discovery finds nothing: its start is timed from the stop.
    advance(7000);
    ASSERT_EQ(ask("startDiscovery").rfind("resolve ", 0), 0u);
    EXPECT_EQ(metricCount("MetricTimeBetweenDiscoveries", &last), 1);
    EXPECT_EQ(last, 7000);
    EXPECT_TRUE(waitForState(".discovered", "[]"));
    ASSERT_EQ(ask("stopDiscovery").rfind("resolve ", 0), 0u);
    EXPECT_EQ(metricCount("MetricNumDiscoveredDevices", &last), 2);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(metricCount("MetricDiscoveryNoDevicesFound_PROT_WIFI", &last), 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(metricCount("MetricDelayDiscoveryLastDevice"), 1);
}

TEST_F(AdapterRequestsTest, TheDiscoveringFlagIsPublishedOnlyWhenItChanges) {
    adapter_->callback()->onStateChanged(AdapterCapability::State(true));
    ASSERT_TRUE(waitForState(".isDiscovering", "true"));
    log_.clear();
    adapter_->callback()->onStateChanged(AdapterCapability::State(true));
    ASSERT_TRUE(log_.waitFor("handleStateUpdate:reason=NoStateUpdated,action=DropUpdateEvent"));
    adapter_->callback()->onStateChanged(AdapterCapability::State(false));
    ASSERT_TRUE(waitForState(".isDiscovering", "false"));
    EXPECT_TRUE(log_.contains("handleStateUpdate:event=STATE_UPDATE,state=isDiscovering=false"));
}

TEST_F(AdapterRequestsTest, LabelEventsCarryTheProtocolAndTheInitialisedOneFollowsAfterAMinute) {
    adapter_->callback()->fetchZqsCredentials();
    ASSERT_TRUE(waitForEvent("fetchZqsCredentials", R"({"label":"PROT_WIFI"})"));
    advance(Instance::INITIALIZED_EVENT_DELAY_MS - 1);
    cloud_->settle();
    EXPECT_EQ(eventCount("adapterInitialized"), 0u);
    advance(1);
    ASSERT_TRUE(waitForEvent("adapterInitialized", R"({"label":"PROT_WIFI"})"));
}

}  // namespace
}  // namespace smarthome
