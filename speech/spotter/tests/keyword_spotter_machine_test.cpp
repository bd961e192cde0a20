#include "ravix/spotter/keyword_spotter_machine.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "fake_spotter.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::FakeSpotter;
using test_support::ThrownText;

boost::shared_ptr<Json> parse(const std::string& text) { return Json::parse(text); }

std::vector<std::string> stateNames(const KeywordSpotterMachine::Graph& graph) {
  std::vector<std::string> names;
  for (const auto& state : graph.states) names.push_back(state->name);
  return names;
}

std::vector<std::string> ruleNames(const KeywordSpotterMachine::State& state) {
  std::vector<std::string> names;
  for (const auto& rule : state.rules) names.push_back(rule.name);
  return names;
}

TEST(KeywordSpotterMachineGraph, StatesInFirstReachedOrderRulesSorted) {
  const auto graph = KeywordSpotterMachine::buildGraph(*parse(R"({
    "initial": "idle",
    "idle": {"rules": [{"name": "wake", "next": "command"}, {"name": "stop", "next": "idle"}]},
    "command": {"rules": [{"name": "B", "next": "idle"}, {"name": "A", "next": "after"}],
                "timeout": {"duration": 500, "next": "idle"}},
    "after": {},
    "unreached": {}
  })"));
  EXPECT_EQ(stateNames(*graph), (std::vector<std::string>{"idle", "command", "after"}));
  EXPECT_EQ(ruleNames(*graph->states[0]), (std::vector<std::string>{"stop", "wake"}));
  EXPECT_EQ(ruleNames(*graph->states[1]), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(graph->states[1]->timeoutDuration, 500);
  EXPECT_EQ(graph->states[1]->timeoutNext, graph->states[0].get());
}

TEST(KeywordSpotterMachineGraph, RefusesBrokenConfigurations) {
  struct Case {
    const char* config;
    const char* fragment;
  };
  const std::vector<Case> cases{
      {R"({"initial": "a", "a": {"rules": [{"name": "x", "next": "a"}, {"name": "x", "next": "a"}]}})",
       "it->name != (it + 1)->name"},
      {R"({"initial": "a", "a": {"rules": [{"name": "x", "next": "missing"}]}})", ""},
      {R"({"initial": "a", "a": {"timeout": {"duration": -1, "next": "a"}}})", "negative timeout"},
      {R"({"initial": "a", "a": {"rules": [{"next": "a"}]}})", ""},
  };
  for (const auto& c : cases) {
    const auto text = ThrownText<std::exception>([&] { KeywordSpotterMachine::buildGraph(*parse(c.config)); });
    EXPECT_NE(text.find(c.fragment), std::string::npos) << c.config << ": " << text;
  }
}

TEST(KeywordSpotterMachineGraph, RefusesStatesNestedTooDeep) {
  // A chain of states each leading to the next, deeper than the limit.
  std::string config = R"({"initial": "s0")";
  const int length = KeywordSpotterMachine::kMaxStateDepth + 10;
  for (int i = 0; i < length; ++i) {
    config += ", \"s" + std::to_string(i) + "\": {\"rules\": [{\"name\": \"k\", \"next\": \"s" + std::to_string(i + 1) +
              "\"}]}";
  }
  config += ", \"s" + std::to_string(length) + "\": {}}";
  EXPECT_NE(ThrownText<std::runtime_error>([&] { KeywordSpotterMachine::buildGraph(*parse(config)); })
                .find("nest deeper"),
            std::string::npos);
}

// An orchestra over a wake word, two commands and a speculation spotter of
// the wake word.
struct MachineFixture : ::testing::Test {
  MachineFixture() {
    for (const auto& name : {"wake", "left", "right"}) spotters.push_back(boost::make_shared<FakeSpotter>(name, 0));
    spotters.push_back(boost::make_shared<FakeSpotter>("wake", kSpeculationSpotter));
    orchestra = boost::make_shared<KeywordSpotterOrchestra>(nullptr, std::vector<KeywordSpotterPtr>(spotters.begin(),
                                                                                                    spotters.end()));
  }
  void build(const std::string& config) {
    machine = boost::make_shared<KeywordSpotterMachine>(orchestra, KeywordSpotterMachine::buildGraph(*parse(config)));
  }
  void frame() { machine->process(boost::make_shared<FramePayload>(0, 1)); }

  std::vector<boost::shared_ptr<FakeSpotter>> spotters;
  boost::shared_ptr<KeywordSpotterOrchestra> orchestra;
  boost::shared_ptr<KeywordSpotterMachine> machine;
};

constexpr const char* kWakeThenCommands = R"({
  "initial": "idle",
  "idle": {"rules": [{"name": "wake", "next": "command"}]},
  "command": {"rules": [{"name": "left", "next": "idle"}, {"name": "right", "next": "idle"},
                        {"name": "wake", "next": "command"}],
              "timeout": {"duration": 2, "next": "idle"}}
})";

TEST_F(MachineFixture, AcceptsMoveBetweenStatesAndSwitchSpotters) {
  build(kWakeThenCommands);
  EXPECT_EQ(orchestra->enabledKeywordNames(), (std::vector<std::string>{"wake", "wake_SPECULATION"}));
  frame();
  EXPECT_EQ(spotters[0]->frames, 1);
  EXPECT_EQ(spotters[1]->frames, 0);

  spotters[0]->detect(kNormalAccept, 0, 1);
  EXPECT_EQ(machine->currentState()->name, "command");
  EXPECT_EQ(orchestra->enabledKeywordNames(), (std::vector<std::string>{"wake", "left", "right", "wake_SPECULATION"}));
  // Newly enabled spotters start at the orchestra's frame count; the wake
  // word stays live without a reset.
  EXPECT_EQ(spotters[1]->resets, (std::vector<uint64_t>{1}));
  EXPECT_EQ(spotters[0]->resets.size(), 1u);

  // Near misses do not move the machine.
  spotters[1]->detect(kNearMiss, 0, 1);
  EXPECT_EQ(machine->currentState()->name, "command");
  spotters[1]->detect(kNormalAccept, 0, 1);
  EXPECT_EQ(machine->currentState()->name, "idle");
  EXPECT_EQ(orchestra->enabledKeywordNames(), (std::vector<std::string>{"wake", "wake_SPECULATION"}));
}

struct TimeoutRecorder : KeywordSpotterMachine::TimeoutObserver {
  void onTimeout(const std::shared_ptr<const KeywordSpotterMachine::TimeoutEvent>& event) override {
    seen.emplace_back(event->from->name, event->to->name);
  }
  std::vector<std::pair<std::string, std::string>> seen;
};

TEST_F(MachineFixture, TimeoutAnnouncedThenFrameProcessedInTheNewState) {
  build(kWakeThenCommands);
  auto recorder = boost::make_shared<TimeoutRecorder>();
  machine->addObserver(recorder);
  spotters[0]->detect(kNormalAccept, 0, 1);
  frame();
  EXPECT_TRUE(recorder->seen.empty());
  EXPECT_EQ(spotters[1]->frames, 1);
  frame();
  ASSERT_EQ(recorder->seen.size(), 1u);
  EXPECT_EQ(recorder->seen[0], std::make_pair(std::string("command"), std::string("idle")));
  EXPECT_EQ(spotters[1]->frames, 1);  // the frame that ended the timeout went to the idle state's spotters
  EXPECT_EQ(spotters[0]->frames, 2);
}

TEST_F(MachineFixture, SessionEndReturnsToTheInitialState) {
  build(kWakeThenCommands);
  spotters[0]->detect(kNormalAccept, 0, 1);
  machine->endOfUtterance(boost::make_shared<FramePayload>(0, 1));
  EXPECT_EQ(machine->currentState()->name, "idle");
  EXPECT_EQ(spotters[0]->sessionEnds, 1);
  EXPECT_EQ(spotters[1]->sessionEnds, 1);
  EXPECT_EQ(orchestra->frameCount(), 0u);
}

TEST_F(MachineFixture, AcceptWithoutARuleIsRefused) {
  build(R"({"initial": "idle", "idle": {"rules": [{"name": "wake", "next": "idle"}, {"name": "left", "next": "idle"}]}})");
  // A spotter the state does not list still raising an accept.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { spotters[2]->detect(kNormalAccept, 0, 1); }),
            "no rule matching \"right\" found at state \"idle\"");
  EXPECT_EQ(machine->currentState()->name, "idle");
}

TEST(KeywordSpotterMachine, EmptyGraphFailsTheAssertion) {
  auto orchestra = boost::make_shared<KeywordSpotterOrchestra>(nullptr, std::vector<KeywordSpotterPtr>{});
  EXPECT_NE(ThrownText<std::runtime_error>([&] {
              KeywordSpotterMachine(orchestra, boost::make_shared<KeywordSpotterMachine::Graph>());
            }).find("!states.empty()"),
            std::string::npos);
}

TEST(KeywordSpotterOrchestra, KeywordSetsAndFrameCounts) {
  auto wake = boost::make_shared<FakeSpotter>("wake", kDetectionSpotter);
  wake->keywordLength = 80;
  wake->latency = 20;
  wake->trackingWindow = 7;
  auto lone = boost::make_shared<FakeSpotter>("lone", kSpeculationSpotter);
  lone->keywordLength = 200;
  KeywordSpotterOrchestra orchestra(nullptr, {wake, lone});
  EXPECT_EQ(orchestra.maxHistoryFrames(), 200);
  EXPECT_EQ(orchestra.maxScoreDiffTrackingWindowNumFrames(), 0);
  // A speculation keyword without its detection keyword is not a keyword.
  EXPECT_FALSE(orchestra.enableKeyword("lone"));
  EXPECT_TRUE(orchestra.enableKeyword("wake"));
  EXPECT_FALSE(orchestra.enableKeyword("wake"));
  EXPECT_EQ(orchestra.maxScoreDiffTrackingWindowNumFrames(), 7);
  EXPECT_TRUE(orchestra.disableKeyword("wake"));
  EXPECT_FALSE(orchestra.disableKeyword("wake"));

  auto odd = boost::make_shared<FakeSpotter>("odd", 5);
  EXPECT_NE(ThrownText<std::runtime_error>([&] { KeywordSpotterOrchestra(nullptr, {odd}); })
                .find("Unsupported spotter type defined"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
