// Playback features per cluster type, the streams that switch them off, and
// their JSON form.
#include <gtest/gtest.h>

#include <string>

#include "voxdsp/asp/audio_settings.h"

using namespace asp;

namespace {

TEST(AudioSettings, StreamsDecide) {
    // streams is a bit mask. Bit 4 switches off all three features, even combined with bit 1, but
    // only audioNormalization then writes a content value. For upmixMode with 2 | 1 the content is
    // 2, so bit 2 takes precedence over bit 1.
    struct Case {
        const char *name;
        int32_t streams;
        bool result;
        int32_t content;  // -1: left as it was
    } cases[] = {
        {"upmixMode", 1, true, 1},
        {"speechEnhancement", 1, false, 0},
        {"audioNormalization", 16 | 1, true, 3},
        {"audioNormalization", 8 | 16, false, 0},
        {"audioNormalization", 4, false, 0},
        {"upmixMode", 4, false, -1},
        {"speechEnhancement", 4 | 1, false, -1},
        {"upmixMode", 2 | 1, true, 2},
    };
    for (const Case &c : cases) {
        AudioSettings settings(c.name);
        // No case reports -1 as a content, so it tells "not written" apart from a written 0.
        int32_t content = -1;
        EXPECT_EQ(settings.isEnabled(c.streams, CLUSTER_SINGLETON, &content), c.result) << c.name << " " << c.streams;
        EXPECT_EQ(content, c.content) << c.name << " " << c.streams;
    }
}

TEST(AudioSettings, EntriesPerCluster) {
    AudioSettings upmix("upmixMode");
    // Text without the feature's own key is a failed read and leaves no entries. With an empty
    // list upmixing still follows the streams, and bit 4 still turns it off.
    ASSERT_FALSE(upmix.setJsonToAudioSettings("{\"other\":[]}"));
    EXPECT_TRUE(upmix.entries().empty());
    int32_t content = -1;
    EXPECT_TRUE(upmix.isEnabled(2, CLUSTER_SINGLETON, &content));  // no entry: upmixing stays on
    EXPECT_EQ(content, 2);
    content = -1;
    EXPECT_FALSE(upmix.isEnabled(4, CLUSTER_SINGLETON, &content));
    EXPECT_EQ(content, -1);

    AudioSettings norm("audioNormalization");
    ASSERT_TRUE(norm.setJsonToAudioSettings(
        R"({"audioNormalization":[{"isEnabled":true,"target":{"type":"SINGLETON"}},)"
        R"({"isEnabled":false,"target":{"type":"BONDED_CLUSTER","id":"grp-1"}},)"
        R"({"isEnabled":true,"target":{"type":"classic_cluster"}}]})"));
    ASSERT_EQ(norm.entries().size(), 3u);
    EXPECT_EQ(norm.entries()[1].id, "grp-1");
    // The type text is case-sensitive. An unknown one does not fail the read but becomes
    // CLUSTER_SINGLETON, so the list now holds two singleton entries, both enabled, and none for
    // CLUSTER_CLASSIC.
    EXPECT_EQ(norm.entries()[2].clusterType, CLUSTER_SINGLETON);  // unknown text
    content = -1;
    EXPECT_FALSE(norm.isEnabled(1, CLUSTER_BONDED, &content));
    EXPECT_EQ(content, 0);
    EXPECT_TRUE(norm.isEnabled(1, CLUSTER_SINGLETON, &content));
    EXPECT_EQ(content, 1);
    EXPECT_FALSE(norm.isEnabled(1, CLUSTER_CLASSIC, &content));  // no entry

    // A bad element stops the read; those before it stay.
    EXPECT_FALSE(norm.setJsonToAudioSettings(
        R"({"audioNormalization":[{"isEnabled":true,"target":{"type":"SINGLETON"}},{"isEnabled":1}]})"));
    EXPECT_EQ(norm.entries().size(), 1u);
    EXPECT_FALSE(norm.setJsonToAudioSettings("{"));
    EXPECT_TRUE(norm.entries().empty());
}

TEST(AudioSettings, JsonForms) {
    AudioSettings upmix("upmixMode");
    char text[256];
    // This form is the bare array. getAudioSettingsJson below wraps it in an object under the
    // feature's name, which is the form setJsonToAudioSettings reads back.
    ASSERT_TRUE(upmix.getJsonFromAudioSettings(text, sizeof(text)));
    EXPECT_STREQ(text, R"([{"isEnabled":true,"target":{"type":"SINGLETON"}}])");
    ASSERT_TRUE(upmix.setJsonToAudioSettings(R"({"upmixMode":[{"isEnabled":false,"target":{"type":"CLASSIC_CLUSTER","id":"x"}}]})"));
    ASSERT_TRUE(upmix.getAudioSettingsJson(text, sizeof(text)));
    EXPECT_STREQ(text, R"({"upmixMode":[{"isEnabled":false,"target":{"type":"CLASSIC_CLUSTER","id":"x"}}]})");
    // Round trip through its own text.
    AudioSettings copy("upmixMode");
    ASSERT_TRUE(copy.setJsonToAudioSettings(text));
    EXPECT_EQ(copy.entries()[0].clusterType, CLUSTER_CLASSIC);
    // Ten bytes cannot hold the object, and the call must report that by returning false.
    char tiny[10];
    EXPECT_FALSE(upmix.getAudioSettingsJson(tiny, sizeof(tiny)));
}

}  // namespace
