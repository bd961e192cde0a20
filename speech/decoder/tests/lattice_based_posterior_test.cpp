// Lattice posteriors beside numpy's sum over every path of random lattices,
// for pdfs and for speech classes, with the SNR they give; frame spacing,
// final weights, clamping, sorting, metrics and the assertion texts.
#include "ravix/decoder/lattice_based_posterior_processor.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <random>
#include <sstream>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/signal_noise_ratio_calculator.h"
#include "ravix/results/lattice_posterior_events.h"
#include "ravix/testing/chain_recorders.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;
using test_support::ThrownText;
using Payload = LargeVocabResultPayloadPtr;
using FrameClasses = std::vector<std::map<int32_t, float>>;

constexpr int kPhones = 4;  // phone 1 is silence
constexpr int kTransitionIds = 2 * kPhones;

// One emitting state per phone with a self-loop and a forward transition:
// transition ids 2p - 1 and 2p belong to phone p, whose pdf is p - 1.
boost::shared_ptr<const kaldi::TransitionModel> transitionModel() {
  using State = kaldi::HmmTopology::HmmState;
  // State 0 emits and goes to itself or on with probability 0.5 each; the entry with -1 is the
  // non-emitting end state. Two transitions per phone are what makes kTransitionIds twice kPhones.
  kaldi::HmmTopology::TopologyEntry entry = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  std::vector<int32_t> phones;
  std::vector<kaldi::TransitionModel::Tuple> tuples;
  for (int p = 1; p <= kPhones; ++p) {
    phones.push_back(p);
    // Phone, HMM state and pdf. Pdfs count from 0 and phones from 1, so phone 2 has pdf 1 and owns
    // transition ids 3 and 4.
    tuples.push_back({p, 0, p - 1});
  }
  kaldi::HmmTopology topology({entry}, phones, std::vector<int32_t>(kPhones, 0));
  return boost::make_shared<const kaldi::TransitionModel>(topology, tuples);
}

// Argument order follows LatticeWeight, graph cost first. The ids are the alignment, one per
// frame, so their number is the arc's length in frames.
CompactLatticeWeight weight(float graph, float acoustic, std::vector<int32_t> ids) {
  return CompactLatticeWeight(LatticeWeight(graph, acoustic), std::move(ids));
}

// A random lattice over consistent frame times: a chain through every
// state, skip arcs, and a final weight on the last state and maybe one
// other, every path `frames` long.
CompactLattice randomLattice(std::mt19937& random, size_t* frames) {
  std::uniform_real_distribution<float> cost(0.0f, 3.0f);
  std::uniform_int_distribution<int32_t> id(1, kTransitionIds);
  std::uniform_int_distribution<int> step(0, 2);
  const int states = 6;
  std::vector<size_t> time(states, 0);
  // Gives every step one or two frames: draws 0 and 2 add one, draw 1 adds two. Times rise
  // strictly, so no arc between states has an empty string.
  for (int s = 1; s < states; ++s) time[s] = time[s - 1] + 1 + step(random) % 2;
  const size_t finalLength = step(random);
  *frames = time[states - 1] + finalLength;
  // Ids are drawn independently and needn't form a possible phone sequence. The posteriors depend
  // on costs and on the class of each id, not on whether one may follow another.
  const auto ids = [&](size_t n) {
    std::vector<int32_t> out(n);
    for (auto& v : out) v = id(random);
    return out;
  };
  CompactLattice lattice;
  for (int s = 0; s < states; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s + 1 < states; ++s) {
    for (int t = s + 1; t < states; ++t) {
      // Arcs between neighbouring states are always made, which keeps each state on some complete
      // path. Longer skips are kept when the draw is 0, one time in three.
      if (t != s + 1 && step(random) != 0) continue;
      const int copies = t == s + 1 ? 1 + step(random) % 2 : 1;  // parallel arcs overlap
      for (int c = 0; c < copies; ++c) {
        lattice.AddArc(s, CompactLatticeArc(1, 1, weight(cost(random), cost(random), ids(time[t] - time[s])), t));
      }
    }
  }
  lattice.SetFinal(states - 1, weight(cost(random), cost(random), ids(finalLength)));
  // Picks state 2, 3 or 4, never the last one, so it can't overwrite the final weight just set.
  // Its string fills the time left: with 8 frames in total and time 5 at that state, it holds 3
  // ids.
  const int other = 2 + step(random);
  lattice.SetFinal(other, weight(cost(random), cost(random), ids(*frames - time[other])));
  return lattice;
}

// Ids joined by commas, without spaces, so that they stay one field of the input line. No ids give
// an empty field, as for a final weight without a string.
std::string idText(const std::vector<int32_t>& ids) {
  std::ostringstream out;
  for (size_t i = 0; i < ids.size(); ++i) out << (i ? "," : "") << ids[i];
  return out.str();
}

// numpy's per-frame class posteriors summed over every path.
FrameClasses numpyPosteriors(const CompactLattice& lattice, const std::function<int32_t(int32_t)>& classOf) {
  std::ostringstream in;
  // Nine significant digits are enough to bring a float back unchanged, so the reference starts
  // from the same costs as the code under test.
  in.precision(9);
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const auto& a = arcs.Value();
      in << "arc " << s << ' ' << a.nextstate << ' ' << a.weight.Weight().Value1() << ' '
         << a.weight.Weight().Value2() << ' ' << idText(a.weight.String()) << '\n';
    }
    const auto final = lattice.Final(s);
    if (final == CompactLatticeWeight::Zero()) continue;
    in << "final " << s << ' ' << final.Weight().Value1() << ' ' << final.Weight().Value2() << ' '
       << idText(final.String()) << '\n';
  }
  // Sends the class of each transition id as a table, so one reference script serves for pdfs as
  // well as for speech and silence.
  for (int32_t id = 1; id <= kTransitionIds; ++id) in << "class " << id << ' ' << classOf(id) << '\n';
  const auto result = port::testing::runProgram("/usr/bin/python3", {SNR_REFERENCE, "posteriors"}, in.str(), true);
  EXPECT_EQ(result.code, 0) << result.output;
  FrameClasses frames;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string word, pair;
    size_t index;
    // Keeps only lines that begin with "frame" and an index; the rest of the output is skipped.
    // Frames are stored in the order printed, so the reference has to print them in ascending
    // order.
    if (!(fields >> word >> index) || word != "frame") continue;
    frames.emplace_back();
    while (fields >> pair) {
      const size_t colon = pair.find(':');
      frames.back()[std::stoi(pair.substr(0, colon))] = std::stof(pair.substr(colon + 1));
    }
  }
  return frames;
}

// Sends posteriors and energies as two lines and returns the first line of the answer. The result
// stays text because it can be "max" or "-max" instead of a number.
std::string numpySnr(const std::vector<float>& posteriors, const std::vector<float>& energies) {
  std::ostringstream in;
  in.precision(9);
  for (float p : posteriors) in << p << ' ';
  in << '\n';
  for (float e : energies) in << e << ' ';
  const auto result = port::testing::runProgram("/usr/bin/python3", {SNR_REFERENCE, "snr"}, in.str() + "\n", true);
  EXPECT_EQ(result.code, 0) << result.output;
  return result.output.substr(0, result.output.find('\n'));
}

void expectSameClasses(const kaldi::Posterior& actual, const FrameClasses& expected, const std::string& what) {
  // A fatal assertion here leaves only this helper, and the calling test goes on. It still keeps
  // the loop below from indexing `expected` past its end.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t j = 0; j < actual.size(); ++j) {
    // Collecting into a map makes the order of classes within a frame irrelevant, while the
    // count() check still catches a class listed twice.
    std::map<int32_t, float> got;
    for (const auto& entry : actual[j]) {
      EXPECT_FALSE(got.count(entry.first)) << what << ": one pair per class, frame " << j;
      EXPECT_LE(entry.second, 1.0f);
      got[entry.first] = entry.second;
    }
    ASSERT_EQ(got.size(), expected[j].size()) << what << " frame " << j;
    // A class missing from `got` is read as 0 through operator[], so it fails unless its expected
    // posterior is within the tolerance of 0.
    for (const auto& entry : expected[j]) EXPECT_NEAR(got[entry.first], entry.second, 2e-5) << what << " frame " << j;
  }
}

class LatticePosteriorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(metaData);
    context->setMetricsSink(metrics);
    // Phone 1 is the only member of the nonspeech class, so transition ids 1 and 2 count as
    // silence and 3 to 8 as speech.
    const std::string syms = root.writeFile("phones.txt", "sil 1\na 2\nb 3\nc 4\n");
    const std::string classes = root.writeFile("classes.txt", "NONSPEECH_CLASS sil\n");
    silence = makeId2phone(syms, classes, 0);
  }
  // The processor takes the `energies` member as it is at this call, so a test that wants a new
  // collector has to replace it first. `statsAcc` asks for pdf posteriors on the payload, `snr`
  // for the speech event and the tagged SNR.
  std::shared_ptr<LatticeBasedPosteriorProcessor> make(bool statsAcc, bool snr, uint32_t lfr = 1, uint32_t tr = 1) {
    const RavixRecognitionFrameModel frameModel(RavixFrameModel(25000, 10000, 16000, lfr, tr));
    auto processor = std::make_shared<LatticeBasedPosteriorProcessor>(context, model, silence, statsAcc, snr,
                                                                       energies, frameModel);
    processor->addObserver(published);
    return processor;
  }
  Payload payloadOf(const CompactLattice& lattice, size_t decoded, uint64_t first, uint64_t audioFrames) {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->lattice = boost::make_shared<CompactLattice>(lattice);
    payload->numFramesDecodedCurrentUtterance = decoded;
    payload->numAudioFramesCurrentUtterance = audioFrames;
    // The index of the last frame is inclusive: 9 frames from 100 end at 108. `audioFrames` must
    // be at least 1, since 0 would give an index before `first`, and would wrap around when
    // `first` is 0.
    payload->lastFrameIndex = first + audioFrames - 1;
    payload->resultType = ASR_FINISHED;
    payload->utteranceIndex = 3;
    payload->resultIndex = 1;
    return payload;
  }
  void addEnergies(uint64_t first, const std::vector<float>& dbs) {
    for (size_t i = 0; i < dbs.size(); ++i) {
      energies->add(boost::make_shared<PerFrameEnergy>(first + i, std::vector<float>{dbs[i]}));
    }
  }
  // Searches from the newest element back, because the recorder keeps the events of earlier
  // rounds. The pointer belongs to the recorder, and null means that no such event was sent.
  const LatticeSpeechPosteriorEvent* lastEvent() const {
    for (auto it = metaData->elements.rbegin(); it != metaData->elements.rend(); ++it) {
      if (auto* event = dynamic_cast<const LatticeSpeechPosteriorEvent*>(it->get())) return event;
    }
    return nullptr;
  }
  // Class 1 is speech and 0 silence. The reference gets this mapping, so its entry 1 can be
  // compared with `speechPosterior` and its entry 0 with `nonSpeechPosterior`.
  int32_t speechClass(int32_t id) const { return silence->contains(model->TransitionIdToPhone(id)) ? 0 : 1; }

  port::testing::TempRoot root{"lbp"};
  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<test_support::MetaDataRecorder> metaData = boost::make_shared<test_support::MetaDataRecorder>();
  boost::shared_ptr<test_support::MetricsRecorder> metrics = boost::make_shared<test_support::MetricsRecorder>();
  boost::shared_ptr<const kaldi::TransitionModel> model = transitionModel();
  boost::shared_ptr<const Id2phone> silence;
  std::shared_ptr<EnergyCollector> energies = std::make_shared<EnergyCollector>();
  boost::shared_ptr<test_support::PublishedRecorder<Payload>> published =
      boost::make_shared<test_support::PublishedRecorder<Payload>>();
};

TEST_F(LatticePosteriorTest, RandomLatticesAgreeWithEveryPathSum) {
  // A fixed seed, so that a failing round can be run again with the same generator sequence.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> db(0.0f, 70.0f);
  const uint64_t first = 40;
  for (int round = 0; round < 4; ++round) {
    size_t frames = 0;
    const CompactLattice lattice = randomLattice(random, &frames);
    std::vector<float> dbs(frames);
    for (auto& v : dbs) v = db(random);
    // Each round uses frames from 40 on again, so a kept collector would mix in the energies of
    // the round before. The replacement must come ahead of make(), which passes the member on.
    energies = std::make_shared<EnergyCollector>();
    auto processor = make(true, true);
    addEnergies(first, dbs);
    const Payload payload = payloadOf(lattice, frames, first, frames);
    processor->receive(payload);
    ASSERT_EQ(published->received.size(), static_cast<size_t>(round + 1));

    const auto pdfOf = [this](int32_t id) { return model->TransitionIdToPdf(id); };
    ASSERT_TRUE(payload->framePosteriors);
    expectSameClasses(*payload->framePosteriors, numpyPosteriors(lattice, pdfOf), "pdfs");

    const FrameClasses speech = numpyPosteriors(lattice, [this](int32_t id) { return speechClass(id); });
    const LatticeSpeechPosteriorEvent* event = lastEvent();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->startFrame(), first);
    // The end is exclusive, one past the payload's lastFrameIndex: 8 frames from 40 give 40 and
    // 48.
    EXPECT_EQ(event->endFrame(), first + frames);
    EXPECT_EQ(event->utteranceIndex(), 3u);
    EXPECT_EQ(event->resultIndex(), 1u);
    ASSERT_EQ(event->posteriors->size(), frames);
    std::vector<float> speechPosteriors;
    for (size_t j = 0; j < frames; ++j) {
      const auto& record = (*event->posteriors)[j];
      EXPECT_EQ(record.frameIndex, first + j);
      // The reference lists only classes that occur in a frame, so a missing one stands for a
      // posterior of 0.
      const auto s = speech[j].find(1), n = speech[j].find(0);
      EXPECT_NEAR(record.speechPosterior, s == speech[j].end() ? 0.0f : std::min(1.0f, s->second), 2e-5);
      EXPECT_NEAR(record.nonSpeechPosterior, n == speech[j].end() ? 0.0f : std::min(1.0f, n->second), 2e-5);
      // The SNR reference gets the value before clamping, unlike the event comparison above; sums
      // that pass 1 by rounding stay within the tolerance.
      speechPosteriors.push_back(s == speech[j].end() ? 0.0f : s->second);
    }
    ASSERT_TRUE(payload->taggedValue);
    EXPECT_EQ(payload->taggedValue->second, "1.0");
    const std::string reference = numpySnr(speechPosteriors, dbs);
    // At the extremes the reference answers with a word, which std::stod couldn't parse. Only the
    // magnitude is compared here, not the sign.
    if (reference == "max" || reference == "-max") {
      EXPECT_EQ(std::abs(payload->taggedValue->first), std::numeric_limits<float>::max());
    } else {
      EXPECT_NEAR(payload->taggedValue->first, std::stod(reference), 1e-2) << "round " << round;
    }
  }
}

// a --(2 frames, two parallel arcs of speech)--> b, final with no string.
CompactLattice parallelArcs() {
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  // Both arcs cost 0.3 in total, so each has posterior 0.5. Their ids agree frame by frame, 3 and
  // then 5, which gives pdf 1 in the first frame and pdf 2 in the second. The final cost of 0.5 is
  // shared by both paths and cancels out.
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(0.1f, 0.2f, {3, 5}), 1));
  lattice.AddArc(0, CompactLatticeArc(2, 2, weight(0.1f, 0.2f, {3, 5}), 1));
  lattice.SetFinal(1, weight(0.5f, 0.0f, {}));
  return lattice;
}

TEST_F(LatticePosteriorTest, OverlappingArcsOfOneClassAreOnePairClamped) {
  const Payload payload = payloadOf(parallelArcs(), 2, 0, 2);
  make(true, false)->receive(payload);
  ASSERT_TRUE(payload->framePosteriors);
  ASSERT_EQ(payload->framePosteriors->size(), 2u);
  // The two halves of 0.5 have to be merged into one pair near 1. A float sum may land slightly
  // above 1, which is why the upper bound is checked separately from the tolerance.
  for (const auto& frame : *payload->framePosteriors) {
    ASSERT_EQ(frame.size(), 1u);
    EXPECT_NEAR(frame[0].second, 1.0f, 1e-6);
    EXPECT_LE(frame[0].second, 1.0f);
  }
  EXPECT_FALSE(payload->taggedValue) << "no SNR without its switch";
  EXPECT_EQ(lastEvent(), nullptr);
}

TEST_F(LatticePosteriorTest, FrameSpacingPairsEverySampledEnergy) {
  // Three decoded frames of three feature frames each, from frame 100.
  std::vector<float> dbs(9);
  // Gives 0, 10, up to 80 dB for frames 100 to 108. With three feature frames per decoded frame,
  // the ones sampled are 100, 103 and 106, at 0, 30 and 60 dB.
  for (size_t i = 0; i < dbs.size(); ++i) dbs[i] = 10.0f * i;
  addEnergies(100, dbs);
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  // Ids 3, 1 and 5 are speech, silence and speech. With a single path each posterior is exactly 0
  // or 1, which gives the {1, 0, 1} used for the expected SNR.
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(0, 0, {3, 1, 5}), 1));
  lattice.SetFinal(1, CompactLatticeWeight::One());
  const Payload payload = payloadOf(lattice, 3, 100, 9);
  make(false, true, 3, 1)->receive(payload);
  const LatticeSpeechPosteriorEvent* event = lastEvent();
  ASSERT_TRUE(event);
  ASSERT_EQ(event->posteriors->size(), 3u);
  EXPECT_EQ((*event->posteriors)[2].frameIndex, 106u);
  EXPECT_FLOAT_EQ((*event->posteriors)[1].nonSpeechPosterior, 1.0f) << "transition id 1 is silence";
  ASSERT_TRUE(payload->taggedValue);
  // Frame 2 is paired with the 7th event (60 dB), frame 0 with the first.
  EXPECT_FLOAT_EQ(payload->taggedValue->first, *calculateSnr({1, 0, 1}, {0, 30, 60}));
  // Pdf posteriors belong to the other switch, which make() left off here.
  EXPECT_FALSE(payload->framePosteriors);
}

TEST_F(LatticePosteriorTest, UnsortedLatticeIsSortedAndFinalStringsCount) {
  // States numbered against the arcs' order; the final weight carries a frame.
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  // The only path runs 2, 1, 0, so both arcs lead to a lower state number, which is the reverse of
  // topological order.
  lattice.SetStart(2);
  lattice.AddArc(2, CompactLatticeArc(1, 1, weight(1, 0, {3}), 1));
  lattice.AddArc(1, CompactLatticeArc(1, 1, weight(1, 0, {5}), 0));
  lattice.SetFinal(0, weight(0, 0, {7}));
  const Payload payload = payloadOf(lattice, 3, 0, 3);
  make(true, false)->receive(payload);
  // The payload's own lattice ends up sorted, so observers that get the payload later see
  // renumbered states. Passing true makes OpenFst compute the property if it isn't known yet.
  EXPECT_TRUE(payload->lattice->Properties(fst::kTopSorted, true) & fst::kTopSorted);
  ASSERT_TRUE(payload->framePosteriors);
  ASSERT_EQ(payload->framePosteriors->size(), 3u);
  EXPECT_EQ((*payload->framePosteriors)[2], (std::vector<std::pair<int32_t, float>>{{3, 1.0f}}))
      << "pdf of transition id 7, from the final weight";
}

TEST_F(LatticePosteriorTest, MetricsOnlyForNonPreviews) {
  auto processor = make(true, false);
  Payload payload = payloadOf(parallelArcs(), 2, 0, 2);
  // receive() looks at the result type of each payload, so one processor must stay silent for the
  // preview and still report the finished result that follows.
  payload->resultType = ASR_PREVIEW;
  processor->receive(payload);
  EXPECT_TRUE(metrics->events.empty());
  payload = payloadOf(parallelArcs(), 2, 0, 2);
  processor->receive(payload);
  // The recorder isn't cleared between the two payloads, so a total of 2 also confirms that the
  // preview added nothing.
  EXPECT_EQ(metrics->events.size(), 2u) << "start and end";
}

TEST_F(LatticePosteriorTest, AssertionTexts) {
  const RavixRecognitionFrameModel frameModel(RavixFrameModel(25000, 10000, 16000, 1, 1));
  // The whole text is compared, down to the place it names, so moving an assertion within the
  // processor's source changes what is expected here. This first case asks for the SNR without an
  // energy collector.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              LatticeBasedPosteriorProcessor(context, model, silence, true, true, nullptr, frameModel);
            }),
            "assertion \"mEnergyCollector\" failed at decoder/lattice_based_posterior_processor:48");
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              // With both switches off the processor would have nothing to produce, so
              // construction is refused. Either switch alone is accepted, as the tests above show.
              LatticeBasedPosteriorProcessor(context, model, silence, false, false, energies, frameModel);
            }),
            "assertion \"mUseStatsAcc\" failed at decoder/lattice_based_posterior_processor:52");

  // State 2 is reached after one frame and after two.
  CompactLattice lattice;
  for (int s = 0; s < 3; ++s) lattice.AddState();
  lattice.SetStart(0);
  // The direct arc puts state 2 at frame 1, the way through state 1 at frame 2. Posteriors per
  // frame need one time per state, so the second arrival breaks the assertion.
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(0, 0, {3}), 1));
  lattice.AddArc(0, CompactLatticeArc(1, 1, weight(0, 0, {3}), 2));
  lattice.AddArc(1, CompactLatticeArc(1, 1, weight(0, 0, {3}), 2));
  lattice.SetFinal(2, CompactLatticeWeight::One());
  auto processor = make(true, false);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { processor->receive(payloadOf(lattice, 2, 0, 2)); }),
            "assertion \"stateNextFrameIndex[arc.nextstate] == nextFrameIndex\" failed at "
            "decoder/lattice_based_posterior_processor:179");
  EXPECT_TRUE(published->received.empty()) << "a failed payload is not published";

  CompactLattice unsorted;
  for (int s = 0; s < 2; ++s) unsorted.AddState();
  unsorted.SetStart(1);
  unsorted.AddArc(1, CompactLatticeArc(1, 1, weight(0, 0, {3}), 0));
  unsorted.SetFinal(0, CompactLatticeWeight::One());
  // Calls the function directly, because receive() sorts the lattice first and would never reach
  // this error. The only arc goes from state 1 to state 0, and the class function is a stub, as
  // its result doesn't matter.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] {
              latticeFramePosteriors(unsorted, latticeArcPosteriors(unsorted), 1, [](int32_t) { return 0; });
            }),
            "Input lattice must be topologically sorted. at decoder/lattice_based_posterior_processor:158");
}

}  // namespace
}  // namespace ravix
