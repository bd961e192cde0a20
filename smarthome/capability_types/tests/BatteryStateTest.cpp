// The battery state on a real bus: OK or LOW published (jq, a JSON
// Schema), ReportState through the adapter, its CAP_BATTERY_STATE row as
// sqlite3 reads and writes it, restored after a restart, stored texts that
// are no state leaving the held one.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/BatteryStateCapabilityInstance.h"

#include <sstream>

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// Repeated literally in the row test's WHERE clause; change both or the query finds no row.
constexpr char LABEL[] = "sensor-8";
// Has a part finer than a millisecond (456 microseconds), which the held sample time is expected
// to keep and the database row is not.
constexpr int64_t NOW_MICROS = 1700000000123456;
// Accepts exactly the two words OK and LOW, in capitals, as a plain string. Exactly one property
// is allowed, and members outside the list make the match fail.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Smarthome.BatteryState"}, "name": {"const": "batteryState"},
      "value": {"enum": ["OK", "LOW"]},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Takes the place of a device adapter: it notes a ReportState and keeps its context, and the test
// supplies the answer later. Both pointers are guarded by the mutex, as requests may come in on
// another thread than the test's.
class StateAdapter : public IBatteryStateCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Store first, journal second: the journal entry is the signal a test waits for before it
    // fetches the context. The lock is released before the journal is touched.
    bool reportState(std::shared_ptr<CapActionContext> context) override {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLastContext = std::move(context);
        }
        calls.add("ReportState");
        return true;
    }
    // Held weakly, since this adapter outlives the instances that restart() drops. Each new
    // registration overwrites the last.
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<BatteryState>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // Locks the weak pointer, so the caller keeps the callback alive while using it. The result is
    // null once the registered object is gone, and tell() does not check for that.
    std::shared_ptr<IStatefulCapabilityCallback<BatteryState>> callback() {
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
    std::weak_ptr<IStatefulCapabilityCallback<BatteryState>> mCallback;
    std::shared_ptr<CapActionContext> mLastContext;
};

// Runs a real instance between an adapter on one leaf and an asker on another. A state told by the
// adapter can be followed to the held copy (held()), to the bus (published()) and to the database
// row (table()).
class BatteryStateTest : public captest::CapDatabaseTest {
protected:
    // make() uses both leaves, so it comes last.
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make();
    }
    // Drains the looper before anything is released, then lets go of the asker ahead of the
    // instance it addresses.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        battery_.reset();
        CapDatabaseTest::TearDown();
    }
    // Only the restore argument differs between a first start and a restart. Construction work is
    // flushed before the asker attaches, so its update count does not depend on how far the looper
    // had come.
    void make(RestoreState restore = RestoreState::DO_NOT_RESTORE) {
        battery_ = std::make_shared<BatteryStateCapabilityInstance>(owner_, adapter_, LABEL, Capability::PROT_MOCK, looper_,
                                                                    Reporting::PROACTIVELY_REPORTED,
                                                                    Retrievability::RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, battery_->getObjectInstance()->getAddress());
    }
    // What stays is the database file, the bus, the adapter and the clock; the instance, looper
    // and asker are new and the database helper is reset. A restored state can therefore only come
    // from the stored row.
    void restart() {
        asker_.reset();
        battery_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
    }
    // Waits in stages: two rounds of the looper, the second for work queued during the first, then
    // the asker. Checks made right after tell() depend on all of them.
    void tell(BatteryState level) {
        adapter_->callback()->onStateChange(level);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    // Reads the asker's proxy, so it shows what crossed the bus; held() looks inside the instance
    // instead.
    std::string published() const { return asker_->proxy()->getState().toString(); }
    BatteryState held() const { return battery_->getCachedState()->getValue(); }
    // The protocol name must match the one given in make(), as it selects the database file.
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<StateAdapter> adapter_ = std::make_shared<StateAdapter>();
    std::shared_ptr<BatteryStateCapabilityInstance> battery_;
    std::unique_ptr<Requester> asker_;
};

TEST(BatteryStateTextsTest, WrittenAndReadWords) {
    EXPECT_EQ(toString(BatteryState::LOW), "LOW");
    EXPECT_EQ(toString(static_cast<BatteryState>(5)), "");
    struct Case {
        const char* text;
        BatteryState read;
        bool good;
    };
    // Reading is by whole word and exact case. Blanks around the word do no harm, "low" fails, and
    // "LOWER" fails too instead of matching on its first three letters. A failed read is expected
    // to leave value at OK, where it starts.
    for (const Case& test : {Case{"OK", BatteryState::OK, true}, Case{"LOW", BatteryState::LOW, true},
                             Case{" LOW ", BatteryState::LOW, true}, Case{"low", BatteryState::OK, false},
                             Case{"LOWER", BatteryState::OK, false}}) {
        SCOPED_TRACE(test.text);
        std::istringstream stream(test.text);
        BatteryState value = BatteryState::OK;
        stream >> value;
        EXPECT_EQ(value, test.read);
        // fail() ignores the end-of-stream flag, so a word that runs to the end of the text still
        // counts as good.
        EXPECT_EQ(!stream.fail(), test.good);
    }
}

TEST_F(BatteryStateTest, SchemaPropertiesAndWhatIsPublished) {
    EXPECT_EQ(BatteryStateCapabilityInstance::kCapInfo.schema.getSOS(),
              "CAP_BATTERY_STATE" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:{value:#s},timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}"
                  "#r.ReportState{}{}");
    EXPECT_EQ(BatteryStateCapabilityInstance::kCapInfo.className, "BatteryStateCapabilityInstance");
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.version, .metadata.type, .metadata.properties.supported]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Smarthome.BatteryState","1","SmartHomeInterface",[{"name":"batteryState"}]])" "\n");
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, has(\"instance\")]", published()),
              R"(["OK","1970-01-01T00:00:00.000Z",false])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    tell(BatteryState::LOW);
    // jqRaw prints the string without its JSON quotes, so the expected text is LOW and a newline.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "LOW\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    // Telling LOW twice gives no second update, but the held sample time advances by the three
    // seconds.
    const size_t updates = asker_->updates->size();
    time_.advance(3000000);
    tell(BatteryState::LOW);
    EXPECT_EQ(asker_->updates->size(), updates);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<BatteryState>>(battery_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(NOW_MICROS + 3000000)));
    EXPECT_EQ(battery_->getCachedState()->toString(), "batteryState=LOW");
}

TEST_F(BatteryStateTest, ReportStateGoesToTheAdapter) {
    const auto reported = asker_->send("ReportState");
    // Once the journal has an entry the context is in place, so the next line may use it. ASSERT
    // stops the test here rather than answering with a null context.
    ASSERT_TRUE(adapter_->calls.waitForSize(1));
    adapter_->callback()->onActionSuccess(adapter_->lastContext(), BatteryState::LOW);
    ASSERT_TRUE(reported->waitForSize(1));
    // The first 8 characters are "resolve "; the JSON state follows.
    EXPECT_EQ(captest::jqRaw(".properties[0].value", reported->entries()[0].substr(8)), "LOW\n");
}

TEST_F(BatteryStateTest, TheRowKeepsTheTextAndMillisecondsAndOtherTextsKeepTheHeldState) {
    // Chosen to show the cut to milliseconds: 1234567 microseconds give 1234 in the row and
    // 1234000 after the restart.
    time_.set(1234567);
    tell(BatteryState::LOW);
    EXPECT_EQ(table("SELECT batteryState, timeOfSample FROM CAP_BATTERY_STATE WHERE ContainerLabel='sensor-8';"),
              "LOW|1234\n");
    restart();
    EXPECT_EQ(battery_->getRestoreStatus(), CapBkupRestore::kRestoredAll);
    // LOW differs from the state of a fresh instance, OK, so it proves that the row was read.
    EXPECT_EQ(held(), BatteryState::LOW);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<BatteryState>>(battery_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(1234000)));
    // The SQL quotes are part of each text, because it is spliced into the statement as it stands.
    for (const char* stored : {"'low'", "''"}) {
        SCOPED_TRACE(stored);
        table(std::string("UPDATE CAP_BATTERY_STATE SET batteryState=") + stored + ", timeOfSample=777;");
        restart();
        // The held state here is the new instance's OK, not the LOW from before the restart. A
        // text such as 'low' is no state, yet the time beside it is still taken: 777 ms, or 777000
        // microseconds.
        EXPECT_EQ(held(), BatteryState::OK);
        EXPECT_EQ(std::static_pointer_cast<TemplateState<BatteryState>>(battery_->getCachedState())->getTimeOfSample(),
                  CapTimePoint(std::chrono::microseconds(777000)));
    }
}

}  // namespace
}  // namespace smarthome
