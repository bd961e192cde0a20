// The audio output configuration helpers: the stream codecs a peer
// announced, and when the local subwoofer of a home-theater group must
// apply the audio filter gain.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "oxad/AudioConfigUtil.h"
#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

using Codecs = std::set<std::string>;

TEST(AudioConfigUtilTest, TheAnnouncedStreamCodecs) {
    test::EngineRuntime runtime;
    struct Case {
        const char *config;
        Codecs codecs;
        bool logged;
    };
    // Taken together the rows map "0" to opus, "1" to flac, "2" to ec-3 and "3" to mha1. The
    // unknown "7" is skipped without a log line, while the fifth row logs and still keeps its
    // valid last entry.
    const Case cases[] = {
        {R"({"config":2,"cdx":["1","0"]})", {"flac", "opus"}, false},
        {R"({"cdx":["2","3","7"]})", {"ec-3", "mha1"}, false},
        {R"({"config":2})", {}, false},
        {"", {}, false},
        {R"({"cdx":[1,"x","","99999999999","1"]})", {"flac"}, true},
        {R"({"cdx":"1"})", {}, false},
        {"not json", {}, true},
        {R"(["1"])", {}, true},
    };
    for (const Case &c : cases) {
        // Without this, the line logged by the fifth row would still be found in the sixth, which
        // expects none.
        runtime.os().clearLogs();
        EXPECT_EQ(AudioConfigUtil::getSupportedDashCodecs(c.config), c.codecs) << c.config;
        EXPECT_EQ(runtime.os().logged("AudioConfigUtil:getSupportedDashCodecs:reason=", 1), c.logged) << c.config;
    }
    // Nesting far deeper than any configuration is refused, not recursed.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // A top-level array gives an empty set at any depth, so what matters here is that the call
    // returns: a parser recursing once per bracket could exhaust the stack.
    EXPECT_EQ(AudioConfigUtil::getSupportedDashCodecs(deep), Codecs());
}

// The channel is passed as a list of one, None included, so the unassigned case has a listed None
// rather than no entry.
std::shared_ptr<Device> member(const std::string &id, SpeakerChannel channel, const std::string &config) {
    auto d = std::make_shared<Device>(id);
    d->assignedChannels({channel});
    d->audioOutputConfig(config);
    return d;
}

TEST(AudioConfigUtilTest, TheSubwooferOfAHomeTheaterGroupWithAnEc3MemberAppliesTheGain) {
    test::EngineRuntime runtime;
    const std::string ec3 = R"({"cdx":["2"]})", opus = R"({"cdx":["0"]})";
    // The subwoofer announces ec-3 itself, so the opus row also proves that its own codec does not
    // count.
    auto sub = member("sub", SpeakerChannel::Subwoofer, ec3);
    struct Case {
        const char *name;
        ClusterType type;
        std::shared_ptr<Device> local;
        DeviceSet others;
        bool required;
    };
    // Only the first row meets every condition; each later row breaks one of them and must turn
    // the answer to false.
    const Case cases[] = {
        {"an ec-3 front speaker", ClusterType::HomeTheater, sub, {member("l", SpeakerChannel::Left, ec3)}, true},
        {"no member takes ec-3", ClusterType::HomeTheater, sub, {member("l", SpeakerChannel::Left, opus)}, false},
        {"the ec-3 member is unassigned", ClusterType::HomeTheater, sub, {member("n", SpeakerChannel::None, ec3)}, false},
        {"the ec-3 member is another subwoofer", ClusterType::HomeTheater, sub,
         {member("s2", SpeakerChannel::Subwoofer, ec3)}, false},
        {"the local device is no subwoofer", ClusterType::HomeTheater, member("r", SpeakerChannel::Right, ec3),
         {member("l", SpeakerChannel::Left, ec3)}, false},
        {"not a home-theater group", ClusterType::Classic, sub, {member("l", SpeakerChannel::Left, ec3)}, false},
    };
    for (const Case &c : cases) {
        // The local device joins the others because the cluster is built from its whole
        // membership.
        DeviceSet all = c.others;
        all.insert(c.local);
        auto cluster = std::make_shared<DeviceCluster>(c.type, all, all);
        EXPECT_EQ(AudioConfigUtil::audioFilterGainRequired(cluster, c.local), c.required) << c.name;
    }
    // Without a cluster the answer is false, even for a subwoofer.
    EXPECT_FALSE(AudioConfigUtil::audioFilterGainRequired(nullptr, sub));
}

}  // namespace
}  // namespace Oxad
