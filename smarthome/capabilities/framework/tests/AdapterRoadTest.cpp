// The road of a device through the adapter capability instance on a real
// bus: discovered, paired, given its capabilities in a container of its
// own, ready 2000 ms after the publication was answered, unpaired; and
// pairing that fails or is asked again.
#include <gtest/gtest.h>

#include <algorithm>

#include "AdapterFixture.h"
#include "hearthbase/StringUtils.h"

namespace smarthome {
namespace {

using captest::AdapterTest;
using captest::DeviceKind;
using captest::jq;
using captest::jqRaw;
using captest::matchesSchema;
using captest::metricCount;
using captest::metricSource;
using port::testing::eventually;
using Instance = AdapterCapabilityInstance;
using Outcome = captest::FakeAdapter::PairOutcome;

// The adapter object's state as its schema text declares it:
// {discovered:[#s],isDiscovering:#b,paired:[#s]}.
constexpr char STATE_SCHEMA[] = R"({
  "$schema": "http://json-schema.org/draft-07/schema#",
  "type": "object", "required": ["discovered", "isDiscovering", "paired"], "additionalProperties": false,
  "properties": {"discovered": {"type": "array", "items": {"type": "string"}},
                 "isDiscovering": {"type": "boolean"},
                 "paired": {"type": "array", "items": {"type": "string"}}}})";
// The payload of every label event: {label:#s}.
constexpr char LABEL_EVENT_SCHEMA[] = R"({"type": "object", "required": ["label"], "additionalProperties": false,
  "properties": {"label": {"type": "string"}}})";

// Both helpers look from the cloud's side: one polls the container subscriptions, the other reads
// the recorded events, so a test built on them checks what was published and not what the instance
// believes.
class AdapterRoadTest : public AdapterTest {
protected:
    // The namespaces of the capability objects in the device's container as
    // the cloud sees them, sorted.
    std::string containerNamespaces(const std::string& label) {
        // Both live outside the polling lambda: the last attempt's text is still there for the
        // failure message and for the return.
        std::shared_ptr<pallox::outreach::api::ContainerSubscription> container;
        std::string namespaces;
        // Waits for exactly five capabilities, so this helper suits only devices that end with
        // five; with another number the expectation fails and the names last seen are returned.
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(eventually([&] {
            container = containerSubscriptions_->getContainerSubscriptionByLabel(label);
            if (!container) {
                return false;
            }
            std::vector<std::string> names;
            for (const auto& proxy : container->getCapabilities()) {
                names.push_back(EndpointHealthCapabilityImpl::getNamespace(proxy));
            }
            // Capabilities may arrive in a different order from run to run; sorted by byte order,
            // "Orlin.EndpointHealth" stands between "ConnCapability" and
            // "ReachableConnCapability".
            std::sort(names.begin(), names.end());
            // An earlier attempt may have left a shorter list here; without the reset its names
            // would be repeated.
            namespaces.clear();
            for (const auto& name : names) {
                namespaces += (namespaces.empty() ? "" : ",") + name;
            }
            return names.size() == 5;
        })) << namespaces;
        return namespaces;
    }
    // The payload of the first event of that name.
    std::string payloadOf(const std::string& name) const {
        for (const auto& entry : events_->entries()) {
            // The space belongs to the match: it keeps a name from matching a longer one that
            // begins with it. Searching backwards from position 0 tests the start of the entry
            // only.
            if (entry.rfind(name + " ", 0) == 0) {
                // An entry is the name, the payload and possibly more, parted by spaces. For
                // "deviceDiscovered" the payload starts at 17, after 16 letters and the space. It
                // ends before the next space, so a payload with a space inside would be cut short;
                // with no further space the rest of the entry is taken.
                const auto start = entry.find(' ') + 1;
                return entry.substr(start, entry.find(' ', start) - start);
            }
        }
        // Nothing heard gives an empty text, so wait for the event before asking for its payload.
        return "";
    }
};

TEST_F(AdapterRoadTest, ANewDeviceIsDiscoveredPairedPublishedAndReadyTwoSecondsAfterItsContainerIsAnswered) {
    start();
    EXPECT_TRUE(matchesSchema(publishedState(), STATE_SCHEMA));
    EXPECT_EQ(jqRaw(".protocol + \" \" + .label", JSONUtil::getStringForJSON(cloud_->proxy()->getProperties())),
              "PROT_WIFI WifiAdapter\n");

    adapter_->discover("lamp-1", true);
    // Pairing goes back and forth between the adapter and the looper, so both are drained again on
    // each attempt. Only when the readiness message is queued may the clock move: time passed
    // earlier would not count towards its delay.
    ASSERT_TRUE(eventually([&] {
        adapter_->idle();
        looper_->flush();
        return hasQueued(Instance::kMsgDevicePairedReady);
    }));
    // Published and answered, not yet ready: discovered, not paired.
    ASSERT_TRUE(waitForState(".discovered", R"(["lamp-1"])"));
    EXPECT_EQ(jq(".paired", publishedState()), "[]\n");
    EXPECT_EQ(eventCount("devicePaired"), 0u);
    // Stops at 1999 ms, where the device must not be announced yet; the one millisecond that
    // follows makes it due. Together they pin the delay from both sides.
    advance(Instance::PAIRED_READY_DELAY_MS - 1);
    EXPECT_EQ(eventCount("devicePaired"), 0u);
    advance(1);
    ASSERT_TRUE(waitForEvent("devicePaired", "lamp-1"));
    // Lets late work and late events arrive before whole lists are compared, or a surplus event
    // could slip in after the check.
    settleAll();
    cloud_->settle();

    EXPECT_EQ(eventNames(), (std::vector<std::string>{"deviceDiscovered", "devicePaired"}));
    EXPECT_TRUE(matchesSchema(payloadOf("devicePaired"), LABEL_EVENT_SCHEMA));
    EXPECT_EQ(jqRaw(".label", payloadOf("deviceDiscovered")), "lamp-1\n");
    // A paired device stays in the discovered list too. The line end is a literal of its own
    // because a raw string would keep the backslash and the n as two characters.
    EXPECT_EQ(jq("[.discovered, .paired, .isDiscovering]", publishedState()), R"([["lamp-1"],["lamp-1"],false])" "\n");
    EXPECT_TRUE(matchesSchema(publishedState(), STATE_SCHEMA));
    // The order matters: the restore of an empty table comes before any pairing, and the empty end
    // of "createCapabilities:lamp-1:" shows that a new device is created without a stored list.
    EXPECT_EQ(adapter_->calls.entries(),
              (std::vector<std::string>{"registered", "restore:0", "pair:lamp-1", "createCapabilities:lamp-1:",
                                        "onDevicePairedReady:lamp-1"}));

    // Its container holds its four capabilities and the endpoint health
    // they give it.
    EXPECT_EQ(containerNamespaces("lamp-1"),
              "BasicCapability,ConnCapability,Orlin.EndpointHealth,Orlin.PowerController,ReachableConnCapability");
    // One row: the class names and the instance ids, position by position.
    const std::string row = adapterRows();
    // Drops the line end of the query's output, which would otherwise stick to the last field.
    const auto fields = StringUtils::split(row.substr(0, row.size() - 1), '|');
    // Fatal, because the three indexes below would read past the end of a shorter row.
    ASSERT_EQ(fields.size(), 3u) << row;
    EXPECT_EQ(fields[0], "lamp-1");
    // In the order of creation, not sorted as the container's names are; the ids are matched to
    // the classes by this position.
    EXPECT_EQ(fields[1], "BasicCapability,PowerControllerCapability,ConnCapability,ReachableConnCapability,EndpointHealth");
    // Single-instance capabilities have empty ids: five of them.
    EXPECT_EQ(fields[2], ",,,,");
    EXPECT_EQ(metricCount("DeviceProvisioned"), 1);
    EXPECT_EQ(metricSource("DeviceProvisioned"), "PROT_WIFI");
}

TEST_F(AdapterRoadTest, UnpairingRemovesTheRowTheContainerAndTheTableEntries) {
    start();
    pairDevice("lamp-1");
    // Called for its wait alone: the cloud must have seen the full container before its deletion
    // is looked for.
    containerNamespaces("lamp-1");

    const auto answers = cloud_->send("unPair", R"({"applianceId":"lamp-1"})");
    ASSERT_TRUE(answers->waitForSize(1));
    // Cuts the leading "resolve " off to leave the state as JSON. The comma in the filter yields
    // two results, hence two lines.
    EXPECT_EQ(jq(".paired, .discovered", answers->last().substr(std::string("resolve ").size())), "[]\n[]\n");
    ASSERT_TRUE(waitForEvent("deviceDeleted", "lamp-1"));
    ASSERT_TRUE(waitForState(".paired", "[]"));
    EXPECT_EQ(jq(".discovered", publishedState()), "[]\n");
    EXPECT_EQ(adapterRows(), "");
    EXPECT_TRUE(eventually([&] {
        // One local copy, so that the search and its end belong to the same list while further
        // entries may arrive.
        const auto seen = containers_->entries();
        return std::find(seen.begin(), seen.end(), "deleted lamp-1") != seen.end();
    })) << containers_->last();

    // Unpairing it again finds nothing paired: refused, the adapter not asked.
    const auto again = cloud_->send("unPair", R"({"applianceId":"lamp-1"})");
    ASSERT_TRUE(again->waitForSize(1));
    EXPECT_EQ(again->last(), "reject INTERNAL_ERROR|UnableToServiceRequest,action=unPair");
    EXPECT_EQ(adapter_->calls.entries().back(), "unpair:lamp-1");
}

TEST_F(AdapterRoadTest, AFailedPairingCountsItsReasonAndLeavesTheDeviceDiscovered) {
    start();
    // Set before the discovery, since discovering with true leads straight on to pairing.
    adapter_->pairOutcome = Outcome::FAILED;
    adapter_->discover("plug-2", true);
    ASSERT_TRUE(log_.waitFor("handleDevicePairFailure:reason=PAIR_FAILURE_REASON_AUTH"));
    settleAll();
    // A failure is counted twice: once in total and once under a name that carries its reason.
    EXPECT_EQ(metricCount("MetricPairFailure"), 1);
    EXPECT_EQ(metricCount("MetricPairFailureReason_PAIR_FAILURE_REASON_AUTH"), 1);
    EXPECT_EQ(metricSource("MetricPairFailure"), "PROT_WIFI");
    cloud_->settle();
    EXPECT_EQ(jq("[.discovered, .paired]", publishedState()), R"([["plug-2"],[]])" "\n");
    EXPECT_EQ(eventNames(), std::vector<std::string>{"deviceDiscovered"});
    // Answered: no time-out follows.
    advance(120000);
    settleAll();
    EXPECT_EQ(adapter_->calls.entries().back(), "pair:plug-2");
}

TEST_F(AdapterRoadTest, PairingAPairedDeviceAgainUnpairsItKeepsItDiscoveredAndPairsItThreeSecondsLater) {
    start();
    pairDevice("lamp-1");
    adapter_->discover("lamp-1", true);
    ASSERT_TRUE(waitForEvent("deviceDeleted", "lamp-1"));
    ASSERT_TRUE(log_.waitFor("RcvdRequestForAlreadyPairedDevice"));
    ASSERT_TRUE(waitForState(".paired", "[]"));
    // Unlike a plain unpair, which empties both lists, pairing again takes the device out of the
    // paired list only.
    EXPECT_EQ(jq(".discovered", publishedState()), R"(["lamp-1"])" "\n");
    EXPECT_EQ(adapterRows(), "");
    settleAll();
    // The five calls are those of the first pairing: registered, restore, pair, createCapabilities
    // and onDevicePairedReady. The count also shows that the adapter was not asked to unpair.
    EXPECT_EQ(adapter_->calls.size(), 5u) << "no second pair before 3000 ms";
    // The two delays need two steps: the readiness message is queued only after the second pairing
    // has been answered, so a single advance by their sum would not cover it.
    advance(Instance::REPAIR_DELAY_MS);
    ASSERT_TRUE(eventually([&] {
        adapter_->idle();
        looper_->flush();
        return hasQueued(Instance::kMsgDevicePairedReady);
    }));
    advance(Instance::PAIRED_READY_DELAY_MS);
    // Asks for the second event of that name; the first pairing's event is already recorded and
    // would satisfy a plain wait.
    ASSERT_TRUE(waitForEvent("devicePaired", "lamp-1", 2));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"deviceDiscovered", "devicePaired", "deviceDiscovered",
                                                      "deviceDeleted", "devicePaired"}));
    EXPECT_TRUE(waitForState(".paired", R"(["lamp-1"])"));
    EXPECT_NE(adapterRows(), "");
}

TEST_F(AdapterRoadTest, CapabilitiesOfAnotherProtocolArePublishedButLeftOutOfTheRowWithoutStrayCommas) {
    start();
    // The power controller second, then last: the row closes up around it.
    DeviceKind middle;
    // Only the power controller gets a protocol other than the instance's own.
    middle.powerProtocol = Capability::PROT_MOCK;
    pairDevice("mixed-1", middle);
    // The container still holds all five: the protocol decides about the row alone.
    EXPECT_EQ(containerNamespaces("mixed-1"),
              "BasicCapability,ConnCapability,Orlin.EndpointHealth,Orlin.PowerController,ReachableConnCapability");
    DeviceKind last;
    // Without health the power controller is the last of two, so a comma written ahead of it would
    // be left at the end.
    last.powerProtocol = Capability::PROT_MOCK;
    last.health = false;
    pairDevice("mixed-2", last);
    // Four names go with three commas between empty ids, one name with none. Both lists must drop
    // the same position, because a restore skips a row whose lists differ in length.
    EXPECT_EQ(adapterRows(),
              "mixed-1|BasicCapability,ConnCapability,ReachableConnCapability,EndpointHealth|,,,\n"
              "mixed-2|BasicCapability|\n");
    EXPECT_TRUE(log_.contains("event=CapabilityCreatedWithIncorrectProtocol,Cap=PowerControllerCapability,"
                              "ACiProtocol=PROT_WIFI,capProtocol=PROT_MOCK"));
}

}  // namespace
}  // namespace smarthome
