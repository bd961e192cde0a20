// The battery level on a real bus: what it publishes (jq, a JSON Schema),
// levels taken as the adapter gives them, ReportState through the adapter,
// its CAP_BATTERY_LEVEL row as sqlite3 reads and writes it, restored after
// a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/BatteryLevelCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// The row test spells this label out in its SQL, as ContainerLabel='sensor-7', so the two must
// change together.
constexpr char LABEL[] = "sensor-7";
// Microseconds since the epoch. The last digits, 456, lie below the millisecond, so a comparison
// against this clock also shows whether a time was cut to milliseconds.
constexpr int64_t NOW_MICROS = 1700000000123456;
// Closed on both levels: an extra member, such as instance, fails the match. The value is an
// integer without limits because the test publishes -5 and 250. The uncertainty may be absent, but
// must be 0 when present.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.BatteryLevelSensor"}, "name": {"const": "batteryLevel"},
      "value": {"type": "integer"},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Records what the instance asks and answers nothing itself. A test completes a request by passing
// lastContext() to callback(), which lets it choose the moment and the level. The mutex covers
// both stored pointers, since a request need not arrive on the test's thread.
class LevelAdapter : public IBatteryLevelCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // The context is stored before the journal entry is added. A test that wakes from
    // calls.waitForSize() reads lastContext() next, and with the order reversed it could find null
    // or an older context. Returning true without an answer leaves the request open until
    // onActionSuccess.
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = std::move(context);
        }
        calls.add("ReportState");
        return true;
    }
    // One adapter serves each instance that make() builds, so a later registration replaces the
    // earlier one. Being weak, the pointer does not keep a dropped instance's callback alive
    // across restart().
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<int>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // Gives null when nothing is registered or the registered object is gone. Callers here
    // dereference the result unchecked, so they need a live instance.
    std::shared_ptr<IStatefulCapabilityCallback<int>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    std::shared_ptr<CapActionContext> lastContext() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastContext;
    }
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<int>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

// Joins three parties: the adapter reports levels to the instance, the instance publishes on the
// bus and writes its row, and the asker watches from a second leaf. Tests compare the three views
// through held(), table() and published().
class BatteryLevelTest : public captest::CapDatabaseTest {
protected:
    // Both leaves must have joined before make(), which builds the instance on one and the asker
    // on the other.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make();
    }
    // Queued work runs while the instance still exists. The asker goes first because it was built
    // on the instance's address.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        battery_.reset();
        CapDatabaseTest::TearDown();
    }
    // The flush lets work queued during construction finish before the asker is attached, so a
    // test starts from a settled instance.
    void make(RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        battery_ = std::make_shared<BatteryLevelCapabilityInstance>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_,
                                                                    Reporting::PROACTIVELY_REPORTED,
                                                                    Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, battery_->getObjectInstance()->getAddress());
    }
    // Imitates a new process: fresh looper, database helper reset, instance built with RESTORE.
    // The database file, bus, adapter and pinned clock carry over, so a level that survives must
    // have come from the row. The old instance is dropped before the helper is reset.
    void restart() {
        asker_.reset();
        battery_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    // The first flush runs what the callback queued, the second covers work queued by that work,
    // and settle() then lets the asker catch up. Without these waits, published() or table() could
    // still show the previous level.
    void tell(int level) {
        adapter_->callback()->onStateChange(level);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    int held() const { return battery_->getCachedState()->getValue(); }
    // Opens the file of the same protocol that make() passes, PROT_MOCK. Serves for updates as
    // well as queries.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    // Declared first, so it is built before the other members and destroyed after them.
    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<LevelAdapter> adapter_ = std::make_shared<LevelAdapter>();
    std::shared_ptr<BatteryLevelCapabilityInstance> battery_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(BatteryLevelTest, SchemaPropertiesAndWhatIsPublished) {
    EXPECT_EQ(BatteryLevelCapabilityInstance::kSchema,
              "CAP_BATTERY_LEVEL#p{metadata:metadata={interface:#s,properties:properties={proactivelyReported:#b,"
              "retrievable:#b,nonControllable:#b,supported:[supportedProperty={name:#s}]},type:#s,version:#s,"
              "#o.instance:#s,#o.capabilityResources:#s,#o.semantics:#s,#o.configuration:#s}}"
              "{properties:[{namespace:#s,name:#s,value:#n,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
              "#r.ReportState{}{}");
    EXPECT_EQ(BatteryLevelCapabilityInstance::kCapInfo.className, "BatteryLevelCapabilityInstance");
    EXPECT_EQ(BatteryLevelCapabilityInstance::kCapInfo.nameSpace, "Orlin.BatteryLevelSensor");
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.properties.supported]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.BatteryLevelSensor","3",[{"name":"batteryLevel"}]])" "\n");
    // Fresh: 100 at the epoch, no instance member.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, has(\"instance\")]", published()),
              R"([100,"1970-01-01T00:00:00.000Z",false])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));

    // No range is applied: -5 and 250 come out unchanged. 87 has to stay last, because the repeat
    // below relies on it being the held level.
    for (int level : {0, -5, 250, 87}) {
        SCOPED_TRACE(level);
        tell(level);
        EXPECT_EQ(captest::jq(".properties[0].value", published()), std::to_string(level) + "\n");
        EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    }
    // A repeated level sends no update to the asker, yet the held sample time still moves on, here
    // to 1700000003123456.
    const size_t updates = asker_->updates->size();
    time_.advance(3000000);
    tell(87);
    EXPECT_EQ(asker_->updates->size(), updates);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<int>>(battery_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(NOW_MICROS + 3000000)));
    EXPECT_EQ(battery_->getCachedState()->toString(), "batteryLevel=87");
}

TEST_F(BatteryLevelTest, ReportStateGoesToTheAdapterAndOtherRequestsAreRefused) {
    const auto reported = asker_->send("ReportState");
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    adapter_->callback()->onActionSuccess(adapter_->lastContext(), 42);
    ASSERT_TRUE(reported->waitForSize(1));
    // substr(8) drops the leading "resolve ", seven letters and a space, leaving the JSON for jq.
    EXPECT_EQ(captest::jq(".properties[0].value", reported->entries()[0].substr(8)), "42\n");
    // ReportState is the one request in the schema, so a request by another name is refused even
    // with well-formed data.
    const auto other = asker_->send("SetBatteryLevel", R"({"batteryLevel":5})");
    ASSERT_TRUE(other->waitForSize(1));
    EXPECT_EQ(other->entries()[0].rfind("reject INVALID_DIRECTIVE|", 0), 0u) << other->entries()[0];
}

TEST_F(BatteryLevelTest, TheRowKeepsLevelAndMillisecondsAndAMissingLevelKeepsTheDefault) {
    // Division to milliseconds drops the rest: 1234567 microseconds are stored as 1234.
    time_.set(1234567);
    tell(61);
    EXPECT_EQ(table("SELECT batteryLevel, timeOfSample FROM CAP_BATTERY_LEVEL WHERE ContainerLabel='sensor-7';"),
              "61|1234\n");
    restart();
    EXPECT_EQ(battery_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    EXPECT_EQ(held(), 61);
    EXPECT_EQ(captest::jq(".properties[0].value", published()), "61\n");

    // The database layer's mark of a missing value keeps the level (the
    // default after construction); the time is still read.
    table("UPDATE CAP_BATTERY_LEVEL SET batteryLevel='2147483647', timeOfSample=777;");
    // The edited row is read only while an instance is being restored, hence another restart. The
    // level falls back to 100, not to the 61 held before, because the instance is new; 777 ms
    // becomes 777000 microseconds.
    restart();
    EXPECT_EQ(held(), 100);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<int>>(battery_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(777000)));
}

}  // namespace
}  // namespace smarthome
