// Audio control: the settings file (checked with jq), the legacy user-EQ
// migration, balance and level gains, host events, the front-end calls and
// the product's commands that reach it.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/audio_control.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// A device path, resolved below the test's temporary root by settings(). Tests that expect a save
// create its directory first, with makeDir() or by writing the file itself.
constexpr const char *kPrimary = "/data/cvzn_audio/audioCtrl.cfg";
// Spelled exactly as the control prints its bands, without spaces and with name before level,
// because StoredBandsWinAndLegacyFilesAreDeleted compares the reply with this text character by
// character.
constexpr const char *kBands =
    R"({"bands":[{"name":"BASS","level":2},{"name":"MIDRANGE","level":-1},{"name":"TREBLE","level":4}]})";
constexpr const char *kUpmixOn = R"({"upmixMode":[{"isEnabled":true,"target":{"type":"SINGLETON"}}]})";

// A file that cannot be opened yields an empty string, the same as an empty file. Binary mode
// keeps the bytes as they are, so two results can be compared to show that a file was not
// rewritten.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Any stat() failure counts as absent. The word struct is needed because stat names both the type
// and the function.
bool exists(const std::string &path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// jq's answer (one line, trimmed) for a filter over a file.
std::string jq(const std::string &filter, const std::string &file) {
    // The exit code is dropped: a missing or malformed settings file shows up as output that
    // differs from the expected text. With -c an array comes back on one line, so "[0,1,false]"
    // can be compared directly.
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, file}, "", false);
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Audio control with the front end's calls recorded.
class RecordingControl : public AudioControl {
public:
    // The callback keeps the raw events pointer, so the vector must outlive this control. It
    // captures nothing of the object itself, which matters because the base is constructed before
    // the members below.
    RecordingControl(ConfigFileIO *io, std::vector<std::string> *events)
        : AudioControl(
              [events](int32_t code, int32_t size, const void *data) {
                  EXPECT_EQ(code, kAcEventHostParameter);
                  EXPECT_EQ(size, kAcEventParameterBytes);
                  const char *text = static_cast<const char *>(data);
                  // Starts at the terminator and checks that the rest of the fixed-size block is
                  // zero. For "rca_in_consumer_level=0", 23 characters long, that means index 23
                  // up to the end.
                  for (int i = static_cast<int>(std::strlen(text)); i < size; ++i) EXPECT_EQ(text[i], '\0');
                  events->push_back(text);
                  return 0;
              },
              io) {}
    // Three bands, range -6 to 6, default step 2. Expected values depend on these numbers: the
    // default level is (-6 + 6) / 2 = 0, and a step without "levelDelta" moves a band by 2.
    voxdsp::UserEqInfo info{3, -6, 6, 2};
    int32_t infoAnswer = 0;
    // One entry for each call, so a size of 1 shows that the levels were handed over once, as a
    // single list.
    std::vector<BandLevels> userEqCalls;
    // The tests read back() for the latest value, which needs at least one earlier call; an empty
    // vector shows that the front end was not told anything.
    std::vector<int32_t> avlTypes, speech, upmix;

protected:
    // Fills the caller's structure whatever the answer is, so the two can be set independently.
    int32_t afeGetUserEqInfo(voxdsp::UserEqInfo *out) override {
        *out = info;
        return infoAnswer;
    }
    void afeSetUserEq(const BandLevels &levels) override { userEqCalls.push_back(levels); }
    void afeSetAvlContentType(int32_t type) override { avlTypes.push_back(type); }
    void afeSetSpeechEnhancement(int32_t on) override { speech.push_back(on); }
    void afeSetUpmixingState(int32_t on) override { upmix.push_back(on); }
};

// Members are destroyed in reverse order: the control goes first, then the file access and the
// event list it points to, and the temporary root last.
class AudioControlTest : public ::testing::Test {
protected:
    // A control over the files now in the root.
    RecordingControl &start(int32_t features = 0x7f) {
        // The control imports its files inside init(), so a test has to write them before calling
        // this, and has to create its LogCapture earlier too if it checks import messages. On
        // return the recorded front-end calls already include those made by the import.
        io_ = std::make_unique<ConfigFileIO>();
        ac_ = std::make_unique<RecordingControl>(io_.get(), &events_);
        ac_->init(features, nullptr);
        return *ac_;
    }
    // Maps the device path to the real one under the temporary root, for helpers such as jq() and
    // exists() that open files directly.
    std::string settings() const { return root_.at(kPrimary); }

    TempRoot root_{"ac"};
    std::vector<std::string> events_;
    std::unique_ptr<ConfigFileIO> io_;
    std::unique_ptr<RecordingControl> ac_;
};

// Positive balance attenuates the left channel (1), negative the right (2). The expected gains fit
// -4.0137 * b / (100 - b) with a floor of -200 dB: 75 gives 3 * -4.0137 = -12.0412, 90 gives 9 *
// -4.0137 = -36.1236, and 99 would give about -397, so it reads -200.
TEST_F(AudioControlTest, BalanceGainsAndTheirFile) {
    root_.makeDir("/data/cvzn_audio");
    RecordingControl &ac = start();
    const struct {
        int32_t requested, effective;
        float left, right;
    } cases[] = {{0, 0, 0.0f, 0.0f},         {50, 50, -4.0137f, 0.0f},   {75, 75, -12.0412f, 0.0f},
                 {90, 90, -36.1236f, 0.0f},  {99, 99, -200.0f, 0.0f},    {100, 100, -200.0f, 0.0f},
                 {-100, -100, 0.0f, -200.0f}, {150, 100, -200.0f, 0.0f}, {-50, -50, 0.0f, -4.0137f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requested);
        // The return value is the balance in force after clamping, not a status: 150 answers 100.
        EXPECT_EQ(ac.setBalance(c.requested), c.effective);
        EXPECT_EQ(ac.getBalance(), c.effective);
        EXPECT_NEAR(ac.getChannelGainDb(1), c.left, 1e-3);
        EXPECT_NEAR(ac.getChannelGainDb(2), c.right, 1e-3);
        // Read from the file in every round, which shows that each change is saved and that the
        // clamped value is stored, not the requested one.
        EXPECT_EQ(jq(".lrbalance", settings()), std::to_string(c.effective));
    }
    // Channel numbers outside the range read as 0 dB, even though the last balance of the table,
    // -50, is still attenuating channel 2.
    EXPECT_EQ(ac.getChannelGainDb(-1), 0.0f);
    EXPECT_EQ(ac.getChannelGainDb(8), 0.0f);
    EXPECT_TRUE(events_.empty());
}

// The level is limited to 0 to 100 and the limited value is returned. Level 0 maps to the -200 dB
// floor, since its logarithm has no finite value.
TEST_F(AudioControlTest, LevelPercentIsClampedAndNotSaved) {
    RecordingControl &ac = start();
    EXPECT_EQ(ac.setLevelPercent(-5), 0);
    EXPECT_EQ(ac.getChannelGainDb(3), -200.0f);
    EXPECT_EQ(ac.setLevelPercent(50), 50);
    // 20 * log10(50 / 100) = -6.0206 dB.
    EXPECT_NEAR(ac.getChannelGainDb(3), -6.0206f, 1e-3);
    EXPECT_EQ(ac.setLevelPercent(100), 100);
    EXPECT_EQ(ac.getChannelGainDb(3), 0.0f);
    EXPECT_EQ(ac.setLevelPercent(130), 100);
    EXPECT_EQ(ac.getLevelPercent(), 100);
    // Neither of the two settings paths may appear after the four changes above.
    EXPECT_FALSE(exists(root_.at("/data/misc/audio/audioCtrl.cfg")));
    EXPECT_FALSE(exists(settings()));
}

TEST_F(AudioControlTest, LineInLevelGoesToTheHostOnlyWhenItChanges) {
    root_.makeDir("/data/cvzn_audio");
    RecordingControl &ac = start();
    // The value of a control that found no settings file.
    EXPECT_EQ(ac.getRcaInConsumerLevel(), 1);
    LogCapture log;
    // Repeating the current level still answers 1, but sends no event and writes no file.
    EXPECT_EQ(ac.setRcaInAnalogLevel(1), 1);
    EXPECT_TRUE(log.contains("setRcaInAnalogLevel: RCA_IN level is not changed (1), do nothing"));
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(exists(settings()));

    // The answer 1 means success and is not the level: the getter below reads 0.
    EXPECT_EQ(ac.setRcaInAnalogLevel(0), 1);
    EXPECT_EQ(events_, std::vector<std::string>{"rca_in_consumer_level=0"});
    EXPECT_EQ(ac.getRcaInConsumerLevel(), 0);
    EXPECT_EQ(jq(".rca_in_consumer_level", settings()), "0");

    // Moves the balance away from its default, so that the zero read from the file below must come
    // from the reset.
    ac.setBalance(40);
    ac.resetAll();
    // The reset changes the line-in level from 0 back to 1, so the host hears of it just as with a
    // direct set.
    EXPECT_EQ(events_.back(), "rca_in_consumer_level=1");
    EXPECT_EQ(jq("[.lrbalance, .rca_in_consumer_level, .crossover.enable]", settings()), "[0,1,false]");
    // Channel 1 reads 0 dB although the level reads 80; by the rule seen on channel 3, 80 percent
    // would be about -1.94 dB.
    EXPECT_EQ(ac.getChannelGainDb(1), 0.0f);
    EXPECT_EQ(ac.getLevelPercent(), 80);
}

// The legacy files carry BASS 9 and the settings file BASS 2, so the level that reaches the front
// end tells which source was used. The pairs are band index and level: 0 is BASS, 1 MIDRANGE, 2
// TREBLE.
TEST_F(AudioControlTest, StoredBandsWinAndLegacyFilesAreDeleted) {
    root_.writeFile(kPrimary, kBands);
    for (const std::string &legacy : AudioControl::legacyUserEqFiles())
        root_.writeFile(legacy, R"({"bands":[{"name":"BASS","level":9}]})");
    RecordingControl &ac = start(0x01);
    ASSERT_EQ(ac.userEqCalls.size(), 1u);
    EXPECT_EQ(ac.userEqCalls[0], (AudioControlI::BandLevels{{0, 2}, {1, -1}, {2, 4}}));
    for (const std::string &legacy : AudioControl::legacyUserEqFiles()) EXPECT_FALSE(exists(root_.at(legacy))) << legacy;
    char reply[256] = {};
    ac.getUserEqAllBands(reply, sizeof reply);
    EXPECT_STREQ(reply, kBands);
}

// The legacy list is searched in order. Entry 0 is absent, entry 1 does not parse and is passed
// over, entry 2 supplies the levels, and entry 4 with BASS 9 is not reached. Unlike the case where
// the settings file already holds bands, the legacy files stay in place at init.
TEST_F(AudioControlTest, FirstReadableLegacyFileSuppliesTheLevelsAndStays) {
    const auto &legacy = AudioControl::legacyUserEqFiles();
    root_.writeFile(legacy[1], "{broken");
    root_.writeFile(legacy[2], kBands);
    root_.writeFile(legacy[4], R"({"bands":[{"name":"BASS","level":9}]})");
    LogCapture log;
    RecordingControl &ac = start(0x01);
    ASSERT_EQ(ac.userEqCalls.size(), 1u);
    EXPECT_EQ(ac.userEqCalls[0], (AudioControlI::BandLevels{{0, 2}, {1, -1}, {2, 4}}));
    EXPECT_TRUE(exists(root_.at(legacy[2])));
    EXPECT_TRUE(exists(root_.at(legacy[4])));
    EXPECT_TRUE(log.contains("importUserEqConfig /data/misc/media/userEq.log"));

    // The first change migrates the bands into the settings file.
    root_.makeDir("/data/cvzn_audio");
    // Only TREBLE changes, from 4 to 5; the other two levels come from the legacy import. Index 7
    // matches none of the three bands and leaves no trace in the file, yet the call still answers
    // 1.
    EXPECT_EQ(ac.saveUserEq({{2, 5}, {7, 1}}), 1);
    EXPECT_EQ(jq(".bands", settings()),
              R"([{"name":"BASS","level":2},{"name":"MIDRANGE","level":-1},{"name":"TREBLE","level":5}])");
}

// The constructed defaults are kept for replies but not pushed to the front end, hence the empty
// call list.
TEST_F(AudioControlTest, NoUserEqFileBuildsTheDefaultFromTheFrontEnd) {
    LogCapture log;
    RecordingControl &ac = start(0x01);
    EXPECT_TRUE(ac.userEqCalls.empty());
    EXPECT_TRUE(log.contains("UserEq file could not be read, constructing default json"));
    EXPECT_TRUE(log.contains("ASP could not persist User EQ values after reboot"));
    char reply[256] = {};
    ac.getUserEqAllBands(reply, sizeof reply);
    // (min + max) / 2 of the front end's range -6 .. 6.
    EXPECT_STREQ(reply,
                 R"({"bands":[{"name":"BASS","level":0},{"name":"MIDRANGE","level":0},{"name":"TREBLE","level":0}]})");
}

// The second argument chooses the mode: 1 takes "level" as it stands, 0 adjusts the stored band by
// a delta and a direction. In both modes the output holds resulting levels, not differences.
TEST_F(AudioControlTest, UserEqRequests) {
    root_.writeFile(kPrimary, kBands);
    RecordingControl &ac = start(0x01);
    AudioControlI::BandLevels out;
    EXPECT_EQ(ac.convertUserEq(R"({"bands":[{"name":"TREBLE","levelDirection":"DOWN"}]})", 0, &out), 1);
    EXPECT_EQ(out, (AudioControlI::BandLevels{{2, 2}}));  // 4 lowered by the default step 2
    // Emptied between requests so that each comparison sees the pairs of one request alone.
    out.clear();
    // BASS is the stored 2 + 3 = 5. MIDRANGE fits the stored -1 + 1 = 0: its "level" member plays
    // no part in an adjustment, and a direction other than "DOWN" raises.
    EXPECT_EQ(ac.convertUserEq(R"({"bands":[{"name":"BASS","levelDelta":3,"levelDirection":"UP"},)"
                               R"({"name":"MIDRANGE","level":1,"levelDelta":1,"levelDirection":"x"}]})",
                               0, &out),
              1);
    EXPECT_EQ(out, (AudioControlI::BandLevels{{0, 5}, {1, 0}}));
    out.clear();
    // The pairs follow the order of the request, not of the band indexes.
    EXPECT_EQ(ac.convertUserEq(R"({"bands":[{"name":"MIDRANGE","level":3},{"name":"BASS","level":-2}]})", 1, &out), 1);
    EXPECT_EQ(out, (AudioControlI::BandLevels{{1, 3}, {0, -2}}));

    // Each row fails at a different check and is recognised by its logged reason. The missing
    // direction is tested with mode 0, where a direction is required. Band names are case
    // sensitive, so "bass" is unknown.
    const struct {
        const char *request;
        int32_t absolute;
        const char *reason;
    } refused[] = {
        {"{", 1, "Failed to parse JSON string"},
        {R"({"levels":[]})", 1, "Failed to get bands from requested JSON"},
        {R"({"bands":[]})", 1, "Number of bands has to be > 0"},
        {R"({"bands":[{"level":1}]})", 1, "Failed to get band name"},
        {R"({"bands":[{"name":"BASS"}]})", 1, "Failed to get band level"},
        {R"({"bands":[{"name":"BASS","levelDelta":1}]})", 0, "Failed to get level direction"},
        {R"({"bands":[{"name":"bass","level":1}]})", 1, "JSON didn't match known bands"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.request);
        // A new capture for each row, so a reason logged by an earlier row cannot satisfy the
        // check.
        LogCapture log;
        AudioControlI::BandLevels pairs;
        EXPECT_EQ(ac.convertUserEq(r.request, r.absolute, &pairs), 0);
        EXPECT_TRUE(log.contains(std::string("convertUserEqJSONToVector reason=") + r.reason));
    }
    // Pairs converted before the failing band stay in the list.
    AudioControlI::BandLevels partial;
    EXPECT_EQ(ac.convertUserEq(R"({"bands":[{"name":"BASS","level":1},{"name":"LOW","level":1}]})", 1, &partial), 0);
    EXPECT_EQ(partial, (AudioControlI::BandLevels{{0, 1}}));

    std::vector<int32_t> ids;
    // A reset request needs names only and yields band indexes in request order: TREBLE is 2, BASS
    // is 0.
    EXPECT_EQ(ac.convertUserEqReset(R"({"bands":[{"name":"TREBLE"},{"name":"BASS"}]})", &ids), 1);
    EXPECT_EQ(ids, (std::vector<int32_t>{2, 0}));
    LogCapture log;
    EXPECT_EQ(ac.convertUserEqReset(R"({"bands":[{"name":"Treble"}]})", &ids), 0);
    EXPECT_TRUE(log.contains("convertUserEqResetJSONToVector reason=JSON didn't match known bands"));
}

// TREBLE is a known name, but the settings file holds BASS alone, so there is no level to add the
// step to. The reason logged therefore differs from the one for an unknown name.
TEST_F(AudioControlTest, AdjustNeedsTheStoredBand) {
    root_.writeFile(kPrimary, R"({"bands":[{"name":"BASS","level":2}]})");
    RecordingControl &ac = start(0x01);
    LogCapture log;
    AudioControlI::BandLevels out;
    EXPECT_EQ(ac.convertUserEq(R"({"bands":[{"name":"TREBLE","levelDirection":"UP"}]})", 0, &out), 0);
    EXPECT_TRUE(log.contains("convertUserEqJSONToVector reason=Failed to get TREBLE band"));
}

// Started with 0x7e, which leaves out the bit that the user-equaliser tests set on its own. Import
// restores values and derives gains from them, as the right channel's -4.0137 dB for balance -50
// shows, but sends nothing on.
TEST_F(AudioControlTest, SettingsFileIsImportedAtInit) {
    root_.writeFile(kPrimary,
                    R"({"lrbalance":-50,"rca_in_consumer_level":0,)"
                    R"("crossover":{"enable":true,"config":{"num_freq_sets":1,"config":[{"freq":120,"filter_type":1,"filter_order":4,"channel":0}]}},)"
                    R"("audioNormalization":[{"isEnabled":true,"target":{"type":"SINGLETON"}}],)"
                    R"("speechEnhancement":[{"isEnabled":true,"target":{"type":"SINGLETON"}}],)"
                    R"("upmixMode":[{"isEnabled":false,"target":{"type":"SINGLETON"}}]})");
    RecordingControl &ac = start(0x7e);
    EXPECT_EQ(ac.getBalance(), -50);
    EXPECT_NEAR(ac.getChannelGainDb(2), -4.0137f, 1e-3);
    EXPECT_EQ(ac.getRcaInConsumerLevel(), 0);
    EXPECT_TRUE(ac.isCrossoverEnabled());
    EXPECT_TRUE(events_.empty());  // nothing is sent at import
    // Normalisation is enabled in the file, yet init does not pass a content type to the front
    // end.
    EXPECT_TRUE(ac.avlTypes.empty());
    char reply[4096] = {};
    ASSERT_EQ(ac.getAllConfig(reply, sizeof reply), 1);
    const std::string all = reply;
    EXPECT_NE(all.find(R"("lrbalance":-50)"), std::string::npos) << all;
    EXPECT_NE(all.find(R"("upmixMode":[{"isEnabled":false)"), std::string::npos) << all;
    EXPECT_EQ(ac.getAllConfig(reply, static_cast<int32_t>(all.size())), 0);  // no room for the terminator
    // The size counts the terminator: a text of n characters is refused with n bytes and fits
    // exactly in n + 1.
    EXPECT_EQ(ac.getAllConfig(reply, static_cast<int32_t>(all.size()) + 1), 1);
}

// Import does not roll back: members read before the failure keep their new values, so a partly
// valid file is partly applied.
TEST_F(AudioControlTest, ImportStopsAtTheFirstBadMember) {
    root_.writeFile(kPrimary, R"({"lrbalance":30,"rca_in_consumer_level":"high"})");
    LogCapture log;
    RecordingControl &ac = start(0x7e);
    EXPECT_EQ(ac.getBalance(), 30);  // taken before the failing member
    // The failed member reads 0 here, while a control started without a file reads 1.
    EXPECT_EQ(ac.getRcaInConsumerLevel(), 0);
    EXPECT_TRUE(log.contains("importConfig: Failed to parse rca_in_consumer_level"));
}

// The host learns of a stream change one step late around a call: neither its start nor its end
// sends an event, and the next stream update after the end does. The front end follows at once, 0
// at the start and 1 at the end.
TEST_F(AudioControlTest, UpmixDuringACallReachesOnlyTheFrontEnd) {
    root_.makeDir("/data/cvzn_audio");
    RecordingControl &ac = start();
    ASSERT_EQ(ac.setUpmixingConfig(kUpmixOn), 1);
    EXPECT_EQ(ac.upmix.back(), 1);
    EXPECT_EQ(events_, std::vector<std::string>{"proxy_effect_dap-select=active"});
    EXPECT_EQ(jq(".upmixMode[0].isEnabled", settings()), "true");

    // Drops the event from the set above, so the later emptiness check covers the call alone.
    events_.clear();
    ASSERT_EQ(ac.updateStreamType(STREAM_VOIP, true), 1);
    EXPECT_EQ(ac.upmix.back(), 0);  // off during a call
    ASSERT_EQ(ac.updateStreamType(STREAM_VOIP, false), 1);
    EXPECT_EQ(ac.upmix.back(), 1);
    EXPECT_TRUE(events_.empty());  // the call just ended: still nothing for the host
    ASSERT_EQ(ac.updateStreamType(STREAM_MUSIC, true), 1);
    EXPECT_EQ(events_, std::vector<std::string>{"proxy_effect_dap-select=active"});
}

TEST_F(AudioControlTest, AudioSettingsFollowFeaturesAndStreams) {
    root_.makeDir("/data/cvzn_audio");
    RecordingControl &ac = start();
    ASSERT_EQ(ac.setAudioNormalizationConfig(R"({"audioNormalization":[{"isEnabled":true,"target":{"type":"SINGLETON"}}]})"), 1);
    ASSERT_EQ(ac.updateStreamType(STREAM_MUSIC, true), 1);
    EXPECT_EQ(ac.avlTypes.back(), CONTENT_MUSIC);
    // Music is still active here, so the flash briefing takes precedence over it.
    ASSERT_EQ(ac.updateStreamType(STREAM_FLASH, true), 1);
    EXPECT_EQ(ac.avlTypes.back(), CONTENT_FLASH_BRIEFING);
    // Bonded: no entry for that cluster type.
    ASSERT_EQ(ac.setOxaClusterInfo(R"({"isEnabled":"true","clusterType":"BONDED_CLUSTER"})"), 1);
    EXPECT_EQ(ac.updateStreamType(STREAM_FLASH, false), 1);
    EXPECT_EQ(ac.avlTypes.back(), CONTENT_NONE);
    // Refused: "isEnabled" is a boolean here and there is no "clusterType". The bonded state set
    // above stays in force.
    EXPECT_EQ(ac.setOxaClusterInfo(R"({"isEnabled":true})"), 0);
    EXPECT_EQ(ac.setOxaClusterInfo("{"), 0);

    // Depends on the bonded state from above: the entry targets BONDED_CLUSTER, so it applies at
    // once and the front end is told 1.
    ASSERT_EQ(ac.setSpeechEnhancementConfig(R"({"speechEnhancement":[{"isEnabled":true,"target":{"type":"BONDED_CLUSTER"}}]})"), 1);
    EXPECT_EQ(ac.speech.back(), 1);
    char reply[512] = {};
    EXPECT_EQ(ac.getSpeechEnhancementConfig(reply, sizeof reply), 1);
    EXPECT_NE(std::string(reply).find("speechEnhancement"), std::string::npos) << reply;

    // A refused text keeps the setting and the file.
    const std::string before = slurp(settings());
    // "isEnabled" has to be a boolean. Validation comes before any change, so both the file's
    // bytes and the getter's reply stay identical.
    EXPECT_EQ(ac.setSpeechEnhancementConfig(R"({"speechEnhancement":[{"isEnabled":"yes"}]})"), 0);
    EXPECT_EQ(slurp(settings()), before);
    char again[512] = {};
    EXPECT_EQ(ac.getSpeechEnhancementConfig(again, sizeof again), 1);
    EXPECT_STREQ(again, reply);

    // Without the feature the operations refuse.
    RecordingControl plain(io_.get(), &events_);
    plain.init(0x01, nullptr);
    EXPECT_EQ(plain.setUpmixingConfig(kUpmixOn), 0);
    EXPECT_EQ(plain.getUpmixingConfig(reply, sizeof reply), 0);
}

// The caller passes the bare configuration; the control wraps it as {"enable":...,"config":...}
// for its reply and stores that under "crossover". Since the request has a "config" array of its
// own, the frequency sits at .crossover.config.config[0].freq.
TEST_F(AudioControlTest, Crossover) {
    root_.makeDir("/data/cvzn_audio");
    RecordingControl &ac = start();
    const std::string config = R"({"num_freq_sets":1,"config":[{"freq":120,"filter_type":1,"filter_order":4,"channel":0}]})";
    LogCapture log;
    // Text that opens like JSON but does not parse is refused before anything is enabled or
    // written.
    EXPECT_EQ(ac.setCrossoverConfig("{not json"), 0);
    EXPECT_TRUE(log.contains("setCrossoverConfig: invalid crossover request"));
    EXPECT_FALSE(exists(settings()));
    EXPECT_FALSE(ac.isCrossoverEnabled());

    ASSERT_EQ(ac.setCrossoverConfig(config.c_str()), 1);
    EXPECT_TRUE(ac.isCrossoverEnabled());
    EXPECT_EQ(jq("[.crossover.enable, .crossover.config.config[0].freq]", settings()), "[true,120]");
    int32_t record[kCrossoverWords] = {};
    ac.getCrossoverRecord(record);
    EXPECT_EQ(record[0], 1);
    EXPECT_EQ(record[1], 120);
    char reply[256] = {};
    EXPECT_EQ(ac.getCrossoverConfig(reply, sizeof reply), 1);
    EXPECT_EQ(std::string(reply), R"({"enable":true,"config":)" + config + "}");
    // Ten bytes cannot hold the reply, so the getter answers 0.
    EXPECT_EQ(ac.getCrossoverConfig(reply, 10), 0);
    // This text is accepted as a request to switch off: it answers 1 and the file records enable
    // as false.
    EXPECT_EQ(ac.setCrossoverConfig("off please"), 1);
    EXPECT_TRUE(log.contains("setCrossoverConfig: crossover is off"));
    EXPECT_FALSE(ac.isCrossoverEnabled());
    EXPECT_EQ(jq(".crossover.enable", settings()), "false");
}

// The product's manager, initialised standalone from "/asp.cfg" of the
// temporary root; the status of its init in `status`.
std::unique_ptr<AspManagerBase> standaloneProduct(AspConfig *loader, int32_t *status) {
    // The loader is borrowed and must outlive the returned manager. It has to be set before
    // init(), which reads the configuration. The manager is returned even if init fails, so that
    // callers can check the status. A temporary root holding /asp.cfg must already exist.
    std::unique_ptr<AspManagerBase> manager(createProductManager());
    manager->setConfigLoaderForTest(loader);
    asp_init_info_t info{};
    std::snprintf(info.config_path, sizeof(info.config_path), "/asp.cfg");
    *status = manager->init(&info);
    return manager;
}

// The product's commands that reach audio control, on the real front end.
class ProductCommandTest : public ::testing::Test {
protected:
    // The device's front end; a variant may add blocks before init.
    virtual std::string afeConfig() { return slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg"); }
    // Both configuration files and the data directory must be in place before init. The callback
    // is registered after it, so events_ holds nothing from the start itself.
    void SetUp() override {
        root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", afeConfig());
        std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
        // Each placeholder must occur in the fixture: replace() throws when find() has no match.
        for (const char *key : {"@ASR_PASSTHROUGH@", "@SPEAKER_PASSTHROUGH@"})
            cfg.replace(cfg.find(key), std::strlen(key), "false");
        root_.writeFile("/asp.cfg", cfg);
        root_.makeDir("/data/cvzn_audio");
        int32_t status = -1;
        manager_ = standaloneProduct(&loader_, &status);
        // A fatal failure here makes the test framework skip the test body, so the tests may rely
        // on an initialised manager.
        ASSERT_EQ(status, 0);
        manager_->setEventCallback(&ProductCommandTest::onEvent, &events_);
    }
    // Static because the manager takes a plain function pointer; user is the address of events_ as
    // registered in SetUp(). Events with another code or size are ignored.
    static void onEvent(void *user, int32_t code, int32_t size, const void *data) {
        if (code == kAcEventHostParameter && size == kAcEventParameterBytes)
            static_cast<std::vector<std::string> *>(user)->push_back(static_cast<const char *>(data));
    }
    // The size passed includes the terminating zero.
    int32_t text(int32_t code, const std::string &body) {
        return manager_->executeCommand(nullptr, code, static_cast<uint32_t>(body.size() + 1), body.c_str(), nullptr,
                                        nullptr);
    }
    int32_t get(int32_t code, std::string *out, uint32_t size = 1024) {
        // Zero-filled, so a refused command that writes nothing leaves an empty string in out.
        std::vector<char> reply(size > 8192 ? 8192 : size, '\0');
        uint32_t replySize = size;
        const int32_t status = manager_->executeCommand(nullptr, code, 0, nullptr, &replySize, reply.data());
        *out = std::string(reply.data());
        return status;
    }
    // A user-EQ command: the status and the reply word.
    std::pair<int32_t, int32_t> userEq(int32_t code, const std::string &body) {
        // Starts at -1, a value none of the tests expects, so a reply word left unwritten is
        // noticed.
        int32_t word = -1;
        uint32_t replySize = 4;
        const int32_t status = manager_->executeCommand(nullptr, code, static_cast<uint32_t>(body.size() + 1),
                                                        body.c_str(), &replySize, &word);
        return {status, word};
    }

    TempRoot root_{"acmgr"};
    // Declared before manager_, so it is destroyed after the manager that borrows it.
    AspConfig loader_;
    std::unique_ptr<AspManagerBase> manager_;
    std::vector<std::string> events_;
};

// Command 39 takes a four-byte balance and answers with the four-byte value in force: -300 is
// limited to -100. Any other size on either side is refused, checked below with 8 for the reply
// and 3 for the data.
TEST_F(ProductCommandTest, BalanceIsAnsweredLoggedAndSaved) {
    LogCapture log;
    int32_t requested = 50, effective = 0;
    uint32_t replySize = 4;
    ASSERT_EQ(manager_->executeCommand(nullptr, 39, 4, &requested, &replySize, &effective), 0);
    EXPECT_EQ(effective, 50);
    EXPECT_TRUE(log.contains("L-R balance: requested 50 ==> effective 50 (left-ch gain -4.0 dB, right-ch gain 0.0 dB)"));
    // The product keeps the user equaliser and normalisation only (features 17):
    // the balance is answered but not part of its settings file.
    EXPECT_EQ(jq("[.lrbalance, (.bands | length), (.audioNormalization | type)]", root_.at(kPrimary)),
              R"([null,3,"array"])");
    requested = -300;
    ASSERT_EQ(manager_->executeCommand(nullptr, 39, 4, &requested, &replySize, &effective), 0);
    EXPECT_EQ(effective, -100);
    replySize = 8;
    EXPECT_EQ(manager_->executeCommand(nullptr, 39, 4, &requested, &replySize, &effective), ASP_STATUS_INVALID);
    // Restored to the valid size so that the next call fails on its data size alone.
    replySize = 4;
    EXPECT_EQ(manager_->executeCommand(nullptr, 39, 3, &requested, &replySize, &effective), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Invalid ASP_CMD_SET_STEREO_BALANCE data/size"));
}

TEST_F(ProductCommandTest, UserEqCommands) {
    std::string bands;
    ASSERT_EQ(get(29, &bands), 0);
    EXPECT_EQ(bands, R"({"bands":[{"name":"BASS","level":0},{"name":"MIDRANGE","level":0},{"name":"TREBLE","level":0}]})");
    LogCapture log;
    // 4096 bytes is the largest reply size accepted, so 4097 is refused even though the text is
    // short.
    EXPECT_EQ(get(29, &bands, 4097), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("pReplySize 4097 should be <= 4096"));

    // Parsed, but this front end has no user equaliser: its answer is the reply word.
    EXPECT_EQ(userEq(21, R"({"bands":[{"name":"BASS","level":3}]})"), std::make_pair(0, 1));
    EXPECT_EQ(userEq(21, R"({"bands":[{"name":"bass","level":3}]})"), std::make_pair(int32_t{ASP_STATUS_INVALID}, 4));
    EXPECT_EQ(userEq(28, "{"), std::make_pair(int32_t{ASP_STATUS_INVALID}, 4));
    // A reset the front end cannot apply (no user equaliser) is not stored.
    EXPECT_EQ(userEq(30, R"({"bands":[{"name":"TREBLE"}]})"), std::make_pair(0, 1));
    // None of the commands above may have created the settings file.
    EXPECT_NE(access(root_.at(kPrimary).c_str(), F_OK), 0);
    int32_t word = 0;
    // Three bytes cannot hold the four-byte reply word.
    uint32_t small = 3;
    EXPECT_EQ(manager_->executeCommand(nullptr, 21, 3, "{}", &small, &word), ASP_STATUS_INVALID);
}

TEST_F(ProductCommandTest, AudioSettingsCommandsFollowTheProductsFeatures) {
    LogCapture log;
    std::string reply;
    // The number 1 is not accepted in place of a boolean.
    EXPECT_EQ(text(62, R"({"audioNormalization":[{"isEnabled":1}]})"), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Fail to set audio normalization config to audio control"));
    EXPECT_EQ(text(62, R"({"audioNormalization":[{"isEnabled":true,"target":{"type":"SINGLETON"}}]})"), 0);
    // With no stream active the front end receives type 0; once music is reported through command
    // 13 below, the setting is applied again with type 1.
    EXPECT_TRUE(log.contains("updateAudioConfigToAFE: update normalization avl type = 0"));
    EXPECT_EQ(jq(".audioNormalization[0].isEnabled", root_.at(kPrimary)), "true");
    int32_t on = 1;
    ASSERT_EQ(manager_->executeCommand(nullptr, 13, 4, &on, nullptr, nullptr), 0);  // music playing
    EXPECT_TRUE(log.contains("updateAudioConfigToAFE: update normalization avl type = 1"));
    ASSERT_EQ(get(65, &reply), 0);
    EXPECT_NE(reply.find("audioNormalization"), std::string::npos) << reply;
    EXPECT_EQ(get(65, &reply, 4097), ASP_STATUS_INVALID);

    // Speech enhancement and upmixing are not features of this product.
    EXPECT_EQ(text(64, kUpmixOn), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Fail to set upmix config to audio control"));
    EXPECT_EQ(get(67, &reply), ASP_STATUS_INVALID);
    EXPECT_EQ(text(63, R"({"speechEnhancement":[{"isEnabled":false,"target":{"type":"SINGLETON"}}]})"),
              ASP_STATUS_INVALID);
    EXPECT_EQ(get(66, &reply), ASP_STATUS_INVALID);
    EXPECT_EQ(manager_->executeCommand(nullptr, 63, 0, "", nullptr, nullptr), ASP_STATUS_INVALID);
    EXPECT_TRUE(events_.empty());

    EXPECT_EQ(text(68, R"({"isEnabled":"true","clusterType":"BONDED_CLUSTER"})"), 0);
    EXPECT_EQ(text(68, R"({"isEnabled":true})"), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Fail to set oxa cluster mode to audio control"));
}

// The product's own checks of the service's configuration, in their order:
// the first missing item fails init and is named.
TEST(ProductConfig, InitNamesTheFirstMissingItem) {
    // Edits the device's real configuration with jq, one deletion per case, and starts a manager
    // on each result. Deleting a block and deleting one member inside it report the same name.
    // With both ASR and Voice gone, ASR is named, because it is checked first.
    std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
    cfg = cfg.substr(cfg.find('{'));  // jq reads no comments
    for (const char *key : {"@ASR_PASSTHROUGH@", "@SPEAKER_PASSTHROUGH@"})
        cfg.replace(cfg.find(key), std::strlen(key), "false");
    struct Case {
        const char *edit;     // jq filter over the device's asp.cfg
        const char *missing;  // nullptr: init succeeds
    } cases[] = {
        {".", nullptr},
        {"del(.\"Hardware Definition\".Mics.Calibration)", "mic calibration"},
        {"del(.\"Hardware Definition\".Mics.Calibration.Path)", "mic calibration"},
        {"del(.\"Hardware Definition\".Mics.Calibration.\"Default value\")", "mic calibration"},
        {"del(.Pipelines.Speaker)", "speaker pipeline"},
        {"del(.Pipelines.Speaker.Output)", "speaker pipeline"},
        {"del(.Pipelines.ASR.Reference)", "ASR pipeline"},
        {"del(.Pipelines.ASR, .Pipelines.Voice)", "ASR pipeline"},
        {"del(.Pipelines.Voice)", "voice pipeline"},
        {"del(.Pipelines.Voice.Reference)", "voice pipeline"},
    };
    for (const Case &c : cases) {
        // A new root for each case, so no file of an earlier round is seen.
        TempRoot root("prodcfg");
        root.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg"));
        // No file argument, so jq reads the configuration from the text passed as its input.
        const auto edited = port::testing::runProgram("/usr/bin/jq", {c.edit}, cfg, false);
        ASSERT_EQ(edited.code, 0) << c.edit;
        root.writeFile("/asp.cfg", edited.output);
        // Declared before the manager so that it is destroyed after it.
        AspConfig loader;
        LogCapture log;
        int32_t status = -1;
        const std::unique_ptr<AspManagerBase> manager = standaloneProduct(&loader, &status);
        EXPECT_EQ(status, c.missing ? ASP_STATUS_NOT_INIT : ASP_STATUS_OK) << c.edit;
        if (c.missing) {
            EXPECT_TRUE(log.contains(std::string("loadConfig() missing ") + c.missing + " in the ASP configuration"))
                << c.edit << log.dump();
        }
    }
}

// The same commands on a front end whose playback path has a user
// equaliser (three bands, -12 to 12 in steps of 2): the front end's answer
// becomes the reply word and its clamped levels are what audio control
// keeps. This manager runs standalone, so a set is applied but not stored,
// while an adjust is stored in every mode.
class ProductUserEqTest : public ProductCommandTest {
protected:
    // Runs from SetUp(), where the virtual call already reaches this override. The biquads have to
    // add up: 1 + 1 + 2 per band matches the four definitions and the four scaling factors.
    std::string afeConfig() override {
        root_.writeFile("/vendor/etc/audio-algorithms/user.json",
                        R"({"Bypass":false,"Gain Adjustment Flag":false,"NumBands":3,"LevelRangeMin":-12,)"
                        R"("LevelRangeMax":12,"LevelDefaultStep":2,"NumBiquadsPerBand":[1,1,2],)"
                        R"("BiquadGainScaling":[1,1,1,1],"Biquad Definitions":[)"
                        R"({"FilterType":"PEAK","Fc":100,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":1000,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":6000,"Q":1,"GaindB":0},)"
                        R"({"FilterType":"PEAK","Fc":9000,"Q":1,"GaindB":0}]})");
        std::string cfg = ProductCommandTest::afeConfig();
        // Both texts must match AFE.cfg character for character, spaces included. Each insertion
        // goes right after an opening brace and ends in a comma, so the existing members follow
        // it. The path entry refers to the block by its name, "User".
        const std::string paths = "\"Path Definition\" : {", blocks = "\"Algorithm Definition\" : {";
        cfg.insert(cfg.find(paths) + paths.size(), R"( "Playback" : { "Algorithms" : { "UserEQ" : "User" } },)");
        cfg.insert(cfg.find(blocks) + blocks.size(), R"( "User" : { "External Config" : "user.json" },)");
        return cfg;
    }
    // Asks through command 29 and so shows what audio control keeps, which can differ from what
    // the front end is applying.
    std::string stored() {
        std::string bands;
        EXPECT_EQ(get(29, &bands), 0);
        return bands;
    }
};

TEST_F(ProductUserEqTest, SetIsAppliedAdjustIsStored) {
    LogCapture log;
    const std::string zero =
        R"({"bands":[{"name":"BASS","level":0},{"name":"MIDRANGE","level":0},{"name":"TREBLE","level":0}]})";
    ASSERT_EQ(stored(), zero);
    // 40 is above the maximum of 12. The front end accepts it and limits it; the effect becomes
    // visible in the adjustment below.
    EXPECT_EQ(userEq(21, R"({"bands":[{"name":"BASS","level":40}]})"), std::make_pair(0, 0));
    EXPECT_TRUE(log.contains("setUserEq : Set User EQ Band 0 to Level 40"));
    EXPECT_EQ(stored(), zero);  // standalone: applied only

    // No "levelDelta": the front end's default step; "DOWN" lowers. The front
    // end clamps -14 to its minimum, and that is what is kept.
    EXPECT_EQ(userEq(28, R"({"bands":[{"name":"TREBLE","levelDirection":"UP"},)"
                         R"({"name":"MIDRANGE","levelDelta":14,"levelDirection":"DOWN"}]})"),
              std::make_pair(0, 0));
    // An adjustment keeps the front end's levels of all bands, not just the named ones: BASS is 12
    // from the earlier set of 40, MIDRANGE is 0 - 14 = -14 limited to -12, and TREBLE is 0 + 2.
    const std::string adjusted =
        R"({"bands":[{"name":"BASS","level":12},{"name":"MIDRANGE","level":-12},{"name":"TREBLE","level":2}]})";
    EXPECT_EQ(stored(), adjusted);
    EXPECT_EQ(jq("[.bands[].level]", root_.at(kPrimary)), "[12,-12,2]");

    // A reset puts the band back at the front end's default and is stored.
    EXPECT_EQ(userEq(30, R"({"bands":[{"name":"BASS"}]})"), std::make_pair(0, 0));
    // BASS returns to (-12 + 12) / 2 = 0 while the other two keep their adjusted levels.
    EXPECT_EQ(jq("[.bands[].level]", root_.at(kPrimary)), "[0,-12,2]");

    // The next start hands the kept levels to its new front end.
    log.clear();
    // The old manager is destroyed before the new one starts, and the log was emptied, so the
    // lines checked below belong to the new start.
    manager_.reset();
    AspConfig loader;
    int32_t status = -1;
    manager_ = standaloneProduct(&loader, &status);
    ASSERT_EQ(status, 0);
    for (const char *line : {"Set User EQ Band 0 to Level 0", "Set User EQ Band 1 to Level -12",
                             "Set User EQ Band 2 to Level 2"})
        EXPECT_TRUE(log.contains(line)) << line;
    EXPECT_EQ(stored(), R"({"bands":[{"name":"BASS","level":0},{"name":"MIDRANGE","level":-12},{"name":"TREBLE","level":2}]})");
    manager_.reset();  // before its configuration loader goes
}

}  // namespace
