// The front ends beside torchaudio.compliance.kaldi (fbank, MFCC, mel
// banks) and numpy/scipy (windows, PLP with its LPC and cepstra, deltas,
// CMVN), on audio made with sox; and the cases the callers rely on.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kaldi/base/kaldi-error.h"
#include "kaldi/feat/feature-fbank.h"
#include "kaldi/feat/feature-functions.h"
#include "kaldi/feat/feature-mfcc.h"
#include "kaldi/feat/feature-plp.h"
#include "kaldi/feat/feature-window.h"
#include "kaldi/feat/mel-computations.h"
#include "reference.h"

namespace {

using kaldi::Matrix;
using kaldi::Vector;

// File scope because Capture is a free function with no fixture to reach. SetUp empties the list,
// so a test that counts lines counts its own alone.
std::vector<std::string> g_lines;
void Capture(const kaldi::LogEnvelope &, const std::string &line) { g_lines.push_back(line); }

// One line of the case tables: a name, a kind and key=value options.
struct Case {
  std::string name, kind;
  std::map<std::string, std::string> opts;
  // A key missing from the table makes at() throw std::out_of_range, and text that is no number
  // makes stod throw, so a misspelt option fails its test instead of falling back to a default.
  double Num(const std::string &key) const { return std::stod(opts.at(key)); }
  // The text "1" alone means true; "true" or "yes" would read as false, so the tables must write
  // flags as 0 or 1.
  bool Flag(const std::string &key) const { return opts.at(key) == "1"; }
};

// Splits each line on white space: the name, then the kind if the table has one, then options in
// whatever order. with_kind must suit the table, since otherwise the kind would be taken for an
// option, or the first option for the kind. A path that cannot be opened gives an empty list, not
// an error.
std::vector<Case> ReadCases(const std::string &path, bool with_kind) {
  std::vector<Case> cases;
  std::ifstream is(path);
  std::string line;
  while (std::getline(is, line)) {
    std::istringstream words(line);
    Case c;
    words >> c.name;
    if (with_kind) words >> c.kind;
    std::string word;
    while (words >> word) {
      // The first '=' splits the word: "snip_edges=1" gives the key "snip_edges" and the value
      // "1". A key that comes twice on a line keeps its last value.
      const size_t eq = word.find('=');
      c.opts[word.substr(0, eq)] = word.substr(eq + 1);
    }
    cases.push_back(c);
  }
  return cases;
}

// torchaudio's option names mapped onto ours.
kaldi::FrameExtractionOptions FrameOptions(const Case &c) {
  // Each field set here must have its key in the table, as Num, Flag and at() throw otherwise.
  // Fields not set keep the library's defaults.
  kaldi::FrameExtractionOptions f;
  f.samp_freq = static_cast<float>(c.Num("sample_frequency"));
  f.frame_length_ms = static_cast<float>(c.Num("frame_length"));
  f.frame_shift_ms = static_cast<float>(c.Num("frame_shift"));
  f.dither = static_cast<float>(c.Num("dither"));
  f.preemph_coeff = static_cast<float>(c.Num("preemphasis_coefficient"));
  f.remove_dc_offset = c.Flag("remove_dc_offset");
  f.round_to_power_of_two = c.Flag("round_to_power_of_two");
  f.snip_edges = c.Flag("snip_edges");
  f.window_type = c.opts.at("window_type");
  f.blackman_coeff = static_cast<float>(c.Num("blackman_coeff"));
  return f;
}

kaldi::MelBanksOptions MelOptions(const Case &c) {
  kaldi::MelBanksOptions m(static_cast<int32_t>(c.Num("num_mel_bins")));
  m.low_freq = static_cast<float>(c.Num("low_freq"));
  m.high_freq = static_cast<float>(c.Num("high_freq"));
  m.vtln_low = static_cast<float>(c.Num("vtln_low"));
  m.vtln_high = static_cast<float>(c.Num("vtln_high"));
  return m;
}

// Builds a new front end for the case, so nothing cached for one case's warp reaches the next. A
// kind other than "fbank" is computed as MFCC.
Matrix<float> ComputeCase(const Case &c, const Vector<float> &wave) {
  Matrix<float> out;
  // The warp is an argument of Compute and not an option, so it is read apart from the mel
  // options.
  const float warp = static_cast<float>(c.Num("vtln_warp"));
  if (c.kind == "fbank") {
    kaldi::FbankOptions o;
    o.frame_opts = FrameOptions(c);
    o.mel_opts = MelOptions(c);
    o.use_energy = c.Flag("use_energy");
    o.energy_floor = static_cast<float>(c.Num("energy_floor"));
    o.raw_energy = c.Flag("raw_energy");
    o.htk_compat = c.Flag("htk_compat");
    o.use_log_fbank = c.Flag("use_log_fbank");
    o.use_power = c.Flag("use_power");
    kaldi::Fbank(o).Compute(wave, warp, &out);
  } else {
    kaldi::MfccOptions o;
    o.frame_opts = FrameOptions(c);
    o.mel_opts = MelOptions(c);
    o.num_ceps = static_cast<int32_t>(c.Num("num_ceps"));
    o.use_energy = c.Flag("use_energy");
    o.energy_floor = static_cast<float>(c.Num("energy_floor"));
    o.raw_energy = c.Flag("raw_energy");
    o.cepstral_lifter = static_cast<float>(c.Num("cepstral_lifter"));
    o.htk_compat = c.Flag("htk_compat");
    kaldi::Mfcc(o).Compute(wave, warp, &out);
  }
  return out;
}

// Puts Capture in place of the log handler for the length of one test, and holds the comparison
// that the reference tests share.
class KaldiFeat : public ::testing::Test {
 protected:
  void SetUp() override {
    g_lines.clear();
    // The handler belongs to the whole process, so the one in force before is kept and TearDown
    // puts it back; without that, later tests would still log into g_lines.
    previous_ = kaldi::SetLogHandler(Capture);
  }
  void TearDown() override { kaldi::SetLogHandler(previous_); }

  // A signal is stored as a matrix of one row; row 0 is taken and narrowed from double to float.
  static Vector<float> LoadVector(const std::string &name) { return Vector<float>(Ref().Get(name).Row(0)); }

  // Within 1e-4, relative above magnitude 1; returns the count of checks.
  template <typename Real>
  static int ExpectClose(const kaldi::MatrixBase<Real> &got, const kaldi::MatrixBase<double> &want,
                         const std::string &what, double tol = 1e-4) {
    EXPECT_EQ(got.NumRows(), want.NumRows()) << what;
    EXPECT_EQ(got.NumCols(), want.NumCols()) << what;
    // Different shapes cannot be compared by index, so stop before reading out of range. The 0
    // also fails callers that demand a minimum number of checks.
    if (got.NumRows() != want.NumRows() || got.NumCols() != want.NumCols()) return 0;
    int bad = 0;
    double worst = 0;
    for (int r = 0; r < got.NumRows(); r++)
      for (int c = 0; c < got.NumCols(); c++) {
        const double g = got(r, c), w = want(r, c);
        // Dividing by at least 1 keeps references near zero from blowing up the error. With the
        // default tolerance, 50.004 against 50 gives 0.004 / 50 = 8e-5 and passes, while 0.5002
        // against 0.5 gives 2e-4 and fails.
        const double err = std::abs(g - w) / std::max(1.0, std::abs(w));
        // Written as "close enough, go on" so that a NaN, for which the comparison is false, falls
        // through and is counted as bad.
        if (err <= tol) continue;
        worst = std::max(worst, err);
        // Prints the first five mismatches and goes on counting the rest, so a wholly wrong matrix
        // does not flood the output.
        if (bad++ < 5) ADD_FAILURE() << what << " (" << r << "," << c << "): " << g << " vs " << w;
      }
    EXPECT_EQ(bad, 0) << what << ": values outside the tolerance, worst " << worst << " of " << got.NumRows() * got.NumCols();
    return got.NumRows() * got.NumCols();
  }

  // Made on first use: cases without references start no checker.
  static const kaldi_test::Reference &Ref() { return kaldi_test::Shared("feat_ref.py"); }
  kaldi::LogHandler previous_ = nullptr;
};

TEST_F(KaldiFeat, FbankAndMfccMatchTorchaudio) {
  const Vector<float> wave = LoadVector("wave");
  const std::vector<Case> cases = ReadCases(Ref().Dir() + "/cases.txt", true);
  // A missing or cut-off table would leave the loop below with little or nothing to compare and
  // the test would still pass; this stops it.
  ASSERT_GE(cases.size(), 20u);
  for (const Case &c : cases) {
    const Matrix<float> ours = ComputeCase(c, wave);
    const Matrix<double> want = Ref().Get(c.name);
    // Unfloored, the digital silence's frames carry the raw energy of an
    // all-zero frame: ln(FLT_EPSILON) on both sides, never -inf.
    if (c.Flag("use_energy") && c.Num("energy_floor") == 0.0 && c.Flag("raw_energy")) {
      // In HTK order the energy stands in the last column, otherwise in the first.
      const int column = c.Flag("htk_compat") ? ours.NumCols() - 1 : 0;
      int silent = 0;
      for (int r = 0; r < want.NumRows(); r++)
        if (std::abs(want(r, column) - std::log(FLT_EPSILON)) < 1e-4) silent++;
      // Looks at the reference, not at our output: it proves that the audio really holds silent
      // frames, so that the comparison below covers the floor, about -15.94.
      EXPECT_GT(silent, 10) << c.name << ": the silence should give floored energies";
    }
    // The count guards against a comparison that passes because the matrices are nearly empty.
    EXPECT_GT(ExpectClose(ours, want, c.name), 1000) << c.name;
  }
}

TEST_F(KaldiFeat, MelBankWeightsAndCentresMatchTorchaudio) {
  // This table has no kind column, hence the false; its option names also differ from those
  // MelOptions reads, so the options are filled in here.
  for (const Case &c : ReadCases(Ref().Dir() + "/mel_cases.txt", false)) {
    kaldi::MelBanksOptions mel(static_cast<int32_t>(c.Num("num_bins")));
    mel.low_freq = static_cast<float>(c.Num("low_freq"));
    mel.high_freq = static_cast<float>(c.Num("high_freq"));
    mel.vtln_low = static_cast<float>(c.Num("vtln_low"));
    mel.vtln_high = static_cast<float>(c.Num("vtln_high"));
    kaldi::FrameExtractionOptions frame;
    frame.samp_freq = static_cast<float>(c.Num("sample_freq"));
    frame.round_to_power_of_two = false;
    // The table gives the window in samples and the options want milliseconds: 512 samples at
    // 16000 Hz become 512 * 1000 / 16000 = 32 ms. Rounding to a power of two is off, so that the
    // padded size is this length itself.
    frame.frame_length_ms = static_cast<float>(c.Num("window_length_padded") * 1000.0 / frame.samp_freq);
    // Turning samples into milliseconds and back could lose a sample to rounding; the weights
    // would then belong to another FFT size and every later check would mislead.
    ASSERT_EQ(frame.PaddedWindowSize(), static_cast<int>(c.Num("window_length_padded")));
    kaldi::MelBanks banks(mel, frame, static_cast<float>(c.Num("vtln_warp_factor")));
    Matrix<double> want = Ref().Get(c.name + "_weights");
    // The banks keep a start index and the nonzero stretch of weights for each bin, while the
    // reference is a full matrix. The rows start as zeros and each stretch is copied to its
    // offset, so a stretch that starts one FFT bin off shows up as well.
    Matrix<float> weights(banks.NumBins(), frame.PaddedWindowSize() / 2);
    for (int b = 0; b < banks.NumBins(); b++) {
      const auto &bin = banks.GetBins()[b];
      weights.Row(b).Range(bin.first, bin.second.Dim()).CopyFromVec(bin.second);
    }
    // torchaudio computes the weights in single precision.
    ExpectClose(weights, want, c.name + " weights", 1e-4);
    // ExpectClose takes matrices, so the centres go into a single row. Centres above 1 Hz are
    // compared relatively, here to one part in 1e5.
    Matrix<float> centers(1, banks.NumBins());
    centers.Row(0).CopyFromVec(banks.GetCenterFreqs());
    ExpectClose(centers, Ref().Get(c.name + "_centers"), c.name + " centres", 1e-5);
  }
}

TEST_F(KaldiFeat, WindowsMatchNumpy) {
  for (const char *type : {"hanning", "hamming", "povey", "rectangular", "blackman"}) {
    // Apart from the type the options are the defaults, so the references must have been made for
    // the default window length and Blackman coefficient.
    kaldi::FrameExtractionOptions opts;
    opts.window_type = type;
    kaldi::FeatureWindowFunction window(opts);
    Matrix<float> got(1, window.window.Dim());
    got.Row(0).CopyFromVec(window.window);
    ExpectClose(got, Ref().Get(std::string("window_") + type), type, 1e-6);
  }
  kaldi::FrameExtractionOptions unknown;
  unknown.window_type = "Unknown";
  try {
    kaldi::FeatureWindowFunction window(unknown);
    // Reached when the constructor does not throw. An exception of another type is not caught
    // below and also fails the test.
    FAIL() << "accepted";
  } catch (const std::runtime_error &e) {
    // The ") " at the front ties the text to the end of the message's prefix, so words slipped in
    // between would fail the test too.
    EXPECT_NE(std::string(e.what()).find(") Invalid window type Unknown"), std::string::npos);
  }
}

TEST_F(KaldiFeat, PlpMatchesNumpyAndScipy) {
  const Vector<float> speech = LoadVector("plp_wave");
  // One options object is changed from step to step, and a new Plp is built after each change, so
  // the settings are the ones in force at construction. The later steps depend on the earlier ones
  // having run.
  kaldi::PlpOptions opts;
  opts.frame_opts.dither = 0.0f;
  opts.use_energy = false;
  Matrix<float> out;
  kaldi::Plp(opts).Compute(speech, 1.0f, &out);
  ExpectClose(out, Ref().Get("plp_no_energy"), "plp without energy");
  opts.use_energy = true;
  kaldi::Plp(opts).Compute(speech, 1.0f, &out);
  ExpectClose(out, Ref().Get("plp_energy"), "plp with energy");
  // Must be switched off again, as the order-8 reference is compared with C0 and not the energy in
  // front.
  opts.use_energy = false;
  opts.lpc_order = 8;
  // Nine cepstra are C0 and one for each of the 8 LPC coefficients.
  opts.num_ceps = 9;
  opts.cepstral_lifter = 15.0f;
  kaldi::Plp(opts).Compute(speech, 1.0f, &out);
  ExpectClose(out, Ref().Get("plp_order8"), "plp order 8");
}

// HTK's order puts C0 (or the energy) last; PLP's C0 is the LPC residual's
// log, moved as it is (MFCC's C0 alone is scaled by sqrt 2).
TEST_F(KaldiFeat, PlpInHtkOrderMovesC0LastUnscaled) {
  const Vector<float> speech = LoadVector("plp_wave");
  for (const bool use_energy : {false, true}) {
    kaldi::PlpOptions opts;
    opts.frame_opts.dither = 0.0f;
    opts.use_energy = use_energy;
    opts.htk_compat = true;
    Matrix<float> out;
    kaldi::Plp(opts).Compute(speech, 1.0f, &out);
    const Matrix<double> plain = Ref().Get(use_energy ? "plp_energy" : "plp_no_energy");
    const int last = plain.NumCols() - 1;
    // The expected matrix is the plain reference rotated by one column: with 13 columns, 1 to 12
    // move to 0 to 11 and column 0 goes to 12. No factor is applied, so a stray sqrt 2 on C0 would
    // be seen.
    Matrix<double> want(plain.NumRows(), plain.NumCols());
    want.ColRange(0, last).CopyFromMat(plain.ColRange(1, last));
    want.ColRange(last, 1).CopyFromMat(plain.ColRange(0, 1));
    ExpectClose(out, want, use_energy ? "htk plp with energy" : "htk plp without energy");
  }
}

// One all-zero frame alone: each front end's raw log energy is the floor
// torchaudio applies too, so downstream statistics stay finite.
TEST_F(KaldiFeat, SilentFrameEnergyIsFlooredAtTheFloatEpsilon) {
  // 400 samples are exactly one 25 ms window at the default 16 kHz, and a new Vector is filled
  // with zeros.
  const Vector<float> silence(400);
  const float floor = std::log(FLT_EPSILON);
  kaldi::MfccOptions mfcc;
  mfcc.frame_opts.dither = 0.0f;
  kaldi::FbankOptions fbank;
  fbank.frame_opts.dither = 0.0f;
  // Set here because fbank leaves the energy out by default; the MFCC and PLP checks rely on their
  // default of putting it in column 0.
  fbank.use_energy = true;
  kaldi::PlpOptions plp;
  plp.frame_opts.dither = 0.0f;
  Matrix<float> out;
  kaldi::Mfcc(mfcc).Compute(silence, 1.0f, &out);
  ASSERT_EQ(out.NumRows(), 1);
  EXPECT_FLOAT_EQ(out(0, 0), floor) << "mfcc";
  kaldi::Fbank(fbank).Compute(silence, 1.0f, &out);
  EXPECT_FLOAT_EQ(out(0, 0), floor) << "fbank";
  // The mel energies of silence are zero as well and get the same floor before the log. Column 0
  // is the energy, so the bins start at 1.
  for (int c = 1; c < out.NumCols(); c++) EXPECT_FLOAT_EQ(out(0, c), floor) << "fbank bin " << c;
  kaldi::Plp(plp).Compute(silence, 1.0f, &out);
  EXPECT_FLOAT_EQ(out(0, 0), floor) << "plp";
}

// A dithered frame is windowed from its own copy, every other frame where
// it lies in the waveform: a dither far below loud broadband audio moves
// the features only in their last digits, through the same steps.
TEST_F(KaldiFeat, DitheredFramesGoThroughTheSameWindowSteps) {
  Vector<float> wave(8000);
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^32 by definition, give the same
  // noise on every run and platform.
  uint32_t state = 7;
  for (int i = 0; i < wave.Dim(); i++) {
    state = state * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly and give a value from 0 up to but not including 1,
    // which becomes a whole number from -2000 to 6000. The mean near 2000 matters: a path that
    // left out the DC removal would differ visibly.
    wave(i) = std::round((static_cast<float>(state >> 8) / (1 << 24) - 0.5f) * 8000.0f + 2000.0f);
  }
  kaldi::MfccOptions opts;
  opts.frame_opts.dither = 0.0f;
  Matrix<float> plain, dithered;
  kaldi::Mfcc(opts).Compute(wave, 1.0f, &plain);
  opts.frame_opts.dither = 0.01f;
  kaldi::Mfcc(opts).Compute(wave, 1.0f, &dithered);
  ExpectClose(dithered, Matrix<double>(plain), "dithered mfcc", 1e-4);
  // Counts the values that differ at all. Without it the comparison above would also pass if the
  // dither were never added.
  int moved = 0;
  for (int r = 0; r < plain.NumRows(); r++)
    for (int c = 0; c < plain.NumCols(); c++) moved += dithered(r, c) != plain(r, c);
  EXPECT_GT(moved, 0) << "the dither left every feature as it was";
}

TEST_F(KaldiFeat, DurbinSolvesTheToeplitzSystemsOfScipy) {
  const Matrix<double> autocorr = Ref().Get("plp_autocorr"), lpc = Ref().Get("plp_lpc");
  Matrix<float> got(lpc.NumRows(), lpc.NumCols());
  // Each row is one system: the autocorrelation goes in as floats, and coeffs starts empty and is
  // sized by ComputeLpc.
  for (int r = 0; r < autocorr.NumRows(); r++) {
    Vector<float> ac(autocorr.Row(r)), coeffs;
    kaldi::ComputeLpc(ac, &coeffs);
    got.Row(r).CopyFromVec(coeffs);
  }
  // Ten times looser than the default, since input and result are single precision and the
  // recursion carries rounding from one order to the next.
  ExpectClose(got, lpc, "lpc", 1e-3);
  Vector<float> silent(13);
  // The input is a temporary copy because silent is the output too. All-zero autocorrelation must
  // give one warning and no exception.
  kaldi::ComputeLpc(Vector<float>(silent), &silent);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find(") Zero energy in LPC computation"), std::string::npos) << g_lines[0];
}

TEST_F(KaldiFeat, DeltasMatchTheRegressionWithClampedEnds) {
  Matrix<float> in(Ref().Get("delta_in")), out;
  kaldi::DeltaFeaturesOptions opts;
  kaldi::ComputeDeltas(opts, in, &out);
  ExpectClose(out, Ref().Get("delta_2_2"), "order 2 window 2", 1e-5);
  // With 5 input columns and order 2 the output has 15: the features in 0 to 4, the first deltas
  // in 5 to 9, the second in 10 to 14. The middle block is what torchaudio computes.
  ExpectClose(Matrix<float>(out.ColRange(5, 5)), Matrix<double>(Ref().Get("delta_1_2_torch")), "torchaudio deltas",
              1e-5);
  opts.order = 1;
  opts.window = 3;
  kaldi::ComputeDeltas(opts, in, &out);
  ExpectClose(out, Ref().Get("delta_1_3"), "order 1 window 3", 1e-5);
  // One row of a stacked window, as a streaming caller asks for it.
  kaldi::DeltaFeatures delta(kaldi::DeltaFeaturesOptions{});
  // 15 is 5 features times (order 2 + 1). Frame 19 computed alone must equal row 19 of the
  // whole-matrix result.
  Vector<float> row(15);
  delta.Process(in, 19, &row);
  Matrix<float> last(1, 15);
  last.Row(0).CopyFromVec(row);
  ExpectClose(last, Matrix<double>(Ref().Get("delta_2_2").RowRange(19, 1)), "last row", 1e-5);
}

TEST_F(KaldiFeat, CmvnStatsAndNormalisationMatchNumpy) {
  Matrix<float> feats(Ref().Get("cmvn_in"));
  Matrix<double> stats;
  kaldi::InitCmvnStats(feats.NumCols(), &stats);
  // Two rows for first and second order sums, and one column more than the 4 features; the extra
  // one holds the frame count.
  ASSERT_EQ(stats.NumRows(), 2);
  ASSERT_EQ(stats.NumCols(), 5);
  // The null weights mean that each frame counts as 1.
  kaldi::AccCmvnStats(feats, nullptr, &stats);
  ExpectClose(stats, Ref().Get("cmvn_stats"), "stats", 1e-6);
  // ApplyCmvn works in place, so each variant gets its own copy of the features.
  Matrix<float> mean_only(feats), mean_var(feats);
  kaldi::ApplyCmvn(stats, false, &mean_only);
  kaldi::ApplyCmvn(stats, true, &mean_var);
  ExpectClose(mean_only, Ref().Get("cmvn_mean"), "mean", 1e-4);
  ExpectClose(mean_var, Ref().Get("cmvn_mean_var"), "mean and variance", 1e-4);
  Matrix<double> empty;
  // Statistics with a count of zero have no mean to subtract. The dimension 4 fits feats, so the
  // throw comes from the empty count and not from a mismatch.
  kaldi::InitCmvnStats(4, &empty);
  EXPECT_THROW(kaldi::ApplyCmvn(empty, false, &feats), std::runtime_error);
}

TEST_F(KaldiFeat, OneSecondAt25And10MsGives98MfccFrames) {
  Vector<float> wave(16000);
  for (int i = 0; i < wave.Dim(); i++) wave(i) = 1000.0f * std::sin(0.05f * i) + (i % 7);
  kaldi::MfccOptions opts;
  opts.frame_opts.dither = 0.0f;
  Matrix<float> out;
  kaldi::Mfcc(opts).Compute(wave, 1.0f, &out);
  // With edges snipped, 1 + (16000 - 400) / 160 = 1 + 97 = 98 in whole numbers; the half shift
  // left over gives no frame.
  EXPECT_EQ(out.NumRows(), 98);
  EXPECT_EQ(out.NumCols(), 13);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(KaldiFeat, TooFewSamplesWarnAndGiveNoRows) {
  // One sample short of a 400-sample window. The output starts as 3 by 3 to show that Compute
  // empties it instead of leaving old rows.
  Vector<float> wave(399);
  Matrix<float> out(3, 3);
  kaldi::MfccOptions opts;
  kaldi::Mfcc(opts).Compute(wave, 1.0f, &out);
  EXPECT_EQ(out.NumRows(), 0);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_NE(g_lines[0].find(") Mfcc::Compute, no frames fit in file (#samples is 399)"), std::string::npos)
      << g_lines[0];
  // rfind from position 0 can match at the start alone, so this asks whether the line begins with
  // the text.
  EXPECT_EQ(g_lines[0].rfind("WARNING (", 0), 0u);
  kaldi::FbankOptions fbank_opts;
  kaldi::Fbank(fbank_opts).Compute(wave, 1.0f, &out);
  EXPECT_NE(g_lines.back().find("Fbank::Compute, no frames fit in file (#samples is 399)"), std::string::npos);
}

TEST_F(KaldiFeat, ExtractWindowOfSilenceHasFlooredEnergyAndPadsWithZeros) {
  kaldi::FrameExtractionOptions opts;
  opts.dither = 0.0f;
  kaldi::FeatureWindowFunction window_function(opts);
  Vector<float> zeros(400), window;
  float log_energy = 0.0f;
  kaldi::ExtractWindow(zeros, 0, opts, window_function, &window, &log_energy);
  EXPECT_FLOAT_EQ(log_energy, std::log(FLT_EPSILON));
  EXPECT_EQ(window.Dim(), 512);
  Vector<float> ramp(400);
  // Repeats 0 to 9, whose mean is 4.5 over 40 full periods, so the energy is easy to work out by
  // hand.
  for (int i = 0; i < 400; i++) ramp(i) = static_cast<float>(i % 10);
  kaldi::ExtractWindow(ramp, 0, opts, window_function, &window, &log_energy);
  // The window is reused from the call before; the samples after the 400 real ones must be zero up
  // to the FFT size of 512.
  for (int i = 400; i < 512; i++) ASSERT_EQ(window(i), 0.0f);
  // ln of the sum of squares after DC removal, before pre-emphasis.
  double sum = 0;
  // Each period adds 82.5, so the sum is 40 * 82.5 = 3300 and the log about 8.10. Leaving the mean
  // in, or measuring after the window function, would give another value.
  for (int i = 0; i < 400; i++) sum += (i % 10 - 4.5) * (i % 10 - 4.5);
  EXPECT_NEAR(log_energy, std::log(sum), 1e-5);
}

TEST_F(KaldiFeat, WindowSizesRoundEachSettingToFloatFirst) {
  kaldi::FrameExtractionOptions opts;
  // 16 samples per ms times 10.0625 is exactly 161, and a product that came out slightly low would
  // be cut to 160. The 10.03 ms below is 160.48 samples and gives 160.
  opts.frame_shift_ms = 10.0625f;
  EXPECT_EQ(opts.WindowShift(), 161);
  opts.frame_shift_ms = 10.03f;
  EXPECT_EQ(opts.WindowShift(), 160);
  EXPECT_EQ(opts.WindowSize(), 400);
  EXPECT_EQ(opts.PaddedWindowSize(), 512);
  opts.round_to_power_of_two = false;
  EXPECT_EQ(opts.PaddedWindowSize(), 400);
  opts.frame_length_ms = 25.03f;
  EXPECT_EQ(opts.WindowSize(), 400);
}

TEST_F(KaldiFeat, MelBanksRefuseOptionsThatDoNotFit) {
  kaldi::FrameExtractionOptions frame;
  kaldi::MelBanksOptions mel(23);
  // Above the Nyquist frequency of 8000 Hz at the default 16 kHz.
  mel.high_freq = 9000.0f;
  EXPECT_THROW(kaldi::MelBanks(mel, frame, 1.0f), std::runtime_error);
  // Zero stands for the Nyquist frequency itself, so this range is valid again and the next checks
  // meet the warp limits alone.
  mel.high_freq = 0.0f;
  mel.vtln_low = 10.0f;  // below low_freq: only checked when warping
  EXPECT_NO_THROW(kaldi::MelBanks(mel, frame, 1.0f));
  EXPECT_THROW(kaldi::MelBanks(mel, frame, 0.9f), std::runtime_error);
  kaldi::MelBanksOptions two(2);
  EXPECT_THROW(kaldi::MelBanks(two, frame, 1.0f), std::runtime_error);
  kaldi::MfccOptions mfcc;
  // One more than the 23 default mel bins; a cosine transform of 23 values cannot give 24 cepstra.
  mfcc.num_ceps = 24;
  // The braces are needed: Mfcc(mfcc) with parentheses would be read as the declaration of a new
  // variable called mfcc, and the options would not be used.
  EXPECT_THROW(kaldi::Mfcc{mfcc}, std::runtime_error);
}

// Front ends built on Fbank and MelBanks read their state and replace the
// energy computation.
class FlooredMelBanks : public kaldi::MelBanks {
 public:
  using MelBanks::MelBanks;
  // Takes the dot product of a bin's weights with the stretch of the power spectrum that starts at
  // the bin's first index, and raises results below 1 to 1. As an override it is also reached
  // through a MelBanks pointer, which is how the test calls it.
  void Compute(const kaldi::VectorBase<float> &power, kaldi::VectorBase<float> *out) const override {
    for (size_t i = 0; i < bins_.size(); i++)
      (*out)(i) = std::max(1.0f, kaldi::VecVec(bins_[i].second, power.Range(bins_[i].first, bins_[i].second.Dim())));
  }
};

// Inherits privately and hands out single facts about the base, so it stops compiling if a member
// it reads is renamed or made private.
class DerivedFbank : private kaldi::Fbank {
 public:
  explicit DerivedFbank(const kaldi::FbankOptions &opts) : Fbank(opts) {}
  bool HasSplitRadix() const { return srfft_ != nullptr; }
  size_t CachedWarps() const { return mel_banks_.size(); }
  float LogFloor() const { return log_energy_floor_; }
  void AddFlooredBanks(float warp) {
    // The map owns the banks through a smart pointer: an entry already there for this warp is
    // destroyed and replaced.
    mel_banks_[warp].reset(new FlooredMelBanks(opts_.mel_opts, opts_.frame_opts, warp));
  }
  // The pointer stays owned by the map and is valid until the entry is replaced or the front end
  // dies. A warp that was never added makes at() throw.
  const kaldi::MelBanks *Banks(float warp) const { return mel_banks_.at(warp).get(); }
};

TEST_F(KaldiFeat, DerivedFrontEndsReachTheProtectedState) {
  kaldi::FbankOptions opts;
  opts.energy_floor = 2.0f;
  DerivedFbank fbank(opts);
  EXPECT_TRUE(fbank.HasSplitRadix());
  // Construction alone has already cached one set of banks.
  EXPECT_EQ(fbank.CachedWarps(), 1u);
  EXPECT_NEAR(fbank.LogFloor(), std::log(2.0f), 1e-6);
  fbank.AddFlooredBanks(0.95f);
  const kaldi::MelBanks *banks = fbank.Banks(0.95f);
  ASSERT_NE(dynamic_cast<const FlooredMelBanks *>(banks), nullptr);
  // 257 is 512 / 2 + 1 power values, and 23 the default number of bins. With zero power every dot
  // product is 0, so the minimum of 1 can come from the override alone.
  Vector<float> power(257), energies(23);
  banks->Compute(power, &energies);
  EXPECT_EQ(energies.Min(), 1.0f);
  // Unrounded, the window has 400 points, which is no power of two, so no split-radix transform is
  // made.
  opts.frame_opts.round_to_power_of_two = false;
  EXPECT_FALSE(DerivedFbank(opts).HasSplitRadix());
}

}  // namespace
