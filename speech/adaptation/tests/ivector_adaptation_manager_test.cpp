/*
 * Exercises the adaptation manager from the receipt of a result to the statistics it keeps, then
 * the factory and cache that supply its accumulators and the builder that places an update
 * processor in a pipeline. The fixture writes a small model and transition file to a temporary
 * root and keeps T in memory, so the managers here are built without reading T from disk. Results
 * carry features and an alignment of transition ids; the manager hands them to its observers, then
 * adds them to its decaying statistics. Refused input is checked twice: by the error text and by
 * the state left behind.
 */
#include "ravix/adaptation/ivector_adaptation_manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <functional>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/util/kaldi-io.h"
#include "one_state_phones.h"
#include "port/testing/temp_root.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/models/model_element_caches.h"
#include "ravix/scorer/ivector_update_processor.h"
#include "ravix/serialization/model_object_serialization.h"

namespace ravix {
namespace {

// Together these fix the shape of T: kPdfs * kDim = 8 rows, two for each pdf, and kRank = 3
// columns, which is also the dimension of the statistics.
constexpr int kPdfs = 4;
constexpr int kDim = 2;
constexpr int kRank = 3;

// Turns the outcome of a call into text, so that a test can look for part of a message or compare
// with "no error". What isn't derived from std::exception passes through to the caller.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Sees each result as it is published, with the statistics of that moment.
class Recorder : public ProcessorObserver<LargeVocabResultPayloadPtr> {
 public:
  // The manager is kept as a raw pointer without ownership, so it has to outlive each publication
  // to this recorder.
  explicit Recorder(const IVectorAdaptationManager* manager) : manager_(manager) {}
  std::vector<float> countsSeen;

 protected:
  // Runs inside the manager's receive(), so the count read here tells whether the frames of the
  // result being published were already added.
  void process(LargeVocabResultPayloadPtr) override { countsSeen.push_back(manager_->stats().nFramesAcc); }

 private:
  const IVectorAdaptationManager* manager_;
};

// One-state phones 1..4, phone p on pdf p-1; a GMM of one Gaussian per
// pdf; a T covering every pdf.
class IVectorAdaptationManagerTest : public ::testing::Test {
 protected:
  // Writes the transition file and the model before each test; config() and configOver() rely on
  // both being there.
  void SetUp() override {
    transitions_ = adaptation_test::OneStatePhones(4);
    kaldi::WriteKaldiObject(transitions_, root_.at("final.mdl.trans"), true);
    kaldi::AmDiagGmm model;
    for (int p = 0; p < kPdfs; ++p) {
      kaldi::Vector<float> weights(1);
      weights(0) = 1.0f;
      kaldi::Matrix<float> means(1, kDim), vars(1, kDim);
      means(0, 0) = static_cast<float>(p);
      // The variances are 0.5, 1.5, 2.5 and 3.5 for pdfs 0 to 3, so statistics gathered on the
      // wrong pdf come out different.
      vars.Set(0.5f + p);
      kaldi::DiagGmm pdf;
      pdf.SetParams(weights, means, vars);
      model.AddPdf(pdf);
    }
    kaldi::WriteKaldiObject(model, root_.at("final.mdl"), true);
    t_.Resize(kPdfs * kDim, kRank);
    // Row 0 is 0.1, -0.1, -0.3 and each further row is 0.1 higher, so no two rows are alike.
    for (int r = 0; r < t_.NumRows(); ++r)
      for (int c = 0; c < kRank; ++c) t_(r, c) = 0.1f * (r + 1) - 0.2f * c;
  }

  // Names a T.mat that SetUp doesn't write: the tests that use this configuration directly pass T
  // to the factory themselves, and those that need the file go through configOver(). The decay of
  // 0.5 is what the expected frame counts below are worked out from.
  boost::shared_ptr<GmmIVectorExtractionConfig> config(const std::string& type = "kgmm") {
    auto c = boost::make_shared<GmmIVectorExtractionConfig>(root_.at("final.mdl"), root_.at("T.mat"), 0, 0, nullptr);
    c->transitionFilePath = root_.at("final.mdl.trans");
    c->gmmModelType = type;
    c->utteranceDecayWeight = 0.5f;
    return c;
  }

  // Builds a new factory and a new manager on each call, so two managers in one test share no
  // statistics. The rank of the state follows the columns of `t`.
  boost::shared_ptr<IVectorAdaptationManager> manager(const kaldi::Matrix<float>& t) {
    const auto factory = boost::make_shared<GmmIVectorDecayingStatsAccumulatorFactory>(config(), t);
    return boost::make_shared<IVectorAdaptationManager>(nullptr, factory);
  }

  // Frames on pdfs 1 and 3 through their transition ids.
  LargeVocabResultPayloadPtr utterance(int frames) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    for (int f = 0; f < frames; ++f) {
      // Frame f is (0.3f, -0.1f), so frame 0 is all zeros and adds to the frame count but nothing
      // to a sum weighted by the features.
      auto x = boost::make_shared<kaldi::Vector<float>>(kDim);
      (*x)(0) = 0.3f * f;
      (*x)(1) = -0.1f * f;
      payload->featureVectors.push_back(x);
      // Even frames go to pdf 1 and odd ones to pdf 3: utterance(5) has three on pdf 1 and two on
      // pdf 3. Pdfs 0 and 2 get none.
      const int pdf = f % 2 ? 3 : 1;
      // The alignment holds transition ids, not pdf numbers, so the accumulator has to map them
      // back through the transition model.
      payload->alignment.push_back(adaptation_test::TransitionIdOfPdf(transitions_, pdf));
    }
    return payload;
  }

  port::testing::TempRoot root_;
  kaldi::TransitionModel transitions_;
  kaldi::Matrix<float> t_;
};

// Fixes the order inside receive(): observers run first, and the decay and the new frames follow.
// An observer therefore sees the statistics of earlier results alone.
TEST_F(IVectorAdaptationManagerTest, ResultsArePublishedBeforeTheyAddTheirFrames) {
  const auto m = manager(t_);
  auto recorder = boost::make_shared<Recorder>(m.get());
  m->addObserver(recorder);
  m->receive(utterance(4));
  m->receive(utterance(2));
  // The second entry is 4, not 2 or 4 * 0.5 + 2: the decay too waits until the result has been
  // published.
  EXPECT_EQ(recorder->countsSeen, (std::vector<float>{0.0f, 4.0f}));
  EXPECT_FLOAT_EQ(m->stats().nFramesAcc, 4.0f * 0.5f + 2.0f) << "the utterance decay ages earlier results";
  EXPECT_GT(m->stats().first(0, 0), 0.0f);

  auto missing = utterance(3);
  // Leaves two alignment entries for three frames, a mismatch the manager has to refuse.
  missing->alignment.pop_back();
  const float before = m->stats().nFramesAcc;
  EXPECT_NE(errorOf([&] { m->receive(missing); }), "no error");
  EXPECT_EQ(recorder->countsSeen.size(), 3u) << "published before the refusal";
  // The count stays at 4; had the decay run before the refusal, it would have dropped to 2.
  EXPECT_EQ(m->stats().nFramesAcc, before);
}

// Saves the state of one manager, loads it into another, then tries blobs that must be refused.
// Loading replaces what a manager holds and doesn't add to it.
TEST_F(IVectorAdaptationManagerTest, StateRoundTripsAndRefusesOtherBlobs) {
  const auto m = manager(t_);
  m->receive(utterance(5));
  // A byte already in the vector shows whether getState() overwrites its argument; it is taken off
  // again below so that setState() gets the state alone.
  std::vector<uint8_t> blob = {0xAB};
  m->getState(blob);
  EXPECT_EQ(blob[0], 0xAB) << "the state is appended";
  blob.erase(blob.begin());

  const auto other = manager(t_);
  other->setState(blob);
  // A tolerance of 0 asks for equality to the last bit, so the blob has to keep the full float
  // values.
  EXPECT_TRUE(other->stats().first.ApproxEqual(m->stats().first, 0));
  EXPECT_TRUE(other->stats().second.ApproxEqual(m->stats().second, 0));
  EXPECT_EQ(other->stats().nFramesAcc, m->stats().nFramesAcc);

  // The state of a manager that has received nothing; loading it over five accumulated frames has
  // to bring the count and the precision back to zero.
  std::vector<uint8_t> fresh;
  manager(t_)->getState(fresh);
  other->setState(fresh);
  EXPECT_EQ(other->stats().nFramesAcc, 0.0f);
  EXPECT_EQ(other->stats().first.FrobeniusNorm(), 0.0f);

  std::vector<uint8_t> truncated(blob.begin(), blob.end() - 3);
  EXPECT_NE(errorOf([&] { m->setState(truncated); }), "no error");
  // Has the same 8 rows as t_, so the factory accepts it, but 2 columns instead of 3. Its state is
  // well formed and differs in rank, which separates this refusal from that of the truncated blob.
  kaldi::Matrix<float> narrow(t_.NumRows(), kRank - 1);
  std::vector<uint8_t> otherRank;
  manager(narrow)->getState(otherRank);
  EXPECT_NE(errorOf([&] { m->setState(otherRank); }).find("of dimension 2 for a model of dimension 3"),
            std::string::npos);
  EXPECT_FLOAT_EQ(m->stats().nFramesAcc, 5.0f) << "refused blobs change nothing";
}

// The checks are made in the constructor, so a factory that exists has passed them and no frames
// are needed here.
TEST_F(IVectorAdaptationManagerTest, FactoryNeedsAGmmModelCoveringT) {
  EXPECT_NE(errorOf([&] { GmmIVectorDecayingStatsAccumulatorFactory(config("gmm"), t_); })
                .find("KALDI_GMM"),
            std::string::npos);
  // 5 * 2 = 10 rows stand for 5 components, one more than the 4 pdfs of the model.
  kaldi::Matrix<float> tooTall((kPdfs + 1) * kDim, kRank);
  EXPECT_NE(errorOf([&] { GmmIVectorDecayingStatsAccumulatorFactory(config(), tooTall); }).find("covers 5 components"),
            std::string::npos);
}


// Copies of the fixture's model, T and transition files under `dir`, T
// written as `t`; a configuration naming them.
boost::shared_ptr<GmmIVectorExtractionConfig> configOver(const port::testing::TempRoot& root, const std::string& dir,
                                                         const kaldi::Matrix<float>& t,
                                                         const boost::shared_ptr<GmmIVectorExtractionConfig>& base) {
  // Works on a copy, so `base` keeps its paths while the model type and the decay carry over. The
  // files of `base` have to exist, since the model and transitions are read from them.
  auto c = boost::make_shared<GmmIVectorExtractionConfig>(*base);
  kaldi::AmDiagGmm model;
  kaldi::ReadKaldiObject(base->modelFilePath, &model);
  kaldi::TransitionModel transitions;
  kaldi::ReadKaldiObject(base->transitionFilePath, &transitions);
  c->modelFilePath = root.at(dir + "/final.mdl");
  c->tMatrixFilePath = root.at(dir + "/T.mat");
  c->transitionFilePath = root.at(dir + "/final.mdl.trans");
  kaldi::WriteKaldiObject(model, c->modelFilePath, true);
  kaldi::WriteKaldiObject(t, c->tMatrixFilePath, false);  // the reader takes either form
  kaldi::WriteKaldiObject(transitions, c->transitionFilePath, true);
  return c;
}

// Follows elements through the cache: equal files under two directories, a differing T, then
// release, purge and rebuild. The configurations differ in their paths, so sharing can come from
// the contents alone.
TEST_F(IVectorAdaptationManagerTest, ElementsAreSharedByFileContentsWhileHeld) {
  GmmIVectorDecayingStatsAccumulatorFactoryElementsCache cache;
  const auto a = configOver(root_, "a", t_, config());
  const auto b = configOver(root_, "b", t_, config());
  // One changed element is enough to make a different key; the model and transitions of `c` have
  // the same contents as those of `a`.
  kaldi::Matrix<float> otherT(t_);
  otherT(0, 0) += 1.0f;
  const auto c = configOver(root_, "c", otherT, config());

  auto first = cache.get(a);
  ASSERT_TRUE(first && first->factory);
  EXPECT_EQ(cache.get(b), first) << "equal contents under other paths share one object";
  const auto third = cache.get(c);
  EXPECT_NE(third, first) << "another T is another key";
  EXPECT_GT(cache.getSizeBytes(), 0u);

  // The factory from the cache accumulates as one built over T directly.
  const auto direct = manager(t_);
  direct->receive(utterance(6));
  auto cached = boost::make_shared<IVectorAdaptationManager>(nullptr, first->factory);
  cached->receive(utterance(6));
  EXPECT_TRUE(cached->stats().first.ApproxEqual(direct->stats().first, 1e-6f));
  EXPECT_TRUE(cached->stats().second.ApproxEqual(direct->stats().second, 1e-6f));

  // Only weak references: once nobody holds it, a purge forgets it and the
  // next request builds it again.
  const uint64_t bothBytes = cache.getSizeBytes();
  // `first` holds the element and `cached` its factory, so both are let go before the purge.
  // `third` is still held, which is why its tables survive.
  cached.reset();
  first.reset();
  cache.purgeUnused();
  // Both T matrices have the same shape, so their tables take equal space and losing one leaves
  // half.
  EXPECT_EQ(cache.getSizeBytes(), bothBytes / 2) << "only the other T's tables stay";
  // The returned pointer is dropped at the end of this statement, but no purge runs before the
  // size is read, so the rebuilt tables still count.
  EXPECT_TRUE(cache.get(a));
  EXPECT_EQ(cache.getSizeBytes(), bothBytes);
}

TEST_F(IVectorAdaptationManagerTest, ElementRequestsRefuseMissingPathsAndCacheNoFailure) {
  GmmIVectorDecayingStatsAccumulatorFactoryElementsCache cache;
  const auto good = configOver(root_, "good", t_, config());
  // Each entry returns a reference to one path, so the loop can blank it in a copy of the
  // configuration and leave `good` whole for the later requests.
  const std::function<std::string&(GmmIVectorExtractionConfig&)> blanks[] = {
      [](GmmIVectorExtractionConfig& c) -> std::string& { return c.modelFilePath; },
      [](GmmIVectorExtractionConfig& c) -> std::string& { return c.tMatrixFilePath; },
      [](GmmIVectorExtractionConfig& c) -> std::string& { return c.transitionFilePath; }};
  for (const auto& blank : blanks) {
    auto c = boost::make_shared<GmmIVectorExtractionConfig>(*good);
    blank(*c).clear();
    // The same text is looked for whichever of the three paths is blank.
    EXPECT_NE(errorOf([&] { cache.get(c); }).find("tMatrixFilename.empty()"), std::string::npos);
  }
  EXPECT_NE(errorOf([] { GmmIVectorDecayingStatsAccumulatorFactoryElementsReader(nullptr); })
                .find("mGmmIVectorExtractionConfig"),
            std::string::npos);
  EXPECT_TRUE(cache.isEmpty()) << "refused before any file is read";

  // A T file that is no matrix fails in Kaldi's reader; mended, the same
  // request then succeeds: the failure was not kept.
  const std::string tPath = good->tMatrixFilePath;
  { std::ofstream(tPath, std::ios::trunc) << "not a matrix"; }
  // The copy names the same files as `good`, so it meets the overwritten T.
  auto broken = boost::make_shared<GmmIVectorExtractionConfig>(*good);
  EXPECT_NE(errorOf([&] { cache.get(broken); }), "no error");
  kaldi::WriteKaldiObject(t_, tPath, true);
  EXPECT_TRUE(cache.get(good));

  // The three files have just been loaded with success, so only the type can cause this refusal;
  // an entry found by file contents must not hide it.
  auto gmmType = boost::make_shared<GmmIVectorExtractionConfig>(*good);
  gmmType->gmmModelType = "gmm";
  EXPECT_NE(errorOf([&] { cache.get(gmmType); }).find("KALDI_GMM"), std::string::npos) << "same files, checked type";
}

// Starts from inputs that do yield a processor, then changes one condition at a time in a copy.
// Two changes give a null result and one throws.
TEST_F(IVectorAdaptationManagerTest, UpdateProcessorOnlyForBatchUpdatesWithAnIVectorScorerAndInitialStats) {
  const auto factory = boost::make_shared<GmmIVectorDecayingStatsAccumulatorFactory>(config(), t_);
  // The starting statistics are the identity, a vector of 2s and a count of 8, so one decay by 0.5
  // gives 0.5, 1 and 4.
  kaldi::Matrix<float> p(kRank, kRank);
  p.SetUnit();
  kaldi::Vector<float> b(kRank);
  b.Set(2.0f);
  IVectorUpdateInputs inputs;
  inputs.adaptation = boost::make_shared<AdaptationConfig>(true, "batch+utt", int64_t{3}, config());
  inputs.usesIVectorScorer = true;
  inputs.iVectorStream = boost::make_shared<LockableFeatureStream<NullMutex>>("ivector", std::vector<float>(kRank));
  inputs.initialIVectorStats = boost::make_shared<IVectorStats>(p, b, 8.0f);
  inputs.batchSize = 4;
  int factoryRequests = 0;
  // Captures by reference, so the copies of `inputs` made below count their requests in the same
  // variable.
  inputs.accumulatorFactory = [&] {
    ++factoryRequests;
    return factory;
  };

  const auto processor = IVectorUpdateProcessorBuilder(nullptr, inputs).build();
  ASSERT_TRUE(processor);
  // The initial statistics, aged once by the utterance decay (0.5).
  EXPECT_FLOAT_EQ(processor->stats().stats().nFramesAcc, 4.0f);
  EXPECT_FLOAT_EQ(processor->stats().stats().first(1, 1), 0.5f);
  EXPECT_FLOAT_EQ(processor->stats().stats().second(2), 1.0f);
  EXPECT_FLOAT_EQ(inputs.initialIVectorStats->nFramesAcc, 8.0f) << "the shared initial statistics stay";

  auto perUtterance = inputs;
  perUtterance.adaptation = boost::make_shared<AdaptationConfig>(true, "utt", boost::none, config());
  EXPECT_FALSE(IVectorUpdateProcessorBuilder(nullptr, perUtterance).build());
  auto noStats = inputs;
  noStats.initialIVectorStats.reset();
  EXPECT_FALSE(IVectorUpdateProcessorBuilder(nullptr, noStats).build());
  auto plainScorer = inputs;
  plainScorer.usesIVectorScorer = false;
  // A result of 0 means the message begins with this text, which is stricter than finding it
  // somewhere.
  EXPECT_EQ(errorOf([&] { IVectorUpdateProcessorBuilder(nullptr, plainScorer).build(); })
                .find("Can't use continuous ivector updating without ivector scorer!"),
            0u);
  // Four builds have been tried by now, and the last three ended without a request.
  EXPECT_EQ(factoryRequests, 1) << "the factory is only asked when a processor is made";

  // The pipeline gets the processor behind its scorer, or nothing.
  for (const bool batch : {true, false}) {
    Pipeline pipeline;
    auto scorer = boost::make_shared<PassThrough<boost::shared_ptr<FramePayload>>>("scorer", nullptr);
    pipeline.appendProcessor(scorer);
    // With the per-utterance inputs the builder yields nothing, and the pipeline has to keep the
    // scorer as its single processor.
    const auto added = addIVectorUpdateProcessor(pipeline, IVectorUpdateProcessorBuilder(nullptr, batch ? inputs : perUtterance));
    ASSERT_EQ(pipeline.getProcessors().size(), batch ? 2u : 1u);
    EXPECT_EQ(static_cast<bool>(added), batch);
    if (batch) {
      EXPECT_EQ(pipeline.getProcessors().back(), added);
      // Being in the pipeline isn't enough: the processor must also observe the scorer, or the
      // scorer's output wouldn't reach it.
      ASSERT_EQ(scorer->observers().size(), 1u);
      EXPECT_EQ(scorer->observers()[0], added);
    }
  }
}

}  // namespace
}  // namespace ravix
