#include "ravix/adaptation/ivector_adaptation_manager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>

#include "kaldi/hmm/hmm-topology.h"
#include "kaldi/util/kaldi-io.h"
#include "port/testing/temp_root.h"
#include "ravix/config/fe_use_case_configs.h"
#include "ravix/serialization/model_object_serialization.h"

namespace ravix {
namespace {

constexpr int kPdfs = 4;
constexpr int kDim = 2;
constexpr int kRank = 3;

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
  explicit Recorder(const IVectorAdaptationManager* manager) : manager_(manager) {}
  std::vector<float> countsSeen;

 protected:
  void process(LargeVocabResultPayloadPtr) override { countsSeen.push_back(manager_->stats().nFramesAcc); }

 private:
  const IVectorAdaptationManager* manager_;
};

// One-state phones 1..4, phone p on pdf p-1; a GMM of one Gaussian per
// pdf; a T covering every pdf.
class IVectorAdaptationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using State = kaldi::HmmTopology::HmmState;
    const kaldi::HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
    const kaldi::HmmTopology topo({one}, {1, 2, 3, 4}, {0, 0, 0, 0});
    transitions_ = kaldi::TransitionModel(topo, {{1, 0, 0}, {2, 0, 1}, {3, 0, 2}, {4, 0, 3}});
    kaldi::WriteKaldiObject(transitions_, root_.at("final.mdl.trans"), true);
    kaldi::AmDiagGmm model;
    for (int p = 0; p < kPdfs; ++p) {
      kaldi::Vector<float> weights(1);
      weights(0) = 1.0f;
      kaldi::Matrix<float> means(1, kDim), vars(1, kDim);
      means(0, 0) = static_cast<float>(p);
      vars.Set(0.5f + p);
      kaldi::DiagGmm pdf;
      pdf.SetParams(weights, means, vars);
      model.AddPdf(pdf);
    }
    kaldi::WriteKaldiObject(model, root_.at("final.mdl"), true);
    t_.Resize(kPdfs * kDim, kRank);
    for (int r = 0; r < t_.NumRows(); ++r)
      for (int c = 0; c < kRank; ++c) t_(r, c) = 0.1f * (r + 1) - 0.2f * c;
  }

  boost::shared_ptr<GmmIVectorExtractionConfig> config(const std::string& type = "kgmm") {
    auto c = boost::make_shared<GmmIVectorExtractionConfig>(root_.at("final.mdl"), root_.at("T.mat"), 0, 0, nullptr);
    c->transitionFilePath = root_.at("final.mdl.trans");
    c->gmmModelType = type;
    c->utteranceDecayWeight = 0.5f;
    return c;
  }

  boost::shared_ptr<IVectorAdaptationManager> manager(const kaldi::Matrix<float>& t) {
    const auto factory = boost::make_shared<GmmIVectorDecayingStatsAccumulatorFactory>(config(), t);
    return boost::make_shared<IVectorAdaptationManager>(nullptr, factory);
  }

  // Frames on pdfs 1 and 3 through their transition ids.
  LargeVocabResultPayloadPtr utterance(int frames) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    for (int f = 0; f < frames; ++f) {
      auto x = boost::make_shared<kaldi::Vector<float>>(kDim);
      (*x)(0) = 0.3f * f;
      (*x)(1) = -0.1f * f;
      payload->featureVectors.push_back(x);
      const int pdf = f % 2 ? 3 : 1;
      payload->alignment.push_back(transitions_.PairToTransitionId(transitions_.TupleToTransitionState(pdf + 1, 0, pdf), 0));
    }
    return payload;
  }

  port::testing::TempRoot root_;
  kaldi::TransitionModel transitions_;
  kaldi::Matrix<float> t_;
};

TEST_F(IVectorAdaptationManagerTest, ResultsArePublishedBeforeTheyAddTheirFrames) {
  const auto m = manager(t_);
  auto recorder = boost::make_shared<Recorder>(m.get());
  m->addObserver(recorder);
  m->receive(utterance(4));
  m->receive(utterance(2));
  EXPECT_EQ(recorder->countsSeen, (std::vector<float>{0.0f, 4.0f}));
  EXPECT_FLOAT_EQ(m->stats().nFramesAcc, 4.0f * 0.5f + 2.0f) << "the utterance decay ages earlier results";
  EXPECT_GT(m->stats().first(0, 0), 0.0f);

  auto missing = utterance(3);
  missing->alignment.pop_back();
  const float before = m->stats().nFramesAcc;
  EXPECT_NE(errorOf([&] { m->receive(missing); }), "no error");
  EXPECT_EQ(recorder->countsSeen.size(), 3u) << "published before the refusal";
  EXPECT_EQ(m->stats().nFramesAcc, before);
}

TEST_F(IVectorAdaptationManagerTest, StateRoundTripsAndRefusesOtherBlobs) {
  const auto m = manager(t_);
  m->receive(utterance(5));
  std::vector<uint8_t> blob = {0xAB};
  m->getState(blob);
  EXPECT_EQ(blob[0], 0xAB) << "the state is appended";
  blob.erase(blob.begin());

  const auto other = manager(t_);
  other->setState(blob);
  EXPECT_TRUE(other->stats().first.ApproxEqual(m->stats().first, 0));
  EXPECT_TRUE(other->stats().second.ApproxEqual(m->stats().second, 0));
  EXPECT_EQ(other->stats().nFramesAcc, m->stats().nFramesAcc);

  std::vector<uint8_t> fresh;
  manager(t_)->getState(fresh);
  other->setState(fresh);
  EXPECT_EQ(other->stats().nFramesAcc, 0.0f);
  EXPECT_EQ(other->stats().first.FrobeniusNorm(), 0.0f);

  std::vector<uint8_t> truncated(blob.begin(), blob.end() - 3);
  EXPECT_NE(errorOf([&] { m->setState(truncated); }), "no error");
  kaldi::Matrix<float> narrow(t_.NumRows(), kRank - 1);
  std::vector<uint8_t> otherRank;
  manager(narrow)->getState(otherRank);
  EXPECT_NE(errorOf([&] { m->setState(otherRank); }).find("of dimension 2 for a model of dimension 3"),
            std::string::npos);
  EXPECT_FLOAT_EQ(m->stats().nFramesAcc, 5.0f) << "refused blobs change nothing";
}

TEST_F(IVectorAdaptationManagerTest, FactoryNeedsAGmmModelCoveringT) {
  EXPECT_NE(errorOf([&] { GmmIVectorDecayingStatsAccumulatorFactory(config("gmm"), t_); })
                .find("KALDI_GMM"),
            std::string::npos);
  kaldi::Matrix<float> tooTall((kPdfs + 1) * kDim, kRank);
  EXPECT_NE(errorOf([&] { GmmIVectorDecayingStatsAccumulatorFactory(config(), tooTall); }).find("covers 5 components"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
