/*
 * Checks the Nodes model directly, without the client in front of it. The fixture builds one node
 * whose endpoint 1 has an on/off cluster, with attribute 0 and command 2, and an empty thermostat
 * cluster. The tests address these by Path and compare the status codes. Subscription reports run
 * inside the call that changes the attribute, so their effects are checked right after it without
 * waiting.
 */
#include "port/matter/nodes.h"

#include <gtest/gtest.h>

#include <string>

namespace port {
namespace matter {
namespace {

constexpr uint64_t kNode = 12344321;
constexpr uint32_t kOnOff = 6, kThermostat = 0x201;

class NodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The node comes first, since a cluster cannot be added to an unknown node.
        nodes.addNode(kNode);
        ASSERT_TRUE(nodes.addCluster(kNode, 1, kOnOff));
        ASSERT_TRUE(nodes.addCluster(kNode, 1, kThermostat));
        ASSERT_EQ(nodes.setAttribute({kNode, 1, kOnOff, 0}, {0}), kSuccess);
        ASSERT_EQ(nodes.addCommand({kNode, 1, kOnOff, 2}), kSuccess);
    }
    Nodes nodes;
};

TEST_F(NodesTest, PathsAreCheckedNodeEndpointClusterThenId) {
    struct Case {
        Path path;
        int read, invoke;
    };
    // Attribute and command ids are separate: on the on/off cluster 0 is an attribute but no
    // command, and 2 the reverse. Each later row breaks the path one level further up, and the
    // highest broken level decides the status.
    for (const Case &c : {Case{{kNode, 1, kOnOff, 0}, kSuccess, kUnsupportedCommand},
                          Case{{kNode, 1, kOnOff, 2}, kUnsupportedAttribute, kSuccess},
                          Case{{kNode, 1, kThermostat, 0x12}, kUnsupportedAttribute, kUnsupportedCommand},
                          Case{{kNode, 1, 0x8, 0}, kUnsupportedCluster, kUnsupportedCluster},
                          Case{{kNode, 2, kOnOff, 0}, kUnsupportedEndpoint, kUnsupportedEndpoint},
                          Case{{kNode + 1, 1, kOnOff, 0}, kUnknownNode, kUnknownNode}}) {
        Bytes value;
        EXPECT_EQ(nodes.readAttribute(c.path, value), c.read) << c.path.endpoint << "/" << c.path.cluster << "/" << c.path.id;
        EXPECT_EQ(nodes.invoke(c.path), c.invoke) << c.path.endpoint << "/" << c.path.cluster << "/" << c.path.id;
        // A write fails with the same status as the read, so it cannot create a missing attribute.
        EXPECT_EQ(nodes.writeAttribute(c.path, {1}), c.read == kSuccess ? kSuccess : c.read);
    }
    EXPECT_FALSE(nodes.addCluster(kNode + 1, 1, kOnOff));
}

TEST_F(NodesTest, WritesAreReadBackAndCommandsAnswerTheirScriptedStatus) {
    const Path setpoint{kNode, 1, kThermostat, 0x12};
    // setAttribute() creates the attribute, which writeAttribute() needs to find.
    ASSERT_EQ(nodes.setAttribute(setpoint, {0x08, 0x07}), kSuccess);
    ASSERT_EQ(nodes.writeAttribute(setpoint, {0xD0, 0x07}), kSuccess);
    Bytes value;
    ASSERT_EQ(nodes.readAttribute(setpoint, value), kSuccess);
    EXPECT_EQ(value, (Bytes{0xD0, 0x07}));
    // The status given here comes back unchanged from each invoke; left out, it is success.
    ASSERT_EQ(nodes.addCommand({kNode, 1, kOnOff, 1}, 0x87), kSuccess);
    EXPECT_EQ(nodes.invoke({kNode, 1, kOnOff, 1}), 0x87);
}

TEST_F(NodesTest, SubscriptionsReportChangesUntilShutDown) {
    const Path onOff{kNode, 1, kOnOff, 0};
    std::vector<Bytes> reports;
    const int id = nodes.subscribe(onOff, [&](const Path &, const Bytes &v) { reports.push_back(v); });
    ASSERT_GT(id, 0);
    // One int carries both outcomes: a positive id, or the negated status. The path is checked
    // even when there is no callback.
    EXPECT_EQ(nodes.subscribe({kNode, 1, kOnOff, 9}, nullptr), -kUnsupportedAttribute);
    EXPECT_EQ(nodes.subscribe({kNode, 3, kOnOff, 0}, nullptr), -kUnsupportedEndpoint);
    nodes.writeAttribute(onOff, {1});
    nodes.setAttribute({kNode, 1, kThermostat, 0x11}, {5});  // another attribute: no report
    // Holds the write alone: subscribing by itself reported nothing to this callback.
    EXPECT_EQ(reports, (std::vector<Bytes>{{1}}));
    EXPECT_EQ(nodes.shutdownSubscriptions(kNode + 1), 0u);
    EXPECT_EQ(nodes.shutdownSubscriptions(kNode), 1u);
    nodes.writeAttribute(onOff, {0});
    EXPECT_EQ(reports.size(), 1u);
    // The new id is larger than the one shut down, so an old id does not come to mean another
    // subscription.
    ASSERT_GT(nodes.subscribe(onOff, [&](const Path &, const Bytes &v) { reports.push_back(v); }), id);
    ASSERT_GT(nodes.subscribe(onOff, nullptr), 0);
    // Counts the subscription without a callback as well.
    EXPECT_EQ(nodes.shutdownAllSubscriptions(), 2u);
}

// The report reads a value and ends its own subscription while it is being delivered, which would
// hang or break the iteration if the nodes held a lock or walked their live list during the
// callback.
TEST_F(NodesTest, AReportMayCallBackIntoTheNodes) {
    const Path onOff{kNode, 1, kOnOff, 0};
    Bytes seen;
    nodes.subscribe(onOff, [&](const Path &p, const Bytes &) {
        nodes.readAttribute(p, seen);
        nodes.shutdownSubscriptions(kNode);
    });
    ASSERT_EQ(nodes.writeAttribute(onOff, {1}), kSuccess);
    // The new value is stored before the report runs, so reading inside it gives 1, not the old 0.
    EXPECT_EQ(seen, Bytes{1});
    EXPECT_EQ(nodes.shutdownAllSubscriptions(), 0u);
}

TEST_F(NodesTest, ARemovedNodeTakesEverythingWithIt) {
    nodes.subscribe({kNode, 1, kOnOff, 0}, nullptr);
    nodes.removeNode(kNode);
    EXPECT_FALSE(nodes.hasNode(kNode));
    // Adding the same id again starts empty: the old attribute, command and subscription must not
    // reappear.
    nodes.addNode(kNode);
    ASSERT_TRUE(nodes.addCluster(kNode, 1, kOnOff));
    Bytes value;
    EXPECT_EQ(nodes.readAttribute({kNode, 1, kOnOff, 0}, value), kUnsupportedAttribute);
    EXPECT_EQ(nodes.invoke({kNode, 1, kOnOff, 2}), kUnsupportedCommand);
    EXPECT_EQ(nodes.shutdownAllSubscriptions(), 0u);
}

}  // namespace
}  // namespace matter
}  // namespace port
