// The packed integer lists: what a writer packs a reader gets back, and
// texts that are no packet give nothing; the audio patch records its calls
// and fails its starts when told.
#include "audiofw/AudioPatch.h"
#include "audiofw/Parameter.h"
#include "audiofw/StringPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using calvex::audio::StringPacket;

TEST(StringPacket, RoundTripsEveryInt32) {
    // Zero, a negative and both ends of int32_t are in the list, so a reader that collects the
    // digits as a positive 32-bit number and negates them afterwards would fail on INT32_MIN.
    const std::vector<int32_t> values = {48000, 3, 2, 0, -1, INT32_MIN, INT32_MAX};
    StringPacket out;
    for (int32_t v : values) out.writeInt32(v);
    const StringPacket in(out.text());
    EXPECT_TRUE(in.valid());
    EXPECT_EQ(values, in.readInt32Vector());
    // An empty text is a valid packet of no values, so an empty list alone does not mark a bad
    // text; valid() tells the two apart.
    EXPECT_TRUE(StringPacket("").readInt32Vector().empty());
    EXPECT_TRUE(StringPacket("").valid());
}

TEST(StringPacket, TextsThatAreNoPacketGiveNothing) {
    // One bad item voids the whole text: "1;2" lacks only its last semicolon, yet the 1 is not
    // returned either. 2147483648 and -2147483649 lie one past the ends of int32_t, and the twenty
    // nines overflow 64 bits as well.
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
        // The inner scope ends the patch's life while the recorder is still set, so that "release
        // LineIn" gets into the list.
        mixer::AudioPatch patch(48000, 2, 16, "LineIn", "lineIn");
        EXPECT_EQ(0, patch.start());
        mixer::AudioPatch::setStartFails(true);
        EXPECT_EQ(mixer::AudioPatch::kStartFailed, patch.start());
        mixer::AudioPatch::setStartFails(false);
        patch.mute();
        patch.unMute();
        patch.stop();
    }
    // The recorder holds a reference to the local `calls`, so it has to go before this test
    // returns.
    mixer::AudioPatch::setRecorder(nullptr);
    EXPECT_EQ((std::vector<std::string>{"create LineIn lineIn 48000 2 16", "start LineIn", "start-failed LineIn",
                                        "mute LineIn", "unmute LineIn", "stop LineIn", "release LineIn"}),
              calls);
}

}  // namespace

namespace {

using calvex::audio::utils::Parameter;

TEST(Parameter, RecordsRoundTripInOrderWithEscapes) {
    Parameter out;
    EXPECT_EQ(0, out.emplaceInt("VolumeType", 1));
    EXPECT_EQ(0, out.emplaceInt("VolumeLevel", -40));
    EXPECT_EQ(0, out.emplace("MZSP_CMD_SET_OXA_LOCAL_REQUEST", "{\"config\":2}"));
    EXPECT_EQ(0, out.emplace("odd=key;", "a;b\\c=d"));
    EXPECT_EQ(Parameter::kExists, out.emplaceInt("VolumeType", 9));
    const std::string text = out.serialize();
    // In a key both '=' and ';' are escaped, but the '=' in the value stays bare: the first
    // unescaped one has already ended the key. The refused second VolumeType left the 1 in place.
    EXPECT_EQ("VolumeType=1;VolumeLevel=-40;MZSP_CMD_SET_OXA_LOCAL_REQUEST={\"config\":2};odd\\=key\\;=a\\;b\\\\c=d", text);
    const Parameter in(text);
    int32_t value = 0;
    ASSERT_EQ(0, in.peekInt("VolumeType", &value));
    EXPECT_EQ(1, value);
    ASSERT_EQ(0, in.peekInt("VolumeLevel", &value));
    EXPECT_EQ(-40, value);
    std::string s;
    ASSERT_EQ(0, in.peek("odd=key;", &s));
    EXPECT_EQ("a;b\\c=d", s);
    EXPECT_EQ(text, in.serialize());
}

TEST(Parameter, MissingKeysAndValuesThatAreNoIntegers) {
    const Parameter p("a=1;b=x;c=;d=99999999999;e=+3; f=2;noequals;=novalue;a=2");
    // The 7 shows that a failed peekInt leaves its output alone.
    int32_t value = 7;
    EXPECT_EQ(Parameter::kNoKey, p.check("zz"));
    EXPECT_EQ(Parameter::kNoKey, p.peekInt("zz", &value));
    // The blank after the semicolon belongs to the key.
    EXPECT_EQ(0, p.check(" f"));
    for (const char *key : {"b", "c", "d", "e"}) EXPECT_EQ(Parameter::kNotInteger, p.peekInt(key, &value)) << key;
    EXPECT_EQ(7, value);
    ASSERT_EQ(0, p.peekInt("a", &value));
    EXPECT_EQ(1, value) << "the first value stays";
    // Kept are a, b, c, d, e and " f"; the text without '=', the one with an empty key and the
    // second a add no record.
    EXPECT_EQ(6u, p.size());
}

}  // namespace
