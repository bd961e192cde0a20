/*
 * Drives a lattice transformer stage with one-arc lattices and checks the arc costs, the published
 * results, the metric entries and the class whose transformers are built. The fixture owns the
 * configuration, the recognition context and two recorders, which the stages made by processor()
 * share. A test edits the configuration first, then builds a stage, sends payloads through
 * receive() and reads the recorders and currentClass(). Costs start at (4, 10), so the expected
 * pairs follow from the weights of the configured reweighters.
 */
#include "ravix/results/lattice_transformer_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_reweighter.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using ravix::LargeVocabResultPayload;
using Payload = ravix::LargeVocabResultPayloadPtr;
using Config = boost::shared_ptr<const ravix::LatticeTransformerProcessorsConfig>;

constexpr int32_t kSubunit = 3;
// Just above 32 bits, so that the full index, 4294967302, differs from its low half, 6. Metric
// events carry the low half, while dump file names carry the full value.
constexpr uint64_t kResultIndex = (uint64_t{1} << 32) + 6;

Config reweighter(float lm, float am) {
  auto config = boost::make_shared<ravix::ReweighterLatticeTransformerProcessorsConfig>();
  config->lmWeight = lm;
  config->amWeight = am;
  return config;
}

// One arc of costs (4, 10).
boost::shared_ptr<CompactLattice> lattice() {
  auto made = boost::make_shared<CompactLattice>();
  made->AddState();
  made->AddState();
  made->SetStart(0);
  made->AddArc(0, CompactLatticeArc(5, 5, CompactLatticeWeight(kaldi::LatticeWeight(4, 10), {1}), 1));
  made->SetFinal(1, CompactLatticeWeight::One());
  return made;
}

// Reads the first arc leaving state 0 without testing that there is one, so the lattice must have
// an arc there, as those of lattice() do.
kaldi::LatticeWeight arcCosts(const CompactLattice& lattice) {
  return fst::ArcIterator<CompactLattice>(lattice, 0).Value().weight.Weight();
}

class LatticeTransformerProcessorTest : public ::testing::Test {
 protected:
  LatticeTransformerProcessorTest() {
    context_->setMetricsSink(metrics_);
    // The weights multiply the costs: (4, 10) becomes (4 * 0.5, 10 * 2) = (2, 20).
    config_->processorsByClass["default"] = {reweighter(0.5f, 2.0f)};
    // Two transformers in a row: (4, 10) becomes (2, 10) after the first and (2, 30) after the
    // second.
    config_->processorsByClass["music"] = {reweighter(0.5f, 1.0f), reweighter(1.0f, 3.0f)};
  }

  boost::shared_ptr<ravix::LatticeTransformerProcessor> processor(const std::string& dumpDirectory = "") {
    auto made = boost::make_shared<ravix::LatticeTransformerProcessor>(config_, context_, nullptr, dumpDirectory);
    made->addObserver(sink_);
    return made;
  }

  // A null label leaves namedStringsText unset, which differs from naming a class. A fresh lattice
  // is made per call, so an equal pointer later means that the stage kept this payload's own
  // lattice.
  static Payload payload(const char* label = nullptr, ravix::AsrResultType type = ravix::ASR_FINISHED) {
    auto made = boost::make_shared<LargeVocabResultPayload>();
    made->resultType = type;
    made->resultFlag = true;
    made->resultIndex = kResultIndex;
    made->mSubunitIndex = kSubunit;
    made->lattice = lattice();
    if (label) made->namedStringsText = std::string(label);
    return made;
  }

  // The stage's metric entries, in order.
  std::vector<std::pair<std::string, int>> metrics() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& event : metrics_->events) {
      const auto* kv = dynamic_cast<const ravix::KeyValueMetricsEvent<ravix::IntMetricValue>*>(event.get());
      // Events of other kinds reach the same recorder and are passed over.
      if (!kv) continue;
      EXPECT_EQ(kv->getIndex(), 6) << "the low half of the result index";
      for (const auto& entry : kv->getEntries()) out.emplace_back(entry.first, entry.second.get());
    }
    return out;
  }

  boost::shared_ptr<ravix::LatticeTransformerConfig> config_ = boost::make_shared<ravix::LatticeTransformerConfig>();
  std::shared_ptr<ravix::RecognitionContext> context_ = ravix::makeDefaultRecognitionContext();
  boost::shared_ptr<ravix::test_support::MetricsRecorder> metrics_ =
      boost::make_shared<ravix::test_support::MetricsRecorder>();
  boost::shared_ptr<ravix::test_support::PublishedRecorder<Payload>> sink_ =
      boost::make_shared<ravix::test_support::PublishedRecorder<Payload>>();
};

TEST_F(LatticeTransformerProcessorTest, ResultsWithoutAFinalLatticePassUntouchedAndUncounted) {
  port::testing::TempRoot root;
  auto stage = processor(root.path());
  Payload preview = payload(nullptr, ravix::ASR_PREVIEW);
  Payload unflagged = payload();
  unflagged->resultFlag = false;
  Payload bare = payload();
  bare->lattice.reset();
  // The three payloads fail one condition each: the result type, the flag, the lattice. Both
  // pointer and costs are compared, since a stage could swap the lattice or rewrite it in place.
  for (const Payload& p : {preview, unflagged, bare}) {
    const auto before = p->lattice;
    stage->receive(p);
    EXPECT_EQ(p->lattice, before);
    if (before) EXPECT_EQ(arcCosts(*before), kaldi::LatticeWeight(4, 10));
  }
  EXPECT_EQ(sink_->received, (std::vector<Payload>{preview, unflagged, bare}));
  EXPECT_TRUE(metrics().empty());
  // No class is taken up at construction or by results that pass through, so the name is still
  // empty.
  EXPECT_EQ(stage->currentClass(), "");
}

TEST_F(LatticeTransformerProcessorTest, AResultWithoutALabelTakesTheDefaultClass) {
  auto stage = processor();
  Payload p = payload();
  const auto decoded = p->lattice;
  stage->receive(p);
  ASSERT_EQ(sink_->received, std::vector<Payload>{p});
  EXPECT_EQ(arcCosts(*p->lattice), kaldi::LatticeWeight(2, 20));
  EXPECT_NE(p->lattice, decoded) << "one transformer writes into the spare lattice";
  EXPECT_EQ(stage->currentClass(), "default");
  ASSERT_EQ(metrics().size(), 1u);
  EXPECT_EQ(metrics()[0].first, "lattice_transformer_msec_subunit3");

  // Set before the second stage is built; the first stage is not used again.
  config_->defaultClassName = "music";
  auto other = processor();
  Payload q = payload();
  const auto decodedQ = q->lattice;
  other->receive(q);
  EXPECT_EQ(arcCosts(*q->lattice), kaldi::LatticeWeight(2, 30)) << "both transformers, in order";
  EXPECT_EQ(q->lattice, decodedQ) << "the second of two writes into the decoder's lattice";
}

TEST_F(LatticeTransformerProcessorTest, AnUnconfiguredClassIsLoggedCountedAndDumpedUnchanged) {
  port::testing::TempRoot root;
  ravix::test_support::ScopedLogSink log;
  auto stage = processor(root.path());
  // Builds the transformers of a configured class first, so that there is something for the
  // unconfigured class to leave alone.
  stage->receive(payload("music"));
  const auto built = stage->transformers();
  Payload p = payload("weather", ravix::ASR_SPECULATIVE);
  const auto decoded = p->lattice;
  stage->receive(p);
  EXPECT_EQ(p->lattice, decoded);
  EXPECT_EQ(arcCosts(*p->lattice), kaldi::LatticeWeight(4, 10));
  EXPECT_TRUE(log.sink->has("No LatticeTransformerConfig found for class weather"));
  EXPECT_EQ(stage->currentClass(), "music") << "an unconfigured class leaves the built transformers alone";
  EXPECT_EQ(stage->transformers(), built);
  // One entry per result: the one whose class was not configured is counted as well.
  EXPECT_EQ(metrics().size(), 2u);
  // The dump name joins the recognition id, the result type, the 64-bit result index and the
  // subunit, so a speculative and a final result do not share a file.
  const std::string name = "after_lattice_transformer_" + context_->getRecognitionId(true) + "_speculative" +
                           std::to_string(kResultIndex) + "_decoder_subunit3";
  EXPECT_TRUE(std::ifstream(root.path() + "/" + name + ".lattice").good()) << name;
}

TEST_F(LatticeTransformerProcessorTest, TransformersAreBuiltOncePerClassChange) {
  auto stage = processor();
  stage->receive(payload("music"));
  // Taken by value, so that a later rebuild inside the stage cannot change what the comparisons
  // below refer to.
  const auto first = stage->transformers();
  ASSERT_EQ(first.size(), 2u);
  stage->receive(payload("music"));
  EXPECT_EQ(stage->transformers(), first) << "the same class reuses its transformers";
  stage->receive(payload("default"));
  EXPECT_EQ(stage->currentClass(), "default");
  stage->receive(payload("music"));
  ASSERT_EQ(stage->transformers().size(), 2u);
  EXPECT_NE(stage->transformers()[0], first[0]) << "returning to a class builds it again";
}

TEST_F(LatticeTransformerProcessorTest, ANullEntryOfAClassIsAnAssertion) {
  config_->processorsByClass["music"] = {reweighter(1, 1), nullptr};
  auto stage = processor();
  // The entries are built in order: the reweighter is made before the null entry throws. The class
  // name is already "music" by then, one transformer remains, and the result is not published.
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>([&] { stage->receive(payload("music")); }),
            "assertion \"!!ltpConfig\" failed at decoder/lattice_transformer_factory:87");
  EXPECT_EQ(stage->currentClass(), "music");
  EXPECT_EQ(stage->transformers().size(), 1u);
  EXPECT_TRUE(sink_->received.empty());
}

TEST_F(LatticeTransformerProcessorTest, AnAttenderOfAChainWithoutANetworkIsRefusedWhenItsClassIsBuilt) {
  config_->processorsByClass["music"] = {boost::make_shared<ravix::AttenderLatticeTransformerProcessorsConfig>()};
  auto stage = processor();
  // A result of the default class passes first, which shows that the bad entry of "music" stops
  // neither construction nor other classes. The count of one at the end is this result.
  stage->receive(payload());
  EXPECT_THROW(stage->receive(payload("music")), std::invalid_argument);
  EXPECT_EQ(sink_->received.size(), 1u);
}

}  // namespace
