// Acoustic-event cloud verification: the schema and property; the instance
// on a real bus with an adapter answering from its own thread: the three
// requests routed with their arguments, the verification's result returned
// exactly (or {} without one), the other two resolved without a result, a
// refusal, an unknown name, and a detection emitted as an event.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "hearthbase/JSONUtil.h"
#include "port/testing/log_capture.h"
#include "traitkit/AEDCloudCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Since additionalProperties is false, a detection's data passes only with a string label and no
// other key: {"label":"abc"} passes, {"label":"abc","id":1} does not.
constexpr char EVENT_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["label"], "additionalProperties": false,
  "properties": {"label": {"type": "string"}}})";
// With maxItems 0 and no other key allowed, {"properties":[]} is the one shape that passes. The
// routing test holds both the initial state and the answers without an adapter result to it.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "maxItems": 0}}})";

// The schema is compared as a whole text, so the order of its requests counts too. The trailing
// newline in the second expectation is the one jq prints after its result.
TEST(AEDCloudFormsTest, SchemaAndProperty) {
    EXPECT_EQ(AEDCloudCapability::getSchema().getSOS(),
              "CAP_AED_CLOUD" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{}]}#e.eventDetected{label:#s}#r.VerifyDetection{}{}#r.ReportDetection{}{}"
                  "#r.VerifyDetectionResult{}{}");
    const auto properties = JSONUtil::getStringForJSON(*AEDCloudCapability().getProperty().getJsonObject());
    EXPECT_EQ(captest::jq(".metadata | [.type, .interface, .version, .properties.supported, "
                          ".properties.proactivelyReported, .properties.retrievable]",
                          properties),
              R"(["SmartHomeInterface","Smarthome.AEDCloud","1",[],false,false])"
              "\n");
}

// The self-device adapter's verification side: records each call with its
// arguments and answers as told from a thread of its own.
class VerificationAdapter : public IAEDCloudCapabilityAction {
public:
    // Each worker uses this object's callback, so all are joined before the members go. Destroying
    // a std::thread that is still joinable would also end the process.
    ~VerificationAdapter() override {
        for (auto& worker : mWorkers) {
            worker.join();
        }
    }
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return false; }
    // The journal gets the method's own name, lower-case first letter, so a test can tell which
    // method a request such as VerifyDetection was routed to.
    bool verifyDetection(Arguments arguments, std::shared_ptr<CapActionContext> context) override {
        return take("verifyDetection", std::move(arguments), std::move(context));
    }
    bool verifyDetectionResult(Arguments arguments, std::shared_ptr<CapActionContext> context) override {
        return take("verifyDetectionResult", std::move(arguments), std::move(context));
    }
    bool reportDetection(Arguments arguments, std::shared_ptr<CapActionContext> context) override {
        return take("reportDetection", std::move(arguments), std::move(context));
    }
    // Keeps an address and no ownership, so the registered object must outlive every worker that
    // answers through it.
    void registerAEDCloudCapabilityCallback(IAEDCloudCapabilityCallback& registered) override {
        callback = &registered;
    }

    std::atomic<bool> accept{true};
    std::atomic<bool> fail{false};
    // Read in take without a lock, so a test sets it between requests, not while one is under way.
    std::string result;  // the verification's answer; empty: none
    std::atomic<IAEDCloudCapabilityCallback*> callback{nullptr};
    captest::Journal calls;

private:
    // The call is journalled before accept is looked at, so a refused call counts in calls as
    // well. A refusal starts no worker and gives its answer by the return value alone.
    bool take(const std::string& call, Arguments arguments, std::shared_ptr<CapActionContext> context) {
        calls.add(call + " " + (arguments ? arguments->toString() : "none"));
        if (!accept) {
            return false;
        }
        // Stays null when result is empty, and the worker then reports a success without a result.
        std::shared_ptr<bus::ObjectDictionary> answer;
        if (!result.empty()) {
            answer = bus::ObjectDictionary::fromSource(result, nullptr);
        }
        // Copied before the worker starts, so a test that flips fail for the next request can't
        // change the answer to this one.
        const bool failing = fail;
        // Guards mWorkers against requests that arrive on different threads. The lambda holds its
        // own reference to the context, which keeps it alive until the worker has answered.
        std::lock_guard<std::mutex> lock(mMutex);
        mWorkers.emplace_back([this, context, answer, failing] {
            if (failing) {
                callback.load()->onActionFailure(context, Capability::ErrorResponse::ENDPOINT_BUSY);
            } else {
                callback.load()->onActionSuccess(context, answer);
            }
        });
        return true;
    }

    std::mutex mMutex;
    std::vector<std::thread> mWorkers;
};

class AEDCloudTest : public captest::CapDatabaseTest {
protected:
    // The flush lets the looper finish what the construction queued before the instance's address
    // is read for the requester.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
        instance_ = std::make_shared<AEDCloudCapabilityInstance>(owner_, device_, adapter_, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, instance_->getObjectInstance()->getAddress());
    }
    // The looper is emptied first, then the requester goes before the instance it talks to, and
    // the database fixture is taken down last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        instance_.reset();
        CapDatabaseTest::TearDown();
    }
    // Returns the first answer as one text, "resolve " plus JSON or "reject " plus code, a bar and
    // a message. Without an answer the test is marked failed and "" comes back, so entries()[0] is
    // not read on an empty list.
    std::string answerTo(const std::string& name, const std::string& arguments = "{}") {
        const auto answers = asker_->send(name, arguments);
        EXPECT_TRUE(answers->waitForSize(1)) << name;
        return answers->size() == 0 ? "" : answers->entries()[0];
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    // The clock is a manual one that no test here advances, so the answers seen below don't come
    // from a response time-out.
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>(std::make_shared<ManualLooperClock>());
    std::shared_ptr<VerificationAdapter> adapter_ = std::make_shared<VerificationAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>("speaker");
    std::shared_ptr<AEDCloudCapabilityInstance> instance_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(AEDCloudTest, RequestsAreRoutedAndAnswered) {
    const std::string state = asker_->proxy()->getState().toString();
    EXPECT_TRUE(captest::matchesSchema(state, STATE_SCHEMA)) << state;
    adapter_->result = R"({"verified":true,"confidence":0.75,"labels":["glass","alarm"],"detail":{"id":"e-1"}})";
    const std::string verified = answerTo("VerifyDetection", R"({"eventId":"e-1"})");
    EXPECT_EQ(adapter_->calls.last(), R"(verifyDetection {"eventId":"e-1"})");
    // rfind with position 0 tries only the start of the text, which makes it a prefix test.
    // "resolve " has 8 characters, hence substr(8) for the JSON behind it.
    ASSERT_EQ(verified.rfind("resolve ", 0), 0u) << verified;
    // jq compares the two as values, so key order and spacing in the answer don't matter, while a
    // changed number, label or nested object does.
    EXPECT_EQ(captest::jq(". == " + adapter_->result, verified.substr(8)), "true\n");

    adapter_->result.clear();
    EXPECT_EQ(answerTo("VerifyDetection"), "resolve {}");
    for (const char* name : {"ReportDetection", "VerifyDetectionResult"}) {
        const std::string answer = answerTo(name, R"({"n":1})");
        ASSERT_EQ(answer.rfind("resolve ", 0), 0u) << answer;
        // Resolved without a result of the adapter's: the capability's empty state.
        EXPECT_TRUE(captest::matchesSchema(answer.substr(8), STATE_SCHEMA)) << answer;
    }
    // Entries 0 and 1 are the two VerifyDetection calls above, so the loop's two requests stand at
    // 2 and 3, in the order sent.
    EXPECT_EQ(adapter_->calls.entries()[2], R"(reportDetection {"n":1})");
    EXPECT_EQ(adapter_->calls.entries()[3], R"(verifyDetectionResult {"n":1})");
}

TEST_F(AEDCloudTest, RefusalsFailuresAndUnknownNames) {
    adapter_->accept = false;
    // The adapter's false becomes a rejection at once, with no callback involved.
    EXPECT_EQ(answerTo("VerifyDetection"), "reject INTERNAL_ERROR|UnableToServiceRequest,action=VerifyDetection");
    adapter_->accept = true;
    adapter_->fail = true;
    EXPECT_EQ(answerTo("ReportDetection").rfind("reject ENDPOINT_BUSY|", 0), 0u);
    // Request names are case-sensitive: with a small v this is unknown and is turned away before
    // the adapter, so the journal below holds 2 calls for 3 requests.
    EXPECT_EQ(answerTo("verifyDetection"),
              "reject INVALID_DIRECTIVE|reason=ActionNotSupported, request=verifyDetection");
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_verifyDetection"), 1);
    EXPECT_EQ(adapter_->calls.size(), 2u);
    looper_->flush();
    EXPECT_TRUE(instance_->getPendingActions().empty());
    LogCapture capture;
    // Callbacks that carry no context have no request to answer; each one is expected to be
    // dropped with a log line. The join makes sure both have run before the lines are counted.
    std::thread([&] {
        adapter_->callback.load()->onActionSuccess(nullptr, nullptr);
        adapter_->callback.load()->onActionFailure(nullptr, Capability::ErrorResponse::INTERNAL_ERROR);
    }).join();
    EXPECT_EQ(capture.count("event=NullCapActionContext,action=DropResponse"), 2u);
}

TEST_F(AEDCloudTest, ADetectionIsEmittedAsAPhysicalInteraction) {
    auto events = std::make_shared<captest::Events>();
    asker_->proxy()->addEventListener("eventDetected", events);
    // Lets the listener's registration settle before the detection is raised, since an event sent
    // earlier could be missed.
    asker_->settle();
    std::thread([&] { adapter_->callback.load()->notifyDetected("abc"); }).join();
    ASSERT_TRUE(events->waitForSize(1));
    const std::string entry = events->entries()[0];
    // An entry is name, data and cause with spaces between; the data lies between the first and
    // the last space. With first space at 13 and last at 29, substr(14, 15) gives the 15
    // characters of {"label":"abc"}. This holds as long as the cause itself contains no space.
    const std::string data = entry.substr(entry.find(' ') + 1, entry.rfind(' ') - entry.find(' ') - 1);
    EXPECT_TRUE(captest::matchesSchema(data, EVENT_SCHEMA)) << data;
    EXPECT_EQ(captest::jq(".", data), R"({"label":"abc"})"
                                      "\n");
    EXPECT_EQ(captest::jq(".", entry.substr(entry.rfind(' ') + 1)), R"({"type":"PHYSICAL_INTERACTION"})"
                                                                    "\n");
}

}  // namespace
}  // namespace smarthome
