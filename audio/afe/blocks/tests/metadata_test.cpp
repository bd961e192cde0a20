// The metadata embedded in the 16-bit output, read back by a python decoder
// written from the frame layout (tests/metadata_decode.py); the level measure
// that ignores the low bits; the WNG reduction controller's weights and the
// playback signal power meter.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/output_metadata.h"

namespace {

using voxdsp::Frame;
using voxdsp::MetadataEmbedder;
using voxdsp::MetadataRecord;

// Dumps the elements as they lie in memory, in host byte order and without a header or length. The
// reader must know the element type, and T has to be plain data.
template <typename T>
void writeRaw(const std::string &path, const std::vector<T> &v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Advances the caller's seed and returns all 32 bits, so samples and record words come from one
// repeatable sequence. Where fewer bits are needed, take the high ones: the lowest bit of such a
// generator merely alternates.
uint32_t lcg(uint32_t &s) {
    s = s * 1664525u + 1013904223u;
    return s;
}

TEST(OutputMetadata, EveryFrameTypeDecodesBackInPython) {
    uint32_t seed = 5;
    std::vector<int16_t> pcm;
    std::vector<uint32_t> words;
    MetadataEmbedder embedder;
    // One embedder serves all the types, so the frame type must take effect with each call and
    // nothing may carry over from the type before.
    for (int32_t type = 0; type < MetadataEmbedder::kFrameTypes; ++type) {
        Frame<int16_t> frame(1, 128);
        for (int32_t n = 0; n < 128; ++n) frame.at(0, n) = static_cast<int16_t>(lcg(seed) >> 16);
        MetadataRecord record;
        for (uint32_t &w : record.words) w = lcg(seed);
        // The embedding works in place, so the original samples have to be kept for the
        // comparison.
        const std::vector<int16_t> before(frame.data, frame.data + 128);
        embedder.frameType = type;
        embedder.embedMetadata(frame, record);
        for (int32_t n = 0; n < 128; ++n) ASSERT_EQ(frame.data[n] & ~1, before[n] & ~1) << n;  // only bit 0 moves
        // The sync and header take 16 bits and the count 8, at one bit per sample: 9 payload bits
        // for type 1 end at 16 + 9 + 8 = 33.
        const int32_t end = 16 + MetadataEmbedder::payloadBits(type) + 8;
        // The samples were random, so zeros here show that the unused low bits were really cleared
        // and not left alone.
        for (int32_t n = end; n < 128; ++n) ASSERT_EQ(frame.data[n] & 1, 0) << type << " " << n;
        // Each type adds 128 samples and 5 words, in the same order to both files, so the decoder
        // can pair them by position.
        pcm.insert(pcm.end(), frame.data, frame.data + 128);
        words.insert(words.end(), record.words, record.words + 5);
    }
    port::testing::TempRoot root;
    writeRaw(root.at("pcm.i16"), pcm);
    writeRaw(root.at("words.u32"), words);
    // The interpreter and the script directory are macros set by the build. The decoder is a
    // separate program, so an error in the embedder's idea of the layout is not repeated on the
    // reading side.
    const port::testing::ProgramResult decoded = port::testing::runProgram(
        DSP_PYTHON, {std::string(DSP_TEST_DIR) + "/metadata_decode.py", root.at("pcm.i16"), root.at("words.u32")});
    EXPECT_EQ(decoded.code, 0) << decoded.output;
    std::istringstream lines(decoded.output);
    std::string line;
    int32_t type = 0;
    while (std::getline(lines, line)) {
        const int32_t end = 16 + MetadataEmbedder::payloadBits(type) + 8;  // after the count
        // The decoder prints one line per type in order, for example "1 ok 33", where the number
        // is the bit position after the count.
        EXPECT_EQ(line, std::to_string(type) + " ok " + std::to_string(end)) << decoded.output;
        ++type;
    }
    // Needed because the loop above checks nothing when the output is empty or stops early.
    EXPECT_EQ(type, 7);
}

TEST(OutputMetadata, DisabledOrShortFramesStayUntouched) {
    MetadataEmbedder embedder;
    embedder.enabled = false;
    Frame<int16_t> frame(1, 128);
    // An odd value has its low bit set, so both a cleared bit and an embedded zero would show.
    for (int32_t n = 0; n < 128; ++n) frame.at(0, n) = 0x1235;
    MetadataRecord record;
    record.words[1] = 0xFFFFFFFFu;
    embedder.embedMetadata(frame, record);
    for (int32_t n = 0; n < 128; ++n) EXPECT_EQ(frame.at(0, n), 0x1235);
    embedder.enabled = true;
    // 64 samples are too few for a frame; the all-ones word in the record would show up in the
    // zeros if anything were written.
    Frame<int16_t> shortFrame(1, 64);
    embedder.embedMetadata(shortFrame, record);
    for (int32_t n = 0; n < 64; ++n) EXPECT_EQ(shortFrame.at(0, n), 0);
    // Type 1: sync, header, 9 payload bits, 8 count bits, then cleared from 33.
    embedder.frameType = 1;
    // The frame still holds 0x1235 everywhere, as the disabled call left it alone, so 0x1234 from
    // sample 33 on is the low bit being cleared.
    embedder.embedMetadata(frame, record);
    for (int32_t n = 33; n < 128; ++n) EXPECT_EQ(frame.at(0, n), 0x1234) << n;
}

TEST(OutputMetadata, LevelIgnoresTheLowBits) {
    Frame<int16_t> frame(2, 128);
    // Silence has no logarithm, so the level ends at a floor of -90.
    EXPECT_EQ(voxdsp::pcmLevelDb(frame), -90);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t n = 0; n < 128; ++n) frame.at(c, n) = static_cast<int16_t>(n % 2);
    EXPECT_EQ(voxdsp::pcmLevelDb(frame), -90);  // only metadata bits
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t n = 0; n < 128; ++n) frame.at(c, n) = static_cast<int16_t>(n % 2 ? 1001 : -1000);
    // With bit 0 dropped 1001 becomes 1000, so the mean square is 1e6. Against 32768 squared that
    // is about -30.3 dB, returned as the whole number -30.
    EXPECT_EQ(voxdsp::pcmLevelDb(frame), -30);  // mean 1e6
}

// A small controller setup of two microphones, one beam and 128 bands. The coefficient array of
// the test is sized to match these counts, so they have to be changed together.
voxdsp::ConfARAWNGReduction wngRecord() {
    voxdsp::ConfARAWNGReduction r;
    r.m_micOutPwrSt = 500;
    r.m_micOutPwrStop = 2000;
    r.m_micPwr_VSS_THR = 0.5f;
    r.m_micPwr_THR_high = 1.0f;
    r.m_micPwr_THR_low = 0.1f;
    r.m_micAlpha = 0.5f;
    r.m_araProbmargin = 0.5f;
    r.m_sectionProbThr = 0.6f;
    r.m_nMics = 2;
    r.m_nCoefs = 1;
    r.m_nBands = 128;
    r.m_nSourceBeamsP = 1;
    return r;
}

TEST(WngReduction, WeightsWaitForFifteenSectionsUnlessForced) {
    port::testing::LogCapture quiet;
    // Each coefficient is a real and an imaginary float. The record carries just a pointer to
    // them, so the vector stays in scope for the whole test.
    std::vector<float> coefficients(2 * 1 * 128 * 2 * 1, 0.0f);
    for (int32_t m = 0; m < 2; ++m)
        for (int32_t b = 0; b < 128; ++b) coefficients[2 * (m * 128 + b)] = 0.5f;  // sum of the two microphones / 2
    voxdsp::ConfARAWNGReduction record = wngRecord();
    record.coefficients = coefficients.data();
    voxdsp::WngReduction wng(record, static_cast<int32_t>(coefficients.size()));
    voxdsp::SBFrame mics(2, 128), beam(1, 128);
    // Four bands share one vector element, so 32 elements of four lanes fill the 128 bands, with
    // the imaginary parts left at zero.
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t g = 0; g < 32; ++g)
            for (int32_t lane = 0; lane < 4; ++lane) mics.at(c, g).re[lane] = 2.0f;
    const float probabilities[2] = {0.6f, 0.8f};
    // Stops one update short of 15 * 125 = 1875, so every frame up to there must keep the full
    // weight on the main path.
    for (int32_t f = 0; f < 15 * 125 - 1; ++f) {
        wng.update(mics, false, false, false, 2, 256, probabilities);
        ASSERT_EQ(wng.mainWeight(), 1.0f) << f;
        ASSERT_EQ(wng.parallelWeight(), 0.0f);
    }
    // The real part of 2 gives a power of 4, which the smoothing has reached by now.
    EXPECT_FLOAT_EQ(wng.smoothedPower(), 4.0f);
    // The forcing flag switches the parallel path on within this same call.
    wng.update(mics, false, false, true, 2, 256, probabilities);
    EXPECT_EQ(wng.parallelWeight(), 1.0f);  // forced
    // With the flag off again the weights must follow from the gathered sections alone, and they
    // arrive at the same choice.
    wng.update(mics, false, false, false, 2, 256, probabilities);
    EXPECT_EQ(wng.mainWeight(), 0.0f);  // every section high
    EXPECT_EQ(wng.parallelWeight(), 1.0f);
    wng.beamform(mics, beam);
    // Two microphones at 2 with coefficients of 0.5 sum to 2; element 3, lane 1 is band 13, picked
    // from the middle of the array.
    EXPECT_FLOAT_EQ(beam.at(0, 3).re[1], 2.0f);
}

TEST(PlaybackSignalPower, RmsPerWindowWithNanAsSilence) {
    voxdsp::PlaybackSignalPowerConfig record;
    record.m_enable = true;
    record.averagingMs = 40;  // five 8 ms frames
    voxdsp::PlaybackSignalPower meter(record, 2);
    Frame<float> frame(2, 128);
    for (int32_t n = 0; n < 128; ++n) {
        frame.at(0, n) = 0.5f;
        // One NaN among zeros: counted as silence it leaves the channel at 0, while a plain sum of
        // squares would turn the whole window into NaN.
        frame.at(1, n) = n == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
    }
    // The return value is the number of frames gathered in the window, and the RMS stays at 0
    // until the fifth completes it.
    for (int32_t f = 1; f <= 4; ++f) EXPECT_EQ(meter.process(frame), f);
    EXPECT_EQ(meter.rms(0), 0.0f);
    EXPECT_EQ(meter.process(frame), 5);
    EXPECT_FLOAT_EQ(meter.rms(0), 0.5f);
    EXPECT_EQ(meter.rms(1), 0.0f);
    record.m_enable = false;
    voxdsp::PlaybackSignalPower off(record, 2);
    // Switched off, the meter gathers nothing, so the count stays at 0.
    EXPECT_EQ(off.process(frame), 0);
}

}  // namespace
