// The reports that fill travelogues as a best path is walked back from its
// end, and what the last one does with the finished travelogue.
#include <boost/make_shared.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <vector>

#include "ravix/decoder/travelogue.h"
#include "ravix/decoder/travelogue_events.h"
#include "ravix/decoder/trellis.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

UtteranceTravelogueEvent::~UtteranceTravelogueEvent() = default;
UtteranceSecondPassTravelogueEvent::~UtteranceSecondPassTravelogueEvent() = default;

// childOf tells arc types apart by address, so this type has to be reached through this one
// object; a second instance with the same name would not match. A static inside a function is
// built once, on first use, even when several threads get here together.
const SearchGraphSDAT& SearchGraphSDAT::instance() {
  static const SearchGraphSDAT type;
  return type;
}

const std::string& SearchGraphSDAT::name() const {
  static const std::string text = "SearchGraph";
  return text;
}

const std::string& SearchGraphSDAT::separator() const {
  static const std::string text = "[SG]";
  return text;
}

const FirstPassRescorerSDAT& FirstPassRescorerSDAT::instance() {
  static const FirstPassRescorerSDAT type;
  return type;
}

const std::string& FirstPassRescorerSDAT::name() const {
  static const std::string text = "FirstPassRescorer";
  return text;
}

const std::string& FirstPassRescorerSDAT::separator() const {
  static const std::string text = "[Re]";
  return text;
}

// Keeps a failing report from ending the walk that called it: the exception becomes a warning and
// the call returns as usual. Whatever the report added before it failed stays in place, so the
// reports that follow have to cope with a missing first step.
void Travelogue::guardReport(const char* reportName, const std::function<void()>& report) {
  try {
    report();
  } catch (const std::exception& error) {
    util::logMessage(util::LOG_WARN, std::string("Exception during ") + reportName + ": " + error.what());
  } catch (...) {
    util::logMessage(util::LOG_WARN, std::string("Exception during ") + reportName + "!");
  }
}

namespace {

// A search state packs two numbers, the rescorer's in the high 32 bits and the search graph's in
// the low 32. For example, 0x0000000500000007 gives graph state 7 and rescorer state 5, and a
// packed -1 gives -1 for both.
constexpr int kStateBits = 32;

int32_t graphState(int64_t state) { return static_cast<int32_t>(static_cast<uint64_t>(state) & 0xffffffffULL); }
int32_t rescorerState(int64_t state) { return static_cast<int32_t>(static_cast<uint64_t>(state) >> kStateBits); }

// Looks for the child by the address of its type and adds one if there is none, so calling this
// can change the description it is given.
fst::StateDescription& childOf(fst::StateDescription& description, const fst::SDArcType& type) {
  for (size_t i = 0; i < description.NumChildren(); ++i) {
    if (description.GetChild(i).arcType == &type) return *description.GetChild(i).node;
  }
  return description.AddChild(type);
}

// The travelogue's text: its lines, then how many sub-FSTs it visited.
std::string travelogueText(const std::string& heading, const std::vector<std::string>& lines, size_t visited) {
  std::string text = heading;
  for (const std::string& line : lines) text += line + "\n";
  return text + "Visited " + std::to_string(visited) + " subFSTs.";
}

// Without a sink the event is dropped, which is not treated as an error.
void publish(const boost::shared_ptr<MetaStreamSink>& sink, boost::shared_ptr<const MetaDataElement> event) {
  if (sink) sink->add(event);
}

}  // namespace

// Both sources write into the same description. Without a factory, or with neither source set, the
// description stays as it was passed in, and callers go on with it.
void SearchGraphTravelogue::describeGraphState(int32_t state, fst::StateDescription& description) const {
  if (!mFactory) return;
  const fst::SymbolTable* symbols = mFactory->wordSymbols().get();
  if (mFactory->decodingFst()) fst::DescribeState(*mFactory->decodingFst(), state, symbols, &description);
  if (mFactory->extraDescriber()) mFactory->extraDescriber()->DescribeState(state, symbols, &description);
}

void SearchGraphTravelogue::reportFinalState(const kaldi::TrellisToken& finalToken) {
  guardReport("SearchGraphTravelogue::reportFinalState", [&] {
    fst::StateDescription& root = finalState();
    fst::StateDescription& graph = root.AddChild(SearchGraphSDAT::instance());
    const int32_t state = graphState(finalToken.state);
    describeGraphState(state, graph);
    if (mFactory && mFactory->decodingFst()) {
      // The final cost belongs to ending in this state, not to any arc, so it is set on the final
      // state's description and not on a step.
      graph.Weight() = fst::OptionalWeight::Value(mFactory->decodingFst()->Final(state).Value());
    }
    fst::StateDescription& rescorer = root.AddChild(FirstPassRescorerSDAT::instance());
    if (mFactory && mFactory->rescorerDescriber()) {
      mFactory->rescorerDescriber()->describeState(rescorerState(finalToken.state), mFactory->wordSymbols().get(),
                                                   &rescorer, false);
    }
    // The first step gets its own copy because pushStep may later add arc costs to it, and those
    // must not show up in finalState().
    fst::StateDescription step;
    step.CopyStructure(root);
    addStep(0, std::move(step), finalToken.state);
  });
}

void SearchGraphTravelogue::reportStep(const kaldi::TrellisForwardLink& arc, const kaldi::TrellisToken& predecessor) {
  guardReport("SearchGraphTravelogue::reportStep", [&] { pushStep(arc, predecessor); });
}

// A move that leaves both the rescorer and the described graph state as
// they were adds its cost to the step it stays in.
void SearchGraphTravelogue::pushStep(const kaldi::TrellisForwardLink& arc, const kaldi::TrellisToken& predecessor) {
  // Every later step is described relative to the one before it, so without the step from
  // reportFinalState there is nothing to build on.
  if (steps().empty()) return;
  TravelogueStep& last = mutableSteps().back();
  const int32_t fromGraph = graphState(predecessor.state);
  const int32_t fromRescorer = rescorerState(predecessor.state);
  // The rescorer counts as unmoved when the arc carries no word and the high half of the state is
  // unchanged; a word alone is enough to need a new step.
  const bool rescorerStill = arc.olabel == 0 && fromRescorer == rescorerState(last.stateId);
  fst::StateDescription& lastGraph = childOf(last.state, SearchGraphSDAT::instance());
  if (rescorerStill) {
    // Two different state numbers can still have the same description, so the numbers are compared
    // first and the costlier describing is done only when they differ.
    bool same = fromGraph == graphState(last.stateId);
    if (!same) {
      fst::StateDescription described;
      describeGraphState(fromGraph, described);
      same = described.HasSameStructure(lastGraph);
    }
    if (same) {
      // A step at cost 1.5 followed by an arc of cost 0.5 becomes one step at 2.0. The step keeps
      // its old stateId, which still serves for later comparisons because the rescorer half is
      // equal and the graph half is described alike.
      lastGraph.Weight() = lastGraph.Weight() + fst::OptionalWeight::Value(arc.graph_cost);
      return;
    }
  }
  fst::StateDescription step;
  fst::StateDescription& graph = step.AddChild(SearchGraphSDAT::instance());
  describeGraphState(fromGraph, graph);
  graph.Weight() = fst::OptionalWeight::Value(arc.graph_cost);
  fst::StateDescription& rescorer = step.AddChild(FirstPassRescorerSDAT::instance());
  const fst::StateDescription& lastRescorer = childOf(last.state, FirstPassRescorerSDAT::instance());
  const auto& describer = mFactory ? mFactory->rescorerDescriber() : nullptr;
  // With nothing to describe the move, or no move at all, the new step repeats the rescorer part
  // of the last one.
  if (!describer || rescorerStill) {
    rescorer.CopyStructure(lastRescorer);
  } else {
    std::vector<fst::StateDescription> described;
    // The walk runs backwards, so the transition is described from the later state, held in the
    // last step, to the predecessor's state.
    describer->describeTransition(rescorerState(last.stateId), &lastRescorer, arc.olabel, fromRescorer, &described,
                                  mFactory->wordSymbols().get());
    if (!described.empty()) rescorer = std::move(described.front());
    // The arc's graph cost covers both parts, so the rescorer's share is taken out to keep their
    // sum right: a cost of 3.0 with 1.2 from the rescorer leaves 1.8 for the graph.
    if (rescorer.Weight().kind != fst::OptionalWeight::kAbsent) graph.Weight() = graph.Weight() - rescorer.Weight();
  }
  addStep(arc.olabel, std::move(step), predecessor.state);
}

void SearchGraphTravelogue::reportStartState() {
  guardReport("SearchGraphTravelogue::reportStartState", [&] { finish(); });
}

void SearchGraphTravelogue::finish() {
  if (steps().empty()) return;
  std::vector<std::string> visited;
  std::vector<std::string> lines;
  printSearchGraphTravelogue(lines, visited);
  const int32_t subunit = mFactory ? mFactory->subunitIndex() : 0;
  const std::string heading = "Travelogue for best path on subunit " + std::to_string(subunit) + " trellis:\n";
  // The log text has to be built before the event below, which moves lines and visited away.
  util::logRedactedMessage(util::LOG_TRACE, travelogueText(heading, lines, visited.size()),
                           "Finished travelogue for subunit " + std::to_string(subunit));
  // Without a factory there is no sink to reach, so the travelogue is logged under subunit 0 and
  // goes no further.
  if (!mFactory) return;
  publish(mFactory->eventSink(), boost::make_shared<const UtteranceTravelogueEvent>(
                                     subunit, mUtteranceIndex, mResultIndex, std::move(lines), std::move(visited)));
}

void RNNTTravelogue::reportFinalState(int64_t state, TransitionDescriber* describer) {
  guardReport("RNNTTravelogue::reportFinalState", [&] {
    fst::StateDescription step;
    // The describer takes 32-bit states, while the step keeps the full 64-bit value. Without a
    // describer an empty step is still added.
    if (describer != nullptr) describer->describeState(static_cast<int32_t>(state), nullptr, &step, false);
    addStep(0, std::move(step), state);
  });
}

void RNNTTravelogue::reportStep(int64_t state, int32_t label, TransitionDescriber* describer) {
  guardReport("RNNTTravelogue::reportStep", [&] {
    if (steps().empty() || describer == nullptr) return;
    const TravelogueStep& last = steps().back();
    std::vector<fst::StateDescription> described;
    describer->describeTransition(static_cast<int32_t>(last.stateId), &last.state, label, static_cast<int32_t>(state),
                                  &described, nullptr);
    // An empty description still makes a step, because the next transition has to start from this
    // state.
    addStep(label, described.empty() ? fst::StateDescription() : std::move(described.front()), state);
  });
}

// Sends its event even when no step was recorded, then with an empty list of names. The event's
// line list is left empty; the names of the visited sub-FSTs are what it carries.
void RNNTTravelogue::reportStartState() {
  guardReport("RNNTTravelogue::reportStartState", [&] {
    std::vector<std::string> visited;
    collectVisitedSubfsts(visited);
    std::string text = "RNN-T decoder visited subFSTs computed:\n";
    for (const std::string& name : visited) text += name + "\n";
    text += "Visited " + std::to_string(visited.size()) + " subFSTs.";
    util::logRedactedMessage(util::LOG_TRACE, text, "RNN-T decoder visited subFSTs computed.");
    publish(mEventSink, boost::make_shared<const UtteranceTravelogueEvent>(
                            0, mUtteranceIndex, mResultIndex, std::vector<std::string>(), std::move(visited)));
  });
}

void SecondPassTravelogue::reportFinalState(int32_t state) {
  guardReport("SecondPassTravelogue::reportFinalState", [&] {
    // mLanguageModel must be set, since it is used without a check. The factory may be null, and
    // then no word symbols are passed.
    mLanguageModel->describeState(state, mFactory ? mFactory->wordSymbols().get() : nullptr, &finalState(), false);
    fst::StateDescription step;
    step.CopyStructure(finalState());
    addStep(0, std::move(step), state);
  });
}

void SecondPassTravelogue::reportStep(int32_t state, int32_t label) {
  guardReport("SecondPassTravelogue::reportStep", [&] {
    if (steps().empty()) return;
    const TravelogueStep& last = steps().back();
    // Staying in the same state without a word adds nothing to tell. A word with no change of
    // state, or a change of state without a word, still gets its own step.
    if (label == 0 && state == last.stateId) return;
    std::vector<fst::StateDescription> described;
    mLanguageModel->describeTransition(static_cast<int32_t>(last.stateId), &last.state, label, state, &described,
                                       mFactory ? mFactory->wordSymbols().get() : nullptr);
    addStep(label, described.empty() ? fst::StateDescription() : std::move(described.front()), state);
  });
}

// Times the finishing work and adds it to the factory's running total. The clock is read outside
// the guard, so time spent in a finish that threw is counted too.
void SecondPassTravelogue::reportStartState() {
  const auto began = std::chrono::steady_clock::now();
  guardReport("SecondPassTravelogue::reportStep", [&] { finish(); });
  if (!mFactory) return;
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - began;
  mFactory->travelogueTimeMsec() += took.count();
}

void SecondPassTravelogue::finish() {
  if (steps().empty() || !mFactory) return;
  std::vector<std::string> visited;
  collectVisitedSubfsts(visited);
  std::vector<std::string> lines;
  formatLines(lines);
  // The number is read before this travelogue is stored, so the first one is #0 and its number
  // equals its index in finishedTravelogues().
  const std::string number = std::to_string(mFactory->finishedTravelogues().size());
  const std::string subunit = std::to_string(mFactory->subunitIndex());
  const std::string heading = "Second-pass travelogue #" + number + " for best path on subunit " + subunit + ":\n";
  util::logRedactedMessage(util::LOG_TRACE, travelogueText(heading, lines, visited.size()),
                           "Finished second-pass travelogue #" + number + " for subunit " + subunit);
  mFactory->finishedTravelogues().push_back(std::move(lines));
  // Names from successive travelogues gather in the factory, while the lines above are kept as one
  // entry per travelogue.
  mFactory->visitedSubfsts().insert(visited.begin(), visited.end());
}

}  // namespace ravix
