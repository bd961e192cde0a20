// The build's own record dumps, the name tables its records are born with and
// the wake-word metadata file.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/build_records.h"
#include "voxdsp/conf_dynamics.h"
#include "voxdsp/conf_equaliser.h"
#include "voxdsp/conf_filterbank_beam.h"
#include "voxdsp/conf_room_res.h"
#include "voxdsp/lcb_filter_state.h"
#include "voxdsp/meta_data_file.h"

namespace {

using port::testing::LogCapture;
using namespace voxdsp;

// These tests pin down what the build's records print, hold at birth and derive from their sizes.
// The dump cases pair a print call with the exact log lines it must produce, and the table tests
// compare the name maps of newly made records. The metadata tests follow a file through opening,
// replacement and closing, reading it back from disk to prove that the data arrived. The filter
// state tests check how band, microphone, beam and coefficient counts become buffers and sizes,
// including counts that are negative or too large.
struct DumpCase {
    const char *name;
    std::function<void()> dump;
    std::vector<std::string> lines;  // the log drops each line's final line feed
};

// Every field set here has a different value, so two fields swapped in the dump show up as a
// mismatch.
ConfAEC_V2 aecRecord() {
    ConfAEC_V2 r;
    r.numMics = 4;
    r.numRefs = 2;
    r.fftLen = 256;
    r.tailLength = 100;
    r.errStartFreq = 300.0f;
    r.errStopFreq = 4000.5f;
    return r;
}

TEST(BuildRecordDumps, EveryLineInOrder) {
    // The group beam merger's initialiser follows the record's field order, which is not the
    // printed order: margin 1.25, 3 groups, 4 beams in each, 12 beams in all, hold threshold 30.
    // Trailing spaces in the expected lines count, and so does the line feed that opens the first
    // AEC line, since the log drops just the final one.
    const std::vector<DumpCase> cases = {
        {"AEC_V2",
         [] { printAECV2(aecRecord()); },
         {"\nConfAEC_V2", "m_numMics               = 4", "m_numRefs               = 2",
          "m_fftSize               = 256", "m_tailLength            = 100",
          "m_startFreqErr          = 300.000000", "m_stopFreqErr           = 4000.500000"}},
        {"group beam merger",
         [] { printGroupBeamMergerV2({1.25f, 3, 4, 12, 30}); },
         {"ConfGroupBeamMergerV2:", "m_numBeams                      = 12  ",
          "m_numBeamGroups                 = 3  ", "m_numBeamsInGroup               = 4  ",
          "m_groupMargin                   = 1.2500", "m_groupFrameHoldThreshold       = 30"}},
        {"cross-talk canceller",
         [] { printSpatialXTalkCanceler({1, "SHUFFLER"}); },
         {"SpatialXTalkCancelerConfig:", "m_enable = 1", "Filter type = SHUFFLER"}},
        {"cross-talk canceller without a filter type",
         [] { printSpatialXTalkCanceler({}); },
         {"SpatialXTalkCancelerConfig:", "m_enable = 0", "Filter type = "}},
    };
    for (const DumpCase &c : cases) {
        // A new capture for each case keeps earlier dumps out of the comparison.
        LogCapture log;
        c.dump();
        // Comparing the whole list makes a missing, extra or reordered line fail, not just a wrong
        // one.
        EXPECT_EQ(log.texts(), c.lines) << c.name;
    }
}

TEST(BuildRecordTables, NamesAndIndexesBothWays) {
    MultiMicConfig multiMic;
    // Whole maps are compared, so adding an algorithm to the record means extending both
    // directions here.
    EXPECT_EQ(multiMic.algorithmNames, (std::map<std::string, int32_t>{{"FlexBeamFormer_4Mic_1Ref", 0}}));
    EXPECT_EQ(multiMic.algorithmByNumber, (std::map<int32_t, std::string>{{0, "FlexBeamFormer_4Mic_1Ref"}}));
    EXPECT_EQ(multiMic.m_micIndex.count, 0);
    EXPECT_EQ(multiMic.m_numMics, 0);
    EXPECT_EQ(multiMic.algorithm, 0);

    GainRampUpConfig ramp;
    EXPECT_EQ(ramp.rampTypes, (std::map<std::string, int32_t>{{"EXP", 0}, {"LINEAR", 1}}));
    EXPECT_EQ(ramp.rampNames, (std::map<int32_t, std::string>{{0, "EXP"}, {1, "LINEAR"}}));

    RadDnnConfig network;
    EXPECT_EQ(network.activationNames,
              (std::map<std::string, int32_t>{{"Linear", 0}, {"Sigmoid", 1}, {"SoftMax", 2}, {"Relu", 3}}));
    // The name table is filled at construction, but the layers start empty.
    EXPECT_TRUE(network.layers.empty());

    ConfUserEQ eq;
    // A name's place in this list is its type number, from LOW_PASS at 0 to ALL_PASS at 11, so the
    // order matters. The loop checks each pair in both directions.
    const std::vector<std::string> typeNames = {"LOW_PASS",  "HIGH_PASS",    "BAND_PASS",     "NOTCH",
                                                "PEAK",      "LOW_SHELF",    "HIGH_SHELF",    "BYPASS",
                                                "PEAK_CB",   "LOW_SHELF_CB", "HIGH_SHELF_CB", "ALL_PASS"};
    for (int32_t type = 0; type < static_cast<int32_t>(typeNames.size()); ++type) {
        EXPECT_STREQ(eq.types.nameOf(type), typeNames[type].c_str()) << type;
        EXPECT_EQ(eq.types.typeOf(typeNames[type]), type) << typeNames[type];
    }
}

// Reads the bytes unchanged, without line-end conversion. A file that cannot be opened gives an
// empty string, which the callers' comparisons then reject.
std::string contentOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MetaDataFile, LifetimeLogsAndClosesItsFile) {
    port::testing::TempRoot root("meta");
    const std::string path = root.at("/data/ww/meta.bin");
    LogCapture log;
    {
        // The inner scope ends the object's life before the file is read back below.
        MetaDataFile meta;
        EXPECT_EQ(log.texts(), std::vector<std::string>{"MetaDataFile::MetaDataFile"});
        EXPECT_FALSE(meta.isOpen());
        EXPECT_EQ(meta.m_enabled, 1);
        EXPECT_EQ(meta.m_entryCount, 0);
        EXPECT_EQ(meta.m_frameCount, 0);
        ASSERT_TRUE(meta.open(path.c_str()));
        ASSERT_GE(std::fputs("wake", meta.file()), 0);
    }
    // Destruction closed (and so flushed) the file before logging.
    EXPECT_EQ(contentOf(path), "wake");
    // The list is complete, so opening the file must not log anything of its own.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"MetaDataFile::MetaDataFile", "~MetaDataFile::MetaDataFile"}));
}

TEST(MetaDataFile, FailedOpenLeavesNoFileAndReopenReplacesTheOld) {
    port::testing::TempRoot root("meta");
    LogCapture log;
    MetaDataFile meta;
    // The folder is missing, so the open fails; the same object must still be usable for the opens
    // that follow.
    EXPECT_FALSE(meta.open(root.at("/data/missing-folder/x").append("/meta.bin").c_str()));
    EXPECT_FALSE(meta.isOpen());
    const std::string first = root.at("/data/first.bin");
    const std::string second = root.at("/data/second.bin");
    ASSERT_TRUE(meta.open(first.c_str()));
    std::fputs("one", meta.file());
    ASSERT_TRUE(meta.open(second.c_str()));
    // Read while the second file is still open: "one" can be relied on to be on disk because
    // reopening closed the first stream and so flushed its buffer.
    EXPECT_EQ(contentOf(first), "one") << "opening again closes the first file";
    meta.close();
    EXPECT_FALSE(meta.isOpen());
    meta.close();  // closing twice is harmless
}

}  // namespace

namespace {

using voxdsp::LcbFilterState;

// With 18 bands in groups of four there are 4 full groups, and the 2 bands left over are dropped.
// One beam takes 3 microphones times 5 coefficients, 15 values, and both beams together take 30.
TEST(LcbFilterState, OneZeroedAlignedBufferPerBandGroup) {
    const float coefficients[1] = {0.5f};
    voxdsp::ConfSBBeamFormerLCB record;
    record.m_nBands = 18;  // a partial last group gets no buffer
    record.m_nMics = 3;
    record.m_nSourceBeams = 2;
    record.m_nCoefs = 5;
    record.m_coefs = coefficients;
    LcbFilterState state(record);
    ASSERT_EQ(state.bandGroups(), 4);
    EXPECT_EQ(state.numMics, 3);
    EXPECT_EQ(state.numSourceBeams, 2);
    // This compares addresses: the state keeps the caller's pointer rather than a copy, so the
    // array must outlive any use through the state.
    EXPECT_EQ(state.coefficients, coefficients);
    EXPECT_EQ(state.valuesPerBeam, 15);
    EXPECT_EQ(state.valuesAllBeams, 30);
    for (int32_t g = 0; g < state.bandGroups(); ++g) {
        const voxdsp::vcplx *values = state.group(g);
        // Every group's buffer must start on a 32-byte boundary, not just the first one.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(values) % 32, 0u) << g;
        // Each value holds four real and four imaginary lanes, and all eight must start at zero.
        for (int32_t i = 0; i < state.valuesPerBeam; ++i)
            for (int lane = 0; lane < 4; ++lane) {
                EXPECT_EQ(values[i].re[lane], 0.0f);
                EXPECT_EQ(values[i].im[lane], 0.0f);
            }
    }
    // Groups are separate: writing the end of one leaves the next untouched.
    state.group(0)[state.valuesPerBeam - 1].im[3] = 1.0f;
    EXPECT_EQ(state.group(1)[0].re[0], 0.0f);
}

TEST(LcbFilterState, DegenerateCountsGiveEmptyStates) {
    // The first row of fields is the input and the second the expected result.
    struct Case {
        int32_t bands, mics, beams, coefs;
        int32_t groups, perBeam, allBeams;
    };
    // Sizes do not depend on the bands: per beam is microphones times coefficients, and all beams
    // multiplies that by the beams. With -3 beams, 4 times 8 still gives 32 per beam, but the
    // total is 0. In the last row 70000 times 70000 is 4.9 billion, beyond the 32-bit range, so
    // both sizes stop at INT32_MAX.
    const Case cases[] = {
        {0, 4, 2, 8, 0, 32, 64},      // no bands: sizes kept, no buffers
        {3, 4, 2, 8, 0, 32, 64},      // fewer than four bands
        {8, -1, 2, 8, 2, 0, 0},       // negative counts read as 0
        {8, 4, -3, 8, 2, 32, 0},
        {8, 4, 2, -8, 2, 0, 0},
        {-8, 4, 2, 8, 0, 32, 64},
        {0, 70000, 70000, 70000, 0, INT32_MAX, INT32_MAX},  // held, never wrapped
    };
    for (const Case &c : cases) {
        // The coefficient pointer comes before the coefficient count, unlike the order in Case,
        // and may be null at construction.
        LcbFilterState state(c.bands, c.mics, c.beams, nullptr, c.coefs);
        EXPECT_EQ(state.bandGroups(), c.groups) << c.bands << " " << c.mics;
        EXPECT_EQ(state.valuesPerBeam, c.perBeam) << c.bands << " " << c.mics;
        EXPECT_EQ(state.valuesAllBeams, c.allBeams) << c.bands << " " << c.mics;
    }
}

}  // namespace
