/*
 * Checks the processor that runs a chain of lattice rescorers on recognition results and passes
 * each result on to its observers. Recorders stand in for the log, the metrics sink, the metadata
 * sink and the next processor, and the tests read from them what happened inside. Two kinds of
 * configuration drive the cases: one whose model is missing, which logs a line whenever rescorers
 * are created, and one that runs without changing the lattice. Making the second kind write to a
 * bad directory turns it into a failing rescorer.
 */
#include "ravix/decoder/compact_lattice_lm_rescorer_processor.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <algorithm>
#include <fstream>

#include "lattice_rescoring_test_support.h"
#include "ravix/decoder/compact_lattice_lm_rescorer_factory.h"
#include "ravix/decoder/travelogue_events.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using Processor = CompactLatticeLmRescorerProcessor<LargeVocabResultPayloadPtr>;
using IntEvent = KeyValueMetricsEvent<IntMetricValue>;

// Creating the absent-model rescorer logs this once, so counting the line counts how often
// rescorers were created.
constexpr char kAbsentModelLine[] = "Rescoring deterministic FST (absent) was not found.";

RescorerConfigPtr pushForward(std::unique_ptr<RescorerModelSelectorConfig> selector) {
  auto config = boost::make_shared<PushForwardRescorerConfig>();
  config->modelSelectorConfig = std::move(selector);
  return config;
}

// Rescores nothing (both classes "no_rescore") but runs.
std::unique_ptr<RescorerModelSelectorConfig> emptyOneBest() {
  auto selector = std::make_unique<EmptyOneBestSelectorConfig>();
  selector->emptyClassName = "no_rescore";
  selector->nonEmptyClassName = "no_rescore";
  return selector;
}

// A default selector over a model no recognition has: logs its absence at
// every creation and gives no rescorer.
std::unique_ptr<RescorerModelSelectorConfig> absentModel() {
  // The name is all that is set. With no FST source in the factory below, the lookup cannot
  // succeed.
  auto model = boost::make_shared<DeterministicFstLmConfig>();
  model->fstName = "absent";
  auto selector = std::make_unique<DefaultModelSelectorConfig>();
  selector->defaultModel = model;
  return selector;
}

// The directory is where selectors write their classifier output. Empty means no output, and a
// path that is not a directory makes each selection throw, which the failure test uses.
boost::shared_ptr<CompactLatticeLmRescorerFactory> factory(std::vector<RescorerConfigPtr> configs,
                                                           const std::string& classifierDirectory = "") {
  return boost::make_shared<CompactLatticeLmRescorerFactory>(std::move(configs), SupplementalModelCompilerConfig(),
                                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, 0, classifierDirectory);
}

// Wires a recognition context to recorders and builds processors that publish into one shared
// recorder.
class RescorerProcessorTest : public ::testing::Test {
 protected:
  RescorerProcessorTest() {
    // The sinks are attached before any processor is made from this context, so nothing a
    // processor reports is missed.
    context_->setMetricsSink(metrics_);
    context_->setMetaStreamSink(meta_);
    auto words = std::make_shared<fst::SymbolTable>();
    words->AddSymbol("<eps>", 0);
    words_ = words;
  }

  // The defaults give subunit 0, no travelogues and no dump directory. Each test names just what
  // it changes.
  std::unique_ptr<Processor> make(boost::shared_ptr<CompactLatticeLmRescorerFactory> factories, int32_t subunit = 0,
                                  bool travelogues = false, const std::string& dumps = "") {
    auto processor = std::make_unique<Processor>(std::move(factories), context_, subunit, words_, travelogues, dumps);
    processor->addObserver(published_);
    return processor;
  }

  // Builds a result with a lattice of its own. The gate decides whether the processor may rescore
  // it, and the index feeds both the lattice generator and the names used in dumps.
  LargeVocabResultPayloadPtr result(AsrResultType type, bool gate = true, uint64_t index = 0) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = type;
    payload->resultFlag = gate;
    payload->resultIndex = index;
    payload->lattice = boost::make_shared<kaldi::CompactLattice>(rescoring_test::randomLattice(index + 1, 4));
    return payload;
  }

  // The entries of the last integer metrics event.
  std::vector<std::pair<std::string, int>> lastMetrics() const {
    std::vector<std::pair<std::string, int>> entries;
    // Searches from the newest event backwards and stops at the first integer event, skipping
    // other kinds. Without such an event the returned list is empty, so a caller must not take its
    // last entry unchecked.
    for (auto it = metrics_->events.rbegin(); it != metrics_->events.rend(); ++it) {
      const auto* event = dynamic_cast<const IntEvent*>(it->get());
      if (!event) continue;
      for (const auto& [name, value] : event->getEntries()) entries.emplace_back(name, value.get());
      break;
    }
    return entries;
  }

  int linesWith(const std::string& text) const {
    const auto texts = log_.sink->texts();
    // Counts lines that contain the text anywhere, so prefixes added by the logger do not matter.
    return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  // Declared first, so it captures logging before the other members are built and is destroyed
  // after them.
  test_support::ScopedLogSink log_;
  std::shared_ptr<RecognitionContext> context_ = makeDefaultRecognitionContext();
  boost::shared_ptr<test_support::MetricsRecorder> metrics_ = boost::make_shared<test_support::MetricsRecorder>();
  boost::shared_ptr<test_support::MetaDataRecorder> meta_ = boost::make_shared<test_support::MetaDataRecorder>();
  std::shared_ptr<const fst::SymbolTable> words_;
  boost::shared_ptr<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>> published_ =
      boost::make_shared<test_support::PublishedRecorder<LargeVocabResultPayloadPtr>>();
  port::testing::TempRoot root_{"rescoreproc"};
};

TEST_F(RescorerProcessorTest, PreviewsAndUngatedResultsPassUntouched) {
  auto processor = make(factory({pushForward(absentModel())}));
  auto preview = result(ASR_PREVIEW);
  const auto lattice = preview->lattice;
  processor->receive(preview);
  // Speculative results are rescored when gated, so the false gate is the sole reason this one is
  // passed over.
  auto ungated = result(ASR_SPECULATIVE, false);
  processor->receive(ungated);
  ASSERT_EQ(published_->received.size(), 2u);
  EXPECT_EQ(published_->received[0]->lattice, lattice);
  // Zero lines prove that no rescorer was even created, and the empty metrics that no rescoring
  // was timed.
  EXPECT_EQ(linesWith(kAbsentModelLine), 0);
  EXPECT_TRUE(metrics_->events.empty());
}

// Rescorers are made at the first gated result of an utterance, kept for
// its later results and released after its finished result, also an
// ungated one.
TEST_F(RescorerProcessorTest, RescorersAreMadeOncePerUtterance) {
  auto processor = make(factory({pushForward(absentModel())}));
  processor->receive(result(ASR_SPECULATIVE, true, 1));
  processor->receive(result(ASR_SPECULATIVE, true, 2));
  processor->receive(result(ASR_FINISHED, true, 3));
  // Three gated results of one utterance give one creation. The gated finished result then ends
  // the utterance, so the next speculative one creates again and the count becomes 2.
  EXPECT_EQ(linesWith(kAbsentModelLine), 1);
  processor->receive(result(ASR_SPECULATIVE, true, 1));
  EXPECT_EQ(linesWith(kAbsentModelLine), 2);
  // This result is not rescored but still ends the utterance. Without that release, the gated
  // result after it would reuse the old rescorers and the count would stay at 2 instead of
  // reaching 3.
  processor->receive(result(ASR_FINISHED, false, 2));
  processor->receive(result(ASR_FINISHED, true, 3));
  EXPECT_EQ(linesWith(kAbsentModelLine), 3);
  EXPECT_EQ(published_->received.size(), 6u);
}

// With no rescorer the result keeps its lattice object and the metrics
// are still reported, named for the subunit.
TEST_F(RescorerProcessorTest, AnEmptyChainReportsZeros) {
  auto processor = make(factory({pushForward(absentModel())}), 2);
  // The index does not fit in 32 bits. The metrics event keeps the low half: 0x100000007 becomes
  // 7.
  auto speculative = result(ASR_SPECULATIVE, true, 0x100000007ull);
  const auto lattice = speculative->lattice;
  processor->receive(speculative);
  EXPECT_EQ(speculative->lattice, lattice);
  // The comparison fixes the order of the entries as well as their values. Creation time is
  // measured and can vary, so its value is copied from the event, which leaves its name and
  // position as what is checked.
  const std::vector<std::pair<std::string, int>> expected = {
      {"rescoring_cputime_msec_subunit2", 0},
      {"rescoring_time_msec_subunit2", 0},
      {"rescoring_num_queries_subunit2", 0},
      {"rescoring_cputime_per_query_microsec_subunit2", 0},
      {"rescoring_model_runtime_selection_msec_subunit2", 0},
      {"second_pass_rescorers_creation_time_msec_subunit2", lastMetrics().back().second},
  };
  EXPECT_EQ(lastMetrics(), expected);
  const auto* event = dynamic_cast<const IntEvent*>(metrics_->events.back().get());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->getIndex(), 7);
}

// A rescorer that runs gives the result a new lattice; the lattice it
// arrived with is never written to.
TEST_F(RescorerProcessorTest, TheArrivedLatticeIsNeverOverwritten) {
  // Two rescorers in a row, so the second one works on the first one's output and not on the
  // lattice that arrived.
  auto processor = make(factory({pushForward(emptyOneBest()), pushForward(emptyOneBest())}));
  auto finished = result(ASR_FINISHED);
  const auto arrived = finished->lattice;
  // A copied OpenFst vector FST shares its storage until one side is changed. A write through the
  // arrived lattice would therefore leave this copy as it was, and the comparison at the end would
  // show the difference.
  const kaldi::CompactLattice before = *arrived;
  processor->receive(finished);
  // The pointer changes although the content stays equal, since both classes select no model.
  EXPECT_NE(finished->lattice, arrived);
  EXPECT_TRUE(fst::Equal(*finished->lattice, before));
  EXPECT_TRUE(fst::Equal(*arrived, before));
}

// Failing rescorers are skipped: the lattice before them stays, each
// failure is logged and its lattice written out.
TEST_F(RescorerProcessorTest, FailingRescorersAreLoggedDumpedAndSkipped) {
  const std::string notADirectory = root_.path() + "/file";
  // A regular file where a directory is expected makes every selection throw, and so every
  // rescorer fail.
  std::ofstream(notADirectory) << "x";
  auto processor = make(factory({pushForward(emptyOneBest()), pushForward(emptyOneBest())}, notADirectory), 0, false,
                        root_.path());
  // Index 3 of a speculative result gives the "_speculative3" part of the dump names.
  auto speculative = result(ASR_SPECULATIVE, true, 3);
  const auto arrived = speculative->lattice;
  processor->receive(speculative);
  EXPECT_EQ(speculative->lattice, arrived);
  const std::string cause = "specified rescoring_classifier_output_save_directory is not a directory: " + notADirectory;
  EXPECT_TRUE(log_.sink->has("Rescorer[0] failed to rescore: " + cause));
  // The second rescorer still runs after the first has failed. Both fail for the same cause, and
  // the position in brackets tells them apart.
  EXPECT_TRUE(log_.sink->has("Rescorer[1] failed to rescore: " + cause));
  const std::string id = context_->getRecognitionId(true);
  // The dump name ends in the rescorer's position, so two failures on one result do not overwrite
  // each other.
  for (const char* name : {"_speculative3_rescore_fail_0", "_speculative3_rescore_fail_1"}) {
    EXPECT_TRUE(std::ifstream(root_.path() + "/" + id + name + ".lattice").good()) << name;
  }
  ASSERT_EQ(published_->received.size(), 1u);
  // A dump that cannot be written is logged; the result still goes on.
  auto unwritable = make(factory({pushForward(emptyOneBest())}, notADirectory), 0, false, notADirectory + "/dumps");
  // The dump path lies below a regular file and cannot be opened. That second failure must not
  // keep the finished result from the observers.
  unwritable->receive(result(ASR_FINISHED));
  EXPECT_EQ(published_->received.size(), 2u);
  EXPECT_TRUE(log_.sink->has("Exception while writing compact lattice named ark:" + notADirectory + "/dumps/"));
}

TEST_F(RescorerProcessorTest, TraveloguesAreReportedWhenEnabled) {
  auto processor = make(factory({pushForward(emptyOneBest())}), 1, true);
  processor->receive(result(ASR_FINISHED));
  const auto metrics = lastMetrics();
  // Seven entries, one more than the six an empty chain reports. The travelogue time stands at
  // index 4, and tools that read entries by position would see the later ones move by one.
  ASSERT_EQ(metrics.size(), 7u);
  EXPECT_EQ(metrics[4].first, "second_pass_travelogue_time_microsec_subunit1");
  ASSERT_EQ(meta_->elements.size(), 1u);
  const auto* event = dynamic_cast<const UtteranceSecondPassTravelogueEvent*>(meta_->elements[0].get());
  ASSERT_TRUE(event);
  EXPECT_EQ(event->subunitIndex(), 1);

  // Travelogues need the symbol table, even with no rescorer in the chain. The constructor accepts
  // a null table, and the error comes with the first finished result.
  auto withoutTable = std::make_unique<Processor>(factory({}), context_, 0, nullptr, true, "");
  // Finding the text at position 0 with rfind tests for a prefix, so the source location after it
  // is left open.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([&] { withoutTable->receive(result(ASR_FINISHED)); })
                .rfind("No (G-output) symbol table!", 0),
            0u);
}

TEST(RescorerProcessorNames, SubunitNamesAndEmptyLattices) {
  // Subunit 0 gets its suffix too, so metric names have one form for every subunit.
  EXPECT_EQ(makeSubunitName("rescoring_time_msec", 0, 12), std::make_pair(std::string("rescoring_time_msec_subunit0"), 12));
  const auto lattice = makeEmptyLattice();
  // Empty means no states at all, so there is no start state to read either.
  EXPECT_EQ(lattice->NumStates(), 0);
  // The null factory is refused by the constructor itself, before any result arrives.
  EXPECT_EQ(test_support::ThrownText<std::runtime_error>([] {
              Processor(nullptr, makeDefaultRecognitionContext(), 0, nullptr, false, "");
            }).rfind("assertion \"!!mRescorerFactories\" failed", 0),
            0u);
}

}  // namespace
}  // namespace ravix
