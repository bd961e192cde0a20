// Both VAD verdicts of every frame, delayed, on the metadata stream.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>

#include "ravix/testing/thrown_text.h"
#include "ravix/utterance_detection/vad_annotation.h"

namespace ravix {
namespace {

using test_support::ThrownText;

// Feeds frames with known energy flags through the VAD annotation processor and compares the
// verdicts that reach the context's metadata sink with a list computed from the same flag rules.
// run does the wiring: a VerdictRecorder becomes the context's sink, a Sink observes the
// processor, then the frames and the session end go in. Counting verdicts both before and after
// the session end shows what the delay holds back and what the end releases. The last test covers
// the choice of detectors by mode, including DNN posteriors mixed with energy flags.
ContextPtr Context() { return contextOrDefault(nullptr); }

class Sink : public ProcessorObserver<FramePayloadPtr> {
 public:
  std::vector<FramePayloadPtr> frames;
  int sessionEnds = 0;

 protected:
  void process(FramePayloadPtr payload) override { frames.push_back(payload); }
  void processSessionEnd() override { ++sessionEnds; }
};

// The verdict events in arrival order: ("in"/"out", frame, speech).
class VerdictRecorder : public MetaStreamSink, public MetaDataElementVisitor {
 public:
  using Verdict = std::tuple<std::string, uint64_t, bool>;
  // accept calls back the visit overload for the event's concrete type. Just the two verdict types
  // are recorded; other elements go to the base class's overloads, which the using declaration
  // keeps visible beside the ones here.
  void add(const boost::shared_ptr<const MetaDataElement>& event) override { event->accept(*this); }
  using MetaDataElementVisitor::visit;
  void visit(const VadDecisionForInUttFrames& e) override { verdicts.emplace_back("in", e.frameIndex, e.isSpeech); }
  void visit(const VadDecisionForOutUttFrames& e) override { verdicts.emplace_back("out", e.frameIndex, e.isSpeech); }
  std::vector<Verdict> verdicts;
};

// Frame i: energy start flag on odd frames, end flag on frames from 3.
FramePayloadPtr frame(int64_t i) {
  auto payload = boost::make_shared<FramePayload>(i, 1);
  payload->setEnergyVadFlags(i % 2 == 1, i >= 3);
  return payload;
}

// verdictsBeforeEnd counts single verdicts, two for each judged frame, whereas published counts
// frames.
struct Outcome {
  std::vector<VerdictRecorder::Verdict> verdicts;
  size_t published = 0;
  size_t verdictsBeforeEnd = 0;
};

Outcome run(int32_t delay, int64_t frames) {
  auto context = Context();
  auto recorder = boost::make_shared<VerdictRecorder>();
  context->setMetaStreamSink(recorder);
  auto processor = buildVadAnnotationProcessor(VadSpec{kVadModeEnergy}, VadSpec{kVadModeEnergy}, nullptr, context, delay);
  EXPECT_TRUE(processor);
  auto sink = boost::make_shared<Sink>();
  processor->addObserver(sink);
  for (int64_t i = 0; i < frames; ++i) processor->receive(frame(i));
  Outcome result;
  // Has to be read before receiveSessionEnd, which releases the verdicts still held back by the
  // delay; read later, it would equal the full count.
  result.verdictsBeforeEnd = recorder->verdicts.size();
  processor->receiveSessionEnd();
  result.verdicts = recorder->verdicts;
  result.published = sink->frames.size();
  EXPECT_EQ(sink->sessionEnds, 1);
  return result;
}

std::vector<VerdictRecorder::Verdict> expected(int64_t frames) {
  // Inside utterances the end flag decides, outside the start flag.
  std::vector<VerdictRecorder::Verdict> v;
  for (int64_t i = 0; i < frames; ++i) {
    // The end flag marks non-speech, hence the negation. Frame 1 gives in=true, out=true; frame 3
    // gives in=false, out=true; frame 4 gives false for both. "in" comes before "out" for each
    // frame, and the comparison depends on that order.
    v.emplace_back("in", i, !(i >= 3));
    v.emplace_back("out", i, i % 2 == 1);
  }
  return v;
}

TEST(VadAnnotation, EveryFrameJudgedOnceInOrderWhateverTheDelay) {
  struct Case {
    int32_t delay;
    int64_t frames;
    size_t beforeEnd;  // pairs published before the end of stream
  };
  // Pairs out before the end are the frames minus the delay, but not below zero: delay 3 with 6
  // frames gives 3, delay 5 with 2 frames gives 0. The last case is an empty stream, which must
  // still end exactly once and without verdicts.
  const Case cases[] = {{0, 6, 6}, {1, 6, 5}, {3, 6, 3}, {3, 3, 0}, {5, 2, 0}, {2, 0, 0}};
  for (const Case& t : cases) {
    const Outcome r = run(t.delay, t.frames);
    EXPECT_EQ(r.verdicts, expected(t.frames)) << "delay " << t.delay << " frames " << t.frames;
    EXPECT_EQ(r.verdictsBeforeEnd, 2 * t.beforeEnd) << "delay " << t.delay << " frames " << t.frames;
    EXPECT_EQ(r.published, static_cast<size_t>(t.frames));
  }
}

TEST(VadAnnotation, BuilderModes) {
  auto context = Context();
  // With both modes off there is nothing to annotate, and the builder returns a null pointer
  // instead of throwing.
  EXPECT_FALSE(buildVadAnnotationProcessor(VadSpec{kVadModeNone}, VadSpec{kVadModeNone}, nullptr, context, 2));
  for (const auto& specs : {std::make_pair(kVadModeNone, kVadModeEnergy), std::make_pair(kVadModeDnn, kVadModeNone)})
    EXPECT_NE(ThrownText<std::runtime_error>([&] {
                // The pair with DNN inside also has a null collector, yet the message expected is
                // the one about needing both detectors.
                buildVadAnnotationProcessor(VadSpec{specs.first}, VadSpec{specs.second}, nullptr, context, 2);
              }).find("VAD annotation needs both detectors"),
              std::string::npos);
  EXPECT_NE(ThrownText<std::runtime_error>([&] {
              buildVadAnnotationProcessor(VadSpec{kVadModeEnergy}, VadSpec{kVadModeEnergy}, nullptr, context, -1);
            }).find("must not be negative"),
            std::string::npos);
  // An unknown mode is a std::logic_error, unlike the std::runtime_error for bad combinations and
  // negative delays.
  EXPECT_THROW(buildVadAnnotationProcessor(VadSpec{7}, VadSpec{kVadModeEnergy}, nullptr, context, 0), std::logic_error);

  // DNN inside, energy outside: the collector's posteriors decide inside.
  auto collector = boost::make_shared<VadCollector>();
  auto recorder = boost::make_shared<VerdictRecorder>();
  context->setMetaStreamSink(recorder);
  auto processor = buildVadAnnotationProcessor(VadSpec{kVadModeDnn}, VadSpec{kVadModeEnergy}, collector, context, 0);
  ASSERT_TRUE(processor);
  // Posteriors go in before the frames because the delay is 0, so each frame is judged as it
  // arrives. Frame 0 has its end flag clear, which the energy detector would call speech inside an
  // utterance; 0.2 against 0.8 makes it non-speech, which shows that the DNN decided.
  collector->visit(PerFrameDnnVadEvent(0, 0.2, 0.8));
  collector->visit(PerFrameDnnVadEvent(1, 0.8, 0.2));
  processor->receive(frame(0));
  processor->receive(frame(1));
  const std::vector<VerdictRecorder::Verdict> want = {
      {"in", 0, false}, {"out", 0, false}, {"in", 1, true}, {"out", 1, true}};
  EXPECT_EQ(recorder->verdicts, want);
}

}  // namespace
}  // namespace ravix
