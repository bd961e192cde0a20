// The connectivity capability on a real bus: what it publishes (read by jq
// and checked against a JSON Schema of its state), which reports it takes,
// the requests it refuses, and its row in the capability database as
// sqlite3 reads it, back after a restart.
#include <gtest/gtest.h>

#include <atomic>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ConnCapBkupRestore.h"
#include "traitkit/ConnCapabilityInstance.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

constexpr char LABEL[] = "plug-3";
constexpr int64_t NOW_MICROS = 1700000000123456;
constexpr char ORLIN_CAUSE[] = R"({"type":"ORLIN_INTERACTION"})";

// The published state, as its schema text describes it: two properties of
// the "Smarthome.CONN" namespace, the flag with its time of sample, the
// last contact in milliseconds without one.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 2, "additionalItems": false, "items": [
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "timeOfSample", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Smarthome.CONN"}, "name": {"const": "isOnline"},
       "value": {"type": "boolean"},
       "timeOfSample": {"type": "string",
                        "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
       "uncertaintyInMilliseconds": {"const": 0}}},
    {"type": "object", "additionalProperties": false,
     "required": ["namespace", "name", "value", "uncertaintyInMilliseconds"],
     "properties": {"namespace": {"const": "Smarthome.CONN"}, "name": {"const": "lastContact"},
       "value": {"type": "integer"}, "uncertaintyInMilliseconds": {"const": 0}}}]}}})";

// An adapter's connectivity side: keeps the callback it is given.
class ConnAdapter : public IConnCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    bool reportState(std::shared_ptr<CapActionContext>) override { return true; }
    void registerConnCapabilityCallback(IConnCapabilityCb* registered) override { callback = registered; }
    std::atomic<IConnCapabilityCb*> callback{nullptr};
};

ConnCapability::State report(bool online, int64_t sampledMicros, int64_t lastContactMicros) {
    ConnCapability::State state(online, CapTimePoint(std::chrono::microseconds(sampledMicros)));
    state.lastContact = lastContactMicros;
    return state;
}

class ConnCapabilityTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        device_->setProtocol(Capability::PROT_MOCK);
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instance goes on this thread
        asker_.reset();
        conn_.reset();
        CapDatabaseTest::TearDown();
    }

    void make(bool restore = false) {
        conn_ = std::make_shared<ConnCapabilityInstance>(owner_, device_, adapter_, restore, looper_);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, conn_->getObjectInstance()->getAddress());
    }
    // The process ends and starts again over the same database file.
    void restart() {
        asker_.reset();
        conn_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(true);
    }
    // The adapter reports; the instance's looper takes it and the owner's
    // updates have reached the requester.
    void tell(const ConnCapability::State& state) {
        ASSERT_NE(adapter_->callback.load(), nullptr);
        adapter_->callback.load()->onStateChange(state);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string state() const { return asker_->proxy()->getState().toString(); }
    std::string lastUpdate() const {
        const std::string update = asker_->updates->last();
        return update.substr(0, update.rfind(' '));
    }
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ConnAdapter> adapter_ = std::make_shared<ConnAdapter>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
    std::shared_ptr<ConnCapabilityInstance> conn_;
    std::unique_ptr<Requester> asker_;
};

TEST(ConnCapabilityFormsTest, SchemaPropertyAndTexts) {
    const captest::PinnedCapClock time(NOW_MICROS);
    // One closing brace more than it opens: finders match this very text.
    EXPECT_EQ(ConnCapability::getSchema(), "CAP_CONN{}#p{metadata:metadata={version:#s}}properties:[{}]}");
    EXPECT_EQ(JSONUtil::getStringForJSON(*ConnCapability::Property().getJsonObject()), R"({"metadata":{"version":"1"}})");
    EXPECT_EQ(report(true, 5000000, 77).toString(), "isOnline=1,timeOfSample=5000000");
    // The time of sample is not compared; the last contact is.
    EXPECT_TRUE(report(true, 1, 9) == report(true, 2, 9));
    EXPECT_FALSE(report(true, 1, 9) == report(true, 1, 10));
    EXPECT_FALSE(report(true, 1, 9) == report(false, 1, 9));
    const ConnCapability::State fresh;
    EXPECT_FALSE(fresh.isOnline);
    EXPECT_EQ(fresh.lastContact, 0);
    EXPECT_EQ(fresh.timeOfSample.time_since_epoch().count(), NOW_MICROS);
    EXPECT_TRUE(fresh.mHasValue);
}

TEST_F(ConnCapabilityTest, ItPublishesTheFlagAndTheLastContactInMilliseconds) {
    make();
    EXPECT_EQ(adapter_->callback.load(), static_cast<IConnCapabilityCb*>(conn_.get()));
    EXPECT_EQ(asker_->proxy()->getSchema(), ConnCapability::getSchema());
    EXPECT_EQ(JSONUtil::getStringForJSON(asker_->proxy()->getProperties()),
              R"({"metadata":{"version":"1"},"namespace":"ConnCapability","isA":["ConnCapability","SOURCE_INTERNAL"]})");
    EXPECT_TRUE(captest::matchesSchema(state(), STATE_SCHEMA));
    EXPECT_EQ(captest::jq("[.properties[] | [.name, .value]]", state()), R"([["isOnline",false],["lastContact",0]])" "\n");
    const auto date = port::testing::runProgram("/bin/date", {"-u", "-d", "@1700000000.123456", "+%Y-%m-%dT%H:%M:%S.%3NZ"});
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", state()), date.output);

    // Milliseconds rounded toward zero, below the epoch too.
    struct Case {
        int64_t micros;
        int64_t millis;
    };
    bool online = false;
    for (const Case& test : {Case{1234567, 1234}, Case{-1500, -1}, Case{0, 0}, Case{1700000000999999, 1700000000999}}) {
        SCOPED_TRACE(test.micros);
        online = !online;  // each report differs from the last
        tell(report(online, NOW_MICROS, test.micros));
        EXPECT_TRUE(captest::matchesSchema(lastUpdate(), STATE_SCHEMA));
        EXPECT_EQ(captest::jq(".properties[1].value", lastUpdate()), std::to_string(test.millis) + "\n");
        EXPECT_EQ(asker_->updates->last().substr(asker_->updates->last().rfind(' ') + 1), ORLIN_CAUSE);
    }
    EXPECT_EQ(asker_->updates->size(), 4u);
}

TEST_F(ConnCapabilityTest, OnlyAChangeOfTheFlagOrTheLastContactIsTaken) {
    make();
    tell(report(true, NOW_MICROS, 1000000));
    ASSERT_EQ(asker_->updates->size(), 1u);
    {
        LogCapture capture;
        tell(report(true, NOW_MICROS + 60000000, 1000000));  // only the time differs
        EXPECT_EQ(asker_->updates->size(), 1u);
        EXPECT_TRUE(capture.contains("updateState:reason=NoStateUpdated,action=ReturnNoStateUpdated"));
        EXPECT_TRUE(capture.contains("handleStateChangeDefault:reason=NoStateUpdated,action=DropUpdateEvent"));
        // The held time of sample stays the first one.
        EXPECT_EQ(conn_->getCapabilityState().timeOfSample.time_since_epoch().count(), NOW_MICROS);
    }
    LogCapture capture;
    tell(report(true, NOW_MICROS + 1000, 2000000));  // only the last contact differs
    ASSERT_EQ(asker_->updates->size(), 2u);
    EXPECT_EQ(captest::jq("[.properties[1].value]", lastUpdate()), "[2000]\n");
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=ConnState:{isOnline=1,timeOfSample=1700000000124456}"));
    // A state update without a state is an offline report sampled now.
    conn_->getHandler().sendMessage(conn_->getHandler().obtainMessage(CapabilityInstance::kMsgStateUpdate));
    looper_->flush();
    looper_->flush();
    asker_->settle();
    ASSERT_EQ(asker_->updates->size(), 3u);
    EXPECT_EQ(captest::jq("[.properties[] | .value]", lastUpdate()), "[false,0]\n");
}

TEST_F(ConnCapabilityTest, EveryRequestIsRefusedAndCounted) {
    make();
    for (const std::string name : {"ReportState", "TurnOn"}) {
        const auto answers = asker_->send(name);
        ASSERT_TRUE(answers->waitForSize(1));
        EXPECT_EQ(answers->entries()[0], "reject INVALID_DIRECTIVE|InvalidRequest,reason=ActionNotSupported,request=" +
                                             name + ",reason=RequestNotSupported");
        EXPECT_EQ(captest::metricCount("MetricInvalidAction_" + name), 1);
    }
    EXPECT_EQ(captest::metricSource("MetricInvalidAction_ReportState"), "ConnCapability");
    // An action message that reaches the looper anyway is only logged.
    LogCapture capture;
    conn_->getHandler().sendMessage(conn_->getHandler().obtainMessage(CapabilityInstance::kMsgAction));
    looper_->flush();
    EXPECT_TRUE(capture.contains("handleMessage:error=ActionsNotSupported"));
}

TEST_F(ConnCapabilityTest, ClosingForgetsTheLastContact) {
    make();
    tell(report(true, NOW_MICROS, 5000000));
    conn_->close(Capability::CLOSE_REASON_ADAPTER_CLOSED);
    looper_->flush();
    ASSERT_TRUE(asker_->closes->waitForSize(1));
    EXPECT_EQ(asker_->closes->last(), R"({"reason":"CLOSE_REASON_ADAPTER_CLOSED"})");
    EXPECT_EQ(conn_->getCapabilityState().lastContact, 0);
    EXPECT_TRUE(conn_->getCapabilityState().isOnline);
    EXPECT_EQ(conn_->getObjectInstance(), nullptr);
}

TEST_F(ConnCapabilityTest, TheRowHoldsTheFlagAndMillisecondsAndComesBackAfterARestart) {
    make();
    // The start-up backup.
    EXPECT_EQ(table("SELECT isOnline, timeOfSample, lastContact FROM CAP_CONN WHERE ContainerLabel='plug-3';"),
              "0|1700000000123|0\n");
    tell(report(true, NOW_MICROS + 999, 1700000000456789));
    EXPECT_EQ(table("SELECT isOnline, timeOfSample, lastContact FROM CAP_CONN;"), "1|1700000000124|1700000000456\n");

    restart();
    EXPECT_EQ(conn_->getRestoreStatus(), CapBkupRestore::kRestoredAll);  // no property of its own to restore
    // Back in whole milliseconds, published as stored.
    EXPECT_TRUE(conn_->getCapabilityState().isOnline);
    EXPECT_EQ(conn_->getCapabilityState().timeOfSample.time_since_epoch().count(), 1700000000124000);
    EXPECT_EQ(conn_->getCapabilityState().lastContact, 1700000000456000);
    EXPECT_EQ(captest::jq("[.properties[] | .value]", state()), "[true,1700000000456]\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", state()), "2023-11-14T22:13:20.124Z\n");

    // A row that another program wrote; and no row at all.
    table("UPDATE CAP_CONN SET isOnline=0, timeOfSample=5, lastContact=7;");
    restart();
    EXPECT_FALSE(conn_->getCapabilityState().isOnline);
    EXPECT_EQ(conn_->getCapabilityState().lastContact, 7000);
    table("DELETE FROM CAP_CONN;");
    LogCapture capture;
    restart();
    EXPECT_EQ(conn_->getRestoreStatus(), CapBkupRestore::kRestoredPropertyOnly);
    EXPECT_TRUE(capture.contains("getBackedUpState:event=ErrorGettingBackedUpState,reason=errorRetrieving from database"));
    EXPECT_FALSE(conn_->getCapabilityState().isOnline);
}

TEST_F(ConnCapabilityTest, WithoutALeafNothingIsPublished) {
    LogCapture capture;
    ConnCapabilityInstance conn(nullptr, device_, adapter_, looper_);
    looper_->flush();
    EXPECT_TRUE(capture.contains("ConnCapabilityInstance:event=NullLeaf"));
    EXPECT_EQ(conn.getObjectInstance(), nullptr);
    ConnCapBkupRestore unbound(Capability::PROT_MOCK, LABEL);
    EXPECT_FALSE(unbound.backupState());
    EXPECT_FALSE(unbound.restoreState());
    EXPECT_TRUE(capture.contains("backupState:event=CannotBackupState,reason=mCapabilityIsNull"));
    EXPECT_TRUE(capture.contains("restoreState:event=CannotRestoreState,reason=mCapabilityIsNull"));
}

}  // namespace
}  // namespace smarthome
