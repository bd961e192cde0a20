// The heartbeat capability on a real bus: the period requests it passes to
// the adapter and those it refuses, what it publishes (jq, and a JSON
// Schema of its state), reports equal to the held period, and its row in
// the capability database as sqlite3 reads and writes it.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/HeartbeatConnCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Heartbeat periods travel both ways here: requests go over the bus to a recording adapter, and
// the test plays the device by calling the instance's callback with the recorded context. The
// adapter takes each request without answering, so a test decides when and how it ends. State is
// then checked in three places: the published JSON, the instance's cached state, and the database
// row read by sqlite3. Tests must call make() first, since the fixture's set-up only joins the bus
// leaves. A pinned clock makes the sample times exact.
constexpr char LABEL[] = "sensor-5";
// The last three digits lie below a millisecond, so the cached time, kept in microseconds, can be
// told from one cut to milliseconds.
constexpr int64_t NOW_MICROS = 1700000000123456;
// The namespace may be any string, since this capability publishes an empty one, and the
// uncertainty is optional. The value must be a JSON integer.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"type": "string"}, "name": {"const": "heartbeatPeriod"},
      "value": {"type": "integer"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"type": "number"}}}}}})";

// An adapter's heartbeat side: records each period asked for with its
// context and keeps the callback it is given.
class HeartbeatAdapter : public IHeartbeatConnCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Taken but not answered: the test ends the request later through callback() and
    // lastContext().
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        record("ReportState", std::move(context));
        return true;
    }
    // Held weakly, so the adapter, which outlives an instance across restart(), does not keep the
    // old one alive. A new instance's registration replaces the old one.
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<long long>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // No range check is made here: a refused period that got through would appear in calls and
    // upset the counts.
    bool configureHeartbeatPeriod(std::shared_ptr<CapActionContext> context, long long period) override {
        record("configure " + std::to_string(period), std::move(context));
        return true;
    }

    // Gives a strong pointer for the length of the call, or null once the instance is gone. Tests
    // use it without a check, so an instance must exist.
    std::shared_ptr<IStatefulCapabilityCallback<long long>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    captest::Journal calls;

private:
    // The context is stored before the call is journalled. Tests wait on calls and then read
    // lastContext(); the other way round they could wake up and pick the previous request's
    // context.
    void record(const std::string& call, std::shared_ptr<CapActionContext> context) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = std::move(context);
        }
        calls.add(call);
    }

    // Guards the callback and the last context, which are written by the instance's calls and read
    // from the test's thread. The journal is used outside it.
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<long long>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

class HeartbeatConnTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        // The requester is released before the instance; a test that uses restart() has its second
        // or third pair here.
        asker_.reset();
        heartbeat_.reset();
        CapDatabaseTest::TearDown();
    }

    // Builds the instance, flushes the looper, and then makes a requester for the new object's
    // address. The default ignores stored rows, so that a test begins with the default state.
    void make(RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        heartbeat_ = std::make_shared<HeartbeatConnCapabilityInstance>(
            owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_, Reporting::PROACTIVELY_REPORTED,
            Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, heartbeat_->getObjectInstance()->getAddress());
    }
    // Imitates a new process: requester, instance, looper and database helper are all replaced, in
    // that order, so nothing cached survives and the state can come from the file alone. Leaf,
    // adapter and label stay, and the label is what finds the row again. Drain the looper before
    // calling this, since it does not flush the old one.
    void restart() {
        asker_.reset();
        heartbeat_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    // The second flush takes in work that messages handled in the first one posted; after that the
    // bus is left to settle, so that updates can be counted.
    void quiet() {
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    long long heldPeriod() const { return heartbeat_->getCachedState()->getValue(); }
    // The sample time belongs to TemplateState, not to the type the cache hands out. The static
    // cast is unchecked and relies on this capability keeping its period as long long.
    CapTimePoint heldTime() const {
        return std::static_pointer_cast<TemplateState<long long>>(heartbeat_->getCachedState())->getTimeOfSample();
    }
    // Runs the SQL on the database file from outside the instance. One test also writes through
    // it, which a running instance would not notice until restart().
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<HeartbeatAdapter> adapter_ = std::make_shared<HeartbeatAdapter>();
    std::shared_ptr<HeartbeatConnCapabilityInstance> heartbeat_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(HeartbeatConnTest, PeriodsFromZeroToTenThousandReachTheAdapterAndOthersAreRefused) {
    make();
    struct Case {
        const char* arguments;
        const char* refusal;  // nullptr: the adapter is asked
    };
    // 0 and 10000 are the inclusive limits; 10001 and -1 are integers just beyond them and give
    // VALUE_OUT_OF_RANGE. The rest are not usable integers and give INVALID_VALUE: 1e3 equals 1000
    // but is parsed as a floating-point number, and 9223372036854775808 is one more than a signed
    // 64-bit integer can hold.
    const std::vector<Case> cases = {
        {R"({"heartbeatPeriod":0})", nullptr},
        {R"({"heartbeatPeriod":10000})", nullptr},
        {R"({"heartbeatPeriod":10001})", "VALUE_OUT_OF_RANGE"},
        {R"({"heartbeatPeriod":-1})", "VALUE_OUT_OF_RANGE"},
        {R"({"heartbeatPeriod":2.5})", "INVALID_VALUE"},
        {R"({"heartbeatPeriod":"30"})", "INVALID_VALUE"},
        {R"({"heartbeatPeriod":1e3})", "INVALID_VALUE"},
        {R"({"heartbeatPeriod":9223372036854775808})", "INVALID_VALUE"},
        {R"({"period":30})", "INVALID_VALUE"},
    };
    // Counts the accepted cases, so each wait is for a new call and not for one left from an
    // earlier case.
    size_t asked = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.arguments);
        const auto answers = asker_->send("ConfigureHeartbeatPeriod", test.arguments);
        if (test.refusal != nullptr) {
            ASSERT_TRUE(answers->waitForSize(1));
            // The code differs by case while the text after the bar is the same for both kinds of
            // refusal.
            EXPECT_EQ(answers->entries()[0],
                      std::string("reject ") + test.refusal + "|reason=ParameterMissing,request=ConfigureHeartbeatPeriod");
            continue;
        }
        ASSERT_TRUE(adapter_->calls.waitForSize(++asked));
        const std::string period = captest::jq(".heartbeatPeriod", test.arguments);
        // jq ends its output with a newline, so "10000" arrives with six characters and the last
        // is cut off.
        EXPECT_EQ(adapter_->calls.last(), "configure " + period.substr(0, period.size() - 1));
        // The device took it: answered with the new state.
        adapter_->callback()->onActionSuccess(adapter_->lastContext(), std::stoll(period));
        ASSERT_TRUE(answers->waitForSize(1));
        const std::string published = answers->entries()[0].substr(std::string("resolve ").size());
        EXPECT_TRUE(captest::matchesSchema(published, STATE_SCHEMA));
        EXPECT_EQ(captest::jq(".properties[0] | [.namespace, .name, .value]", published),
                  "[\"\",\"heartbeatPeriod\"," + period.substr(0, period.size() - 1) + "]\n");
    }
    // Two of the nine cases are accepted; a refused one reaching the adapter late would raise this
    // count.
    EXPECT_EQ(adapter_->calls.size(), 2u);

    const auto report = asker_->send("ReportState");
    // The third call, after the two accepted periods. The adapter took it, so the failure reported
    // next decides the answer, and its error code appears both as the code and in the reason.
    ASSERT_TRUE(adapter_->calls.waitForSize(3));
    EXPECT_EQ(adapter_->calls.last(), "ReportState");
    adapter_->callback()->onActionFailure(adapter_->lastContext(), Capability::ErrorResponse::ENDPOINT_UNREACHABLE);
    ASSERT_TRUE(report->waitForSize(1));
    EXPECT_EQ(report->entries()[0],
              "reject ENDPOINT_UNREACHABLE|responseFailed,action=ReportState,reason=ENDPOINT_UNREACHABLE");
    const auto unknown = asker_->send("SetPeriod");
    ASSERT_TRUE(unknown->waitForSize(1));
    EXPECT_EQ(unknown->entries()[0], "reject INVALID_DIRECTIVE|reason=ActionNotSupported,request=SetPeriod");
    // The metric's name ends with the unknown request's name.
    EXPECT_EQ(captest::metricCount("MetricInvalidAction_SetPeriod"), 1);
}

TEST_F(HeartbeatConnTest, SchemaPropertiesAndTheStateText) {
    make();
    EXPECT_EQ(HeartbeatConnCapabilityInstance::kSchema,
              "CAP_HEARTBEAT_CONN#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "#p{metadata:metadata={version:#s}}"
              "{properties:[{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
              "#r.ConfigureHeartbeatPeriod{heartbeatPeriod:#n{0,1..100000}}{}#r.ReportState{}{}");
    EXPECT_EQ(asker_->proxy()->getSchema(), HeartbeatConnCapabilityInstance::kSchema);
    EXPECT_EQ(HeartbeatConnCapabilityInstance::kCapInfo.className, "HeartbeatConnCapabilityInstance");
    // The capability's own namespace is empty, which is why the published state carries an empty
    // one; the interface name appears in the metadata instead.
    EXPECT_EQ(HeartbeatConnCapabilityInstance::kCapInfo.nameSpace, "");
    const std::string properties = JSONUtil::getStringForJSON(asker_->proxy()->getProperties());
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.type, .metadata.properties.supported, "
                          ".metadata.properties.proactivelyReported, .metadata.properties.retrievable, .namespace]",
                          properties),
              R"(["Orlin.HeartbeatConn","3","OrlinInterface",[{"name":"heartbeatPeriod"}],true,true,"HeartbeatConnCapability"])"
              "\n");
    // Set up before the report so that the log line written while handling it is caught.
    LogCapture capture;
    adapter_->callback()->onStateChange(30);
    quiet();
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=heartbeatPeriod=30"));
}

TEST_F(HeartbeatConnTest, AnEqualReportMovesOnlyTheTime) {
    make();
    adapter_->callback()->onStateChange(30);
    quiet();
    ASSERT_EQ(asker_->updates->size(), 1u);
    time_.advance(2000000);
    adapter_->callback()->onStateChange(30);
    quiet();
    // The first report of 30 was published, the equal one two seconds later is not: the count
    // stays at 1 while the held sample time moves on by 2000000 microseconds.
    EXPECT_EQ(asker_->updates->size(), 1u);
    EXPECT_EQ(heldTime(), CapTimePoint(std::chrono::microseconds(NOW_MICROS + 2000000)));
    EXPECT_EQ(heldPeriod(), 30);
}

TEST_F(HeartbeatConnTest, TheRowKeepsThePeriodAndMillisecondsAndAMissingPeriodKeepsTheHeldOne) {
    make();
    // 1234567 microseconds is stored as 1234 milliseconds; the remaining 567 are lost, so after
    // the restart the time reads 1234000.
    time_.set(1234567);
    adapter_->callback()->onStateChange(45);
    quiet();
    EXPECT_EQ(table("SELECT heartbeatPeriod, timeOfSample, typeof(heartbeatPeriod) FROM CAP_HEARTBEAT_CONN "
                    "WHERE ContainerLabel='sensor-5';"),
              "45|1234|text\n");  // every column is declared TEXT
    restart();
    EXPECT_EQ(heartbeat_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(heldPeriod(), 45);
    EXPECT_EQ(heldTime(), CapTimePoint(std::chrono::microseconds(1234000)));

    // The database layer's mark of a missing value: the held period (the
    // default after construction) stays, the time is still read.
    table("UPDATE CAP_HEARTBEAT_CONN SET heartbeatPeriod='9223372036854775807', timeOfSample=777;");
    restart();
    // The instance is a new one, so the period it holds is the default 0 and not the earlier 45.
    // The time is taken from the row: 777 milliseconds, or 777000 microseconds.
    EXPECT_EQ(heldPeriod(), 0);
    EXPECT_EQ(heldTime(), CapTimePoint(std::chrono::microseconds(777000)));
}

}  // namespace
}  // namespace smarthome
