#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/decoder/travelogue.h"
#include "ravix/decoder/travelogue_events.h"
#include "ravix/decoder/trellis.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace {

// An arc type answering the queries it is given, abbreviated as named.
template <int Id>
class TestSDAT : public fst::SDArcType {
 public:
  struct Answers {
    bool call = false, excluded = false, up = false, merge = false, hidden = false, listed = false;
  };
  static const TestSDAT& instance(const std::string& abbreviation = "", Answers answers = Answers()) {
    static const TestSDAT type(abbreviation, answers);
    return type;
  }
  const std::string& name() const override { return text_; }
  const std::string& separator() const override { return text_; }
  bool isSubFstCall() const override { return answers_.call; }
  bool isExcludedFromSubFsts() const override { return answers_.excluded; }
  bool movesTextUp() const override { return answers_.up; }
  bool mergesEqualSiblings() const override { return answers_.merge; }
  bool isHidden() const override { return answers_.hidden; }
  bool listsChildrenWithoutWeights() const override { return answers_.listed; }

 private:
  TestSDAT(std::string text, Answers answers) : text_(std::move(text)), answers_(answers) {}
  std::string text_;
  Answers answers_;
};

using Plain = TestSDAT<0>;
using Element = TestSDAT<1>;  // its text may move up, equal siblings merge
using Merging = TestSDAT<2>;  // equal siblings merge
using Hidden = TestSDAT<3>;   // hidden from comparison and descent
using Listing = TestSDAT<4>;  // lists its children without weights
using Call = TestSDAT<5>;     // a call into a sub-FST

const fst::SDArcType& plain() { return Plain::instance("[SG]"); }
const fst::SDArcType& element() { return Element::instance("[E]", {false, false, true, true, false, false}); }
const fst::SDArcType& merging() { return Merging::instance("[M]", {false, false, false, true, false, false}); }
const fst::SDArcType& hidden() { return Hidden::instance("[H]", {false, false, false, false, true, false}); }
const fst::SDArcType& listing() { return Listing::instance("[L]", {false, false, false, false, false, true}); }
const fst::SDArcType& call() { return Call::instance("[Call]", {true, false, false, false, false, false}); }

fst::StateDescription& child(fst::StateDescription& parent, const fst::SDArcType& type, const char* name = nullptr,
                             fst::OptionalWeight weight = fst::OptionalWeight::Absent()) {
  fst::StateDescription& node = parent.AddChild(type);
  if (name != nullptr) node.SetName(std::string(name));
  node.Weight() = weight;
  return node;
}

std::string noToken(int32_t) { return std::string(); }

std::vector<std::string> linesOf(const ravix::Travelogue& travelogue) {
  std::vector<std::string> lines;
  travelogue.formatLines(lines);
  return lines;
}

const std::string kFinal = "Final weight(s):  ";

// Children that may give their common text to their parent do; equal
// siblings of a merging type are sorted and counted, further children start
// lines indented to where the first child began.
TEST(TravelogueLines, TextsMoveUpAndEqualSiblingsMerge) {
  ravix::Travelogue travelogue(noToken);
  fst::StateDescription start;
  fst::StateDescription& graph = child(start, plain());
  child(graph, element(), "ctx");
  child(graph, element(), "ctx");
  fst::StateDescription& other = child(start, plain(), "main");
  child(other, merging(), "b");
  child(other, merging(), "a");
  child(other, merging(), "b");
  travelogue.addStep(0, start);
  EXPECT_EQ(linesOf(travelogue), (std::vector<std::string>{
                                     "* [SG] ctx 2x [E]",
                                     "  [SG] main [M] a",
                                     "            2x [M] b",
                                     kFinal + "(no weights)",
                                 }));
}

// Weight lines descend to the one visible node holding every weight, list
// children only where some child has a weight (or lists them anyway), and
// print a lone weight of the node itself without its name.
TEST(TravelogueLines, WeightLinesDescendToTheNodeThatHoldsTheWeights) {
  ravix::Travelogue travelogue([](int32_t label) { return label == 1 ? std::string("lights") : std::string(); });
  fst::StateDescription start;
  fst::StateDescription& graph = child(start, plain(), nullptr, fst::OptionalWeight::Value(1.5f));
  child(graph, hidden(), "lm", fst::OptionalWeight::Value(0.5f));
  child(start, merging(), "re");
  fst::StateDescription inner;
  child(child(inner, plain(), "g"), hidden(), "lm", fst::OptionalWeight::Value(-0.25f));
  fst::StateDescription own;
  own.Weight() = fst::OptionalWeight::Conflict();
  travelogue.addStep(0, own);
  travelogue.addStep(1, inner);
  travelogue.addStep(1, start);
  fst::StateDescription& final = travelogue.finalState();
  child(child(final, plain(), nullptr, fst::OptionalWeight::Value(1.0f)), listing(), "sp");
  fst::StateDescription& re = child(final, merging());
  re.FinalWeight() = fst::OptionalWeight::Value(2.0f);
  const std::string column = ravix::padRight("lights", 18);
  EXPECT_EQ(linesOf(travelogue), (std::vector<std::string>{
                                     "* [SG] [H] lm",
                                     "  [M] re",
                                     column + "[SG]  +1.5 [H]  +0.5",
                                     "* [SG] g [H] lm",
                                     column + "[SG]  [H]  -0.25",
                                     "*",
                                     kFinal + "*  [SG]  +1 [L] ",
                                     std::string(21, ' ') + "[M]  F+2",
                                 }));
}

// A state that looks like the one before (its hidden parts aside) is
// written only from the visible node that holds what changed; one that
// looks different is written whole.
TEST(TravelogueLines, ChangedStatesAreWrittenFromWhereTheyChanged) {
  ravix::Travelogue travelogue(noToken);
  const auto state = [](const char* graphName, const char* lmName) {
    fst::StateDescription description;
    child(child(description, plain(), graphName), hidden(), lmName);
    child(description, merging(), "re");
    return description;
  };
  travelogue.addStep(0, state("h", "y"));
  travelogue.addStep(0, state("g", "y"));
  travelogue.addStep(0, state("g", "y"));
  travelogue.addStep(0, state("g", "x"));
  EXPECT_EQ(linesOf(travelogue), (std::vector<std::string>{
                                     "* [SG] g [H] x",
                                     "  [M] re",
                                     "[SG] g [H] y",
                                     "* [SG] h [H] y",
                                     "  [M] re",
                                     kFinal + "(no weights)",
                                 }));
}

// The decoding graph's states describe themselves by their group (two
// states a group); the extra describer marks state 3 as a call into the
// "weather" sub-FST.
class GroupedFst : public fst::StdVectorFst, public fst::StateDescriber<int> {
 public:
  void DescribeState(int s, const fst::SymbolTable*, fst::StateDescription* description) const override {
    description->SetName("g" + std::to_string(s / 2));
  }
};

class WeatherCalls : public fst::StateDescriber<int> {
 public:
  void DescribeState(int s, const fst::SymbolTable*, fst::StateDescription* description) const override {
    if (s == 3) description->AddChild(call()).SetName(std::string("weather"));
  }
};

// Fails on one state with a standard exception, on the start state with
// something else.
class Throwing : public fst::StateDescriber<int> {
 public:
  explicit Throwing(int failing) : failing_(failing) {}
  void DescribeState(int s, const fst::SymbolTable*, fst::StateDescription*) const override {
    if (s == failing_) throw std::runtime_error("broken");
    if (s == 0) throw 7;
  }

 private:
  int failing_;
};

class HalfLm : public ravix::TrivialTransitionDescriber {
 public:
  HalfLm() : TrivialTransitionDescriber("still") {}
  void setState(int32_t state) override { state_ = state; }
  int32_t getState() const override { return state_; }
  ravix::LmTransition transition(int32_t label) override {
    if (label == 9) throw std::runtime_error("no such word");
    return {0.5f, state_, label};
  }
  float finalCost(int32_t) override { return 0.125f; }

 private:
  int32_t state_ = 0;
};

class CollectingSink : public ravix::MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const ravix::MetaDataElement>& event) override { events.push_back(event); }
  std::vector<boost::shared_ptr<const ravix::MetaDataElement>> events;
};

boost::shared_ptr<const fst::SymbolTable> words() {
  auto table = boost::make_shared<fst::SymbolTable>("words");
  table->AddSymbol("<eps>", 0);
  table->AddSymbol("lights", 1);
  table->AddSymbol("on", 2);
  return table;
}

int64_t searchState(int64_t rescorer, int64_t graph) { return (rescorer << 32) | graph; }

// A path of four frames: an epsilon move within one described group, "lights",
// a frame in the same state, "on" into a final state.
struct PathTrellis {
  PathTrellis() : trellis(10) {
    start = trellis.AddToken(0, searchState(0, 0), 0);
    trellis.SetStartToken(start);
    Token* grouped = trellis.AddToken(0, searchState(0, 1), 0);
    trellis.AddLink(start, grouped, 0, 0, 0.25f, 0);
    Token* first = trellis.AddToken(1, searchState(1, 3), 0);
    trellis.AddLink(grouped, first, 5, 1, 1.5f, 2);
    Token* second = trellis.AddToken(2, searchState(1, 3), 0);
    trellis.AddLink(first, second, 6, 0, 0, 1);
    last = trellis.AddToken(3, searchState(2, 4), 0);
    trellis.AddLink(second, last, 7, 2, 2.5f, 0.5f);
    last->final_cost = 1;
    last->final_cost_known = true;
  }
  using Token = kaldi::Trellis::Token;
  kaldi::Trellis trellis;
  Token* start;
  Token* last;
};

boost::shared_ptr<GroupedFst> groupedFst() {
  auto graph = boost::make_shared<GroupedFst>();
  for (int s = 0; s < 5; ++s) graph->AddState();
  graph->SetStart(0);
  graph->SetFinal(4, fst::TropicalWeight(0.75f));
  return graph;
}

// The trace gives the frames' input labels, the words with their frames
// and the two costs; the travelogue it fills merges the epsilon move and
// the silent frame into the steps they stay in, takes the rescorer's cost
// out of the graph's, logs and publishes its lines with the sub-FSTs the
// path visited.
TEST(SearchGraphTravelogueReports, ATracedPathIsLoggedAndPublished) {
  PathTrellis path;
  auto sink = boost::make_shared<CollectingSink>();
  auto factory = boost::make_shared<const ravix::SearchGraphTravelogueFactory>(
      3, groupedFst(), boost::make_shared<WeatherCalls>(), boost::make_shared<HalfLm>(), sink, nullptr, words());
  auto travelogue = ravix::SearchGraphTravelogueFactory::create(factory, 7, 2);
  ravix::test_support::ScopedLogSink log;
  std::vector<int32_t> ilabels;
  std::vector<std::pair<int32_t, int32_t>> wordFrames;
  const auto costs = path.trellis.TraceBestPath(3, path.last, true, &ilabels, &wordFrames, travelogue.get());
  EXPECT_FLOAT_EQ(costs.first, 5.25f);
  EXPECT_FLOAT_EQ(costs.second, 3.5f);
  EXPECT_EQ(ilabels, (std::vector<int32_t>{5, 6, 7}));
  EXPECT_EQ(wordFrames, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {2, 3}}));

  const std::string indent(21, ' ');
  const std::vector<std::string> expected = {
      "* [SG] g0",
      "  [Re] still",
      "lights            *  [SG]  +1.25",
      indent + "[Re]  +0.5",
      "* [SG] g1 [Call] weather",
      "  [Re] still",
      "on                *  [SG]  +2",
      indent + "[Re]  +0.5",
      "* [SG] g2",
      "  [Re] still",
      "Final weight(s):  *  [SG]  +0.75",
      indent + "[Re]  F+0.125",
  };
  ASSERT_EQ(sink->events.size(), 1u);
  const auto* event = dynamic_cast<const ravix::UtteranceTravelogueEvent*>(sink->events.front().get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->subunitIndex(), 3);
  EXPECT_EQ(event->utteranceIndex, 7);
  EXPECT_EQ(event->resultIndex, 2);
  EXPECT_EQ(event->lines, expected);
  EXPECT_EQ(event->visitedSubfsts, std::vector<std::string>{"weather"});
  std::string text = "Travelogue for best path on subunit 3 trellis:\n";
  for (const std::string& line : expected) text += line + "\n";
  text += "Visited 1 subFSTs.|Finished travelogue for subunit 3";
  ASSERT_EQ(log.sink->lines().size(), 1u);
  EXPECT_EQ(log.sink->lines().front(), std::make_pair(int{ravix::util::LOG_TRACE}, text));
}

// What a describer throws is logged under the report's name and the trace
// goes on to its costs and its start-state report.
TEST(SearchGraphTravelogueReports, ExceptionsInReportsAreCaughtAndLogged) {
  for (const int failing : {4, 3}) {
    PathTrellis path;
    auto sink = boost::make_shared<CollectingSink>();
    auto factory = boost::make_shared<const ravix::SearchGraphTravelogueFactory>(
        0, groupedFst(), boost::make_shared<Throwing>(failing), nullptr, sink, nullptr, words());
    auto travelogue = ravix::SearchGraphTravelogueFactory::create(factory, 1, 1);
    ravix::test_support::ScopedLogSink log;
    std::vector<int32_t> ilabels;
    std::vector<std::pair<int32_t, int32_t>> wordFrames;
    const auto costs = path.trellis.TraceBestPath(3, path.last, false, &ilabels, &wordFrames, travelogue.get());
    EXPECT_FLOAT_EQ(costs.first, 4.25f);
    EXPECT_EQ(log.sink->lines().front().first, ravix::util::LOG_WARN);
    if (failing == 4) {
      EXPECT_EQ(log.sink->texts().front(), "Exception during SearchGraphTravelogue::reportFinalState: broken");
      EXPECT_EQ(sink->events.size(), 0u) << "no final state, no steps, nothing to publish";
    } else {
      EXPECT_EQ(log.sink->texts().front(), "Exception during SearchGraphTravelogue::reportStep: broken");
      EXPECT_TRUE(log.sink->has("Exception during SearchGraphTravelogue::reportStep!"));
      EXPECT_EQ(sink->events.size(), 1u);
    }
  }
}

TEST(TrellisTrace, ACycleOrAFrameOutOfRangeIsRefused) {
  PathTrellis path;
  std::vector<int32_t> ilabels;
  std::vector<std::pair<int32_t, int32_t>> wordFrames;
  {
    ravix::test_support::ScopedLogSink quiet;
    EXPECT_TRUE(ravix::test_support::Contains(ravix::test_support::ThrownText<std::runtime_error>([&] {
                                                path.trellis.TraceBestPath(4, path.last, true, &ilabels, &wordFrames,
                                                                           nullptr);
                                              }),
                                              "frame >= 0 && frame < active_toks_.size()"));
  }
  kaldi::Trellis::Token* first = path.last->backpointer->backpointer;
  first->backpointer->backpointer = path.last;  // the epsilon source now follows the final token
  ravix::test_support::ScopedLogSink log;
  EXPECT_EQ(ravix::test_support::ThrownText<std::runtime_error>(
                [&] { path.trellis.TraceBestPath(3, path.last, true, &ilabels, &wordFrames, nullptr); }),
            "Found cycle in shortest path through trellis.");
  EXPECT_TRUE(log.sink->has("Found cycle in shortest path through trellis to start state ( 0) at state "));
  EXPECT_EQ(log.sink->lines().front().first, ravix::util::LOG_ERROR);
}

// The language model describes the final state and every move to another
// state or on a word; finished travelogues are numbered, kept with the
// factory with their sub-FSTs and their time.
TEST(SecondPassTravelogueReports, PathsAreDescribedNumberedAndKept) {
  auto factory = boost::make_shared<ravix::SecondPassTravelogueFactory>(1, nullptr, words());
  auto lm = boost::make_shared<HalfLm>();
  ravix::test_support::ScopedLogSink log;
  for (int run = 0; run < 2; ++run) {
    ravix::SecondPassTravelogue travelogue(factory, lm);
    travelogue.reportFinalState(2);
    travelogue.finalState().AddChild(call()).SetName(std::string("alarms"));
    travelogue.reportStep(2, 0);
    travelogue.reportStep(1, 2);
    travelogue.reportStep(0, 1);
    travelogue.reportStartState();
  }
  const std::vector<std::string> lines = {
      "* still",
      "lights            +0.5",
      "on                +0.5",
      "Final weight(s):  F+0.125",
  };
  ASSERT_EQ(factory->finishedTravelogues().size(), 2u);
  EXPECT_EQ(factory->finishedTravelogues()[1], lines);
  EXPECT_EQ(factory->visitedSubfsts(), std::set<std::string>{"alarms"});
  EXPECT_GE(factory->travelogueTimeMsec(), 0.0);
  EXPECT_TRUE(log.sink->has("Second-pass travelogue #1 for best path on subunit 1:\n* still\n"));
  EXPECT_TRUE(log.sink->has("Visited 1 subFSTs.|Finished second-pass travelogue #1 for subunit 1"));

  // A word the model cannot take is caught; the travelogue still finishes.
  ravix::SecondPassTravelogue broken(factory, lm);
  broken.reportFinalState(2);
  broken.reportStep(1, 9);
  broken.reportStartState();
  EXPECT_TRUE(log.sink->has("Exception during SecondPassTravelogue::reportStep: no such word"));
  EXPECT_EQ(factory->finishedTravelogues().size(), 3u);
}

// The end-to-end decoder's travelogue publishes only the sub-FSTs its
// describer met, for subunit 0.
TEST(RNNTTravelogueReports, TheVisitedSubfstsAreLoggedAndPublished) {
  class Calls : public ravix::TransitionDescriber {
   public:
    void describeState(int32_t, const fst::SymbolTable*, fst::StateDescription* description, bool) override {
      description->AddChild(call()).SetName(std::string("weather"));
    }
    void describeTransition(int32_t, const fst::StateDescription*, int32_t label, int32_t,
                            std::vector<fst::StateDescription>* targets, const fst::SymbolTable*) override {
      targets->emplace_back();
      targets->back().AddChild(call()).SetName(label == 1 ? std::string("alarms") : std::string("weather"));
    }
  } calls;
  auto sink = boost::make_shared<CollectingSink>();
  ravix::RNNTTravelogue travelogue(sink, nullptr, 4, 1);
  ravix::test_support::ScopedLogSink log;
  travelogue.reportStep(3, 1, &calls);  // before the final state: nothing to move from
  travelogue.reportFinalState(5, &calls);
  travelogue.reportStep(3, 2, &calls);
  travelogue.reportStep(2, 1, &calls);
  travelogue.reportStep(1, 1, nullptr);
  travelogue.reportStartState();
  EXPECT_EQ(travelogue.steps().size(), 3u);
  ASSERT_EQ(sink->events.size(), 1u);
  const auto* event = dynamic_cast<const ravix::UtteranceTravelogueEvent*>(sink->events.front().get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->subunitIndex(), 0);
  EXPECT_EQ(event->utteranceIndex, 4);
  EXPECT_EQ(event->resultIndex, 1);
  EXPECT_TRUE(event->lines.empty());
  EXPECT_EQ(event->visitedSubfsts, (std::vector<std::string>{"alarms", "weather"}));
  EXPECT_TRUE(log.sink->has(
      "RNN-T decoder visited subFSTs computed:\nalarms\nweather\nVisited 2 subFSTs.|RNN-T decoder visited subFSTs "
      "computed."));
}

}  // namespace
