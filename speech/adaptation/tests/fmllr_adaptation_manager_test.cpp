// The fMLLR adaptation manager on frames numpy drew from a GMM and passed
// through a known affine map: the speaker transform approaches the map's
// inverse and reaches the front end; the statistics beside numpy's; zero
// weights, the unit transform, mismatched lengths, a restored transform of
// the wrong shape; the state round trip and the creation refusals.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>

#include "kaldi/util/kaldi-io.h"
#include "port/testing/script_output.h"
#include "one_state_phones.h"
#include "port/testing/temp_root.h"
#include "ravix/adaptation/fmllr_adaptation_manager.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The static runs the lookup on first use, and later calls in the same process share the
// directory. Tests that need no numpy data do not trigger it.
const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      ADAPTATION_TEST_PYTHON, std::string(ADAPTATION_TEST_DIR) + "/fmllr_ref.py",
      {std::string(ADAPTATION_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, ADAPTATION_REF_CACHE);
  return dir;
}

// Loads one reference matrix in double and narrows it to float. InitKaldiInputStream consumes the
// binary marker and tells Read which format follows; the name in the failure message shows which
// reference is missing.
kaldi::Matrix<float> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return kaldi::Matrix<float>(m);
}

constexpr int kDim = 3;
constexpr int kPdfs = 4;

// Maximum absolute difference between elements. Differing sizes fail the expectations, while the
// loops stay inside the smaller shape, so the comparison cannot read out of bounds. Two empty
// matrices give 0.
float LargestDifference(const kaldi::MatrixBase<float>& a, const kaldi::MatrixBase<float>& b) {
  EXPECT_EQ(a.NumRows(), b.NumRows());
  EXPECT_EQ(a.NumCols(), b.NumCols());
  float largest = 0;
  for (int r = 0; r < std::min(a.NumRows(), b.NumRows()); ++r)
    for (int c = 0; c < std::min(a.NumCols(), b.NumCols()); ++c) largest = std::max(largest, std::fabs(a(r, c) - b(r, c)));
  return largest;
}

// A 3 x 4 affine transform with s on the diagonal and a zero offset column. Because such
// transforms blend by their factors alone, the expected results can be worked out by hand.
kaldi::Matrix<float> Scaled(float s) {
  kaldi::Matrix<float> m(kDim, kDim + 1);
  m.SetUnit();
  m.Scale(s);
  return m;
}

// Counts the results that reach an observer, to show whether publishing took place before a
// failure.
class Published : public ProcessorObserver<LargeVocabResultPayloadPtr> {
 public:
  int count = 0;

 protected:
  void process(LargeVocabResultPayloadPtr) override { ++count; }
};

// One-state phones 1..4, phone p on pdf p - 1 (phone 1 ignored by
// adaptation); the pdfs' Gaussians are numpy's.
class FmllrManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    transitions_ = adaptation_test::OneStatePhones(4);
    // The config names the transition model by path, so it has to be on disk before a manager is
    // created. The acoustic model is passed in memory instead.
    kaldi::WriteKaldiObject(transitions_, root_.at("final.mdl.trans"), true);
    model_ = boost::make_shared<KaldiAcousticModel>();
    const kaldi::Matrix<float> means = Ref("fmllr_means"), vars = Ref("fmllr_vars");
    // Row p of the references belongs to pdf p. Each pdf gets one Gaussian, so its weight is 1 and
    // the posterior within the pdf is 1 too.
    for (int p = 0; p < kPdfs; ++p) {
      kaldi::Vector<float> weights(1);
      weights(0) = 1.0f;
      kaldi::Matrix<float> mean(1, kDim), var(1, kDim);
      mean.Row(0).CopyFromVec(means.Row(p));
      var.Row(0).CopyFromVec(vars.Row(p));
      kaldi::DiagGmm pdf;
      pdf.SetParams(weights, mean, var);
      model_->AddPdf(pdf);
    }
    std::ofstream(root_.at("phones.txt")) << "sil 1\na 2\nb 3\nc 4\n";
    // Puts phone 1, and with it pdf 0, into the class whose frames adaptation leaves out when
    // alignments are used for weighting.
    std::ofstream(root_.at("classes.txt")) << "CMLLR_ACC_IGNORE_CLASS sil\n";
    phones_ = boost::make_shared<Id2phone>(root_.at("phones.txt"), root_.at("classes.txt"), false);
    // The default affine file is the unit transform, so the front end leaves features unchanged.
    // Tests that need another one overwrite it before calling Manager.
    WriteMatrix("affine.mat", Scaled(1.0f));
    frames_ = Ref("fmllr_frames");
    pdfs_ = Ref("fmllr_pdfs");
  }

  void WriteMatrix(const std::string& name, const kaldi::Matrix<float>& m) {
    kaldi::WriteKaldiObject(m, root_.at(name), true);
  }

  // The common starting point: full transforms from 100 frames on, and a weight that moves half
  // way per update. Tests change their copy and leave the remaining fields at their defaults.
  FmllrAdaptationConfig Config() {
    FmllrAdaptationConfig c;
    c.affineTransformPath = root_.at("affine.mat");
    c.transitionModelPath = root_.at("final.mdl.trans");
    c.phoneSymbolsPath = root_.at("phones.txt");
    c.minFullTransFrames = 100;
    c.numInnerIterations = 10;
    c.interpWeightUpdateRate = 0.5f;
    return c;
  }

  // Builds the manager next to a real front-end processor and hands that processor out through
  // front when the test wants to see what was written back to it.
  boost::shared_ptr<FmllrAdaptationManager> Manager(const FmllrAdaptationConfig& config,
                                                    boost::shared_ptr<AffineTransformProcessor<float>>* front = nullptr) {
    auto frontEnd = boost::make_shared<AffineTransformProcessor<float>>(contextOrDefault(nullptr),
                                                                        readKaldiMatrixFile(root_.at("affine.mat")));
    if (front) *front = frontEnd;
    boost::shared_ptr<FmllrAdaptationManager> manager;
    // The null entry under another name comes first, so creation has to pick the processor by its
    // name and not by its position.
    createFmllrAdaptationManager(manager, {{"Other", nullptr}, {"AffineTransform", frontEnd}}, nullptr, config,
                                 model_, phones_);
    return manager;
  }

  // Frames [first, first + count) of numpy's stream.
  LargeVocabResultPayloadPtr Utterance(int first, int count) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    for (int f = first; f < first + count; ++f) {
      auto x = boost::make_shared<kaldi::Vector<float>>(frames_.Row(f));
      payload->featureVectors.push_back(x);
      // The reference is a single row of floats, one pdf index per frame, hence the cast.
      const int pdf = static_cast<int>(pdfs_(0, f));
      // Payloads carry transition ids, not pdfs, so each pdf is mapped to a transition id of the
      // fixture's model.
      payload->alignment.push_back(
          adaptation_test::TransitionIdOfPdf(transitions_, pdf));
    }
    return payload;
  }

  port::testing::TempRoot root_;
  kaldi::TransitionModel transitions_;
  boost::shared_ptr<KaldiAcousticModel> model_;
  boost::shared_ptr<Id2phone> phones_;
  kaldi::Matrix<float> frames_, pdfs_;
};

TEST_F(FmllrManagerTest, TheSpeakerTransformApproachesTheMapsInverseAndReachesTheFrontEnd) {
  boost::shared_ptr<AffineTransformProcessor<float>> front;
  const auto manager = Manager(Config(), &front);
  // 500 frames exceed the minimum of 100, so this first result already estimates a transform.
  manager->receive(Utterance(0, 500));
  // No global transform: the weight search's candidates all equal the unit
  // transform, so the weight moves half way (the rate) to 0.5.
  EXPECT_FLOAT_EQ(manager->state().interpolationWeight, 0.25f);
  // Results 1 to 5 take frames 500 to 2999. Without forgetting, the six results add up to the
  // count of 3000 expected below.
  for (int u = 1; u < 6; ++u) manager->receive(Utterance(500 * u, 500));
  const PerUttAdaptationData state = manager->state();
  EXPECT_DOUBLE_EQ(state.stats->beta_, 3000.0);
  // The estimate comes from a finite sample, so it gets near the inverse without reaching it; the
  // bound leaves room for that.
  EXPECT_LT(LargestDifference(state.fmllrTransform, Ref("fmllr_inverse")), 0.08f);
  // Equal to the total count, which shows that the last result also led to an update.
  EXPECT_FLOAT_EQ(state.lastUpdateCount, 3000.0);
  EXPECT_TRUE(state.vtlnTransform.IsUnit());
  // With no global transform there is nothing to blend, so the speaker transform is installed
  // exactly as it is even though the weight is below 1.
  EXPECT_EQ(LargestDifference(manager->currentTransform(), state.fmllrTransform), 0.0f);
  EXPECT_EQ(LargestDifference(front->transform(), state.fmllrTransform), 0.0f);
}

TEST_F(FmllrManagerTest, UtteranceStatisticsBesideNumpy) {
  FmllrAdaptationConfig config = Config();
  config.minFullTransFrames = -1;  // no update: only the statistics
  const auto manager = Manager(config);
  manager->receive(Utterance(0, 50));
  const auto stats = manager->state().stats;
  ASSERT_EQ(stats->Dim(), kDim);
  EXPECT_DOUBLE_EQ(stats->beta_, 50.0);
  // K is 3 x 4 and G holds one 4 x 4 matrix per feature dimension.
  const kaldi::Matrix<float> k = Ref("fmllr_K50"), g = Ref("fmllr_G50");
  for (int r = 0; r < kDim; ++r)
    for (int c = 0; c <= kDim; ++c) EXPECT_NEAR(stats->K_(r, c), k(r, c), 1e-3 * std::max(1.0f, std::fabs(k(r, c))));
  for (int d = 0; d < kDim; ++d)
    for (int r = 0; r <= kDim; ++r)
      for (int c = 0; c <= kDim; ++c) {
        // Each reference row holds one G matrix flattened by rows: element (2, 3) lies at 2 * 4 +
        // 3 = 11.
        const float want = g(d, r * (kDim + 1) + c);
        // The tolerance is relative for large values and falls back to 1e-3 absolute for those
        // below 1, where a relative bound would be too tight.
        EXPECT_NEAR(stats->G_[d](r, c), want, 1e-3 * std::max(1.0f, std::fabs(want))) << d << " " << r << " " << c;
      }
}

TEST_F(FmllrManagerTest, ResultsOfZeroWeightLeaveStatisticsAndWeightAlone) {
  FmllrAdaptationConfig config = Config();
  config.useFrameWeights = true;
  config.useIsForeground = true;
  config.useAlignments = true;
  const auto manager = Manager(config);
  // A first result with usable speech makes the count and the weight differ from their initial
  // values, so that leaving them alone can be told from resetting them.
  auto first = Utterance(0, 200);
  first->isForeground.assign(200, true);
  first->hasDigitalSilence.assign(200, false);
  manager->receive(first);
  const PerUttAdaptationData before = manager->state();
  // Every frame zero: background, digital silence, or an ignored phone.
  for (int kind = 0; kind < 3; ++kind) {
    auto payload = Utterance(200, 100);
    // Kind 0 clears the foreground flag, kind 1 keeps it but marks digital silence, and kind 2
    // passes both flags and relies on the alignment alone. Each source of a zero weight is thus
    // tested by itself.
    payload->isForeground.assign(100, kind != 0);
    payload->hasDigitalSilence.assign(100, kind == 1);
    if (kind == 2) {
      const int32_t silence = adaptation_test::TransitionIdOfPdf(transitions_, 0);
      payload->alignment.assign(100, silence);
    }
    manager->receive(payload);
    const PerUttAdaptationData after = manager->state();
    EXPECT_EQ(after.stats->beta_, before.stats->beta_) << kind;
    EXPECT_EQ(after.interpolationWeight, before.interpolationWeight) << kind;
  }
  // Background frames and frames of the ignored phone (pdf 0) among
  // speech: only the speech frames count.
  auto mixed = Utterance(300, 100);
  mixed->isForeground.assign(100, true);
  mixed->hasDigitalSilence.assign(100, false);
  int speech = 0;
  for (int f = 0; f < 100; ++f) {
    // Every fourth frame is background, 25 of the 100. Of the other 75, those on pdf 0 are left
    // out of the expected count; the reference index starts at 300 because the utterance does.
    if (f % 4 == 0) mixed->isForeground[f] = false;
    else if (pdfs_(0, 300 + f) != 0) ++speech;
  }
  manager->receive(mixed);
  EXPECT_DOUBLE_EQ(manager->state().stats->beta_, before.stats->beta_ + speech);

  // Ten aligned frames with nine flags: flags shorter than the alignment have to be refused before
  // they are indexed by frame.
  auto cut = Utterance(0, 10);
  cut->isForeground.assign(9, true);
  cut->hasDigitalSilence.assign(9, false);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { manager->receive(cut); }),
                       "assertion \"isForeground.size() == alignments.size()\" failed"));
  // Frame weights stay switched on while both of their sources are off, which leaves nothing to
  // compute them from.
  config.useIsForeground = config.useAlignments = false;
  EXPECT_EQ(ThrownText<std::logic_error>([&] { Manager(config)->receive(first); }),
            "FrameWeights calculation needs IsForeGround or Alignments");
}

TEST_F(FmllrManagerTest, AUnitTransformIsKeptButNotHandedToTheFrontEnd) {
  // A front end that starts at 0.5 makes the outcome visible: had the unit transform been handed
  // over, the diagonal would read 1. The file must be written before Manager reads it.
  WriteMatrix("affine.mat", Scaled(0.5f));
  FmllrAdaptationConfig config = Config();
  config.minFullTransFrames = -1;  // W stays the unit transform
  // With a rate of 0 the interpolation weight does not move, so nothing but the unit transform is
  // in play.
  config.interpWeightUpdateRate = 0.0f;
  boost::shared_ptr<AffineTransformProcessor<float>> front;
  const auto manager = Manager(config, &front);
  manager->receive(Utterance(0, 100));
  EXPECT_TRUE(manager->currentTransform().IsUnit());
  EXPECT_EQ(LargestDifference(front->transform(), Scaled(0.5f)), 0.0f);
}

TEST_F(FmllrManagerTest, MismatchedLengthsFailAfterTheResultWasPublished) {
  const auto manager = Manager(Config());
  auto published = boost::make_shared<Published>();
  manager->addObserver(published);
  auto payload = Utterance(0, 3);
  // Leaves three feature vectors against two alignment entries.
  payload->alignment.pop_back();
  // The whole text is compared, including where the assertion stands, so moving the assertion
  // changes the expected string.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { manager->receive(payload); }),
            "assertion \"decoderData.featureVectors.size() == decoderData.alignment.size()\" failed at "
            "adaptation/fmllr_adaptation_manager:175");
  // The observer has seen the result although processing failed, while the statistics stayed at
  // zero.
  EXPECT_EQ(published->count, 1);
  EXPECT_EQ(manager->state().stats->beta_, 0.0);
}

// Serializes a state built by hand, so tests can restore values that no manager would produce. The
// archive sits in its own scope because its destructor may still write; the stream is flushed
// after that, and the blob is complete only then.
std::vector<uint8_t> StateBlob(const PerUttAdaptationData& data) {
  std::vector<uint8_t> blob;
  BlobOStream stream(blob);
  {
    boost::archive::binary_oarchive ar(stream);
    saveAdaptationData(ar, data);
  }
  stream.flush();
  return blob;
}

TEST_F(FmllrManagerTest, ARestoredTransformOfTheWrongShapeStopsLaterResultsBeforeTheWriteBack) {
  const auto manager = Manager(Config());
  PerUttAdaptationData wrong;
  // 2 x 3 is a valid affine shape by itself, for two dimensions, but does not fit the 3 x 4
  // transforms of this fixture. The statistics have the right size, so the transform alone is at
  // fault.
  wrong.fmllrTransform = kaldi::Matrix<float>(2, 3);
  wrong.fmllrTransform.SetUnit();
  wrong.stats = boost::make_shared<kaldi::AffineXformStats>();
  wrong.stats->Init(kDim, kDim);
  wrong.reservedIndex = -1;
  manager->setState(StateBlob(wrong));
  EXPECT_TRUE(manager->currentTransform().IsUnit());
  // Restoring succeeds and the mismatch shows when the next result is blended. The checks below
  // confirm that the failed result changed neither the stored transform nor the count.
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { manager->receive(Utterance(0, 200)); }),
            "Inconsistent dimensions between two transforms being interpolated");
  EXPECT_EQ(manager->state().fmllrTransform.NumRows(), 2);
  EXPECT_EQ(manager->state().stats->beta_, 0.0);
}

TEST_F(FmllrManagerTest, TheStateRoundTripsIntoAnotherManager) {
  const auto first = Manager(Config());
  // Two results, so that the saved state holds accumulated statistics and an update made on top of
  // an earlier one.
  first->receive(Utterance(0, 600));
  first->receive(Utterance(600, 400));
  std::vector<uint8_t> blob;
  first->getState(blob);

  boost::shared_ptr<AffineTransformProcessor<float>> front;
  // The second manager sees no results; whatever it holds after setState came from the blob.
  const auto second = Manager(Config(), &front);
  second->setState(blob);
  const PerUttAdaptationData a = first->state(), b = second->state();
  EXPECT_EQ(LargestDifference(a.fmllrTransform, b.fmllrTransform), 0.0f);
  EXPECT_EQ(a.interpolationWeight, b.interpolationWeight);
  EXPECT_EQ(a.lastUpdateCount, b.lastUpdateCount);
  EXPECT_EQ(a.reservedIndex, b.reservedIndex);
  EXPECT_NEAR(b.stats->beta_, a.stats->beta_, 1e-6);
  EXPECT_EQ(LargestDifference(second->currentTransform(), first->currentTransform()), 0.0f);
  // Restoring also pushes the transform into the front end, without waiting for the next result.
  EXPECT_EQ(LargestDifference(front->transform(), first->currentTransform()), 0.0f);

  // A damaged blob changes nothing.
  const auto fresh = Manager(Config());
  // Half of a valid blob starts out readable and then ends early, so the failure comes in the
  // middle of reading.
  std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<long>(blob.size() / 2));
  EXPECT_ANY_THROW(fresh->setState(cut));
  // A new manager has a speaker transform of 0 rows and a unit current transform; both have to
  // survive the failed restore.
  EXPECT_EQ(fresh->state().fmllrTransform.NumRows(), 0);
  EXPECT_TRUE(fresh->currentTransform().IsUnit());
}

TEST_F(FmllrManagerTest, LongTermStatisticsForgetOnlyPastTheirMinimum) {
  struct Case {
    double decay;
    float minFrames;
    bool forgets;
  };
  // Without a decay nothing is forgotten. A decay of 0.001 with no minimum forgets, and the same
  // decay with a minimum of 500 does not for these 200 + 300 frames.
  const Case cases[] = {{0.0, 0.0f, false}, {0.001, 0.0f, true}, {0.001, 500.0f, false}};
  // Without updates the installed transform stays the unit one, so each
  // utterance's statistics are those of a manager that saw it alone.
  FmllrAdaptationConfig fixed = Config();
  fixed.minFullTransFrames = -1;
  fixed.interpWeightUpdateRate = 0;
  // One manager per utterance gives the separate statistics from which the expected mixtures are
  // put together.
  const auto first = Manager(fixed), second = Manager(fixed);
  first->receive(Utterance(0, 200));
  second->receive(Utterance(200, 300));
  const auto u1 = first->state().stats, u2 = second->state().stats;
  for (const Case& c : cases) {
    FmllrAdaptationConfig config = fixed;
    config.accStatDecayParam = c.decay;
    config.accStatDecayMinFrames = c.minFrames;
    const auto manager = Manager(config);
    manager->receive(Utterance(0, 200));
    manager->receive(Utterance(200, 300));
    const auto total = manager->state().stats;
    // The count stays 500 in all three cases: forgetting shifts the share of each utterance and
    // keeps the total.
    EXPECT_DOUBLE_EQ(total->beta_, 500.0) << c.decay << " " << c.minFrames;
    // For a decay of 0.001, e is exp(-0.3), about 0.741. The old statistics are scaled by 0.741 *
    // 500 / 200 = 1.852 and the new ones by 0.259 * 500 / 300 = 0.432, and 200 * 1.852 + 300 *
    // 0.432 is again 500.
    const double e = std::exp(-300.0 * c.decay);
    const double a = c.forgets ? e * 500.0 / 200.0 : 1.0, b = c.forgets ? (1.0 - e) * 500.0 / 300.0 : 1.0;
    for (int r = 0; r < kDim; ++r)
      for (int col = 0; col <= kDim; ++col) {
        const double want = a * u1->K_(r, col) + b * u2->K_(r, col);
        EXPECT_NEAR(total->K_(r, col), want, 1e-6 * std::max(1.0, std::fabs(want))) << c.decay << " " << c.minFrames;
      }
    // A single element of G is enough to show that it is scaled by the same factors as K.
    const double g = a * u1->G_[1](2, 3) + b * u2->G_[1](2, 3);
    EXPECT_NEAR(total->G_[1](2, 3), g, 1e-6 * std::max(1.0, std::fabs(g)));
  }
}

TEST_F(FmllrManagerTest, WhichResultsReestimateTheTransform) {
  struct Case {
    const char* what;
    float minDiag, minFull;
    int32_t pct;
    float num;
    std::vector<int> sizes;           // frames per result
    std::vector<double> lastUpdates;  // the count at the last update, after each
  };
  // In the second case 200 frames give an update; 50 more are under half of 200, but at 350 there
  // are 150 new ones. In the third, 100 new frames fall short of 120 and 130 do not. The first
  // case shows that the percentage does not hold back diagonal updates.
  const Case cases[] = {
      {"diag on every result", 50, -1, 90, -1, {200, 50, 100}, {200, 250, 350}},
      {"full waits for half again", -1, 100, 50, -1, {200, 50, 100}, {200, 200, 350}},
      {"full waits for 120 frames", -1, 100, -1, 120, {200, 100, 30}, {200, 200, 330}},
      {"full on every result without thresholds", -1, 100, -1, -1, {200, 10, 10}, {200, 210, 220}},
      {"below every minimum", -1, 1000, -1, -1, {200, 100}, {0, 0}},
  };
  for (const Case& c : cases) {
    FmllrAdaptationConfig config = Config();
    config.minDiagTransFrames = c.minDiag;
    config.minFullTransFrames = c.minFull;
    config.minPctAsIntNewFramesForTransUpdate = c.pct;
    config.minNumNewFramesForTransUpdate = c.num;
    const auto manager = Manager(config);
    int at = 0;
    // Comparing with the unit transform also requires that the speaker transform is 3 x 4 after
    // the first result, even where no update took place.
    kaldi::Matrix<float> before = Scaled(1.0f);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      // at moves on by each size, so the results take consecutive frames and none is used twice.
      manager->receive(Utterance(at, c.sizes[i]));
      at += c.sizes[i];
      const PerUttAdaptationData state = manager->state();
      EXPECT_DOUBLE_EQ(state.lastUpdateCount, c.lastUpdates[i]) << c.what << " result " << i;
      // An update shows as a change of the recorded count; for the first result that means any
      // count above 0.
      const bool updated = i == 0 ? c.lastUpdates[0] > 0 : c.lastUpdates[i] != c.lastUpdates[i - 1];
      // Checks both directions: the transform changes when the count does, and stays identical
      // when it does not.
      EXPECT_EQ(LargestDifference(state.fmllrTransform, before) > 0, updated) << c.what << " result " << i;
      before = state.fmllrTransform;
    }
  }
}

TEST_F(FmllrManagerTest, TheInstalledTransformBlendsTheSpeakersWithTheGlobalOne) {
  // The two global transforms have different scales, so the result reveals which of them was used.
  WriteMatrix("global_vtln.mat", Scaled(0.8f));
  WriteMatrix("global.mat", Scaled(0.9f));
  FmllrAdaptationConfig config = Config();
  config.globalCmllrWithVtlnTransformFile = root_.at("global_vtln.mat");
  config.globalCmllrNoVtlnTransformFile = root_.at("global.mat");
  boost::shared_ptr<AffineTransformProcessor<float>> front;
  const auto manager = Manager(config, &front);
  manager->receive(Utterance(0, 500));
  const PerUttAdaptationData state = manager->state();
  kaldi::Matrix<float> want;
  // No VTLN is active here, so the expected partner is the 0.9 transform. The weights add up to 1.
  interpolateTransforms(want, state.fmllrTransform, Scaled(0.9f), state.interpolationWeight,
                        1.0f - state.interpolationWeight);
  EXPECT_LT(LargestDifference(manager->currentTransform(), want), 1e-6f);
  EXPECT_LT(LargestDifference(front->transform(), want), 1e-6f);

  // A restored state with VTLN active blends with the VTLN global.
  PerUttAdaptationData restored;
  // A VTLN transform other than the unit one marks VTLN as active in the restored state.
  restored.vtlnTransform = Scaled(2.0f);
  restored.fmllrTransform = Scaled(1.0f);
  restored.interpolationWeight = 1.5f;  // used clamped to 1
  restored.stats = boost::make_shared<kaldi::AffineXformStats>();
  restored.stats->Init(kDim, kDim);
  std::vector<uint8_t> blob;
  BlobOStream stream(blob);
  {
    boost::archive::binary_oarchive ar(stream);
    saveAdaptationData(ar, restored);
  }
  stream.flush();
  manager->setState(blob);
  EXPECT_TRUE(manager->currentTransform().IsUnit());  // weight 1: all speaker
  restored.interpolationWeight = 0.25f;
  // Cleared so that the second state does not follow the bytes of the first one.
  blob.clear();
  {
    BlobOStream again(blob);
    {
      boost::archive::binary_oarchive ar(again);
      saveAdaptationData(ar, restored);
    }
    again.flush();
  }
  manager->setState(blob);
  // The factor is 0.25 + 0.75 * 0.8 = 0.85; blending with the other global transform would give
  // 0.925.
  EXPECT_LT(LargestDifference(manager->currentTransform(), Scaled(0.25f + 0.75f * 0.8f)), 1e-6f);
}

TEST(InterpolateTransforms, BlendsAndRefusals) {
  kaldi::Matrix<float> a(2, 3), b(2, 3), out;
  a.SetUnit();
  b.Set(1.0f);
  // a has ones on its diagonal and b is all ones, so (0, 0) becomes 0.25 + 0.75 = 1 and (0, 1)
  // becomes 0 + 0.75.
  interpolateTransforms(out, a, b, 0.25f, 0.75f);
  EXPECT_FLOAT_EQ(out(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(out(0, 1), 0.75f);
  interpolateTransforms(out, a, b, 0.25f, -1.0f);  // s = 1 − a
  EXPECT_FLOAT_EQ(out(1, 0), 0.75f);
  // An empty operand counts as absent: the other one comes back unscaled, not multiplied by its
  // weight of 0.5.
  interpolateTransforms(out, kaldi::Matrix<float>(), b, 0.5f, 0.5f);
  EXPECT_TRUE(out.ApproxEqual(b, 0.0f));
  interpolateTransforms(out, a, kaldi::Matrix<float>(), 0.5f, 0.5f);
  EXPECT_TRUE(out.ApproxEqual(a, 0.0f));
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { interpolateTransforms(out, a, kaldi::Matrix<float>(3, 4), 0.5f, 0.5f); }),
            "Inconsistent dimensions between two transforms being interpolated");
  // Both shapes agree here, so the first refusal does not apply; 2 x 5 is neither 2 x 2 nor 2 x 3.
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { interpolateTransforms(out, kaldi::Matrix<float>(2, 5), kaldi::Matrix<float>(2, 5), 0.5f, 0.5f); }),
            "only interpolation of square or affine transforms is supported (error in the first transform)");
}

TEST_F(FmllrManagerTest, CreationRefusals) {
  struct Case {
    std::function<void(FmllrAdaptationConfig&)> change;
    std::string text;
  };
  const Case cases[] = {
      {[](FmllrAdaptationConfig& c) { c.affineTransformPath.clear(); }, "AdaptationManager requires AffineTransform"},
      {[](FmllrAdaptationConfig& c) { c.phoneSymbolsPath.clear(); }, "AdaptationManager requires phone_syms_filepath"},
  };
  for (const Case& c : cases) {
    FmllrAdaptationConfig config = Config();
    c.change(config);
    // Manager builds its front end from the fixture's own affine file, so a cleared path in the
    // config is noticed by the creation function and not earlier.
    EXPECT_EQ(ThrownText<std::logic_error>([&] { Manager(config); }), c.text);
  }
  boost::shared_ptr<FmllrAdaptationManager> out;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { createFmllrAdaptationManager(out, {}, nullptr, Config(), nullptr, phones_); }),
                       "assertion \"adaptationAcousticModel\" failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { createFmllrAdaptationManager(out, {}, nullptr, Config(), model_, nullptr); }),
                       "assertion \"mId2phone\" failed"));
  // The name matches but the type does not, so finding the processor by name is not enough.
  auto notFrontEnd = boost::make_shared<PassThrough<int>>("AffineTransform", nullptr);
  EXPECT_EQ(ThrownText<std::logic_error>(
                [&] { createFmllrAdaptationManager(out, {{"AffineTransform", notFrontEnd}}, nullptr, Config(), model_, phones_); }),
            "The requested processor AffineTransform has an unexpected type.");
  // A square affine file is not a transform of D x (D + 1).
  WriteMatrix("square.mat", kaldi::Matrix<float>(3, 3));
  FmllrAdaptationConfig square = Config();
  square.affineTransformPath = root_.at("square.mat");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { createFmllrAdaptationManager(out, {}, nullptr, square, model_, phones_); }),
                       "mAffineTransformMatrix.NumRows() == mDimension\" failed"));
  // The same pointer was passed to the direct creation calls above, and none of the refusals left
  // a manager in it.
  EXPECT_FALSE(out);
}

}  // namespace
}  // namespace ravix
