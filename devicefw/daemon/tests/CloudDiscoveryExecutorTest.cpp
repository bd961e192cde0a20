// The cloud discovery executor on a looper whose clock the test drives,
// against a bridge stand-in that records what is sent and lets the test
// answer, with the discovery tables in a temporary root.
#include "CloudDiscoveryExecutor.h"

#include "FakeBridge.h"
#include "FakeRegistration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dreml/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"

namespace devicefw {
namespace dreml {
namespace {

using orlincomm::OrlinEvent;
using fakes::FakeBridge;
using fakes::FakeRegistration;
using orlincomm::OrlinEventResult;
using ptypes::DREML_STATUS_OK;

using ManualClock = Looper::ManualClock;


// Each test runs a real executor and watches only its edges: what FakeBridge was sent, which
// statuses reached the callbacks, and at times the stored tables. The usual order is start,
// publish, advertise, then answer with the index of a sent event, because a report's outcome often
// decides what is sent next. The helpers that post work or answer events settle the looper before
// they return, so a test can check results on the next line without waiting. The bridge's list of
// sent events and the list of answers carry state from step to step.
class CloudDiscoveryExecutorTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        // mkdir has to return 0, so this also checks that the temporary root starts without a data
        // directory.
        ASSERT_EQ(0, mkdir((root_ + "/data").c_str(), 0755));
        looper = std::make_shared<Looper>(clock);
        CloudDiscoveryExecutor::Options options;
        options.looper = looper;
        options.orlinComm = &bridge;
        options.helper = std::make_shared<DiscoveryV3Helper>([] { return std::string("G0912"); },
                                                             std::make_shared<ptypes::V3Helper>("G0912"),
                                                             [] { return std::chrono::system_clock::now(); });
        // Both arguments are ignored and the fixture's own fake is returned, so a test can flip
        // its flags and call changed() on the very object the executor holds.
        options.registration = [this](const std::string&, std::shared_ptr<IDremlDbManager>) { return registration; };
        executor = std::make_unique<CloudDiscoveryExecutor>(options);
    }
    // The executor goes first, while the looper still runs and the temporary root with its tables
    // is still there; the root is left to the base class at the end.
    void TearDown() override {
        executor.reset();
        looper->quitSafely();
        PortRootTest::TearDown();
    }
    // Lets every chain of posted work run to its end.
    void settle() {
        // Work may post further work, so one flush is not relied on. Eight passes are the limit
        // here: a longer chain of posts could leave a test checking too early.
        for (int i = 0; i < 8; ++i) {
            looper->flush();
        }
    }
    // The clock moves in one step and the work that became due is settled afterwards. Tests stop
    // one millisecond short of a deadline and then add one more, which pins the exact delay.
    void advance(int64_t ms) {
        clock->advanceMs(ms);
        settle();
    }
    // Set the bridge's registrationCode or initResult before calling this, since the first attempt
    // to start the bridge and to register happens inside it.
    void start() {
        executor->init([this](DremlStatus status) { initStatus = status; });
        settle();
    }
    // On the looper, as the manager calls the executor.
    template <typename F>
    void onLooper(F work) {
        Handler handler(looper, [](std::unique_ptr<Message>) {});
        handler.post(work);
        settle();
        handler.quitSafely();
    }
    // Every address goes in as IP_V4 on wlan0, so the address text is all that differs between two
    // calls.
    void publish(std::vector<std::string> addresses) {
        auto interfaces = std::make_shared<NetworkInterfaces>();
        for (const auto& address : addresses) {
            interfaces->push_back(std::make_shared<NetworkInterfaceInfo>("IP_V4", "wlan0", address));
        }
        onLooper([this, interfaces] { executor->processPublishDeviceAddrRequest(interfaces, false); });
    }
    // Collects the final status of each advertisement in the order of arrival. It is never reset
    // by advertise, so tests clear it between steps.
    std::vector<DremlStatus> answers;
    // Mode 2 is the one the discovery manager hands to its cloud executor. The callback keeps the
    // status and drops its first argument.
    std::shared_ptr<AdvertiseRequest> advertiseRequest(const std::string& service, const std::string& data,
                                                       uint16_t port = 8080) {
        auto address = ptypes::ServiceAddress::getBuilder().setPort(ptypes::DREML_IP_PORT_TCP, port).build();
        auto request = std::make_shared<AdvertiseRequest>();
        request->serviceName = service;
        request->builder = std::make_shared<ptypes::advertise::AdvertiseBuilder>(2, address, data);
        request->callback = [this](int32_t, DremlStatus status) { answers.push_back(status); };
        return request;
    }
    // Returns what the executor says at once. The final outcome is separate and lands in answers,
    // possibly several reports later; a refused request shows up in both places.
    DremlStatus advertise(const std::string& service, const std::string& data, uint16_t port = 8080) {
        DremlStatus status = DREML_STATUS_OK;
        auto request = advertiseRequest(service, data, port);
        onLooper([&] { status = executor->processAdvertiseRequest(request); });
        return status;
    }
    // Registrations are recorded elsewhere in the bridge, so this is still 0 after start. The lock
    // is the bridge's own, because sends and checks can come from different threads.
    size_t sentCount() {
        std::lock_guard<std::mutex> lock(bridge.mutex);
        return bridge.sent.size();
    }
    // Returns a copy, which stays valid after the lock is released even if more events are sent.
    // An index that was not sent yet throws from at().
    FakeBridge::Sent sentAt(size_t index) {
        std::lock_guard<std::mutex> lock(bridge.mutex);
        return bridge.sent.at(index);
    }
    // Answers event `index` as the bridge would (its result for the voice
    // client's status number), from its own thread.
    void answer(size_t index, int32_t code) {
        // The callback is copied out first, so the bridge's mutex is not held while it runs and
        // may cause new sends.
        auto callback = sentAt(index).callback;
        // Joining before settle makes sure that whatever the callback posted is already queued
        // when the looper is flushed. In these tests code 1 is success, 6 is a failure that is
        // retried and 14 a bad request.
        std::thread([callback, code] { callback(OrlinEventResult::fromStatus(code)); }).join();
        settle();
    }
    static rapidjson::Document parse(const std::string& text) {
        rapidjson::Document doc;
        doc.Parse(text.c_str());
        return doc;
    }
    // Reads the first endpoint only and keeps the payload's order, so comparisons check order too.
    // A capability with an instance becomes "interface/instance", as in
    // "Orlin.LocalService/printer".
    std::vector<std::string> capabilitiesOf(const OrlinEvent& event) {
        std::vector<std::string> names;
        auto doc = parse(event.payload);
        for (const auto& capability : doc["endpoints"][0]["capabilities"].GetArray()) {
            std::string name = capability["interface"].GetString();
            if (capability.HasMember("instance")) {
                name += std::string("/") + capability["instance"].GetString();
            }
            names.push_back(name);
        }
        return names;
    }
    // The names alone, in payload order, are enough to tell an address report (networkInterfaces)
    // from a service report (serviceEndpoints, serviceData).
    std::vector<std::string> propertiesOf(const OrlinEvent& event) {
        std::vector<std::string> names;
        auto doc = parse(event.payload);
        for (const auto& property : doc["change"]["properties"].GetArray()) {
            names.push_back(property["name"].GetString());
        }
        return names;
    }
    // Registers the endpoint, publishes one address and advertises the
    // service until every report succeeded.
    void advertised(const std::string& service, const std::string& data) {
        start();
        publish({"192.168.1.20"});
        // Indexes are counted from here instead of from 0, so the helper does not depend on what
        // start and publish sent.
        const size_t before = sentCount();
        ASSERT_EQ(DREML_STATUS_OK, advertise(service, data));
        ASSERT_EQ(before + 1, sentCount());
        answer(before, 1);
        // Success of the capability report releases the change reports, and each must succeed
        // before the client is told. With before at 0, event 0 is the capability report, events 1
        // and 2 are answered in the inner loop, and the single OK ends the outer one.
        while (sentCount() > before + 1 && answers.empty()) {
            for (size_t i = before + 1; i < sentCount(); ++i) {
                answer(i, 1);
            }
        }
        ASSERT_EQ(answers, std::vector<DremlStatus>{DREML_STATUS_OK});
        // Leaves the list empty, so that the calling test sees only the answers to its own
        // requests.
        answers.clear();
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<Looper> looper;
    // The executor gets a plain pointer to this member, so the bridge has to outlive it. TearDown
    // resets the executor well before the members are destroyed.
    FakeBridge bridge;
    std::shared_ptr<FakeRegistration> registration = std::make_shared<FakeRegistration>();
    std::unique_ptr<CloudDiscoveryExecutor> executor;
    // Starts at a value that is not DREML_STATUS_OK, so a callback that never ran cannot pass for
    // success.
    DremlStatus initStatus = static_cast<DremlStatus>(-1);
};

// With nothing advertised the endpoint registers with its health capability alone; connectivity
// and the service capability join with the first advertisement.
TEST_F(CloudDiscoveryExecutorTest, StartRegistersTheEndpointWithTheDefaultCapabilityPersistedAfterSuccess) {
    start();
    EXPECT_EQ(DREML_STATUS_OK, initStatus);
    ASSERT_EQ(1u, bridge.registrations.size());
    const auto capabilities = bridge.registrations[0].getCapabilityConfig();
    ASSERT_EQ(1u, capabilities.size());
    EXPECT_EQ("Orlin.EndpointHealth", capabilities[0].getInterface());
    ASSERT_EQ(1u, bridge.directiveConfigs.size());
    EXPECT_EQ("LocalServiceReport", bridge.directiveConfigs[0].getName());
    EXPECT_EQ("G0912", bridge.directiveConfigs[0].getEndpointId());
    EXPECT_EQ("AddOrUpdateReport", bridge.registrationEvents[0].name);
    EXPECT_EQ(DREML_STATUS_OK, executor->canSendEvent());

    // A second database object opened on the same name reads what was really stored, not what the
    // executor holds in memory.
    DremlDatabase tables("DremlDiscoveryDB");
    ASSERT_EQ(0, tables.initialize());
    std::vector<CapabilityRecord> stored;
    ASSERT_EQ(0, tables.getAllCapabilities(stored));
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ("Orlin.EndpointHealth", stored[0].getCapabilityName());
}

// The retry is due at 60000 ms: nothing at 59999, a second registration one millisecond later.
TEST_F(CloudDiscoveryExecutorTest, AFailedRegistrationIsRetriedAfterAMinuteAndStaysUnregistered) {
    bridge.registrationCode = 4;
    start();
    EXPECT_EQ(ptypes::DREML_STATUS_TRY_AGAIN, executor->canSendEvent());
    EXPECT_EQ(1u, bridge.registrations.size());
    advance(59999);
    EXPECT_EQ(1u, bridge.registrations.size());
    // Changed before the last millisecond, so that the retry itself meets a bridge that accepts.
    bridge.registrationCode = 1;
    advance(1);
    EXPECT_EQ(2u, bridge.registrations.size());
    EXPECT_EQ(DREML_STATUS_OK, executor->canSendEvent());
    // The flag alone does nothing until changed() announces it. Losing the device registration
    // then outweighs the endpoint registration that had just succeeded.
    registration->registered = false;
    onLooper([this] { registration->changed(); });
    EXPECT_EQ(ptypes::DREML_STATUS_ENOTREG, executor->canSendEvent());
}

// Attempts fall at 0, 30000 and 60000 ms. The endpoint is registered only once the bridge has
// started, so the first two attempts leave registrations empty.
TEST_F(CloudDiscoveryExecutorTest, ABridgeThatCannotStartIsTriedEveryThirtySeconds) {
    bridge.initResult = false;
    start();
    EXPECT_EQ(1, bridge.initCalls);
    advance(29999);
    EXPECT_EQ(1, bridge.initCalls);
    advance(1);
    EXPECT_EQ(2, bridge.initCalls);
    EXPECT_TRUE(bridge.registrations.empty());
    bridge.initResult = true;
    advance(30000);
    EXPECT_EQ(3, bridge.initCalls);
    EXPECT_EQ(1u, bridge.registrations.size());
}

// Follows the whole sequence: one capability report, then two change reports, then one answer to
// the client.
TEST_F(CloudDiscoveryExecutorTest, TheRoadOfOneAdvertisement) {
    start();
    publish({"192.168.1.20"});
    EXPECT_EQ(0u, sentCount());  // the connectivity capability is not published yet
    ASSERT_EQ(DREML_STATUS_OK, advertise("printer", "v1"));
    ASSERT_EQ(1u, sentCount());
    const auto report = sentAt(0);
    EXPECT_EQ("AddOrUpdateReport", report.event.name);
    // The report lists the full set, including the health capability registered at start, while
    // the modification below holds only the two that are new.
    EXPECT_EQ((std::vector<std::string>{"Orlin.EndpointHealth", "Orlin.LocalService/printer",
                                        "Orlin.EndpointConnectivity"}),
              capabilitiesOf(report.event));
    ASSERT_TRUE(report.modification);
    EXPECT_EQ(2u, report.modification->getCapabilitiesToAdd().size());
    answer(0, 1);
    // Both change reports go out together once the capabilities are accepted: event 1 carries the
    // addresses, event 2 the service.
    ASSERT_EQ(3u, sentCount());
    EXPECT_EQ("ChangeReport", sentAt(1).event.name);
    EXPECT_EQ(std::vector<std::string>{"networkInterfaces"}, propertiesOf(sentAt(1).event));
    EXPECT_EQ((std::vector<std::string>{"serviceEndpoints", "serviceData"}), propertiesOf(sentAt(2).event));
    EXPECT_EQ("3", sentAt(2).event.payloadVersion);
    EXPECT_TRUE(answers.empty());  // only after the last report
    answer(1, 1);
    answer(2, 1);
    EXPECT_EQ(answers, std::vector<DremlStatus>{DREML_STATUS_OK});

    // The same again: answered at once, nothing sent.
    answers.clear();
    EXPECT_EQ(DREML_STATUS_OK, advertise("printer", "v1"));
    EXPECT_EQ(answers, std::vector<DremlStatus>{DREML_STATUS_OK});
    // The count stays at 3, so the OK came from comparing with what was already reported.
    EXPECT_EQ(3u, sentCount());

    // Changed data: a change report of the data alone.
    answers.clear();
    EXPECT_EQ(DREML_STATUS_OK, advertise("printer", "v2"));
    ASSERT_EQ(4u, sentCount());
    // Port and address are as before, so serviceEndpoints is left out and only the new data
    // travels.
    EXPECT_EQ(std::vector<std::string>{"serviceData"}, propertiesOf(sentAt(3).event));
    answer(3, 1);
    EXPECT_EQ(answers, std::vector<DremlStatus>{DREML_STATUS_OK});
}

// A refusal reaches the client twice, as the return value and through the callback, and nothing is
// sent.
TEST_F(CloudDiscoveryExecutorTest, AdvertisementsThatCannotGoOutAreAnsweredAtOnce) {
    start();
    EXPECT_EQ(ptypes::DREML_STATUS_ENOTCONN, advertise("printer", "v1"));  // no address yet
    // With an address in place the missing registration is the only obstacle left, which separates
    // the second refusal from the first.
    publish({"192.168.1.20"});
    registration->registered = false;
    onLooper([this] { registration->changed(); });
    EXPECT_EQ(ptypes::DREML_STATUS_ENOTREG, advertise("printer", "v1"));
    EXPECT_EQ(answers, (std::vector<DremlStatus>{ptypes::DREML_STATUS_ENOTCONN, ptypes::DREML_STATUS_ENOTREG}));
    EXPECT_EQ(0u, sentCount());
}

// The waits are 30, 60, 120, 240 and 480 seconds. That makes six sends in all, and the client
// hears nothing until the sixth has failed.
TEST_F(CloudDiscoveryExecutorTest, ChangeReportRetriesDoubleTheirIntervalThenTellTheClient) {
    advertised("printer", "v1");
    ASSERT_EQ(DREML_STATUS_OK, advertise("printer", "v2"));
    // Index of the newest send; each retry is a new event in the bridge's list, so it moves up by
    // one per round.
    size_t index = sentCount() - 1;
    int64_t interval = 30000;
    for (int retry = 0; retry < 5; ++retry) {
        answer(index, 6);
        advance(interval - 1);
        // One millisecond before the interval ends the failed send must still be the last one.
        ASSERT_EQ(index + 1, sentCount()) << retry;
        advance(1);
        ASSERT_EQ(index + 2, sentCount()) << retry;
        ++index;
        interval *= 2;
    }
    EXPECT_TRUE(answers.empty());
    answer(index, 6);
    EXPECT_EQ(answers, std::vector<DremlStatus>{ptypes::DREML_STATUS_EREQUESTFAILURE});
    // By now interval is 960000, so this waits twice as long as a sixth retry would take if the
    // doubling went on.
    advance(interval * 2);
    EXPECT_EQ(index + 1, sentCount());

    // A bad request is never retried.
    answers.clear();
    ASSERT_EQ(DREML_STATUS_OK, advertise("printer", "v3"));
    answer(sentCount() - 1, 14);
    EXPECT_EQ(answers, std::vector<DremlStatus>{ptypes::DREML_STATUS_EBADREQUEST});
}

// Publishing the stored address again sends nothing, and a different one sends a single change
// report.
TEST_F(CloudDiscoveryExecutorTest, AddressChangesAreReportedAndTheHourlyReportRuns) {
    advertised("printer", "v1");
    const size_t before = sentCount();
    publish({"192.168.1.20"});  // as stored
    EXPECT_EQ(before, sentCount());
    publish({"192.168.1.30"});
    ASSERT_EQ(before + 1, sentCount());
    const auto change = parse(sentAt(before).event.payload);
    EXPECT_STREQ("192.168.1.30", change["change"]["properties"][0]["value"]["networkInterfaces"][0]["value"].GetString());
    answer(before, 1);

    // The clock has stood still since start, so this is exactly one hour. The poll report is event
    // before + 1, after the address change.
    advance(3600000);
    ASSERT_EQ(before + 2, sentCount());
    EXPECT_STREQ("PERIODIC_POLL", parse(sentAt(before + 1).event.payload)["change"]["cause"]["type"].GetString());
    answer(before + 1, 1);
    // The first poll was answered, and a second hour brings the next one, so the report repeats.
    advance(3600000);
    EXPECT_EQ(before + 3, sentCount());
}

// The data is the same "v1" that would otherwise be answered at once without a send. After the
// account change the sequence begins again with the capability report.
TEST_F(CloudDiscoveryExecutorTest, AnAccountChangeForgetsWhatWasReported) {
    advertised("printer", "v1");
    registration->accountState = 1;
    onLooper([this] { registration->changed(); });
    // The executor sets the state back to 0 once it has handled the change.
    EXPECT_EQ(0, registration->accountState.load());
    const size_t before = sentCount();
    // No new publish is needed: the address is still known, or this would be refused with
    // DREML_STATUS_ENOTCONN.
    ASSERT_EQ(DREML_STATUS_OK, advertise("printer", "v1"));
    ASSERT_EQ(before + 1, sentCount());
    EXPECT_EQ("AddOrUpdateReport", sentAt(before).event.name);
}

// Adds the query side. A query goes out as an event with a correlation token, and its result comes
// back as a directive carrying the same token, so tests copy the token from the sent event. A
// directive with an empty token serves as a change notification instead.
class QueryTest : public CloudDiscoveryExecutorTest {
protected:
    struct Answer {
        DremlStatus status;
        int32_t batchCount;
        size_t results;
    };
    std::shared_ptr<DiscoveryRequest> query(const std::string& client) {
        auto request = std::make_shared<DiscoveryRequest>();
        request->clientName = client;
        request->serviceName = "printer";
        request->builder = std::make_shared<ptypes::discovery::DiscoveryBuilder>(2, std::vector<int32_t>{0});
        request->callback = [this](DremlStatus status,
                                   std::shared_ptr<ptypes::discovery::DiscoveryResultContext> context,
                                   std::shared_ptr<ptypes::discovery::DiscoveryResults> results) {
            // The context is used without a check, so every answer, failures included, must bring
            // one. The results may be null and then count as 0.
            queryAnswers.push_back({status, context->getBatchResultContext()->getCount(),
                                    results ? results->getResults().size() : 0});
        };
        onLooper([this, request] { executor->processDiscoveryRequest(request); });
        return request;
    }
    // The endpoints are pasted into a JSON array as they are, so several peers are joined with
    // commas by the caller. Like answer, this calls back from another thread and joins it before
    // settling.
    void directive(const std::string& token, const std::string& endpoints) {
        const std::string text = R"({"directive":{"header":{"name":"LocalServiceReport"},"endpoint":{},)"
                                 R"("payload":{"dremlEndpoints":[)" + endpoints + "]}}}";
        auto callback = bridge.directive;
        std::thread([callback, text, token] {
            callback(orlincomm::OrlinDirective("Orlin.DREML.Discovery", "LocalServiceReport", "", "", text, "3",
                                               token));
        }).join();
        settle();
    }
    // Address and port are fixed; only the id and the service instance vary. Both are inserted
    // unescaped, so they must not contain quotes or backslashes.
    static std::string peer(const std::string& id, const std::string& service) {
        return R"({"dremlId":")" + id + R"(","online":true,"properties":[{"namespace":"Orlin.EndpointConnectivity",)"
               R"("name":"networkInterfaces","value":{"networkInterfaces":[{"type":"IP_V4","value":"10.0.0.7"}]}},)"
               R"({"namespace":"Orlin.LocalService","name":"serviceEndpoints","instance":")" + service +
               R"(","value":{"serviceEndpoints":[{"protocol":"TCP","port":"80"}]}}]})";
    }
    // Looks through all the events read back, so a counter seen once stays seen. A check that
    // something is absent has to come before the step that counts it.
    static bool counted(const std::string& name) {
        for (const auto& event : port::metrics::readQmetEvents()) {
            if (event.source == "Discovery" && event.counters.count(name) == 1) return true;
        }
        return false;
    }
    std::vector<Answer> queryAnswers;
};

TEST_F(QueryTest, OneAnswerPerQueryOrTheTimeOut) {
    start();
    query("client-a");
    ASSERT_EQ(1u, sentCount());
    const auto event = sentAt(0).event;
    EXPECT_EQ("Orlin.DREML.Discovery", event.nameSpace);
    EXPECT_EQ("Request", event.name);
    EXPECT_EQ("client-a", event.instance);
    EXPECT_EQ(10, parse(event.payload)["paginationContext"]["maxResults"].GetInt());
    // Success of the send does not finish the query; only the directive with its token does.
    answer(0, 1);
    // Two peers in one directive make one batch with two results, not two answers.
    directive(event.eventCorrelationToken, peer("p1", "printer") + "," + peer("p2", "printer"));
    ASSERT_EQ(1u, queryAnswers.size());
    EXPECT_EQ(DREML_STATUS_OK, queryAnswers[0].status);
    EXPECT_EQ(1, queryAnswers[0].batchCount);
    EXPECT_EQ(2u, queryAnswers[0].results);
    // The full time-out passes after the answer, which shows that an answered query does not time
    // out as well.
    advance(8000);
    EXPECT_EQ(1u, queryAnswers.size());

    // Unanswered: 7 after eight seconds, and a late answer is dropped.
    clock->advanceMs(1);  // another millisecond, another token
    query("client-a");
    answer(1, 1);
    // The send was accepted but no directive follows. At 7999 ms the query is still open, and the
    // next millisecond ends it.
    advance(7999);
    EXPECT_EQ(1u, queryAnswers.size());
    advance(1);
    ASSERT_EQ(2u, queryAnswers.size());
    EXPECT_EQ(ptypes::DREML_STATUS_TRY_AGAIN, queryAnswers[1].status);
    EXPECT_TRUE(counted("MetricQueryRequestTimeOut"));
    // Checked before the late directive, so that the later positive check can only come from that
    // directive.
    EXPECT_FALSE(counted("MetricDiscardLocalServiceReport"));
    port::testing::LogCapture log;
    directive(sentAt(1).event.eventCorrelationToken, peer("p1", "printer"));
    EXPECT_EQ(2u, queryAnswers.size());
    EXPECT_TRUE(log.contains("msg=unknownEventCorrelationToken"));
    EXPECT_TRUE(counted("MetricDiscardLocalServiceReport"));

    // A send that failed answers with its status.
    query("client-a");
    answer(2, 14);
    ASSERT_EQ(3u, queryAnswers.size());
    EXPECT_EQ(ptypes::DREML_STATUS_EBADREQUEST, queryAnswers[2].status);
    // Nothing was received, yet the context is present and reports a count of 0.
    EXPECT_EQ(0, queryAnswers[2].batchCount);
}

// The two refusals match what canSendEvent returns in the same states: try again while the
// endpoint's registration is failing, ENOTREG once the device is unregistered.
TEST_F(QueryTest, QueriesBeforeTheEndpointIsRegisteredAreAnsweredAtOnce) {
    bridge.registrationCode = 4;
    start();
    query("client-a");
    registration->registered = false;
    onLooper([this] { registration->changed(); });
    query("client-a");
    ASSERT_EQ(2u, queryAnswers.size());
    EXPECT_EQ(ptypes::DREML_STATUS_TRY_AGAIN, queryAnswers[0].status);
    EXPECT_EQ(ptypes::DREML_STATUS_ENOTREG, queryAnswers[1].status);
    EXPECT_EQ(0u, sentCount());
}

// Delivery goes by service name: "a" and "b" follow the printer, while "c" follows the scanner and
// must stay silent.
TEST_F(QueryTest, ChangeNotificationsReachEverySubscriberOfTheirService) {
    start();
    std::vector<std::string> notified;
    auto subscribe = [&](const std::string& client, const std::string& service, bool on) {
        auto request = std::make_shared<SubscriptionRequest>();
        request->clientName = client;
        request->serviceName = service;
        // An unsubscribe request carries no callback, so the client and service names have to be
        // enough to find the subscription.
        if (on) {
            request->callback = [&notified, client](DremlStatus status,
                                                    std::shared_ptr<ptypes::discovery::SubscriptionResultContext>,
                                                    std::shared_ptr<ptypes::discovery::DiscoveryResults> results) {
                notified.push_back(client + ":" + std::to_string(results->getResults().size()));
            };
        }
        onLooper([&] { on ? executor->processSubscribeRequest(request) : executor->processUnsubscribeRequest(request); });
    };
    subscribe("a", "printer", true);
    subscribe("b", "printer", true);
    subscribe("b", "printer", true);  // once
    subscribe("c", "scanner", true);
    directive("", peer("p1", "printer"));
    // The order in which subscribers are called is not part of the check, so the list is sorted
    // first. "b" subscribed twice and still appears once.
    std::sort(notified.begin(), notified.end());
    EXPECT_EQ(notified, (std::vector<std::string>{"a:1", "b:1"}));
    notified.clear();
    subscribe("a", "printer", false);
    subscribe("b", "printer", false);
    // The service's last subscribers have left, so the same notification now reaches no one.
    directive("", peer("p1", "printer"));
    EXPECT_TRUE(notified.empty());
}

}  // namespace
}  // namespace dreml
}  // namespace devicefw
