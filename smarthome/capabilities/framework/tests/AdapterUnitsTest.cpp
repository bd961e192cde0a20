// The adapter capability instance's smaller parts: pairing metrics (the
// daily run on the looper's clock and the counting rules), the comparison
// of a device's capabilities with its stored list, the adapter's action
// context, the adapter table's backup objects, and reports that change
// nothing.
#include <gtest/gtest.h>

#include "AdapterFixture.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using captest::DeviceKind;
using captest::metricCount;
using captest::metricSource;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;
using Category = Capability::DisplayCategory;

// A capability with the properties, state, instance id and changed flag a
// case needs (not published).
class PlainCapability : public CapabilityInstance {
public:
    // The properties are parsed once, here, and moved into the base class, so the text must be
    // valid JSON: the parsed result is dereferenced without a check. The state stays text until it
    // is asked for.
    PlainCapability(Capability::Name name, const std::string& properties, const std::string& state = "{}",
                    std::string id = "", bool changed = false)
            : CapabilityInstance("PlainCapability", "plain", nullptr, name, Schema(""), Capability::PROT_WIFI, nullptr,
                                 std::make_unique<JsonValue>(std::move(*captest::jsonPart(properties))), nullptr,
                                 nullptr, nullptr),
              mState(state),
              mId(std::move(id)),
              mChanged(changed) {}
    // Shut down here, while this class's members and overrides still exist; from the base
    // destructor a virtual call would no longer reach them.
    ~PlainCapability() override { shutdown(); }
    std::unique_ptr<pallox::outreach::ObjectDictionary> getState() const override {
        // Parsed anew on each call, so a caller owns its dictionary and cannot change what the
        // next one sees.
        return pallox::outreach::ObjectDictionary::fromSource(mState, nullptr);
    }
    std::string getInstanceId() const override { return mId; }
    // A fixed answer: asking does not reset it, so repeated comparisons of the same capability
    // agree.
    bool haveCapPropsChanged() override { return mChanged; }

private:
    std::string mState;
    std::string mId;
    bool mChanged;
};

std::shared_ptr<PairableDevice> deviceWith(const std::string& label, const CapabilityList& capabilities) {
    auto device = std::make_shared<PairableDevice>(label);
    // A refused list shows up here as a failure, instead of later as a puzzling count.
    EXPECT_TRUE(device->setCapabilities(capabilities));
    return device;
}

// Carries the two texts the pairing metrics draw on: manufacturer and model from the properties,
// display categories from the state.
std::shared_ptr<PlainCapability> basic(const std::string& properties, const std::string& state) {
    return std::make_shared<PlainCapability>(Capability::Name::BasicCapability, properties, state);
}

// Reads the number a metric carried, and expects it to have been recorded exactly once. It starts
// at -1 so that a metric never recorded is not taken for a recorded 0, which is a real result for
// a type without devices.
long long valueOf(const std::string& name) {
    long long value = -1;
    EXPECT_EQ(metricCount(name, &value), 1) << name;
    return value;
}

class AdapterUnitsTest : public AdapterTest {};

TEST_F(AdapterUnitsTest, TheDailyRunCountsPairedDevicesByProtocolTypeManufacturerAndModel) {
    start();
    EXPECT_TRUE(hasQueued(Instance::kMsgLogDailyPairingMetrics));
    DeviceKind a1;
    // Leaves the basic capability alone, which is all the metrics need; the copy below then
    // differs in its model only.
    a1.power = a1.health = false;
    DeviceKind a2 = a1;
    a2.model = "A2";
    pairDevice("lamp-1", a1);
    pairDevice("lamp-2", a2);
    // The daily message has been waiting since the start, and the two pairings have already moved
    // the clock by one readiness delay each, 4000 ms together. Taking these and 1 ms off stops
    // just before the run is due.
    advance(Instance::DAILY_METRICS_PERIOD_MS - 2 * Instance::PAIRED_READY_DELAY_MS - 1);
    EXPECT_EQ(metricCount("MetricNumPairedDevices_Protocol_PROT_WIFI"), 0);
    advance(1);
    // metricCount gives the number of records, not their value: one run makes one record, whose
    // value 2 is read next.
    ASSERT_TRUE(eventually([] { return metricCount("MetricNumPairedDevices_Protocol_PROT_WIFI") == 1; }));
    EXPECT_EQ(valueOf("MetricNumPairedDevices_Protocol_PROT_WIFI"), 2);
    EXPECT_EQ(metricSource("MetricNumPairedDevices_Protocol_PROT_WIFI"), "PROT_WIFI");
    // Types without any device are recorded as well, with the value 0, so the loop finds one
    // record per category.
    for (const auto category : Capability::getDisplayCategories()) {
        const std::string text = Capability::toString(category);
        EXPECT_EQ(valueOf("MetricNumPairedDevices_Type_" + text), text == "LIGHT" ? 2 : 0) << text;
    }
    EXPECT_EQ(valueOf("MetricNumPairedDevices_Manufacturer_Acme"), 2);
    // The model's name includes the manufacturer's, so two devices of one manufacturer are split
    // here into 1 and 1.
    EXPECT_EQ(valueOf("MetricNumPairedDevices_Model_Acme_A1"), 1);
    EXPECT_EQ(valueOf("MetricNumPairedDevices_Model_Acme_A2"), 1);
    // The run makes a second call with only the devices paired since the last run; on this first
    // day these are the same two.
    EXPECT_EQ(valueOf("MetricNumNewPairedDevicesPerDay_Protocol_PROT_WIFI"), 2);
    EXPECT_EQ(valueOf("MetricNumNewPairedDevices_Type_LIGHT"), 2);
    // These are recorded device by device and not summed up: two lamps in two calls make 4
    // records, and model A1, a single lamp, makes 2.
    EXPECT_EQ(metricCount("MetricPairedDevice_Type_LIGHT_Manufacturer_Acme"), 4) << "per device, in both calls";
    EXPECT_EQ(metricCount("MetricPairedDevice_Type_LIGHT_Model_Acme_A1"), 2);

    // The next day nobody is new.
    advance(Instance::DAILY_METRICS_PERIOD_MS);
    // A second record shows that the run queues itself again for the next period.
    ASSERT_TRUE(eventually([] { return metricCount("MetricNumPairedDevices_Protocol_PROT_WIFI") == 2; }));
    // Still the first day's record: with no new device the second call gets an empty map and
    // returns before recording anything, not even a 0.
    EXPECT_EQ(metricCount("MetricNumNewPairedDevicesPerDay_Protocol_PROT_WIFI"), 1);
}

TEST_F(AdapterUnitsTest, TheMockAdapterNeverSchedulesTheDailyRun) {
    // The same check right after the start finds the message for PROT_WIFI in the test above, so
    // the protocol alone makes the difference.
    start(Capability::PROT_MOCK);
    EXPECT_FALSE(hasQueued(Instance::kMsgLogDailyPairingMetrics));
}

TEST_F(AdapterUnitsTest, PairingMetricsCountMissingAndUnknownTextsUnderTheirDefaults) {
    start();
    Instance::DeviceMap devices{
        {"no-categories", deviceWith("no-categories", {basic(R"({"manufacturerModel":"M1"})", "{}")})},
        {"odd", deviceWith("odd", {basic(R"({"manufacturerName":"Zed","manufacturerModel":"Z"})",
                                         R"({"displayCategories":["LIGHT","NO_SUCH_CATEGORY"]})")})},
        {"none", deviceWith("none", {basic(R"({"manufacturerName":"Zed"})", R"({"displayCategories":[]})")})},
        {"no-basic", deviceWith("no-basic", {std::make_shared<PlainCapability>(
                                                 Capability::Name::PowerControllerCapability, "{}")})},
        {"empty", std::make_shared<PairableDevice>("empty")},
        {"null", nullptr},
    };
    // The four texts are the name prefixes for protocol, type, manufacturer and model; made up
    // here, they keep these records apart from those of the daily run.
    instance_->logPairingMetrics("P", "T", "M", "O", devices);
    // Includes the null entry and the two without a basic capability, which add nothing to the
    // counts by manufacturer and model below.
    EXPECT_EQ(valueOf("P_PROT_WIFI"), 6) << "every entry counts for the protocol";
    EXPECT_EQ(valueOf("T_OTHER"), 1);
    EXPECT_EQ(valueOf("T_UNKNOWN"), 1);
    EXPECT_EQ(valueOf("T_LIGHT"), 1);
    EXPECT_EQ(valueOf("M_NoManufacturer"), 1);
    // "odd" and "none" share the manufacturer; "no-categories", which names none, is the one under
    // NoManufacturer.
    EXPECT_EQ(valueOf("M_Zed"), 2);
    EXPECT_EQ(valueOf("O_NoManufacturer_M1"), 1);
    // "none" has a manufacturer but no model. Each half has a default of its own, so M1 above
    // keeps its model without a manufacturer.
    EXPECT_EQ(valueOf("O_Zed_NoModel"), 1);
    EXPECT_EQ(valueOf("O_Zed_Z"), 1);
    EXPECT_EQ(valueOf("MetricPairedDevice_Type_OTHER_Model_NoManufacturer_M1"), 1);
    EXPECT_EQ(valueOf("MetricPairedDevice_Type_UNKNOWN_Manufacturer_Zed"), 1);
    EXPECT_EQ(metricCount("MetricPairedDevice_Type_LIGHT_Manufacturer_Zed"), 1);
    // Three different reasons for three entries: "no-basic" has capabilities but not the basic
    // one, "empty" has no capabilities, and "null" has no device at all.
    EXPECT_TRUE(log_.contains("logPairingMetrics:error=FailedToGetBasicCapabilityForLabel"));
    EXPECT_TRUE(log_.contains("logPairingMetrics:error=FailedToGetCapabilitiesForLabel"));
    EXPECT_TRUE(log_.contains("logPairingMetrics:error=nullPairableDeviceFound"));

    instance_->logPairingMetrics("Q", "U", "N", "R", {});
    // Zero records, as opposed to one record with the value 0.
    EXPECT_EQ(metricCount("Q_PROT_WIFI"), 0);
    EXPECT_TRUE(log_.contains("logPairingMetrics:event=EmptyPairableDeviceMap,action=ReturnEarly"));
}

TEST_F(AdapterUnitsTest, ChangedCapabilitiesListUpdatedThenAddedThenRemoved) {
    writeRows("INSERT INTO CAP_ADAPTER (ContainerLabel, CapabilityInstances, CapabilityInstanceIds) VALUES "
              "('dev','PowerControllerCapability,BrightnessControllerCapability','1,1');");
    // Silenced before the start, so that the restored device does not report capabilities of its
    // own and the stored list stays as written above.
    adapter_->silence("dev");
    start();
    // The comparison needs the stored list in memory; the adapter being handed the device shows
    // that the row has been read.
    ASSERT_TRUE(eventually([&] { return adapter_->restores.last() == "1:dev"; }));
    settleAll();
    const auto device = std::make_shared<PairableDevice>("dev");
    // The power controller is stored and flagged as changed, the color controller is not stored,
    // and the stored brightness controller is missing here: one case each of updated, added and
    // removed.
    const CapabilityList now{
        std::make_shared<PlainCapability>(Capability::Name::PowerControllerCapability, "{}", "{}", "1", true),
        std::make_shared<PlainCapability>(Capability::Name::ColorControllerCapability, "{}", "{}", "1")};
    EXPECT_EQ(instance_->checkIfCapabilitiesUpdated(device, now),
              (std::vector<Capability::Name>{Capability::Name::PowerControllerCapability,
                                             Capability::Name::ColorControllerCapability,
                                             Capability::Name::BrightnessControllerCapability}));
    for (const char* line : {"checkIfCapabilitiesUpdated:updatedCap=PowerControllerCapability",
                             "checkIfCapabilitiesUpdated:addedCap=ColorControllerCapability",
                             "checkIfCapabilitiesUpdated:removedCap=BrightnessControllerCapability"}) {
        EXPECT_TRUE(log_.contains(line)) << line;
    }
    // A device without a stored list yields nothing, rather than all its capabilities as added.
    EXPECT_TRUE(instance_->checkIfCapabilitiesUpdated(std::make_shared<PairableDevice>("unknown"), now).empty());
}

TEST_F(AdapterUnitsTest, TheActionContextRefusesReportsWithoutADeviceOrAnInstance) {
    start();
    const auto device = std::make_shared<PairableDevice>("lamp-1");
    // Has no instance but is given a real device; the context further down has an instance and is
    // first given no device. So each refusal is met by itself.
    const auto orphan = std::make_shared<AdapterCapActionContext>(7, "AdapterCapability", "pair", nullptr);
    EXPECT_FALSE(orphan->notifyPaired(device));
    orphan->notifyPairingFailure(device, AdapterCapability::PAIR_FAILURE_REASON_AUTH);
    EXPECT_FALSE(orphan->notifyUnpaired(device));
    for (const char* operation : {"notifyPaired", "notifyPairingFailure", "notifyUnpaired"}) {
        EXPECT_EQ(log_.count(std::string(operation) + ":reason=NullAdapterCapInstance"), 1u) << operation;
    }
    const auto stale = std::make_shared<AdapterCapActionContext>(99999, "AdapterCapability", "pair", instance_.get());
    EXPECT_FALSE(stale->notifyPaired(nullptr));
    EXPECT_TRUE(log_.contains("notifyPaired:reason=NullDevice"));
    // The tag tells who refused: the context itself, before the instance was reached. The check
    // above ensures that there is such a line for the loop to find.
    for (const auto& line : log_.lines()) {
        if (line.text.find("reason=NullDevice") != std::string::npos) {
            EXPECT_NE(line.tag.find("AdapterCapActionContext"), std::string::npos) << line.tag;
        }
    }
    // A token no longer pending: refused by the instance.
    EXPECT_FALSE(stale->notifyPaired(device));
    EXPECT_FALSE(stale->notifyUnpaired(device));
    // Exactly one each: the calls without an instance or a device were stopped earlier and left no
    // line of the instance's.
    EXPECT_EQ(log_.count("notifyPairedError:reason=InvalidContext"), 1u);
    EXPECT_EQ(log_.count("notifyUnpaired:reason=InvalidContext"), 1u);
    EXPECT_EQ(stale->getSender(), "AdapterCapability");
}

TEST_F(AdapterUnitsTest, TheAdapterTablesBackupObjectIsTheWholeTableOrOneLabelsRow) {
    start();
    const CapDbRecord columns(CapDbRecord::Columns{{"CapabilityInstances", {CapDbRecord::TYPE_STRING, nullptr}},
                                                   {"CapabilityInstanceIds", {CapDbRecord::TYPE_STRING, nullptr}}});
    const auto table = instance_->createCapBkupRestore(columns, "");
    const auto row = instance_->createCapBkupRestore(columns, "id1");
    // Fatal, because both pointers are followed below.
    ASSERT_TRUE(table && row);
    EXPECT_EQ(table->getTableName(), "CAP_ADAPTER");
    EXPECT_EQ(row->getTableName(), "CAP_ADAPTER");
    EXPECT_EQ(table->getLabel(), "");
    EXPECT_EQ(row->getLabel(), "id1");
    EXPECT_EQ(row->getProtocolName(), "PROT_WIFI");
}

TEST_F(AdapterUnitsTest, CleanupRemovesEveryPairedDeviceAndTheAdapterTable) {
    start();
    pairDevice("lamp-1");
    pairDevice("lamp-2");
    // Posted, so that the cleanup runs on the looper like the instance's other work and not on the
    // test's thread; the flush waits for it before anything is checked.
    instance_->getHandler().post([this] { instance_->handleCleanup(); });
    looper_->flush();
    EXPECT_TRUE(log_.contains("handleCleanup:devicesToCleanup=2"));
    ASSERT_TRUE(waitForEvent("deviceDeleted", "lamp-1"));
    ASSERT_TRUE(waitForEvent("deviceDeleted", "lamp-2"));
    EXPECT_TRUE(waitForState("[.paired, .discovered]", "[[],[]]"));
    // Asks the database's schema: an empty answer means that the table itself is gone, which a
    // table merely without rows would not give.
    EXPECT_EQ(captest::sqlite(databaseFile("PROT_WIFI"), "SELECT name FROM sqlite_master WHERE name='CAP_ADAPTER';"), "");
}

TEST_F(AdapterUnitsTest, BadReportsChangeNothingAndLogOneLineEach) {
    start();
    pairDevice("lamp-1");
    // The pairing's own publications must have arrived before state and event count are noted, or
    // a late one would look like a change made by a report.
    cloud_->settle();
    const std::string state = publishedState();
    const size_t events = events_->size();
    // A context with an instance but with a token that no pending request has.
    const auto stale = std::make_shared<AdapterCapActionContext>(99999, "AdapterCapability", "pair", instance_.get());
    // Pairs a report with the line it must log; the reports run only in the loop below, so the
    // order of the table is the order of the calls.
    struct Case {
        const char* line;
        std::function<void()> report;
    };
    const Case cases[] = {
        {"notifyDiscoveredError:reason=NullDevice", [&] { instance_->notifyDiscovered(nullptr, true); }},
        {"handleDevicePairedReady:event=IgnorehandleDevicePairedReady",
         [&] { instance_->notifyPairedDeviceReady("ghost", false); }},
        {"handleDeviceUnpaired:event=InconsistentState,reason=UnpairedDeviceNotFoundInPairedMap",
         [&] { instance_->notifyUnpaired(nullptr, std::make_shared<PairableDevice>("ghost")); }},
        {"notifyPairedError:reason=InvalidContext",
         [&] { stale->notifyPaired(std::make_shared<PairableDevice>("lamp-1")); }},
        {"notifyPairingFailure:reason=InvalidContext",
         [&] { stale->notifyPairingFailure(std::make_shared<PairableDevice>("lamp-1"),
                                           AdapterCapability::PAIR_FAILURE_REASON_TIMEOUT); }},
        {"event=NullCapActionContext,action=DropResponse",
         [&] { instance_->onActionSuccess(nullptr, AdapterCapability::State(true)); }},
        {"handleMessage:event=RcvdRequesToUnpairDevice,action=Ignore",
         [&] { instance_->sendMessage(instance_->getHandler().obtainMessage(Instance::kMsgUnpair)); }},
    };
    for (const auto& item : cases) {
        // Cleared so that the count covers this report alone, without the pairing or the cases
        // before it.
        log_.clear();
        item.report();
        // Reports may be handled later, as messages on the looper, so the count is taken once
        // these are done.
        settleAll();
        EXPECT_EQ(log_.count(item.line), 1u) << item.line << "\n" << log_.dump();
    }
    cloud_->settle();
    // Some of the refused reports name "lamp-1", which really is paired: had one got through, its
    // entry in the state could have changed.
    EXPECT_EQ(publishedState(), state);
    EXPECT_EQ(events_->size(), events);
    // A failure reported for a request no longer pending is not counted either.
    EXPECT_EQ(metricCount("MetricPairFailure"), 0);
}

}  // namespace
}  // namespace smarthome
