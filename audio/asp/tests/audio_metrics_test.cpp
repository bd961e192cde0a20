// Speaker time, processing time and diagnostic records as metric lines in
// the metrics client's file, checked with jq.
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/afe_diagnostics.h"
#include "voxdsp/asp/audio_metrics.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// Read by every AudioMetrics built with fakeClock, in milliseconds. It is a global that keeps its
// value from one test to the next, so the tests that check speaker time set it to 0 before they
// build their metrics object.
int64_t fakeNow = 0;
int64_t fakeClock() { return fakeNow; }

// gtest builds a new fixture for each test, so root_ is constructed afresh and a test queries only
// what it recorded itself. Within one test the file only grows: a later query sees the earlier
// records again, which is why several expected strings hold more than one line.
class MetricsTest : public ::testing::Test {
protected:
    // The jq answer over every recorded line, one result per line.
    std::string jq(const std::string &filter) {
        // A file not written yet gives the same empty answer as a filter that selects nothing. The
        // timer test depends on this, because it starts asking before the first upload has
        // happened.
        if (access(root_.at("/data/metrics/tavira.jsonl").c_str(), F_OK) != 0) return "";
        // With -c each result is printed on one line, so the number of newlines in an expected
        // string is also the number of records that matched.
        auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter, root_.at("/data/metrics/tavira.jsonl")},
                                                "", true);
        return result.output;
    }
    // The 4 is the size in bytes of the int32_t whose address is passed. StreamsVolumesAndOutputs
    // calls onCommand directly when it needs a different length.
    void command(AudioMetrics &m, int32_t code, int32_t value) { m.onCommand(code, 4, &value); }
    TempRoot root_{"amet"};
};

TEST_F(MetricsTest, SpeakerTimePerOutputAndLevel) {
    fakeNow = 0;
    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    command(metrics, 1, 1);  // TTS on at 0 s
    fakeNow = 10000;
    // The level is the value divided by ten and rounded to nearest, not cut off: 47 gives 5 here,
    // while 104 gives 10 in the next test.
    command(metrics, 5, 47);  // level 5 at 10 s
    fakeNow = 15000;
    command(metrics, 1, 0);  // TTS off at 15 s
    // No output has been set, so the time is booked under "Unknown". The level is 0 until the
    // first volume command, which closes that interval at 10000 ms; switching TTS off closes the
    // next one with 15000 - 10000 = 5000 ms.
    EXPECT_EQ(metrics.speakerTime("Unknown", 0), 10000u);
    EXPECT_EQ(metrics.speakerTime("Unknown", 5), 5000u);
    metrics.upload();
    // The filter turns each datapoint into a one-key object and merges them with add, so the keys
    // appear in the order in which they were written. All eleven levels are reported, zeros
    // included, and TotalTime is their sum, 10000 + 5000.
    EXPECT_EQ(jq("select(.schema==\"er3l/2/02330400\") | [.group, (.datapoints|map({(.name): .value})|add)]"),
              "[\"vcci77bw\",{\"Volume0\":10000,\"Volume1\":0,\"Volume2\":0,\"Volume3\":0,\"Volume4\":0,"
              "\"Volume5\":5000,\"Volume6\":0,\"Volume7\":0,\"Volume8\":0,\"Volume9\":0,\"Volume10\":0,"
              "\"TotalTime\":15000,\"SpeakerType\":\"Unknown\"}]\n");
    // The codes are compared as an ordered list. There is no 8 in it, so they cannot be replaced
    // by a plain count from 0 to 12.
    EXPECT_EQ(jq("select(.schema==\"er3l/2/02330400\") | .predefined|map(.code)"), "[0,1,2,3,4,5,6,7,9,10,11,12]\n");
    EXPECT_EQ(metrics.speakerTime("Unknown", 0), 0u);  // cleared by the upload
}

TEST_F(MetricsTest, StreamsVolumesAndOutputs) {
    fakeNow = 0;
    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    LogCapture log;
    command(metrics, 1, 1);
    fakeNow = 1000;
    // Repeating the status only logs a message. The running interval is not restarted: the total
    // checked below is 3000 ms counted from 0, not 2000 ms from here.
    command(metrics, 1, 1);
    EXPECT_TRUE(log.contains("Stream has the same playback status 1"));
    // With two streams playing, the time is counted once. The 3000 ms below would be higher if TTS
    // and music were added up separately.
    command(metrics, 13, 1);  // music too: the interval goes on
    fakeNow = 3000;
    // Changing the output closes the running interval under the old name and opens a new one, so 0
    // to 3000 ms stays with "Unknown" and "Local" starts at 3000 ms.
    metrics.setAudioOutput(0x2);
    EXPECT_EQ(metrics.outputName(), "Local");
    EXPECT_EQ(metrics.speakerTime("Unknown", 0), 3000u);
    fakeNow = 4000;
    // This closes level 0 for "Local" with 4000 - 3000 = 1000 ms, the value checked at the end.
    command(metrics, 5, 100);  // level 10
    fakeNow = 4500;
    command(metrics, 5, 104);
    EXPECT_TRUE(log.contains("Same volume level 10"));
    // Leaving level 10 at 4500 ms books 4500 - 4000 = 500 ms for it. The 1500 ms up to the stop at
    // 6000 ms must not show up in level 10, the nearest valid one.
    command(metrics, 5, 250);  // level 25: not counted anywhere
    fakeNow = 6000;
    command(metrics, 1, 0);
    command(metrics, 13, 0);
    EXPECT_EQ(metrics.speakerTime("Local", 0), 1000u);
    EXPECT_EQ(metrics.speakerTime("Local", 10), 500u);
    // Two bytes are too short for the int32_t a volume command carries, so the command is reported
    // instead of being decoded.
    metrics.onCommand(5, 2, "\x10\x00");
    EXPECT_TRUE(log.contains("Incorrect cmd format"));
    // The mask is matched as a whole, not bit by bit: 0x82 contains the "Local" bit 0x2 and is
    // still "Unknown". Two different masks share the name "WiredHeadset".
    struct Mask {
        uint32_t mask;
        const char *name;
    } masks[] = {{0x2, "Local"}, {0x20000, "WiredHeadset"}, {0x8, "WiredHeadset"}, {0x200, "A2dp"}, {0x82, "Unknown"}};
    for (const Mask &m : masks) EXPECT_STREQ(outputNameOf(m.mask), m.name);
}

TEST_F(MetricsTest, ProcessingTimeAverageAndMaximum) {
    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    metrics.upload();  // nothing yet: neither event
    EXPECT_EQ(jq("select(.schema==\"79uk/2/02330400\")"), "");
    // The three samples give an average of (100 + 200 + 600) / 3 = 300 and a maximum of 600. The
    // single speaker sample is both its own average and its own maximum.
    for (int64_t us : {100, 200, 600}) metrics.addAfeProcessingTime(ASP_PIPELINE_ASR, us);
    metrics.addAfeProcessingTime(ASP_PIPELINE_SPEAKER, 50);
    // An out-of-range type must be ignored without disturbing the others; the expected events
    // below contain no third pipeline.
    metrics.addAfeProcessingTime(40, 50);  // no such pipeline type
    metrics.upload();
    // One upload writes two events of the same schema, the averages first and then the maxima,
    // told apart by the AfeProcessingTimeType datapoint. Pipelines without a sample get no
    // datapoint.
    EXPECT_EQ(jq("select(.schema==\"79uk/2/02330400\") | .datapoints|map({(.name): .value})|add"),
              "{\"asr\":300,\"speaker\":50,\"AfeProcessingTimeType\":\"avg\"}\n"
              "{\"asr\":600,\"speaker\":50,\"AfeProcessingTimeType\":\"max\"}\n");
    EXPECT_EQ(jq("select(.schema==\"79uk/2/02330400\") | .predefined|map(.code)|length"), "14\n14\n");
}

TEST_F(MetricsTest, DiagnosticRecords) {
    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    // A default-constructed record means that nothing was measured. It is still written as an
    // event, but with an empty datapoint list: the query answers "0", not an empty string.
    AsrDiagnosticsRecord empty;
    metrics.recordAsrDiagnosticsMetrics(&empty);
    EXPECT_EQ(jq("select(.schema==\"wq8a/2/11330400\") | .datapoints|length"), "0\n");
    AsrDiagnosticsRecord asr;
    asr.musicState = 1;
    asr.roomDetection = 2;
    asr.roomDetectionConfidence = 80;
    asr.beam[0] = 3;
    asr.residency[0] = 120;
    asr.switches[0] = 4;
    asr.weights[0][0] = 0.5f;
    metrics.recordAsrDiagnosticsMetrics(&asr);
    // The empty record from above is still in the file. Adding up its empty list gives null, which
    // the last select drops, so one line remains. Slot values become text with a space after each
    // number, and only slot 0 appears because the other slots keep their defaults. Its two unset
    // weights are printed as zeros.
    EXPECT_EQ(jq("select(.schema==\"wq8a/2/11330400\") | .datapoints|map({(.name): .value})|add | select(. != null)"),
              "{\"AFEDiagMusicState\":true,\"AFEDiagRoomDetection\":2,\"AFEDiagRoomDetectionConfidence\":80,"
              "\"AFEDiagSelectedBeamNumber\":\"3 \",\"AFEDiagSelectedBeamResidencyinFrames\":\"120 \","
              "\"AFEDiagSelectedBeamDominantBeamSwitches\":\"4 \","
              "\"AFEDiagSelectedBeamAverageWeights\":\"0.500000 0.000000 0.000000 \"}\n");
    VoipDiagnosticsRecord voip;
    voip.valid = 1;
    voip.erle = 100;
    voip.nearEndSnr = -19;
    voip.txOutSnr = 150;
    // An erle of 100 and a txOutSnr of 150 are out of range and left out, while -19 is the lowest
    // value still accepted. With a last argument of 0 these five names are written;
    // CallRecordWordsBecomeFields passes 1 for both arguments and gets ten.
    metrics.recordVoIPDiagnosticsMetrics(&voip, 1, 0);
    EXPECT_EQ(jq("select(.schema==\"sz2s/2/07330400\") | .datapoints|map(.name)"),
              "[\"AFEVoIPDiagVol\",\"AFEVoIPDiagVolDuration\",\"AFEVoIPDiagNearEndSNR\","
              "\"AFEVoIPDiagMicAboveN6dBFsPercent\",\"AFEVoIPDiagNESTDuration\"]\n");
    voip.valid = 0;
    metrics.recordVoIPDiagnosticsMetrics(&voip, 1, 1);
    metrics.recordInvalidMicCal();
    metrics.recordOrientationDiagnosticsMetrics(90);
    EXPECT_EQ(jq("select(.schema==\"14rh/2/02330400\") | .datapoints"), "[{\"name\":\"invalid\",\"type\":\"long32\",\"value\":1}]\n");
    // This query selects by datapoint name instead of schema. Each record without an orientation
    // yields an empty array, which the length test removes.
    EXPECT_EQ(jq("[.datapoints[]|select(.name==\"AFEDiagOrientation\").value]|select(length>0)"), "[90]\n");
    EXPECT_EQ(jq("select(.schema==\"sz2s/2/07330400\")|.schema"), "\"sz2s/2/07330400\"\n");  // the invalid one was dropped
}

// The front end's call record as the device read it: the valid byte is the
// low byte of word 0 and field k is word k; word 14 goes nowhere.
TEST_F(MetricsTest, CallRecordWordsBecomeFields) {
    // Each row names a word and the member it must land in. The loop compares the row with the
    // converter's own table and also with the converted value, so a swap of two words is caught
    // even if both sides of the conversion agree with each other.
    struct Expected {
        int32_t word;
        int32_t VoipDiagnosticsRecord::*field;
    } expected[] = {{1, &VoipDiagnosticsRecord::callDuration}, {2, &VoipDiagnosticsRecord::volume},
                    {3, &VoipDiagnosticsRecord::volumeDuration}, {4, &VoipDiagnosticsRecord::erle},
                    {5, &VoipDiagnosticsRecord::groupCall},      {6, &VoipDiagnosticsRecord::firstCall},
                    {7, &VoipDiagnosticsRecord::nearEndSnr},     {8, &VoipDiagnosticsRecord::farEndSnr},
                    {9, &VoipDiagnosticsRecord::txOutSnr},       {10, &VoipDiagnosticsRecord::rxOutSnr},
                    {11, &VoipDiagnosticsRecord::micAboveN6},    {12, &VoipDiagnosticsRecord::refAboveN6},
                    {13, &VoipDiagnosticsRecord::nestDuration}};
    int32_t count = 0;
    const VoipWordField *fields = voipWordFields(&count);
    // This has to be an ASSERT, because count bounds the loop that indexes the 13 rows of
    // expected.
    ASSERT_EQ(count, 13);
    voxdsp::VoipDiagnosticsData data;
    // Each word gets a value of its own, so a field shows which word it came from: erle must read
    // 1004, since it is word 4. Word 0 is then overwritten because it carries the valid byte.
    for (int32_t w = 0; w < voxdsp::VoipDiagnosticsData::kWords; ++w) data.words[w] = 1000 + w;
    data.words[0] = 1;
    const VoipDiagnosticsRecord record = voipRecordOf(data);
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(fields[i].word, expected[i].word) << fields[i].name;
        EXPECT_EQ(fields[i].field, expected[i].field) << fields[i].name;
        EXPECT_EQ(record.*(expected[i].field), 1000 + expected[i].word) << fields[i].name;
    }
    // Only the low byte counts: 0x100 is a non-zero word but not valid, while 0x1ff and -1 both
    // give 0xff.
    struct Valid {
        int32_t word0;
        uint8_t valid;
    } valids[] = {{1, 1}, {0, 0}, {0x100, 0}, {0x1ff, 0xff}, {-1, 0xff}};
    for (const Valid &v : valids) {
        data.words[0] = v.word0;
        EXPECT_EQ(voipRecordOf(data).valid, v.valid) << v.word0;
    }

    // Through the recorder: ranged values outside -19..99 are left out, and
    // a record whose word 0 has a zero low byte writes nothing.
    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    // By word: 100 (4), -20 (9) and 150 (10) fall just or well outside the range and are missing
    // below, whereas -19 (7) and 99 (8) are its two ends and are kept. The 500 and 600 of words 11
    // and 12 are not subject to that range. The trailing 9 is word 14 and appears nowhere.
    const int32_t call[voxdsp::VoipDiagnosticsData::kWords] = {1, 95, 7, 60, 100, 0, 1, -19, 99, -20, 150, 500, 600, 30, 9};
    std::copy(std::begin(call), std::end(call), data.words);
    VoipDiagnosticsRecord converted = voipRecordOf(data);
    metrics.recordVoIPDiagnosticsMetrics(&converted, 1, 1);
    data.words[0] = 0x100;
    converted = voipRecordOf(data);
    metrics.recordVoIPDiagnosticsMetrics(&converted, 1, 1);
    // Both calls used the same schema, so a single line of output also shows that the second
    // record was not written.
    EXPECT_EQ(jq("select(.schema==\"sz2s/2/07330400\") | .datapoints|map({(.name): .value})|add"),
              "{\"AFEVoIPDiagVol\":7,\"AFEVoIPDiagVolDuration\":60,\"AFEVoIPDiagNearEndSNR\":-19,"
              "\"AFEVoIPDiagMicAboveN6dBFsPercent\":500,\"AFEVoIPDiagNESTDuration\":30,"
              "\"AFEVoIPDiagCallDuration\":95,\"AFEVoIPDiagGroupCall\":0,\"AFEVoIPDiagFirstCall\":true,"
              "\"AFEVoIPDiagFarEndSNR\":99,\"AFEVoIPDiagRefAboveN6dBFsPercent\":600}\n");
}

// The utterance record keeps the front end's fields in the same order; a
// record the front end never wrote stays "not available" and reports no
// datapoint.
TEST_F(MetricsTest, UtteranceRecordFieldsAndSlots) {
    voxdsp::tAFEDiagData d;
    // The order here must match that of got below, as the two lists are paired by index:
    // singles[i] receives 10 + i and got[i] must return it.
    int32_t *singles[] = {&d.snrAtWakeWord, &d.music, &d.tts, &d.alarmTimer, &d.speakerVolume, &d.beamChangeCount,
                          &d.aecDivergenceCount, &d.averageErle, &d.roomDetection, &d.roomDetectionConfidence,
                          &d.micDecayNumMics, &d.micDecayMaxGain};
    for (int32_t i = 0; i < 12; ++i) *singles[i] = 10 + i;
    // Beams, residencies and switches start at 0, 100 and 200, so arrays mixed up in the
    // conversion would show. The weights are multiples of 0.25, which float holds exactly, and can
    // be compared with EXPECT_EQ.
    for (int32_t s = 0; s < kDiagSlots; ++s) {
        d.selectedBeam[s] = static_cast<int16_t>(s);
        d.selectedBeamResidency[s] = static_cast<int16_t>(100 + s);
        d.dominantBeamSwitches[s] = static_cast<int16_t>(200 + s);
        for (int32_t k = 0; k < 3; ++k) d.mergedBeamWeights[s][k] = static_cast<float>(s) + 0.25f * static_cast<float>(k);
    }
    const AsrDiagnosticsRecord r = asrRecordOf(d);
    const int32_t got[] = {r.snrAtWakeWord, r.musicState, r.ttsState, r.alarmState, r.speakerVolume, r.beamChangeCount,
                           r.aecDivergenceCount, r.averageErle, r.roomDetection, r.roomDetectionConfidence,
                           r.micCompensationMics, r.micCompensationMaxGain};
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(got[i], 10 + i) << i;
    for (int32_t s = 0; s < kDiagSlots; ++s) {
        EXPECT_EQ(r.beam[s], s);
        EXPECT_EQ(r.residency[s], 100 + s);
        EXPECT_EQ(r.switches[s], 200 + s);
        for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(r.weights[s][k], d.mergedBeamWeights[s][k]);
    }

    AudioMetrics metrics(nullptr, fakeClock, kDefaultUploadPeriodMs);
    const AsrDiagnosticsRecord unwritten = asrRecordOf(notAvailableAfeDiagData());
    metrics.recordAsrDiagnosticsMetrics(&unwritten);
    EXPECT_EQ(jq("select(.schema==\"wq8a/2/11330400\") | .datapoints|length"), "0\n");
}

TEST_F(MetricsTest, TheTimerUploadsOnTheShortenedPeriod) {
    // Must be set before the object is built, since the default constructor takes its period from
    // this property.
    property_set(kUploadPeriodProperty, "50");
    {
        AudioMetrics metrics;  // the real clock and timer, period from the property
        // Without an armed timer both waits below could only run into their 5000 ms limit.
        ASSERT_TRUE(metrics.timerArmed());
        metrics.addAfeProcessingTime(ASP_PIPELINE_ASR, 10);
        // upload() is not called in this test, so a matching line can only come from the timer. It
        // runs on its own time, hence polling instead of a single check.
        EXPECT_TRUE(port::testing::eventually([&] { return !jq("select(.schema==\"79uk/2/02330400\")").empty(); },
                                              std::chrono::milliseconds(5000)));
        // Added after the first upload was seen, so "voice" can reach the file only if the timer
        // fires again: this checks that it repeats.
        metrics.addAfeProcessingTime(ASP_PIPELINE_VOICE, 10);
        EXPECT_TRUE(port::testing::eventually(
            [&] { return jq("select(.schema==\"79uk/2/02330400\") | .datapoints[0].name").find("voice") != std::string::npos; },
            std::chrono::milliseconds(5000)));
    }
    // Done after the inner block has destroyed the metrics object, so that the short period does
    // not carry over to a later default-constructed AudioMetrics.
    property_set(kUploadPeriodProperty, "");
}

}  // namespace
