// The LED daemon's client: what it asks the LED daemon, in order, for the
// animations UX events play and clear.
#include "Glowctl.h"

#include "vantorutil/VipcPayload.h"

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <ujo_metric_reader.h>

#include <string>
#include <vector>

namespace {

using corvane::util::Animation;

// The LED daemon's side: each request as "name param param", refused when
// scripted.
class LedPeer : public corvane::util::VipcWrapper {
public:
    LedPeer() : VipcWrapper("cued", corvane::ujoEventMgrDefs::COM_CORVANE_VANTOR) {}
    bool connectToService(corvane::vipcDefs::VipcServiceUuids uuid) override {
        connected.push_back(uuid);
        // Tests set this to false to make the connection fail; the attempt is recorded either way.
        return connects;
    }
    // Turns a request into one line that tests can compare. The parameters are read in the order
    // they were put in, and the ones that are absent add nothing: a set gives "129 set_animation b
    // 1", an unset just "129 unset_animation a".
    bool sendRequest(corvane::vipcDefs::VipcServiceUuids uuid, const std::string& name,
                     corvane::util::VipcPayload& payload) override {
        std::string line = std::to_string(uuid) + " " + name;
        std::string text;
        payload.getStringParam(text);  // the request's own name leads the payload
        int number = 0;
        if (payload.getStringParam(text)) line += " " + text;
        if (payload.getIntParam(number)) line += " " + std::to_string(number);
        // Recorded before the refusal is decided, so refused requests show up in the expected
        // lists as well.
        requests.push_back(line);
        return name != refused;
    }
    bool sendEvent(corvane::util::VipcWrapperEvents, const std::string&, corvane::util::VipcPayload&) override {
        return true;
    }
    bool connects = true;
    // The name of the one request to refuse; empty refuses none of them.
    std::string refused;
    std::vector<int> connected;
    std::vector<std::string> requests;
};

Animation animation(const std::string& name, int group, bool transparent = false) {
    Animation a;
    a.name = name;
    a.groupId = group;
    a.transparent = transparent;
    return a;
}

TEST(GlowctlTest, ANewAnimationOfAGroupIsSetBeforeTheOldOneIsUnset) {
    auto led = std::make_shared<LedPeer>();
    auto glowctl = cued::Glowctl::create(led);
    ASSERT_NE(nullptr, glowctl);
    // Creation connects exactly once, to the service that the requests below are sent to.
    EXPECT_EQ(std::vector<int>{129}, led->connected);

    EXPECT_TRUE(glowctl->playAnimation(animation("a", 1)));
    EXPECT_TRUE(glowctl->playAnimation(animation("b", 1, true)));
    // The same name in the same group is set again, here with the flag changed from 1 to 0, but
    // not unset: that would take down what was just set.
    EXPECT_TRUE(glowctl->playAnimation(animation("b", 1)));
    // Another group does not touch group 1, so no unset follows.
    EXPECT_TRUE(glowctl->playAnimation(animation("other", 2)));
    EXPECT_EQ((std::vector<std::string>{"129 set_animation a 0", "129 set_animation b 1", "129 unset_animation a",
                                        "129 set_animation b 0", "129 set_animation other 0"}),
              led->requests);

    // Clearing by name leaves the group naming it: the group's clear sends it again.
    led->requests.clear();
    EXPECT_TRUE(glowctl->clearAnimation("b"));
    // The group decides what is cleared, not the name passed in: group 1 still holds "b", so "b"
    // is unset. The group is forgotten with that, and the next clear of it returns false without a
    // request.
    EXPECT_TRUE(glowctl->clearGroup(animation("ignored", 1)));
    EXPECT_FALSE(glowctl->clearGroup(animation("b", 1)));
    EXPECT_FALSE(glowctl->clearGroup(animation("never", 7)));
    // An empty name is refused before anything is sent.
    EXPECT_FALSE(glowctl->clearAnimation(""));
    EXPECT_EQ((std::vector<std::string>{"129 unset_animation b", "129 unset_animation b"}), led->requests);

    // A refused set keeps the group's animation and unsets nothing.
    led->requests.clear();
    port::testing::LogCapture log;
    led->refused = "set_animation";
    // Group 2 goes on holding "other". The next play shows it, because "other" and not "c" is the
    // one it then unsets.
    EXPECT_FALSE(glowctl->playAnimation(animation("c", 2)));
    EXPECT_TRUE(log.contains("Glowctl:playAnimation:unable to send request for set_animation"));
    led->refused = "unset_animation";
    EXPECT_TRUE(glowctl->playAnimation(animation("d", 2)));  // the old one's unset fails, d is stored
    EXPECT_TRUE(log.contains("Glowctl:clearAnimation:unable to send request for unset_animation"));
    led->refused.clear();
    // Group 2 holds "d" although the unset of "other" failed, so this clear sends "d".
    EXPECT_TRUE(glowctl->clearGroup(animation("", 2)));
    EXPECT_EQ((std::vector<std::string>{"129 set_animation c 0", "129 set_animation d 0", "129 unset_animation other",
                                        "129 unset_animation d"}),
              led->requests);
}

TEST(GlowctlTest, CreationFailuresAreCountedInTheSetupRecords) {
    port::testing::TempRoot root("cuedglow");
    root.makeDir("/data/metrics");
    port::testing::LogCapture log;
    EXPECT_EQ(nullptr, cued::Glowctl::create(nullptr));
    EXPECT_TRUE(log.contains("Glowctl:create:createFailed reason=null vipc Wrapper"));
    auto led = std::make_shared<LedPeer>();
    led->connects = false;
    EXPECT_EQ(nullptr, cued::Glowctl::create(led));
    EXPECT_TRUE(log.contains("Glowctl:create:createFailed reason=VIPC can't Connect to Led Controller"));

    const auto file = port::metrics::qmetFile();
    // The records may reach the file some time after the failures, so the test polls until both
    // are there and then checks that there are exactly two.
    ASSERT_TRUE(port::testing::eventually([&] { return port::metrics::readRecords(file).size() >= 2; }));
    const auto records = port::metrics::readRecords(file);
    ASSERT_EQ(2u, records.size());
    std::vector<std::string> counters;
    for (const auto& record : records) {
        EXPECT_STREQ("cued", (*record)["program"].GetString());
        EXPECT_STREQ("setup", (*record)["source"].GetString());
        for (const auto& point : (*record)["datapoints"].GetArray()) {
            const std::string name = point["name"].GetString();
            // Each record names its class beside its counter. The class is checked here and the
            // rest collected, so an unexpected extra counter would fail the comparison at the end.
            if (name == "class") {
                EXPECT_STREQ("Glowctl", point["value"].GetString());
            } else {
                counters.push_back(name);
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"ERROR.Create.nullvipcWrapper", "ERROR.Create.vipcCantConnectToGlowctl"}),
              counters);
}

}  // namespace
