// The contact sensor on a real bus: reports published as DETECTED or
// NOT_DETECTED (jq, a JSON Schema), every request refused with its
// metric, its CAP_CONTACT_SENSOR row (sqlite3) restored after a restart.
#include <gtest/gtest.h>

#include <mutex>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "port/testing/log_capture.h"
#include "traitkit/ContactSensorCapabilityInstance.h"

namespace smarthome {
namespace {

using captest::Requester;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

// The SQL below spells this label out as 'door-3' in its WHERE clause, so the two have to change
// together.
constexpr char LABEL[] = "door-3";
// Microseconds since the epoch. The trailing 456 is there to be lost: rows hold 1700000000123
// milliseconds and published texts end in .123Z.
constexpr int64_t NOW_MICROS = 1700000000123456;
// Exactly one property is allowed, and additionalProperties false makes a stray "instance" key
// fail. The uncertainty may be absent, but if present it must be 0.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["properties"], "additionalProperties": false,
  "properties": {"properties": {"type": "array", "minItems": 1, "maxItems": 1, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["namespace", "name", "value", "timeOfSample"],
    "properties": {"namespace": {"const": "Orlin.ContactSensor"}, "name": {"const": "detectionState"},
      "value": {"enum": ["DETECTED", "NOT_DETECTED"]},
      "timeOfSample": {"type": "string",
                       "pattern": "^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$"},
      "uncertaintyInMilliseconds": {"const": 0}}}}}})";

// Plays the device side. It holds the registered callback weakly, so the adapter does not keep a
// discarded sensor alive across the restarts in the tests; the mutex lets registration and lookup
// happen on different threads.
class ContactAdapter : public IContactSensorCapabilityAction {
public:
    void invalidateAction(std::shared_ptr<CapActionContext>, const Capability::InvalidateActionReason&) override {}
    void refresh() override {}
    // Would accept the request if asked. The journal exists to prove that a request was refused
    // before it got this far.
    bool reportState(std::shared_ptr<CapActionContext>) override {
        calls.add("reportState");
        return true;
    }
    void registerCapabilityCallback(std::weak_ptr<IStatefulCapabilityCallback<bool>> registered) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCallback = std::move(registered);
    }
    // Null until a sensor has registered and again once that sensor is destroyed. tell()
    // dereferences the result unchecked, so make() has to run first.
    std::shared_ptr<IStatefulCapabilityCallback<bool>> callback() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCallback.lock();
    }
    captest::Journal calls;

private:
    std::mutex mMutex;
    std::weak_ptr<IStatefulCapabilityCallback<bool>> mCallback;
};

// A report travels from the adapter's callback through the looper to the sensor, then over the bus
// to the asker's proxy, where published() reads it. Rows are read separately from the database
// file by sqlite3.
class ContactSensorTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        owner_ = bus_.join("Adapter");
        askerLeaf_ = bus_.join("Asker");
        make(RestoreState::DO_NOT_RESTORE);
    }
    // Queued looper work is drained while its objects still exist. The asker goes before the
    // sensor it addresses, and the database base class is torn down last.
    void TearDown() override {
        looper_->flush();
        asker_.reset();
        contact_.reset();
        CapDatabaseTest::TearDown();
    }
    // The flush lets work queued by construction finish before the sensor's bus address is taken
    // and the asker is bound to it.
    void make(RestoreState restore) {
        contact_ = std::make_shared<ContactSensorCapabilityInstance>(owner_, adapter_, LABEL, Capability::PROT_MOCK,
                                                                     looper_, Reporting::PROACTIVELY_REPORTED,
                                                                     Retrievability::NOT_RETRIEVABLE, restore);
        looper_->flush();
        asker_ = std::make_unique<Requester>(askerLeaf_, contact_->getObjectInstance()->getAddress());
    }
    // The second flush covers work that the first round put on the looper; settle() then waits on
    // the asker's side, so assertions after tell() see the outcome.
    void tell(bool detected) {
        adapter_->callback()->onStateChange(detected);
        looper_->flush();
        looper_->flush();
        asker_->settle();
    }
    std::string published() const { return asker_->proxy()->getState().toString(); }
    // The file is chosen by protocol name, which has to match the PROT_MOCK passed in make().
    std::string table(const std::string& sql) const { return captest::sqlite(databaseFile("PROT_MOCK"), sql); }

    captest::PinnedCapClock time_{NOW_MICROS};
    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> owner_;
    std::shared_ptr<bus::Leaf> askerLeaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ContactAdapter> adapter_ = std::make_shared<ContactAdapter>();
    std::shared_ptr<ContactSensorCapabilityInstance> contact_;
    std::unique_ptr<Requester> asker_;
};

TEST_F(ContactSensorTest, ReportsArePublishedAsDetectionTexts) {
    EXPECT_EQ(ContactSensorCapabilityInstance::kSchemaStr,
              "CAP_CONTACT_SENSOR" + CommonCapabilityProperties::getSOS() +
                  "{properties:[{namespace:#s,name:#s,value:#s,timeOfSample:#s,#o.uncertaintyInMilliseconds:#n}]}");
    // Before any report the sensor already publishes a value: not detected, sampled at the epoch,
    // and without an instance name.
    EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample, has(\"instance\")]", published()),
              R"(["NOT_DETECTED","1970-01-01T00:00:00.000Z",false])" "\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    LogCapture capture;
    tell(true);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "DETECTED\n");
    EXPECT_TRUE(captest::matchesSchema(published(), STATE_SCHEMA));
    EXPECT_TRUE(capture.contains("updateState:UpdatedState=detectionState=1"));
    // Five seconds later the same detection is reported again. The asker's update count stays as
    // it was, yet the sample time cached in the sensor moves on by 5000000 microseconds.
    const size_t updates = asker_->updates->size();
    time_.advance(5000000);
    tell(true);
    EXPECT_EQ(asker_->updates->size(), updates);
    EXPECT_EQ(std::static_pointer_cast<TemplateState<bool>>(contact_->getCachedState())->getTimeOfSample(),
              CapTimePoint(std::chrono::microseconds(NOW_MICROS + 5000000)));
    EXPECT_EQ(captest::jq("[.metadata.interface, .metadata.properties.supported, .metadata.properties.retrievable]",
                          JSONUtil::getStringForJSON(asker_->proxy()->getProperties())),
              R"(["Orlin.ContactSensor",[{"name":"detectionState"}],false])" "\n");

    // The detection is stored as 1, not as its text. Had the repeat been written, the time would
    // read 1700000005123.
    EXPECT_EQ(table("SELECT detectionState, timeOfSample FROM CAP_CONTACT_SENSOR WHERE ContainerLabel='door-3';"),
              "1|1700000000123\n");  // a repeat is not stored: only published changes are
    // A restart in miniature: asker and sensor are dropped first, then the looper and the database
    // helper are renewed, so what the next sensor knows has to come from the file.
    asker_.reset();
    contact_.reset();
    looper_ = std::make_shared<Looper>();
    CapabilityInstanceDbHelper::resetForTesting();
    make(RestoreState::RESTORE);
    EXPECT_EQ(captest::jqRaw(".properties[0].value", published()), "DETECTED\n");
    EXPECT_EQ(captest::jqRaw(".properties[0].timeOfSample", published()), "2023-11-14T22:13:20.123Z\n");

    // A time that does not read (a text, or milliseconds no microsecond
    // count holds) restores the detection at the epoch.
    for (const char* stored : {"'soon'", "9223372036854775807"}) {
        SCOPED_TRACE(stored);
        // The stored literal is spliced in as it stands, so 'soon' brings its own quotes. No WHERE
        // is needed with a single row in the table.
        table(std::string("UPDATE CAP_CONTACT_SENSOR SET timeOfSample=") + stored + ";");
        asker_.reset();
        contact_.reset();
        looper_ = std::make_shared<Looper>();
        CapabilityInstanceDbHelper::resetForTesting();
        make(RestoreState::RESTORE);
        // A bad time costs just the time: the detection beside it is still restored.
        EXPECT_EQ(captest::jq(".properties[0] | [.value, .timeOfSample]", published()),
                  R"(["DETECTED","1970-01-01T00:00:00.000Z"])" "\n");
    }
}

// ReportState is refused exactly like the unknown TurnOn, because this sensor is built as not
// retrievable.
TEST_F(ContactSensorTest, EveryRequestIsRefusedAndCounted) {
    for (const char* name : {"ReportState", "TurnOn"}) {
        SCOPED_TRACE(name);
        const auto answers = asker_->send(name);
        ASSERT_TRUE(answers->waitForSize(1));
        // rfind with position 0 is a prefix test, which leaves the rest of the answer to the next
        // check.
        EXPECT_EQ(answers->entries()[0].rfind(std::string("reject INVALID_DIRECTIVE|"), 0), 0u) << answers->entries()[0];
        EXPECT_NE(answers->entries()[0].find(std::string("reason=ActionNotSupported,request=") + name), std::string::npos)
            << answers->entries()[0];
        // The metric's name includes the request's name, so both requests count 1 on their own.
        EXPECT_EQ(captest::metricCount(std::string("MetricInvalidAction_") + name), 1);
    }
    EXPECT_EQ(adapter_->calls.size(), 0u);
}

}  // namespace
}  // namespace smarthome
