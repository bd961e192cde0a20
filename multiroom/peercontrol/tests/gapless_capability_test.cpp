// What a peer announced of gapless playback and bug fixes, and what a
// cluster concludes from its members.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "oxad/Device.h"
#include "oxad/DeviceCluster.h"
#include "oxad/testing/TestOSInterface.h"

namespace Oxad {
namespace {

using Gapless = Device::GaplessPlayback;

// A null gapless pointer models a device that announced nothing, which differs from an
// announcement without lists.
std::shared_ptr<Device> peer(const std::string &id, std::shared_ptr<const Gapless> gapless,
                             const std::set<std::string> &fixes = {}) {
    auto d = std::make_shared<Device>(id);
    d->gaplessPlayback(std::move(gapless));
    d->bugfixes(fixes);
    return d;
}

TEST(GaplessCapabilityTest, ADeviceAnswersFromItsClientsAndContentPerTransport) {
    test::EngineRuntime runtime;
    // The has flags are set apart from the lists they belong to; bare below sets neither, which
    // selects the fallback rules.
    auto listed = std::make_shared<Gapless>();
    listed->hasClientIds = true;
    listed->clientIds = {"AudioPlayer", "Spotify"};
    listed->hasContent = true;
    // Content is keyed by transport: "any" accepts audio/mpeg over OXASP, while Classic accepts
    // only the MIME type it names.
    listed->content = {{"OXASP", {"any"}}, {"Classic", {"audio/x-flac"}}};
    auto bare = std::make_shared<Gapless>();
    struct Case {
        const char *name;
        std::shared_ptr<const Gapless> gapless;
        ClientId client;
        bool oxasp;
        const char *mime;
        bool supported;
    };
    // With lists, both client and content must match. Without them only AudioPlayer over OXASP is
    // supported, so Spotify and the classic transport fail.
    const Case cases[] = {
        {"nothing announced", nullptr, ClientId::AudioPlayer, true, "audio/mpeg", false},
        {"listed client, any over OXASP", listed, ClientId::Spotify, true, "audio/mpeg", true},
        {"client not listed", listed, ClientId::LineIn, true, "audio/mpeg", false},
        {"classic content listed", listed, ClientId::AudioPlayer, false, "audio/x-flac", true},
        {"classic content not listed", listed, ClientId::AudioPlayer, false, "audio/mpeg", false},
        {"no lists: AudioPlayer over OXASP", bare, ClientId::AudioPlayer, true, "audio/mpeg", true},
        {"no lists: other clients", bare, ClientId::Spotify, true, "audio/mpeg", false},
        {"no lists: never classic", bare, ClientId::AudioPlayer, false, "audio/mpeg", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(peer("d", c.gapless)->isGaplessPlaybackSupported(c.client, c.oxasp, c.mime), c.supported) << c.name;
    }
    // The logs are not cleared between cases, so the refusal from the LineIn row can still be
    // found here.
    EXPECT_TRUE(runtime.os().logged("reason=clientId LineIn not supported"));
}

TEST(GaplessCapabilityTest, AClusterNeedsEveryMemberAndItsFilterSelectsForBugfixes) {
    test::EngineRuntime runtime;
    auto deferring = std::make_shared<Gapless>();
    deferring->deferTransitions = true;
    // Only a has noWAVHeader, so the unfiltered cluster lacks it, while a filter that admits a
    // alone finds it.
    auto a = peer("a", deferring, {"noWAVHeader", "transcoderFlush"});
    auto b = peer("b", std::make_shared<Gapless>(), {"transcoderFlush"});
    const DeviceCluster both(ClusterType::Classic, {a, b}, {a, b});
    EXPECT_TRUE(both.hasBugfix("transcoderFlush", nullptr));
    EXPECT_FALSE(both.hasBugfix("noWAVHeader", nullptr));
    EXPECT_TRUE(both.hasBugfix("noWAVHeader", [](const Device &d) { return d.uniqueId() == "a"; }));
    // Since b leaves deferTransitions unset, it vetoes the pair; a alone may defer.
    EXPECT_FALSE(both.canDeferGaplessTransitions());
    // Neither member has lists, so the cluster follows the same fallback as a single device.
    EXPECT_TRUE(both.isGaplessPlaybackSupported(ClientId::AudioPlayer, true, "audio/mpeg"));
    EXPECT_FALSE(both.isGaplessPlaybackSupported(ClientId::Spotify, true, "audio/mpeg"));
    const DeviceCluster alone(ClusterType::Classic, {a}, {a});
    EXPECT_TRUE(alone.canDeferGaplessTransitions());
    // The two answers differ without members: gapless support is refused, but deferring is allowed
    // because no member objects. A true from the latter therefore does not prove that the cluster
    // has devices.
    const DeviceCluster empty(ClusterType::Classic, {}, {});
    EXPECT_FALSE(empty.isGaplessPlaybackSupported(ClientId::AudioPlayer, true, "audio/mpeg"));
    EXPECT_TRUE(empty.canDeferGaplessTransitions());
}

}  // namespace
}  // namespace Oxad
