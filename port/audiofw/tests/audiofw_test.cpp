// The packed integer lists: what a writer packs a reader gets back, and
// texts that are no packet give nothing; the audio patch records its calls
// and fails its starts when told.
#include "audiofw/AudioPatch.h"
#include "audiofw/StringPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calvex::audio::StringPacket;

TEST(StringPacket, RoundTripsEveryInt32) {
    const std::vector<int32_t> values = {48000, 3, 2, 0, -1, INT32_MIN, INT32_MAX};
    StringPacket out;
    for (int32_t v : values) out.writeInt32(v);
    const StringPacket in(out.text());
    EXPECT_TRUE(in.valid());
    EXPECT_EQ(values, in.readInt32Vector());
    EXPECT_TRUE(StringPacket("").readInt32Vector().empty());
    EXPECT_TRUE(StringPacket("").valid());
}

TEST(StringPacket, TextsThatAreNoPacketGiveNothing) {
    for (const char *text : {"1;2", "1;;2;", "a;", "1.5;", "2147483648;", "-2147483649;", "-;", " 1;", "1 ;",
                             "99999999999999999999;", "+1;"}) {
        SCOPED_TRACE(text);
        const StringPacket packet{std::string(text)};
        EXPECT_FALSE(packet.valid());
        EXPECT_TRUE(packet.readInt32Vector().empty());
    }
}

TEST(AudioPatch, RecordsCallsAndFailsScriptedStarts) {
    std::vector<std::string> calls;
    mixer::AudioPatch::setRecorder([&](const std::string &line) { calls.push_back(line); });
    {
        mixer::AudioPatch patch(48000, 2, 16, "LineIn", "lineIn");
        EXPECT_EQ(0, patch.start());
        mixer::AudioPatch::setStartFails(true);
        EXPECT_EQ(mixer::AudioPatch::kStartFailed, patch.start());
        mixer::AudioPatch::setStartFails(false);
        patch.mute();
        patch.unMute();
        patch.stop();
    }
    mixer::AudioPatch::setRecorder(nullptr);
    EXPECT_EQ((std::vector<std::string>{"create LineIn lineIn 48000 2 16", "start LineIn", "start-failed LineIn",
                                        "mute LineIn", "unmute LineIn", "stop LineIn", "release LineIn"}),
              calls);
}

}  // namespace
