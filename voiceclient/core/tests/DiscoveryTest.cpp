// The endpoint configuration texts, the discovery event sender on a
// scripted message sender and the manual clock, and the capabilities
// delegate on a real SQLite file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "CloudFixture.h"
#include "GatewayFixture.h"
#include "clientsdk/Configuration.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "vantor/core/CapabilitiesDelegate.h"
#include "vantor/core/DiscoveryEventSender.h"
#include "vantor/core/DiscoveryUtils.h"
#include "vantor/core/PostConnectCapabilitiesPublisher.h"
#include "vantor/core/SQLiteCapabilitiesDelegateStorage.h"

namespace {

using namespace gatewaytest;
using cloudtest::ManualScheduler;
using orlinClientSDK::capabilitiesDelegate::CapabilitiesDelegate;
using orlinClientSDK::capabilitiesDelegate::DiscoveryEventSender;
using orlinClientSDK::capabilitiesDelegate::PostConnectCapabilitiesPublisher;
using orlinClientSDK::qvxCommon::qvx::CapabilityConfiguration;
using orlinClientSDK::qvxCommon::qvx::QVXDiscoveryEndpointAttributes;
using orlinClientSDK::qvxCommon::utils::configuration::ConfigurationNode;
using port::testing::LogCapture;
namespace du = orlinClientSDK::capabilitiesDelegate::utils;
using Configs = std::unordered_map<std::string, std::string>;
using CapState = sdk::CapabilitiesObserverInterface::State;
using CapError = sdk::CapabilitiesObserverInterface::Error;

// Builds attributes that pass validation as they stand, so a test changes just the one field it is
// about. Two calls with the same arguments give equal attributes, which is how the restart tests
// add an unchanged endpoint a second time.
QVXDiscoveryEndpointAttributes attributes(const std::string& id, std::vector<std::string> categories = {"SPEAKER"}) {
    QVXDiscoveryEndpointAttributes a;
    a.endpointId = id;
    a.friendlyName = "Kitchen";
    a.description = "A speaker";
    a.manufacturerName = "Maker";
    a.displayCategories = std::move(categories);
    return a;
}

// An empty name or an empty version makes a capability that fails validation, and the tests use
// both forms to get a broken one.
CapabilityConfiguration capability(const std::string& name, const std::string& version = "1.0") {
    return CapabilityConfiguration("OrlinInterface", name, version);
}

// The names carry their index, so capabilities(1) is a prefix of capabilities(2). A test that
// needs a changed configuration for a known endpoint just asks for another count.
std::vector<CapabilityConfiguration> capabilities(size_t count) {
    std::vector<CapabilityConfiguration> all;
    for (size_t i = 0; i < count; ++i) all.push_back(capability("Interface" + std::to_string(i)));
    return all;
}

// ---- endpoint configurations ---------------------------------------------

TEST(DiscoveryUtils, AnEndpointRendersInItsFixedOrderWithSortedArrays) {
    auto a = attributes("ep-1", {"TV", "SPEAKER"});
    // Attributes left empty do not appear in the text: of the six values here only M, S1 and C
    // come out.
    a.additionalAttributes = QVXDiscoveryEndpointAttributes::AdditionalAttributes{"M", "", "S1", "", "", "C"};
    // The third and fourth values become member names and the first two become values: the object
    // is called "regKey" and holds "pidKey":"pid" beside the serial number.
    a.registration = QVXDiscoveryEndpointAttributes::Registration{"pid", "serial", "regKey", "pidKey"};
    // Members are sorted within each connection, so addr precedes type. The entry with addr also
    // stays first in the array, although its type "b" is greater than "a", which fits an order by
    // rendered text and not by type.
    a.connections = {{{"type", "b"}, {"addr", "2"}}, {{"type", "a"}}};
    // Cookies are an unordered input rendered by key, so "a" precedes "z", and a quote inside a
    // value has to come out escaped.
    a.cookies = {{"z", "1"}, {"a", "\"quoted\""}};
    CapabilityConfiguration::Properties properties;
    // The supported names come out sorted as well, muted before volume. The proactively reported
    // flag is not set here and is expected as false.
    properties.supportedList = {"volume", "muted"};
    properties.isRetrievable = true;
    properties.isNonControllable = false;
    // Custom configurations are given as JSON texts and are embedded as JSON values, not as quoted
    // strings. They follow the fixed members in name order, aConf before zConf.
    auto speaker = CapabilityConfiguration("OrlinInterface", "Speaker", "1.0", std::string("inst"), properties,
                                           {{"zConf", R"({"x":1})"}, {"aConf", "[1,2]"}});
    auto broken = capability("");  // left out: it fails validation
    // Speaker is passed before Alerts but rendered after it. A stable order matters because the
    // text gets stored and compared with a later rendering of the same endpoint.
    const std::string text = du::getEndpointConfigJson(a, {speaker, capability("Alerts"), broken});
    EXPECT_EQ(text,
              R"({"endpointId":"ep-1","friendlyName":"Kitchen","description":"A speaker","manufacturerName":"Maker",)"
              R"("displayCategories":["SPEAKER","TV"],)"
              R"("additionalAttributes":{"manufacturer":"M","serialNumber":"S1","customIdentifier":"C"},)"
              R"("regKey":{"pidKey":"pid","deviceSerialNumber":"serial"},)"
              R"("connections":[{"addr":"2","type":"b"},{"type":"a"}],)"
              R"("cookie":{"a":"\"quoted\"","z":"1"},)"
              R"("capabilities":[{"type":"OrlinInterface","interface":"Alerts","version":"1.0"},)"
              R"({"type":"OrlinInterface","interface":"Speaker","version":"1.0","instance":"inst",)"
              R"("properties":{"supported":[{"name":"muted"},{"name":"volume"}],"proactivelyReported":false,)"
              R"("retrievable":true,"nonControllable":false},"aConf":[1,2],"zConf":{"x":1}}]})");
    // Another order of display categories gives the same text.
    auto reordered = a;
    reordered.displayCategories = {"SPEAKER", "TV"};
    // The capabilities are swapped here too, so both kinds of input order are covered by one
    // comparison.
    EXPECT_EQ(du::getEndpointConfigJson(reordered, {capability("Alerts"), speaker}), du::getEndpointConfigJson(a, {speaker, capability("Alerts")}));
    // Without connections, cookies or valid capabilities.
    EXPECT_EQ(du::getEndpointConfigJson(attributes("ep-2"), {broken}),
              R"({"endpointId":"ep-2","friendlyName":"Kitchen","description":"A speaker","manufacturerName":"Maker",)"
              R"("displayCategories":["SPEAKER"],"capabilities":[]})");
    // The id goes through JSON escaping; pasted in raw, its quote would end the string early.
    EXPECT_EQ(du::getDeleteReportEndpointConfigJson("ep\"3"), R"({"endpointId":"ep\"3"})");
    EXPECT_EQ(du::getScopeJson("tok"), R"({"type":"BearerToken","token":"tok"})");
}

TEST(DiscoveryUtils, CapabilityAndAttributeChecksNameTheirReason) {
    // Properties that are present but have an empty supported list are refused, whereas a
    // capability with no properties at all passes, as the check after the loop shows.
    CapabilityConfiguration::Properties empty;
    // Each row breaks one rule and holds the reason expected in the log, so a refusal for some
    // other cause fails the test.
    struct Row {
        CapabilityConfiguration capability;
        const char* reason;
    } rows[] = {
        {CapabilityConfiguration("", "X", "1"), "requiredFieldEmpty"},
        {CapabilityConfiguration("T", "", "1"), "requiredFieldEmpty"},
        {CapabilityConfiguration("T", "X", ""), "requiredFieldEmpty"},
        {CapabilityConfiguration("T", "X", "1", std::string("")), "emptyInstanceName"},
        {CapabilityConfiguration("T", "X", "1", {}, empty), "emptySupportedList"},
        {CapabilityConfiguration("T", "X", "1", {}, {}, {{"c", "{not json"}}), "invalidCustomConfiguration"},
    };
    // The capture is made anew for each row. With a shared one, "requiredFieldEmpty" from the
    // first row would also satisfy the next two.
    for (const auto& row : rows) {
        LogCapture capture;
        EXPECT_FALSE(du::validateCapabilityConfiguration(row.capability)) << row.reason;
        EXPECT_TRUE(capture.containsAll({"validateCapabilityConfigurationFailed", row.reason})) << capture.dump();
    }
    // Type, interface and version are enough: instance, properties and custom configurations are
    // optional.
    EXPECT_TRUE(du::validateCapabilityConfiguration(CapabilityConfiguration("T", "X", "1")));

    struct AttributeRow {
        // A change is applied to attributes that are valid otherwise, so the logged reason can
        // come only from the field it touched.
        std::function<void(QVXDiscoveryEndpointAttributes&)> change;
        const char* reason;
    } attributeRows[] = {
        {[](QVXDiscoveryEndpointAttributes& a) { a.endpointId = "bad id"; }, "invalidEndpointId"},
        {[](QVXDiscoveryEndpointAttributes& a) { a.description = ""; }, "invalidDescription"},
        {[](QVXDiscoveryEndpointAttributes& a) { a.manufacturerName = std::string(129, 'm'); }, "invalidManufacturerName"},
        {[](QVXDiscoveryEndpointAttributes& a) { a.displayCategories.clear(); }, "invalidDisplayCategories"},
    };
    for (const auto& row : attributeRows) {
        auto a = attributes("ep");
        row.change(a);
        LogCapture capture;
        EXPECT_FALSE(du::validateEndpointAttributes(a)) << row.reason;
        EXPECT_TRUE(capture.containsAll({"validateEndpointAttributesFailed", row.reason})) << capture.dump();
    }
    // An empty friendly name is accepted, unlike the empty description in the rows above.
    auto unnamed = attributes("ep");
    unnamed.friendlyName = "";
    EXPECT_TRUE(du::validateEndpointAttributes(unnamed));
}

TEST(DiscoveryUtils, ComparisonIgnoresMemberOrderButNotArrayOrder) {
    // Objects are compared by member name at both levels, while the array has to match position by
    // position.
    EXPECT_TRUE(du::compareEndpointConfigurations(R"({"a":1,"b":[1,2],"c":{"x":true}})", R"({"c":{"x":true},"b":[1,2],"a":1})"));
    EXPECT_FALSE(du::compareEndpointConfigurations(R"({"a":1,"b":[1,2]})", R"({"a":1,"b":[2,1]})"));
    // The extra member is tried on the right and then on the left. A comparison that walked only
    // the members of one side would miss one of the two cases.
    EXPECT_FALSE(du::compareEndpointConfigurations(R"({"a":1})", R"({"a":1,"b":2})"));
    EXPECT_FALSE(du::compareEndpointConfigurations(R"({"a":1,"b":2})", R"({"a":1})"));
    // The type counts as well as the content: the string "1" is not the number 1.
    EXPECT_FALSE(du::compareEndpointConfigurations(R"({"a":"1"})", R"({"a":1})"));
    LogCapture capture;
    // A text that does not parse makes the comparison false, and the log tells which of the two
    // sides was at fault.
    EXPECT_FALSE(du::compareEndpointConfigurations("{oops", "{}"));
    EXPECT_TRUE(capture.contains("invalid first endpoint json"));
    // This is 100001 opening brackets and no closing one. It has to come back as an ordinary parse
    // failure; a parser that recursed once per bracket could exhaust the stack instead.
    EXPECT_FALSE(du::compareEndpointConfigurations("{}", "[" + std::string(100000, '[')));
    EXPECT_TRUE(capture.contains("invalid second endpoint json"));
}

TEST(DiscoveryUtils, ReportEventsCarryTheScopeAndTheEndpointsAsGiven) {
    // The endpoints are given as "b" then "a" and must stay so. Sorting belongs to the rendering
    // of a single endpoint, not to the building of the report.
    const auto built = du::getAddOrUpdateReportEventJson({R"({"endpointId":"b"})", R"({"endpointId":"a"})"}, "tok");
    rapidjson::Document event;
    event.Parse(built.first.c_str());
    ASSERT_FALSE(event.HasParseError());
    const auto& header = event["event"]["header"];
    EXPECT_STREQ(header["namespace"].GetString(), "Orlin.Discovery");
    EXPECT_STREQ(header["name"].GetString(), "AddOrUpdateReport");
    EXPECT_STREQ(header["payloadVersion"].GetString(), "3");
    // The second half of the pair is the token written into the header. The sender needs it apart
    // from the text to recognise the EventProcessed that belongs to this report.
    EXPECT_EQ(built.second, header["eventCorrelationToken"].GetString());
    EXPECT_FALSE(built.second.empty());
    const auto& payload = event["event"]["payload"];
    EXPECT_STREQ(payload["scope"]["token"].GetString(), "tok");
    EXPECT_STREQ(payload["endpoints"][0]["endpointId"].GetString(), "b");
    EXPECT_STREQ(payload["endpoints"][1]["endpointId"].GetString(), "a");
    EXPECT_FALSE(event.HasMember("context"));
    // Here the result is the event text alone. A DeleteReport is complete once it is answered, so
    // no token has to be kept for it.
    const auto deletes = du::getDeleteReportEventJson({R"({"endpointId":"a"})"}, "tok");
    EXPECT_EQ(eventMember(deletes, "header", "name"), "DeleteReport");
}

// ---- the discovery event sender --------------------------------------------

class RecordingDiscoveryObserver : public sdk::DiscoveryStatusObserverInterface {
public:
    // Only the counts are logged, so 301 added and 301 deleted read "completed 301 301".
    void onDiscoveryCompleted(const EndpointConfigs& added, const EndpointConfigs& deleted) override {
        // Callbacks can come on the thread that runs the publication while the test reads the log
        // from its own, hence the lock in all three methods.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back("completed " + std::to_string(added.size()) + " " + std::to_string(deleted.size()));
    }
    void onDiscoveryFailure(RequestStatus status) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(std::string("failure ") + sdk::statusToString(status));
    }
    // Returns a copy, so the caller compares it after the lock is released.
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// Answers every AddOrUpdateReport with an EventProcessed of its token (or
// of another one) once its request completed.
class ProcessingSender : public ScriptedSender {
public:
    using ScriptedSender::ScriptedSender;
    // Weak, so this fake does not keep the sender under test alive. It is set after construction,
    // because the sender is created later than the fake.
    std::weak_ptr<DiscoveryEventSender> target;
    // A plain bool without a lock: the tests change it before the publication starts or while the
    // publication sits in a wait of the manual clock.
    bool wrongToken = false;
    // Lets the scripted sender answer first and then delivers the directive itself. The directive
    // follows whatever status was scripted, also a failure, and a DeleteReport never gets one.
    void sendMessage(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::MessageRequest> request) override {
        const std::string event = request->getJsonContent();
        ScriptedSender::sendMessage(request);
        rapidjson::Document document;
        document.Parse(event.c_str());
        if (eventMember(event, "header", "name") != "AddOrUpdateReport") return;
        if (auto sender = target.lock()) {
            // The directive arrives before sendMessage() has returned. A sender that began to
            // listen for its token only after this call would miss it and run into the timeout.
            sender->onOrlinEventProcessedReceived(wrongToken ? "another" : eventMember(event, "header", "eventCorrelationToken"));
        }
    }
};

// Makes a table of small JSON texts under the ids e0, e1 and so on. With textSize 0 the texts stay
// minimal; otherwise each is padded to exactly textSize bytes.
Configs endpointsOfSize(size_t count, size_t textSize = 0) {
    Configs table;
    for (size_t i = 0; i < count; ++i) {
        std::string text = R"({"endpointId":"e)" + std::to_string(i) + "\"";
        // The 8 covers the six characters that open the padding member, its closing quote and the
        // closing brace. For e0 the text so far has 18 characters, so a textSize of 100 takes 74
        // x: 18 + 6 + 74 + 1 + 1 = 100.
        if (textSize > text.size() + 1) text += ",\"p\":\"" + std::string(textSize - text.size() - 8, 'x') + "\"";
        text += "}";
        table["e" + std::to_string(i)] = text;
    }
    return table;
}

// The event must be a well-formed report with an endpoints array, since rapidjson asserts on a
// member that is not there.
size_t endpointsIn(const std::string& event) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    return document["event"]["payload"]["endpoints"].Size();
}

// One publication with all its fakes. sendDiscoveryEvents() blocks until the publication ends, so
// start() gives it a thread of its own and leaves the test free to advance the manual clock,
// change the fake or call stop().
struct SenderRun {
    std::shared_ptr<ProcessingSender> messages;
    std::shared_ptr<RefreshedAuthDelegate> auth = std::make_shared<RefreshedAuthDelegate>("secret-token");
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingMetrics> metrics = std::make_shared<RecordingMetrics>();
    std::shared_ptr<RecordingDiscoveryObserver> observer = std::make_shared<RecordingDiscoveryObserver>();
    std::shared_ptr<DiscoveryEventSender> sender;
    // -1 while the publication runs, then 1 or 0 for the returned bool. It is atomic because the
    // worker writes it while finished() polls it.
    std::atomic<int> result{-1};
    std::thread thread;

    // With wait set, an AddOrUpdateReport is accepted only once its EventProcessed arrived;
    // without it the answer to the request is enough. The script holds the statuses handed to the
    // scripted sender.
    SenderRun(const Configs& add, const Configs& remove, std::vector<RequestStatus> script, bool wait = true)
            : messages(std::make_shared<ProcessingSender>(std::move(script))) {
        sender = DiscoveryEventSender::create(add, remove, auth, wait, metrics, true, scheduler);
        // The fake needs the sender and the sender can exist only now, so the link is made here.
        // It has to be in place before start(), or the first report would get no EventProcessed.
        messages->target = sender;
        sender->addDiscoveryObserver(observer);
    }
    void start() {
        thread = std::thread([this] { result = sender->sendDiscoveryEvents(messages) ? 1 : 0; });
    }
    // The 20 seconds are real time and only bound a hanging test. Retry delays and the
    // EventProcessed wait run on the manual clock and pass only when a test advances it.
    bool finished() {
        return port::testing::eventually([this] { return result >= 0; }, milliseconds(20000), milliseconds(2));
    }
    ~SenderRun() {
        // stop() comes before join(): after a failed assertion the worker may still sit in a wait
        // that nobody will advance, and join() would then hang.
        sender->stop();
        // Some tests use the sender without start(), and then there is no thread to join. A
        // started one must be joined here, as destroying a joinable std::thread terminates the
        // process.
        if (thread.joinable()) thread.join();
    }
};

TEST(DiscoveryEventSenderTest, ThreeHundredAndOneEndpointsGoInTwoAddEventsButOneDeleteEvent) {
    // 301 is one more than an AddOrUpdateReport takes, so the adds split into 300 and 1. The
    // number of endpoints does not split a DeleteReport, which carries all 301.
    SenderRun run(endpointsOfSize(301), endpointsOfSize(301), {RequestStatus::SUCCESS_ACCEPTED});
    run.start();
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 1);
    const auto events = run.messages->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(endpointsIn(events[0]), 300u);
    EXPECT_EQ(endpointsIn(events[1]), 1u);
    EXPECT_EQ(eventMember(events[2], "header", "name"), "DeleteReport");
    EXPECT_EQ(endpointsIn(events[2]), 301u);
    EXPECT_EQ(run.observer->log(), (std::vector<std::string>{"completed 301 301"}));
    // Once it is done the sender is no longer registered as an observer of the auth delegate.
    EXPECT_EQ(run.auth->observers(), 0u);
    auto whole = run.metrics->of("PostConnectDiscoveryEventSender");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(RecordingMetrics::points(*whole[0]),
              (std::vector<std::string>{"time", "failure=0", "AddOrUpdateReport=2", "AddOrUpdateReportMessages=2",
                                        "DeleteReport=1", "DeleteReportMessages=1"}));
    // Once per sender.
    LogCapture capture;
    // Even after a success a second call is refused, so another publication needs another sender.
    EXPECT_FALSE(run.sender->sendDiscoveryEvents(run.messages));
    EXPECT_TRUE(capture.contains("sendDiscoveryEventsAlreadyInvoked"));
}

TEST(DiscoveryEventSenderTest, TextsOfExactlyTheLimitGoInOneEventAndOneByteMoreStartsASecond) {
    const size_t limit = DiscoveryEventSender::MAX_ENDPOINTS_SIZE_IN_PAYLOAD;
    for (size_t extra : {size_t(0), size_t(1)}) {
        // Two texts of half the limit each. This counts on the limit being even, which the ASSERT
        // on the summed sizes checks along with the padding.
        auto table = endpointsOfSize(2, limit / 2);
        // The extra byte goes in before the last two characters, the closing quote and brace, so
        // it lands inside the padding string and the JSON stays valid.
        table["e1"].insert(table["e1"].size() - 2, std::string(extra, 'x'));
        ASSERT_EQ(table["e0"].size() + table["e1"].size(), limit + extra);
        // The table is passed as deletes, which shows that the byte limit splits a DeleteReport
        // although the endpoint count does not. Only the endpoint texts are summed: the commas and
        // the envelope come on top and still leave one event at the limit.
        SenderRun run({}, table, {RequestStatus::SUCCESS_ACCEPTED});
        run.start();
        ASSERT_TRUE(run.finished());
        EXPECT_EQ(run.messages->events().size(), 1u + extra);
    }
}

TEST(DiscoveryEventSenderTest, AnEventProcessedWithAnotherTokenTimesOutAndIsRetried) {
    SenderRun run(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED});
    run.messages->wrongToken = true;
    LogCapture capture;
    run.start();
    // A wait of this length on the manual clock means the request was answered and the sender now
    // waits for its directive. The wrong token was logged and ignored; it did not end the wait.
    ASSERT_TRUE(run.scheduler->waitForPending(DiscoveryEventSender::EVENT_PROCESSED_WAIT));
    EXPECT_TRUE(capture.contains("invalid event correlation token received"));
    // Changed before the clock moves, because advancing it sets off the second attempt, which has
    // to find the right token.
    run.messages->wrongToken = false;
    run.scheduler->advance(DiscoveryEventSender::EVENT_PROCESSED_WAIT);
    // The first retry is due after 1000 ms on the manual clock. Until the test advances it, the
    // worker stays put and the log and observer can be checked without a race.
    ASSERT_TRUE(run.scheduler->waitForPending(milliseconds(1000)));
    EXPECT_TRUE(capture.contains("Timeout on waiting for Event Processed Directive"));
    // The observer hears of the timeout although the request itself was answered with
    // SUCCESS_ACCEPTED. A later success adds an entry and does not replace this one.
    EXPECT_EQ(run.observer->log(), (std::vector<std::string>{"failure TIMEDOUT"}));
    run.scheduler->advance(milliseconds(1000));
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 1);
    const auto events = run.messages->events();
    ASSERT_EQ(events.size(), 2u);
    // A retry builds a new event with its own message id and does not resend the old text.
    EXPECT_NE(eventMember(events[0], "header", "messageId"), eventMember(events[1], "header", "messageId"));
    EXPECT_EQ(run.observer->log(), (std::vector<std::string>{"failure TIMEDOUT", "completed 1 0"}));
    auto attempts = run.metrics->of("PostConnectDiscoveryEventSender-AddOrUpdateReport");
    ASSERT_GE(attempts.size(), 2u);
    // Points of the first attempt start with "i." and those of retries with "r.", where r.cnt
    // tells which retry it was.
    EXPECT_EQ(RecordingMetrics::points(*attempts[0]), (std::vector<std::string>{"i.time", "i.failure=1", "i.status.TIMEDOUT=1"}));
    EXPECT_EQ(RecordingMetrics::points(*attempts[1]),
              (std::vector<std::string>{"r.time", "r.failure=0", "r.status.SUCCESS_ACCEPTED=1", "r.cnt=1"}));
    auto processed = run.metrics->of("PostConnectDiscoveryEventSender-EventProcessed");
    // One entry for each directive received, the bad one and the good one. The timeout adds none
    // here and shows up in the attempt's status.
    ASSERT_EQ(processed.size(), 2u);
    EXPECT_EQ(RecordingMetrics::points(*processed[0]), (std::vector<std::string>{"BAD_TOKEN=1"}));
    EXPECT_EQ(RecordingMetrics::points(*processed[1]).back(), "SUCCESS=1");
}

TEST(DiscoveryEventSenderTest, DeletesAndSendersThatDoNotWaitAreAcceptedOnTheAnswerAlone) {
    // The fake sends no EventProcessed for a DeleteReport and nobody advances the clock, so a
    // sender that waited for one would never finish.
    SenderRun deletes({}, endpointsOfSize(1), {RequestStatus::SUCCESS_ACCEPTED});
    deletes.messages->wrongToken = true;
    deletes.start();
    ASSERT_TRUE(deletes.finished());
    EXPECT_EQ(deletes.result, 1);
    // The last argument turns the wait off. The directive carries a wrong token here, so a result
    // of 1 can only come from the answer to the request.
    SenderRun noWait(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED}, false);
    noWait.messages->wrongToken = true;
    noWait.start();
    ASSERT_TRUE(noWait.finished());
    EXPECT_EQ(noWait.result, 1);
}

TEST(DiscoveryEventSenderTest, BadRequestAndInvalidAuthEndThePublicationAfterOneReport) {
    for (auto status : {RequestStatus::CLIENT_ERROR_BAD_REQUEST, RequestStatus::INVALID_AUTH}) {
        // Both adds and deletes are given, so the single event also proves that the failure ends
        // the whole publication and not just the add part.
        SenderRun run(endpointsOfSize(1), endpointsOfSize(1), {status});
        run.start();
        ASSERT_TRUE(run.finished());
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.messages->events().size(), 1u);  // no DeleteReport either
        EXPECT_EQ(run.observer->log(), (std::vector<std::string>{std::string("failure ") + sdk::statusToString(status)}));
        // Only INVALID_AUTH is reported back to the auth delegate; a bad request says nothing
        // about the token.
        EXPECT_EQ(run.auth->failures().size(), status == RequestStatus::INVALID_AUTH ? 1u : 0u);
    }
}

TEST(DiscoveryEventSenderTest, AStopInARetryWaitOrAnEventProcessedWaitEndsThePublication) {
    {
        SenderRun run(endpointsOfSize(1), {}, {RequestStatus::THROTTLED});
        run.start();
        // THROTTLED can be retried, so the sender now waits 1000 ms for its second attempt. The
        // clock is never advanced, so only stop() can end that wait.
        ASSERT_TRUE(run.scheduler->waitForPending(milliseconds(1000)));
        run.sender->stop();
        ASSERT_TRUE(run.finished());
        EXPECT_EQ(run.result, 0);
        // The stop leaves the retry unsent.
        EXPECT_EQ(run.messages->events().size(), 1u);
    }
    {
        SenderRun run(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED});
        run.messages->wrongToken = true;
        run.start();
        // The same stop, now in the wait for the directive: the report was answered, but without a
        // matching token the publication still counts as failed.
        ASSERT_TRUE(run.scheduler->waitForPending(DiscoveryEventSender::EVENT_PROCESSED_WAIT));
        run.sender->stop();
        ASSERT_TRUE(run.finished());
        EXPECT_EQ(run.result, 0);
    }
}

TEST(DiscoveryEventSenderTest, TheTokenWaitLastsUntilTheAuthorisationIsRefreshed) {
    SenderRun run(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED});
    // Reported before start(), so the sender meets an expired authorisation at its first look.
    run.auth->report(sdk::AuthObserverInterface::State::EXPIRED);
    run.start();
    // Once it is registered as an observer the sender will hear the next state. Without this step
    // the test could report REFRESHED before the worker had even begun, and no wait would be
    // exercised.
    ASSERT_TRUE(port::testing::eventually([&] { return run.auth->observers() == 1; }, milliseconds(20000), milliseconds(2)));
    EXPECT_TRUE(run.messages->events().empty());
    run.auth->report(sdk::AuthObserverInterface::State::REFRESHED);
    ASSERT_TRUE(run.finished());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(eventMember(run.messages->events()[0], "header", "name"), "AddOrUpdateReport");
}

TEST(DiscoveryEventSenderTest, CreationNeedsEndpointsAndAnAuthDelegate) {
    LogCapture capture;
    // Both tables are empty here. One filled table is enough, as the tests with only adds or only
    // deletes show.
    EXPECT_FALSE(DiscoveryEventSender::create({}, {}, std::make_shared<RefreshedAuthDelegate>("t")));
    EXPECT_TRUE(capture.contains("endpoint map empty"));
    EXPECT_FALSE(DiscoveryEventSender::create(endpointsOfSize(1), {}, nullptr));
    EXPECT_TRUE(capture.contains("invalid auth delegate"));
}

TEST(PostConnectPublisher, RunsItsSenderOnceAndAnAbortBeforeStopsIt) {
    {
        SenderRun run(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED});
        auto publisher = PostConnectCapabilitiesPublisher::create(run.sender);
        EXPECT_EQ(publisher->getOperationPriority(), 100u);
        // Runs on the test's own thread, without start(). It still ends, because the fake delivers
        // the right token within sendMessage() and no clock has to be advanced.
        EXPECT_TRUE(publisher->performOperation(run.messages));
        LogCapture capture;
        // The second call is refused by the publisher itself, and the event count shows that
        // nothing more was sent.
        EXPECT_FALSE(publisher->performOperation(run.messages));
        EXPECT_TRUE(capture.contains("performOperation should only be called once."));
        EXPECT_EQ(run.messages->events().size(), 1u);
    }
    SenderRun run(endpointsOfSize(1), {}, {RequestStatus::SUCCESS_ACCEPTED});
    auto publisher = PostConnectCapabilitiesPublisher::create(run.sender);
    // An abort before the start carries over to the sender: the later performOperation() returns
    // false and sends nothing.
    publisher->abortOperation();
    EXPECT_FALSE(publisher->performOperation(run.messages));
    EXPECT_TRUE(run.messages->events().empty());
    EXPECT_FALSE(PostConnectCapabilitiesPublisher::create(nullptr));
}

// ---- the capabilities delegate -------------------------------------------

class RecordingCapabilitiesObserver : public sdk::CapabilitiesObserverInterface {
public:
    // Turns a callback into one line of state, error and ids, for example "1/1 +big1 +big2" or
    // "1/1 -gone", so that a test compares a whole history as plain strings.
    void onCapabilitiesStateChange(State state, Error error, const std::vector<std::string>& added,
                                   const std::vector<std::string>& deleted) override {
        std::vector<std::string> a = added, d = deleted;
        // Sorted because the order in which ids are reported is not part of what the tests check.
        std::sort(a.begin(), a.end());
        std::sort(d.begin(), d.end());
        std::string entry = std::to_string(static_cast<int>(state)) + "/" + std::to_string(static_cast<int>(error));
        for (auto& id : a) entry += " +" + id;
        for (auto& id : d) entry += " -" + id;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_log.push_back(entry);
    }
    std::vector<std::string> log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }
    // Looks for the entry anywhere in the log, also among earlier ones. It cannot be used to wait
    // for a second occurrence of the same line.
    bool waitFor(const std::string& entry) {
        return port::testing::eventually(
            [&] {
                auto all = log();
                return std::find(all.begin(), all.end(), entry) != all.end();
            },
            milliseconds(20000), milliseconds(2));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// Forwards each AddOrUpdateReport's token back to the delegate, as the
// EventProcessed directive does.
class DelegateSender : public ScriptedSender {
public:
    using ScriptedSender::ScriptedSender;
    // Weak, so the fake does not prolong the life of a delegate that makeDelegate() or TearDown()
    // shuts down and drops.
    std::weak_ptr<CapabilitiesDelegate> delegate;
    void sendMessage(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::MessageRequest> request) override {
        const std::string event = request->getJsonContent();
        ScriptedSender::sendMessage(request);
        if (eventMember(event, "header", "name") != "AddOrUpdateReport") return;
        // As in the other fake, the token comes back before sendMessage() returns, so a
        // publication through the delegate ends without any move of the manual clock.
        if (auto target = delegate.lock()) target->onOrlinEventProcessedReceived(eventMember(event, "header", "eventCorrelationToken"));
    }
};

class CapabilitiesDelegateTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        // Runs first because root_, the temporary directory of this test, comes from the base
        // class.
        PortRootTest::SetUp();
        std::filesystem::create_directories(root_ + "/data");
        // The same file as the configured databaseFilePath, but with root_ in front. The code
        // under test gets the path without the root, while the sqlite3 tool and the direct file
        // accesses need the full one.
        path_ = root_ + "/data/capabilities.db";
        // The configuration is global to the process, so whatever an earlier test left is cleared
        // before this test's text is loaded.
        ConfigurationNode::uninitialize();
        ASSERT_TRUE(ConfigurationNode::initialize({std::make_shared<std::istringstream>(
            R"({"capabilitiesDelegate":{"databaseFilePath":"/data/capabilities.db"}})")}));
        ASSERT_TRUE(makeDelegate());
    }
    void TearDown() override {
        // The check is needed because a test may have shut down and reset the delegate itself, or
        // SetUp() may have failed before making one.
        if (delegate_) delegate_->shutdown();
        delegate_.reset();
        ConfigurationNode::uninitialize();
        PortRootTest::TearDown();
    }
    // Also serves as a restart: the old delegate is gone before the new one opens the same
    // database file. Sender and observer are new, so events and log start empty, while the auth
    // delegate, customer data manager and clock carry over.
    bool makeDelegate(std::vector<RequestStatus> script = {RequestStatus::SUCCESS_ACCEPTED}) {
        if (delegate_) delegate_->shutdown();
        delegate_.reset();
        std::shared_ptr<orlinClientSDK::qvxCommon::sdkInterfaces::storage::CapabilitiesDelegateStorageInterface> storage =
            orlinClientSDK::capabilitiesDelegate::storage::SQLiteCapabilitiesDelegateStorage::create(ConfigurationNode::getRoot());
        delegate_ = CapabilitiesDelegate::create(auth_, storage, customerData_, scheduler_);
        if (!delegate_) return false;
        messages_ = std::make_shared<DelegateSender>(std::move(script));
        messages_->delegate = delegate_;
        delegate_->setMessageSender(messages_);
        observer_ = std::make_shared<RecordingCapabilitiesObserver>();
        // The observer is told the current state as it is added, so each log begins with "0/0".
        delegate_->addCapabilitiesObserver(observer_);
        return true;
    }
    // Runs the post-connect publication to its end; false when none is due.
    int publishAfterConnect() {
        // Returns -1 when there is nothing to publish, otherwise 1 or 0 for the result of the
        // operation. It blocks on the calling thread, so a script that leads to a retry needs a
        // thread of its own to advance the clock.
        auto operation = delegate_->createPostConnectOperation();
        if (!operation) return -1;
        EXPECT_EQ(operation->getOperationPriority(), 100u);
        return operation->performOperation(messages_) ? 1 : 0;
    }
    // Reads through the command line tool, a separate process with its own connection, so it sees
    // only what has been committed to the file.
    std::string sqlite(const std::string& command) { return toolOutput("/usr/bin/sqlite3", {path_, command}); }
    // One id per line, each with a newline after it, and the empty string for an empty table.
    std::string storedIds() { return sqlite("SELECT endpointId FROM endpointConfigTable ORDER BY endpointId;"); }
    size_t eventsNamed(const std::string& name) {
        size_t count = 0;
        for (auto& event : messages_->events()) count += eventMember(event, "header", "name") == name;
        return count;
    }

    std::string path_;
    std::shared_ptr<RefreshedAuthDelegate> auth_ = std::make_shared<RefreshedAuthDelegate>("scope-token");
    std::shared_ptr<orlinClientSDK::registrationManager::CustomerDataManagerInterface> customerData_ =
        std::make_shared<orlinClientSDK::registrationManager::CustomerDataManager>();
    std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
    std::shared_ptr<CapabilitiesDelegate> delegate_;
    std::shared_ptr<DelegateSender> messages_;
    std::shared_ptr<RecordingCapabilitiesObserver> observer_;
};

TEST_F(CapabilitiesDelegateTest, LimitsHoldAtTheirBounds) {
    EXPECT_EQ(observer_->log(), (std::vector<std::string>{"0/0"}));
    LogCapture capture;
    // There is no connection yet, so accepted endpoints stay pending through this whole test. The
    // later refusal of "ep-100" relies on that.
    EXPECT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep-100"), capabilities(100)));
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(attributes("ep-101"), capabilities(101)));
    EXPECT_TRUE(capture.containsAll({"Maximum number of capabilities reached", "101"}));
    // A configuration of exactly the limit, and one byte more.
    auto sized = [](size_t target) {
        auto a = attributes("big");
        const size_t base = du::getEndpointConfigJson(a, {capability("I")}).size();
        // Pads one cookie so that the rendered text has exactly target bytes. The empty cookie
        // member itself takes 18, so with a base of, say, 130 and a target of 200 the value gets
        // 52 x.
        a.cookies["c"] = std::string(target - base - std::string(R"(,"cookie":{"c":""})").size(), 'x');
        return a;
    };
    const size_t limit = CapabilitiesDelegate::MAX_ENDPOINT_CONFIG_SIZE;
    // Checks the arithmetic of the lambda first. If the rendering changed, this fails and not the
    // limit checks below.
    ASSERT_EQ(du::getEndpointConfigJson(sized(limit), {capability("I")}).size(), limit);
    EXPECT_TRUE(delegate_->addOrUpdateEndpoint(sized(limit), {capability("I")}));
    auto over = sized(limit + 1);
    // "big" was just accepted and is pending, so reusing it could be refused for that reason and
    // not for its size.
    over.endpointId = "bi2";  // of the same length
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(over, {capability("I")}));
    EXPECT_TRUE(capture.containsAll({"endpointConfiguration too big", std::to_string(limit + 1)}));
    // Refusals in their order.
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(attributes("ep-100"), capabilities(1)));
    EXPECT_TRUE(capture.contains("already pending addOrUpdate"));
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(attributes("bad id"), capabilities(1)));
    EXPECT_TRUE(capture.contains("invalidQVXDiscoveryEndpointAttributes"));
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(attributes("ep-x"), {}));
    EXPECT_TRUE(capture.contains("invalidCapabilities"));
    // The empty version makes it invalid, and the log has to name the capability at fault.
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(attributes("ep-x"), {capability("Broken", "")}));
    EXPECT_TRUE(capture.containsAll({"invalidCapabilityConfiguration", "Broken"}));
}

TEST_F(CapabilitiesDelegateTest, DeduplicatedEndpointsTravelTogetherAndCannotBeDeleted) {
    const QVXDiscoveryEndpointAttributes::Registration registration{"pid", "serial", "key", "pidKey"};
    auto withRegistration = [&](const std::string& id) {
        auto a = attributes(id);
        a.registration = registration;
        return a;
    };
    // 300 is the most that may share a registration, since deduplicated endpoints have to travel
    // in one event and an AddOrUpdateReport takes 300.
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(delegate_->addOrUpdateEndpoint(withRegistration("d" + std::to_string(i)), capabilities(1)));
    LogCapture capture;
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(withRegistration("d300"), capabilities(1)));
    EXPECT_TRUE(capture.contains("Max number of deduplicated endpoints reached"));
    // The 300 places are already taken, yet the log names the registration, so the mismatch is
    // found before the count is looked at.
    auto other = attributes("o1");
    other.registration = QVXDiscoveryEndpointAttributes::Registration{"pid2", "serial", "key", "pidKey"};
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(other, capabilities(1)));
    EXPECT_TRUE(capture.contains("Endpoint registration does not match existing deduplicated endpoints"));
    EXPECT_EQ(publishAfterConnect(), 1);
    // The ids d0 to d9 take 3 bytes with their newline, d10 to d99 take 4 and d100 to d299 take 5:
    // 30 + 360 + 1000 = 1390, so all 300 rows were stored.
    EXPECT_EQ(storedIds().size(), std::string("d0\n").size() * 10 + std::string("d10\n").size() * 90 +
                                      std::string("d100\n").size() * 200);
    EXPECT_EQ(eventsNamed("AddOrUpdateReport"), 1u);
    // An update of one of the 300 is taken and brings all of them again.
    delegate_->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                         sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    // While connected, an accepted change is published without a post-connect operation. The
    // second capability makes the configuration differ from the stored one.
    EXPECT_TRUE(delegate_->addOrUpdateEndpoint(withRegistration("d7"), capabilities(2)));
    ASSERT_TRUE(messages_->waitForEvents(2));
    rapidjson::Document second;
    second.Parse(messages_->events()[1].c_str());
    EXPECT_EQ(second["event"]["payload"]["endpoints"].Size(), 300u);
    EXPECT_FALSE(delegate_->deleteEndpoint(withRegistration("d7"), capabilities(2)));
    // Either refusal is right. The update of d7 may still be in flight when the deletion is asked
    // for, or it may have completed already.
    EXPECT_TRUE(capture.contains("Cannot delete a de-duplicated endpoint") || capture.contains("already pending registration"));
    auto changed = withRegistration("d8");
    // d8 is already registered with "serial", so a new serial number would move it out of its
    // group, and the update is refused.
    changed.registration = QVXDiscoveryEndpointAttributes::Registration{"pid", "serial2", "key", "pidKey"};
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(changed, capabilities(1)));
    EXPECT_TRUE(capture.contains("Endpoint registration changed"));
}

TEST_F(CapabilitiesDelegateTest, DeletionRefusalsAndStaleStoredEndpoints) {
    LogCapture capture;
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("keep"), capabilities(1)));
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("gone"), capabilities(1)));
    // Nothing was published yet, so "keep" is still pending and cannot be deleted, while an id
    // that was never added gets a reason of its own.
    EXPECT_FALSE(delegate_->deleteEndpoint(attributes("keep"), capabilities(1)));
    EXPECT_TRUE(capture.containsAll({"deleteEndpoint", "already pending registration"}));
    EXPECT_FALSE(delegate_->deleteEndpoint(attributes("never"), capabilities(1)));
    EXPECT_TRUE(capture.contains("endpoint not registered"));
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(storedIds(), "gone\nkeep\n");
    // A restart where only "keep" comes back, unchanged: no AddOrUpdateReport,
    // "keep" counts as published, "gone" is deleted at the service by id.
    ASSERT_TRUE(makeDelegate());
    // It renders to the same configuration as the stored row, so there is nothing to send for it.
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("keep"), capabilities(1)));
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(eventsNamed("AddOrUpdateReport"), 0u);
    ASSERT_EQ(eventsNamed("DeleteReport"), 1u);
    rapidjson::Document deletes;
    deletes.Parse(messages_->events()[0].c_str());
    const auto& endpoints = deletes["event"]["payload"]["endpoints"];
    ASSERT_EQ(endpoints.Size(), 1u);
    // After the restart only the row in the database is left of "gone", and its deletion carries
    // nothing but the id.
    EXPECT_EQ(endpoints[0].MemberCount(), 1u);
    EXPECT_STREQ(endpoints[0]["endpointId"].GetString(), "gone");
    // "keep" is reported as registered without having been sent, ahead of the deletion that did go
    // out.
    EXPECT_EQ(observer_->log(), (std::vector<std::string>{"0/0", "1/1 +keep", "1/1 -gone"}));
    EXPECT_EQ(storedIds(), "keep\n");
    // Nothing changed: no publication at all after the next connection.
    EXPECT_EQ(publishAfterConnect(), -1);
    // A registered endpoint is deleted with its whole configuration.
    delegate_->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                         sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    EXPECT_TRUE(delegate_->deleteEndpoint(attributes("keep"), capabilities(1)));
    EXPECT_TRUE(observer_->waitFor("1/1 -keep"));
    // Read straight after the observer's entry, so the row has to be removed before the observer
    // is told.
    EXPECT_EQ(storedIds(), "");
}

TEST_F(CapabilitiesDelegateTest, AStoredConfigurationInAnotherMemberOrderCountsAsUnchanged) {
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep"), capabilities(2)));
    EXPECT_EQ(publishAfterConnect(), 1);
    // The tool ends its output with a newline, which rapidjson skips as trailing white space.
    const std::string stored = sqlite("SELECT endpointConfig FROM endpointConfigTable;");
    rapidjson::Document document;
    document.Parse(stored.c_str());
    ASSERT_FALSE(document.HasParseError());
    // The same value with the members reversed.
    std::string reversed = "{";
    std::vector<std::string> members;
    for (auto it = document.MemberBegin(); it != document.MemberEnd(); ++it) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        it->value.Accept(writer);
        // Inserting at the front reverses the order. Each value is written out again by rapidjson,
        // so only the position of the members changes.
        members.insert(members.begin(), "\"" + std::string(it->name.GetString()) + "\":" + buffer.GetString());
    }
    for (size_t i = 0; i < members.size(); ++i) reversed += (i ? "," : "") + members[i];
    reversed += "}";
    // The text goes into the SQL between single quotes without escaping, which works because these
    // attributes contain no single quote.
    sqlite("UPDATE endpointConfigTable SET endpointConfig='" + reversed + "';");
    ASSERT_TRUE(makeDelegate());
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep"), capabilities(2)));
    // The stored text differs byte by byte but not in value, so no publication is due. The
    // endpoint must still be reported as registered, or the application would wait for it in vain.
    EXPECT_EQ(publishAfterConnect(), -1);
    EXPECT_TRUE(messages_->events().empty());
    EXPECT_EQ(observer_->log(), (std::vector<std::string>{"0/0", "1/1 +ep"}));
}

TEST_F(CapabilitiesDelegateTest, InvalidAuthDropsTheInFlightEndpointsAndRetriableErrorsKeepThem) {
    // The first answer can be retried and the second cannot, so one publication passes through
    // both kinds of failure.
    ASSERT_TRUE(makeDelegate({RequestStatus::SERVER_INTERNAL_ERROR_V2, RequestStatus::INVALID_AUTH}));
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep"), capabilities(1)));
    auto operation = delegate_->createPostConnectOperation();
    ASSERT_TRUE(operation);
    std::atomic<int> result{-1};
    // The publication blocks in its retry wait until the clock is advanced below, so it cannot run
    // on the test's thread.
    std::thread thread([&] { result = operation->performOperation(messages_) ? 1 : 0; });
    // The retriable error is reported for "ep" too, but the endpoint stays in flight and the
    // second attempt sends it again.
    ASSERT_TRUE(observer_->waitFor("3/5 +ep"));
    ASSERT_TRUE(scheduler_->waitForPending(milliseconds(1000)));
    scheduler_->advance(milliseconds(1000));
    ASSERT_TRUE(observer_->waitFor("2/4 +ep"));
    thread.join();
    EXPECT_EQ(result, 0);
    // The delegate's own token is the one reported as failed, and only for the second answer.
    EXPECT_EQ(auth_->failures(), (std::vector<std::string>{"scope-token"}));
    EXPECT_EQ(storedIds(), "");
    // The endpoint is in no table: the next connection publishes nothing.
    EXPECT_EQ(publishAfterConnect(), -1);
}

TEST_F(CapabilitiesDelegateTest, AGatewayChangeOrAResetEmptiesTheTableAndEverythingIsPublishedAgain) {
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("a"), capabilities(1)));
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("b"), capabilities(1)));
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(storedIds(), "a\nb\n");
    // The rows go at once, but the endpoints themselves are remembered as pending: the next
    // connection publishes both without another addOrUpdateEndpoint().
    delegate_->onQVXGatewayChanged("https://next.example");
    EXPECT_EQ(storedIds(), "");
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(storedIds(), "a\nb\n");
    // The delegate was given this manager at creation and empties its table when the customer data
    // is cleared.
    customerData_->clearData();
    EXPECT_EQ(storedIds(), "");
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(eventsNamed("AddOrUpdateReport"), 3u);
    LogCapture capture;
    // A success status makes no sense as a failure, so it is logged and refused and the observers
    // hear nothing.
    delegate_->onDiscoveryFailure(RequestStatus::SUCCESS_ACCEPTED);
    EXPECT_TRUE(capture.containsAll({"onDiscoveryFailure", "invalidStatus"}));
    delegate_->addCapabilitiesObserver(observer_);
    EXPECT_TRUE(capture.contains("observerAlreadyAdded"));
    // "0/0" and one entry for each of the three publications. The gateway change, the reset, the
    // refused status and the second registration of the same observer add none.
    EXPECT_EQ(observer_->log().size(), 4u);
}

// An endpoint database left unreadable would fail every start.
TEST_F(CapabilitiesDelegateTest, AnUnreadableDatabaseIsMovedAsideAndMadeAnew) {
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep"), capabilities(1)));
    EXPECT_EQ(publishAfterConnect(), 1);
    // The database has to be closed before the file is overwritten, otherwise the delegate would
    // still hold it open.
    delegate_->shutdown();
    delegate_.reset();
    std::ofstream(path_, std::ios::trunc) << "this is not a database, but it is long enough to be read as a header";
    LogCapture capture;
    ASSERT_TRUE(makeDelegate());
    EXPECT_TRUE(capture.contains("unreadable database moved aside"));
    // The old file is kept beside the new one under another name, not deleted.
    EXPECT_TRUE(std::filesystem::exists(path_ + ".unreadable"));
    EXPECT_EQ(storedIds(), "");
    // The new database knows nothing of the earlier acceptance, so the same endpoint is due again
    // and is published and stored once more.
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(attributes("ep"), capabilities(1)));
    EXPECT_EQ(publishAfterConnect(), 1);
    EXPECT_EQ(storedIds(), "ep\n");
}

TEST_F(CapabilitiesDelegateTest, CreationChecksItsPartsInOrder) {
    LogCapture capture;
    // All the parts are null, and the log names the auth delegate, the first one checked.
    EXPECT_FALSE(CapabilitiesDelegate::create(nullptr, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("nullAuthDelegate"));
    EXPECT_FALSE(CapabilitiesDelegate::create(auth_, nullptr, nullptr));
    EXPECT_TRUE(capture.contains("nullCapabilitiesDelegateStorage"));
}

// The accepted configuration is committed before the publication counts as
// done: a process killed right after keeps it.
TEST_F(CapabilitiesDelegateTest, AKillRightAfterAnAcceptanceLosesNoRow) {
    delegate_->shutdown();
    delegate_.reset();  // no thread of ours is left at the fork
    const std::string marker = root_ + "/accepted";
    // The child makes its own delegate on the same file. Each exit code marks the step that
    // failed, and the parent prints it if the marker never appears.
    port::testing::Child child([&] {
        if (!makeDelegate()) return 3;
        if (!delegate_->addOrUpdateEndpoint(attributes("kept"), capabilities(3))) return 4;
        if (publishAfterConnect() != 1) return 5;
        // Written only after the operation returned success, so the marker tells the parent that
        // the row must be on disk by now.
        std::ofstream(marker) << "1";
        // The child stays here until it is killed. Returning would let a later shutdown write what
        // the acceptance itself had not.
        for (;;) pause();
    });
    // Also ends when the child does, so a failed step shows at once and not after 20 seconds.
    ASSERT_TRUE(port::testing::eventually([&] { return std::filesystem::exists(marker) || child.ended(); },
                                          milliseconds(20000), milliseconds(5)));
    ASSERT_TRUE(std::filesystem::exists(marker)) << "child ended with " << child.status();
    // Signal 9 cannot be caught, so no destructor or handler of the child runs and only what was
    // committed is left.
    child.kill(9);
    EXPECT_EQ(storedIds(), "kept\n");
    rapidjson::Document stored;
    stored.Parse(sqlite("SELECT endpointConfig FROM endpointConfigTable;").c_str());
    ASSERT_FALSE(stored.HasParseError());
    EXPECT_EQ(stored["capabilities"].Size(), 3u);
}

// An endpoint whose configuration is about `size` bytes, with a registration
// when `registered`.
QVXDiscoveryEndpointAttributes sizedEndpoint(const std::string& id, size_t size, bool registered) {
    // The size is that of the cookie value alone; the fixed members add a little on top.
    auto a = attributes(id);
    a.cookies["c"] = std::string(size, 'x');
    if (registered) a.registration = QVXDiscoveryEndpointAttributes::Registration{"pid", "serial", "key", "pidKey"};
    return a;
}

TEST_F(CapabilitiesDelegateTest, DeduplicatedEndpointsTogetherMustFitInOneEvent) {
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("d1", 200000, true), capabilities(1)));
    LogCapture capture;
    // With the same registration d1 and d2 would have to share an event, and 200000 + 60000 bytes
    // is more than one takes.
    EXPECT_FALSE(delegate_->addOrUpdateEndpoint(sizedEndpoint("d2", 60000, true), capabilities(1)));
    EXPECT_TRUE(capture.contains("Deduplicated endpoint configurations too big to fit into one discovery event"));
    // Without a registration the same endpoint is no deduplicated one.
    EXPECT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("d2", 60000, false), capabilities(1)));
    // d3 brings the group to about 240000 bytes, which still fits. The 60000 of the unregistered
    // d2 are not counted with it.
    EXPECT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("d3", 40000, true), capabilities(1)));
}

// Pending configurations beyond one event's bytes go in two publications:
// the others first, then the deduplicated ones together.
TEST_F(CapabilitiesDelegateTest, APendingBatchTooLargeForOneEventIsSplitWithTheDeduplicatedLast) {
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("big1", 150000, false), capabilities(1)));
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("big2", 150000, false), capabilities(1)));
    // Small enough to fit beside either of the big ones, so a third event can come only from the
    // rule that the deduplicated ones go separately.
    ASSERT_TRUE(delegate_->addOrUpdateEndpoint(sizedEndpoint("dedup", 100, true), capabilities(1)));
    EXPECT_TRUE(messages_->events().empty());  // not connected yet
    LogCapture capture;
    delegate_->onConnectionStatusChanged(sdk::ConnectionStatusObserverInterface::Status::CONNECTED,
                                         sdk::ConnectionStatusObserverInterface::ChangedReason::SUCCESS);
    // The deduplicated batch goes last, so once it is reported all three events have been sent and
    // the list can be read without a race.
    ASSERT_TRUE(observer_->waitFor("1/1 +dedup"));
    const auto events = messages_->events();
    ASSERT_EQ(events.size(), 3u);
    std::vector<std::string> first;
    for (size_t i = 0; i < 2; ++i) {
        rapidjson::Document event;
        event.Parse(events[i].c_str());
        ASSERT_EQ(event["event"]["payload"]["endpoints"].Size(), 1u);
        first.push_back(event["event"]["payload"]["endpoints"][0]["endpointId"].GetString());
    }
    // Either of the two may go first, so they are compared in sorted order.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"big1", "big2"}));
    rapidjson::Document last;
    last.Parse(events[2].c_str());
    ASSERT_EQ(last["event"]["payload"]["endpoints"].Size(), 1u);
    EXPECT_STREQ(last["event"]["payload"]["endpoints"][0]["endpointId"].GetString(), "dedup");
    EXPECT_EQ(storedIds(), "big1\nbig2\ndedup\n");
    // One entry for both, so the two events belonged to a single publication, which was split only
    // by its byte size.
    EXPECT_TRUE(observer_->waitFor("1/1 +big1 +big2"));
    // Each batch was in flight on its own.
    EXPECT_FALSE(capture.contains("Cached in-flight endpoints do not match")) << capture.dump();
}

}  // namespace
