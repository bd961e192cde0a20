// The watermark decoder on DCT bands of audio that numpy marked with a key's
// pattern, beside clean audio; the key file and the query statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "sigmark/sigmark.h"

namespace {

constexpr uint32_t kRate = 16000;
constexpr uint32_t kWindow = 400;  // 25 ms: the DCT size
constexpr uint32_t kShift = 200;   // 12.5 ms: two extractions per frame
// At kRate and kWindow the band covers bins 150 up to but not including 250, which is where the
// 100 values per frame in these tests come from.
constexpr const char* kKeys = "band 3000 5000\nkey k1 42\nkey k2 0x9e3779b97f4a7c15\n";

// The decoder settings of 25 ms frames, two extractions, signal 250 ms,
// noise 500 ms, gap 125 ms, history 3 s.
sgmk::DecoderConfig config(std::vector<std::string> keys) {
  sgmk::DecoderConfig c;
  c.sampleRate = kRate;
  c.dctSize = kWindow;
  c.extractionsPerFrame = 2;
  // Lengths count extractions of 200 samples, 12.5 ms each: 500 / 12.5 = 40 for noise, 250 / 12.5
  // = 20 for the signal, 125 / 12.5 = 10 for the gap and 3000 / 12.5 = 240 for the history.
  c.noiseScoreLength = 40;
  c.signalScoreLength = 20;
  c.gapLength = 10;
  c.keyHashes = std::move(keys);
  c.wakewordMatchHistory = 240;
  return c;
}

// The index of a frame's last sample, inclusive: 399 for frame 0, 599 for frame 1.
uint32_t endOf(size_t frame) { return static_cast<uint32_t>(frame * kShift + kWindow - 1); }

class SigmarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(db.parse(kKeys, &error)) << error;
  }

  // Three seconds of white noise, seed `seed`; with `marked`, seconds 1 to 2
  // also carry tones on the band bins where key k1's pattern is +1 (the
  // pattern generator written out again in Python). Returns the band of
  // every frame's type-II DCT.
  std::vector<std::vector<float>> bands(bool marked, int seed = 7) {
    const std::string out = root.at("/bands.f32");
    // The generator state s steps once for every bin, whether or not a tone is added, so that bin
    // lo + i gets the sign of keyPattern(42, 100)[i]. The noise is drawn before the branch, so the
    // same seed gives the same noise with and without the mark. Each tone gets a random phase.
    const std::string script =
        "import numpy as np\n"
        "rate, N, shift = 16000, 400, 200\n"
        "rng = np.random.default_rng(" + std::to_string(seed) + ")\n"
        "x = rng.normal(0, 1000, 3 * rate)\n"
        "lo, hi = round(3000 * 2 * N / rate), round(5000 * 2 * N / rate)\n"
        "if " + std::string(marked ? "True" : "False") + ":\n"
        "    s, mask = 42, (1 << 64) - 1\n"
        "    t = np.arange(rate, 2 * rate)\n"
        "    for k in range(lo, hi):\n"
        "        s = (s * 6364136223846793005 + 1442695040888963407) & mask\n"
        "        if s >> 63:\n"
        "            f = k * rate / (2 * N)\n"
        "            x[rate:2 * rate] += 300 * np.cos(2 * np.pi * f * t / rate + rng.uniform(0, 2 * np.pi))\n"
        "n = np.arange(N)\n"
        "basis = np.cos(np.pi * np.arange(lo, hi)[:, None] * (2 * n[None, :] + 1) / (2 * N))\n"
        "frames = [x[i:i + N] for i in range(0, len(x) - N + 1, shift)]\n"
        "np.stack([basis @ f for f in frames]).astype('<f4').tofile('" + out + "')\n";
    // A failed script is reported here without ending the test, so callers should check the number
    // of frames they get back.
    auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    std::ifstream in(out, std::ios::binary);
    std::vector<std::vector<float>> frames;
    // One float for each bin from 150 to 249, the width the script writes per frame. It must agree
    // with the decoder's bandLength().
    std::vector<float> band(100);
    while (in.read(reinterpret_cast<char*>(band.data()), static_cast<std::streamsize>(band.size() * sizeof(float))))
      frames.push_back(band);
    return frames;
  }

  // Pushes every frame; returns the frames (by index) with a result for `key`.
  std::vector<size_t> pushAll(sgmk::Decoder& decoder, const std::vector<std::vector<float>>& frames,
                              const std::string& key) {
    // Results are collected afresh for each frame, and each must carry the end index of the frame
    // just pushed, which ties every hit to its frame number.
    std::vector<size_t> hits;
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<sgmk::DecoderResult> results;
      EXPECT_EQ(decoder.pushDctFrame(frames[i].data(), static_cast<uint32_t>(frames[i].size()), endOf(i), results), 0);
      for (const auto& r : results) {
        EXPECT_EQ(r.sampleIndex, endOf(i));
        if (r.keyHash == key) hits.push_back(i);
      }
    }
    return hits;
  }

  port::testing::TempRoot root{"sgmk"};
  // Separate from gSgmkKeyDb, so these tests neither read nor disturb the global database.
  // Decoders are given its address.
  sgmk::KeyDb db;
};

TEST_F(SigmarkTest, MarkedSpanFindsItsKeyAndCleanAudioDoesNot) {
  const auto marked = bands(true);
  // 48000 samples hold (48000 - 400) / 200 + 1 = 239 whole frames.
  ASSERT_EQ(marked.size(), 239u);
  sgmk::Decoder decoder(config({"k1", "k2"}), &db);
  ASSERT_EQ(decoder.bandLength(), 100u);
  const auto hits = pushAll(decoder, marked, "k1");
  // Frames 80 to 157 lie wholly in the marked second; a hit needs the signal
  // window (20 frames) mostly inside it.
  ASSERT_FALSE(hits.empty());
  EXPECT_GE(hits.front(), 80u);
  // Hits may trail the marked second by up to a signal window, because the window still holds
  // marked frames for a while after the tones end.
  EXPECT_LE(hits.back(), 157u + 20u);
  EXPECT_GT(hits.size(), 50u);

  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 16000, 32000, 2.0f, "k1", strong, found, detection), 0);
  EXPECT_TRUE(found);
  EXPECT_TRUE(strong);
  EXPECT_EQ(detection.keyHash, "k1");
  EXPECT_GE(detection.watermarkScore, sgmk::KeyDb::kDefaultThreshold);
  EXPECT_GE(detection.sampleIndex, 16000u);
  EXPECT_LE(detection.sampleIndex, 32000u);
  // A threshold above the SNR score: found, but not strong.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 16000, 32000, detection.snrScore * 2, "k1", strong, found,
                                                 detection), 0);
  EXPECT_TRUE(found);
  EXPECT_FALSE(strong);

  // The clean first second, and the other key over the marked one.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 0, 15000, 0.0f, "k1", strong, found, detection), 0);
  EXPECT_FALSE(found);
  EXPECT_FALSE(strong);
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 16000, 32000, 0.0f, "k2", strong, found, detection), 0);
  EXPECT_FALSE(found);
  // The query fills in the detection's score even when nothing was found, so the score of the
  // wrong key can be compared with the threshold.
  EXPECT_LT(detection.watermarkScore, sgmk::KeyDb::kDefaultThreshold);
}

TEST_F(SigmarkTest, CleanAudioGivesNoResults) {
  for (int seed : {1, 2}) {
    sgmk::Decoder decoder(config({"k1", "k2"}), &db);
    EXPECT_TRUE(pushAll(decoder, bands(false, seed), "k1").empty()) << seed;
    EXPECT_TRUE(pushAll(decoder, {}, "k2").empty());
    // Both start as true so that a query that left them alone would fail the checks below.
    bool strong = true, found = true;
    sgmk::DecoderResult detection;
    EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 0, endOf(238), 0.0f, "k1", strong, found, detection), 0);
    EXPECT_FALSE(found);
    EXPECT_FALSE(strong);
  }
}

// A band shaped by a pattern: 10 on its +1 bins, 1 on the others.
std::vector<float> shaped(uint64_t seed, uint32_t length) {
  // Positive values everywhere, large where the key expects +1, so the band matches its own key in
  // every frame without audio or a DCT.
  std::vector<float> band = sgmk::keyPattern(seed, length);
  for (float& v : band) v = v > 0 ? 10.0f : 1.0f;
  return band;
}

TEST_F(SigmarkTest, QueryStatuses) {
  // k1 is given twice and "missing" has no entry in kKeys. The decoder must still be built and
  // must work for the valid keys.
  sgmk::DecoderConfig c = config({"k1", "k1", "missing", "k2"});
  // Short enough for 200 frames to overrun it: only the last 50, frames 150 to 199, can still be
  // queried at the end.
  c.wakewordMatchHistory = 50;
  sgmk::Decoder decoder(c, &db);
  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  // Nothing has been pushed yet, so any range ends after the last known frame, which is status 3.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 0, 10, 0.0f, "k1", strong, found, detection), 3);
  const auto band = shaped(42, decoder.bandLength());
  size_t resultsOfK1 = 0;
  for (size_t i = 0; i < 200; ++i) {
    std::vector<sgmk::DecoderResult> results;
    ASSERT_EQ(decoder.pushDctFrame(band.data(), decoder.bandLength(), endOf(i), results), 0);
    for (const auto& r : results) resultsOfK1 += r.keyHash == "k1";
  }
  // The repeated key hash is one key: one result a frame once the signal window is full.
  EXPECT_EQ(resultsOfK1, 200u - 19u);
  struct Case {
    const char* what;
    uint32_t begin, end;
    const char* key;
    int status;
    bool found;
  };
  const uint32_t last = endOf(199);
  // Status 2 refuses the arguments, 3 says the range ends after the newest frame and 4 that it
  // begins before the kept history. 3 and 4 still search the part of the range that is there, so
  // found can be true beside them.
  const Case cases[] = {
      {"within the history", endOf(160), last, "k1", 0, true},
      {"past the last frame", endOf(190), last + 1000, "k1", 3, true},
      {"before the kept history", 0, last, "k1", 4, true},
      {"wholly before it", 0, endOf(10), "k1", 4, false},
      {"begin after end", last, endOf(160), "k1", 2, false},
      {"key not in the database", endOf(160), last, "missing", 2, false},
      {"key not configured", endOf(160), last, "k3", 2, false},
      {"other key", endOf(160), last, "k2", 0, false},
  };
  for (const Case& t : cases) {
    // Preset to the opposite of what is expected, so the check passes only if the query writes it,
    // refusals included.
    found = !t.found;
    EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, t.begin, t.end, 0.0f, t.key, strong, found, detection),
              t.status)
        << t.what;
    EXPECT_EQ(found, t.found) << t.what;
  }
  std::vector<sgmk::DecoderResult> results;
  // A band of the wrong length and a null band are both refused with 2 and add no results.
  EXPECT_EQ(decoder.pushDctFrame(band.data(), decoder.bandLength() - 1, endOf(200), results), 2);
  EXPECT_EQ(decoder.pushDctFrame(nullptr, decoder.bandLength(), endOf(200), results), 2);
  EXPECT_TRUE(results.empty());
}

TEST_F(SigmarkTest, SampleIndicesCarryOverThe32BitWrap) {
  sgmk::Decoder decoder(config({"k1"}), &db);
  const auto band = shaped(42, decoder.bandLength());
  // 4000 samples before 2^32, so frame 20 falls exactly on the wrap and its 32-bit index is 0.
  const uint64_t start = (uint64_t{1} << 32) - 20 * kShift;
  std::vector<sgmk::DecoderResult> results;
  for (uint64_t i = 0; i < 60; ++i)
    ASSERT_EQ(decoder.pushDctFrame(band.data(), decoder.bandLength(), static_cast<uint32_t>(start + i * kShift), results),
              0);
  ASSERT_FALSE(results.empty());
  // The decoder is given only the low 32 bits, here 7800, and must report 2^32 + 7800, having
  // counted the wrap itself.
  EXPECT_EQ(results.back().sampleIndex, start + 59 * kShift);
  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  // The query range is cut to 32 bits as well: it asks for 6000 to 7800, and the match must come
  // back with its full index above 2^32.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, static_cast<uint32_t>(start + 50 * kShift),
                                                 static_cast<uint32_t>(start + 59 * kShift), 0.0f, "k1", strong, found,
                                                 detection), 0);
  EXPECT_TRUE(found);
  EXPECT_GT(detection.sampleIndex, uint64_t{1} << 32);
}

TEST_F(SigmarkTest, KeyFileEntriesAndRefusals) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t keys;
    const char* error;
  };
  const Case cases[] = {
      {"# keys\n\nband 3000 5000  # Hz\nthreshold 0.3\nkey a 1\nkey b 0x10\n", true, 2, ""},
      {"", true, 0, ""},
      {"band 100 200\n", true, 0, ""},
      {"key a 1\n", false, 0, "keys without a band"},
      {"band 100 200\nband 100 200\n", false, 0, "band given twice"},
      {"band 200 100\n", false, 0, "0 <= low < high"},
      {"band -1 100\n", false, 0, "0 <= low < high"},
      {"band 100 nan\n", false, 0, "0 <= low < high"},
      {"band 100 200\nkey a 1\nkey a 2\n", false, 0, "key hash 'a' given twice"},
      {"band 100 200\nkey a -1\n", false, 0, "key takes a hash and a seed"},
      {"band 100 200\nkey a 1x\n", false, 0, "key takes a hash and a seed"},
      {"band 100 200\nkey a 99999999999999999999\n", false, 0, "key takes a hash and a seed"},
      {"band 100 200\nkey a\n", false, 0, "key takes a hash and a seed"},
      {"band 100 200\nthreshold\n", false, 0, "threshold takes a number"},
      {"band 100 200\nkeys a 1\n", false, 0, "unknown entry 'keys'"},
  };
  for (const Case& t : cases) {
    sgmk::KeyDb keys;
    // Two keys are loaded first, so a count of 0 after a refused text proves that the old keys
    // were cleared and not merely that none were added.
    ASSERT_TRUE(keys.parse(kKeys));
    std::string error;
    EXPECT_EQ(keys.parse(t.text, &error), t.ok) << t.text;
    EXPECT_EQ(keys.count(), t.keys) << t.text;
    EXPECT_NE(error.find(t.error), std::string::npos) << t.text << " -> " << error;
  }
  sgmk::KeyDb keys;
  ASSERT_TRUE(keys.parse(cases[0].text));
  EXPECT_EQ(keys.value(0), 3000.0f);
  EXPECT_EQ(keys.value(1), 5000.0f);
  EXPECT_FLOAT_EQ(keys.threshold(), 0.3f);
  ASSERT_NE(keys.find("b"), nullptr);
  // The file says 0x10, which base 0 reads as hexadecimal 16.
  EXPECT_EQ(keys.find("b")->seed, 16u);
  EXPECT_EQ(keys.find("c"), nullptr);
}

TEST_F(SigmarkTest, GlobalDatabaseReadsTheKeyFileSetting) {
  // The global database outlives each test, so whatever an earlier one in this process loaded has
  // to go first.
  sgmk::gSgmkKeyDb.reset();
  EXPECT_EQ(sgmk::gSgmkKeyDb.count(), 0u);  // no key file under this root
  root.writeFile(sgmk::kDefaultKeyDbPath, kKeys);
  EXPECT_EQ(sgmk::gSgmkKeyDb.count(), 0u);  // read once
  sgmk::gSgmkKeyDb.reset();
  // Only reset() makes the next getter look at the file again, and now it finds the two keys
  // written above.
  EXPECT_EQ(sgmk::gSgmkKeyDb.count(), 2u);
  EXPECT_EQ(sgmk::gSgmkKeyDb.value(0), 3000.0f);
  EXPECT_EQ(sgmk::gSgmkKeyDb.value(1), 5000.0f);
  std::string error;
  // A load that can't open its file also drops the two keys read before, as the count of 0 shows.
  EXPECT_FALSE(sgmk::gSgmkKeyDb.load(root.at("/absent"), &error));
  EXPECT_EQ(sgmk::gSgmkKeyDb.count(), 0u);
  EXPECT_NE(error.find("cannot open"), std::string::npos);
  // Leaves the global database unloaded, so later tests don't inherit the empty result of the
  // failed load.
  sgmk::gSgmkKeyDb.reset();
}

TEST(SigmarkBins, FrequencyToDctBin) {
  struct Case {
    float frequency;
    uint32_t size, rate, bin;
  };
  // 10 Hz is exactly bin 0.5, which rounds away from zero to 1, while 9.9 Hz is 0.495 and gives 0.
  // 9000 Hz would be bin 450 and is held at the DCT size of 400. A sample rate of 0 gives 0
  // instead of a division.
  const Case cases[] = {{3000, 400, 16000, 150}, {5000, 400, 16000, 250}, {0, 400, 16000, 0},
                        {8000, 400, 16000, 400}, {9000, 400, 16000, 400}, {-5, 400, 16000, 0},
                        {10, 400, 16000, 1},     {9.9f, 400, 16000, 0},   {1000, 400, 0, 0}};
  for (const Case& t : cases)
    EXPECT_EQ(sgmk::convertFrequencyToDCTBin(t.frequency, t.size, t.rate), t.bin) << t.frequency << " " << t.rate;
}

// Records every call and answers with scripted codes.
class ScriptedHook : public sgmk::Hook {
 public:
  int onPush(const float*, uint32_t length, uint32_t endIndex) override {
    pushes.emplace_back(length, endIndex);
    return pushCode;
  }
  int onQuery(uint32_t begin, uint32_t end, float snr, const std::string& key, bool& strong, bool& found,
              sgmk::DecoderResult& detection) override {
    queries.push_back(key + " " + std::to_string(begin) + " " + std::to_string(end) + " " + std::to_string(snr));
    // Set whatever the arguments were, so the test can tell these answers from the decoder's own,
    // which would refuse its query.
    strong = found = true;
    detection = sgmk::DecoderResult{"scripted", 0.9f, 12.0f, 0, 77};
    return queryCode;
  }
  std::vector<std::pair<uint32_t, uint32_t>> pushes;
  std::vector<std::string> queries;
  // -1 lets the decoder go on with its own work; another code, such as the 7 used below, becomes
  // the result of the push.
  int pushCode = -1;
  int queryCode = 4;
};

TEST_F(SigmarkTest, HookRecordsCallsAndScriptsAnswers) {
  ScriptedHook hook;
  // The hook is a local that the library now points to, so it must be removed before this test
  // returns. Up to that point only EXPECT checks are used, since a failing ASSERT would leave
  // early with the hook still set.
  sgmk::setHook(&hook);
  sgmk::Decoder decoder(config({"k1"}), &db);
  const auto band = shaped(42, decoder.bandLength());
  std::vector<sgmk::DecoderResult> results;
  EXPECT_EQ(decoder.pushDctFrame(band.data(), decoder.bandLength(), 399, results), 0);  // decoder worked
  hook.pushCode = 7;
  EXPECT_EQ(decoder.pushDctFrame(band.data(), decoder.bandLength(), 599, results), 7);
  bool strong = false, found = false;
  sgmk::DecoderResult detection;
  // k9 is not a configured key and would be refused with 2. Getting 4 shows that the hook is asked
  // before the decoder checks its arguments.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 1, 2, 3.5f, "k9", strong, found, detection), 4);
  sgmk::setHook(nullptr);
  EXPECT_TRUE(found && strong);
  EXPECT_EQ(detection.sampleIndex, 77u);
  ASSERT_EQ(hook.pushes.size(), 2u);
  // The hook sees the band length and the frame's end index, for the push it answered as well as
  // for the one it let through.
  EXPECT_EQ(hook.pushes[1], std::make_pair(100u, 599u));
  ASSERT_EQ(hook.queries.size(), 1u);
  EXPECT_EQ(hook.queries[0], "k9 1 2 3.500000");
  // The same query without the hook reaches the decoder's own check, which refuses the unknown
  // key.
  EXPECT_EQ(sgmk::Decoder::queryWatermarkInRange(decoder, 1, 2, 3.5f, "k9", strong, found, detection), 2);
}

}  // namespace
