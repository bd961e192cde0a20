/*
 * Drives an orchestra through a graph of states, in which the rules of the current state decide
 * which keywords are enabled. An accept republished by the orchestra picks the rule that leads to
 * the next state, and a state may also time out after a number of frames. The graph is built from
 * configuration first and owns its states, which point to each other with raw pointers, so the
 * machine holds on to the graph for as long as it runs.
 */
#include "ravix/spotter/keyword_spotter_machine.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <stdexcept>
#include <utility>

#include "ravix/util/json.h"
#include "ravix/util/located_error.h"

namespace ravix {

class KeywordSpotterMachine::DetectionHandler : public KeywordSpotterObserver {
 public:
  explicit DetectionHandler(KeywordSpotterMachine* machine) : machine_(machine) {}
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override { machine_->handleAccept(event); }

 private:
  KeywordSpotterMachine* machine_;
};

const KeywordSpotterMachine::State* KeywordSpotterMachine::getOrCreateState(GraphBuilder& builder, const Json& config,
                                                                            const std::string& name) {
  return buildState(builder, config, name, 0);
}

// Walks the configuration depth first and returns a state already met at once, which ends cycles
// such as a -> b -> a. The depth limit bounds the recursion on long chains of new states. The
// state built first lands at the front of graph.states, and the machine takes that one as its
// initial state.
const KeywordSpotterMachine::State* KeywordSpotterMachine::buildState(GraphBuilder& builder, const Json& config,
                                                                      const std::string& name, int depth) {
  const auto found = builder.byName.find(name);
  if (found != builder.byName.end()) return found->second;
  if (depth >= kMaxStateDepth) {
    throw std::runtime_error("Keyword spotter machine states nest deeper than " + std::to_string(kMaxStateDepth));
  }
  // Entered before its members are read, so that rules may lead back to it.
  auto state = boost::make_shared<State>();
  state->name = name;
  builder.graph.states.push_back(state);
  builder.byName.emplace(name, state.get());

  const auto member = config.getMember(name);
  if (member->hasMember("rules")) {
    for (const auto& rule : member->getMember("rules")->elements()) {
      std::string keyword = rule->getMember("name")->getString();
      const State* next = buildState(builder, config, rule->getMember("next")->getString(), depth + 1);
      state->rules.push_back(Rule{std::move(keyword), next});
    }
    // Sorted by name for the merge walk in transitionTo; sorting also puts equal names side by
    // side, so comparing neighbours finds every duplicate.
    std::sort(state->rules.begin(), state->rules.end(),
              [](const Rule& a, const Rule& b) { return a.name < b.name; });
    for (auto it = state->rules.begin(); it != state->rules.end() && it + 1 != state->rules.end(); ++it) {
      RAVIX_ASSERT(it->name != (it + 1)->name);
    }
  }
  if (member->hasMember("timeout")) {
    const auto timeout = member->getMember("timeout");
    state->timeoutDuration = timeout->getMember("duration")->asInt();
    if (state->timeoutDuration < 0) {
      throw std::runtime_error("Keyword spotter machine state \"" + name + "\" has a negative timeout duration");
    }
    state->timeoutNext = buildState(builder, config, timeout->getMember("next")->getString(), depth + 1);
  }
  return state.get();
}

boost::shared_ptr<KeywordSpotterMachine::Graph> KeywordSpotterMachine::buildGraph(const Json& config) {
  GraphBuilder builder;
  getOrCreateState(builder, config, config.getMember("initial")->getString());
  return boost::make_shared<Graph>(std::move(builder.graph));
}

KeywordSpotterMachine::KeywordSpotterMachine(boost::shared_ptr<KeywordSpotterOrchestra> orchestra,
                                             boost::shared_ptr<Graph> graph)
    : orchestra_(std::move(orchestra)), graph_(std::move(graph)), handler_(boost::make_shared<DetectionHandler>(this)) {
  const auto& states = graph_->states;
  // Both the constructor and endOfUtterance read states.front(), which needs at least one state.
  RAVIX_ASSERT(!states.empty());
  orchestra_->addObserver(handler_);
  current_ = states.front().get();
  for (const auto& rule : current_->rules) orchestra_->enableKeyword(rule.name);
  remainingTimeout_ = current_->timeoutDuration;
}

KeywordSpotterMachine::~KeywordSpotterMachine() = default;

// Switches only the keywords that differ. Going from rules {a, c} to {b, c} disables a, enables b
// and leaves c running without a reset. Moving to the same state switches nothing but restarts its
// timeout.
int32_t KeywordSpotterMachine::transitionTo(const State* next) {
  // Both rule lists are sorted: walk them together.
  auto from = current_->rules.begin();
  auto to = next->rules.begin();
  while (from != current_->rules.end() || to != next->rules.end()) {
    if (to == next->rules.end() || (from != current_->rules.end() && from->name < to->name)) {
      orchestra_->disableKeyword((from++)->name);
    } else if (from == current_->rules.end() || to->name < from->name) {
      orchestra_->enableKeyword((to++)->name);
    } else {
      ++from;
      ++to;
    }
  }
  current_ = next;
  remainingTimeout_ = next->timeoutDuration;
  return remainingTimeout_;
}

void KeywordSpotterMachine::process(const boost::shared_ptr<FramePayload>& frame) {
  // Zero means no timeout is running. A duration of 3 counts 3, 2, 1 and fires on the third frame,
  // before the orchestra gets it, so that frame already goes to the spotters of the next state.
  if (remainingTimeout_ != 0 && remainingTimeout_-- == 1) {
    auto event = std::make_shared<const TimeoutEvent>(TimeoutEvent{current_, current_->timeoutNext});
    // Told before the transition, while current_ is still the state that timed out.
    for (const auto& observer : observers_) observer->onTimeout(event);
    transitionTo(current_->timeoutNext);
  }
  orchestra_->process(frame);
}

void KeywordSpotterMachine::endOfUtterance(const boost::shared_ptr<FramePayload>&) {
  // The session ends first, which sets the orchestra's frame count to zero; keywords enabled by
  // the transition are then reset to frame 0 and not to a count from the old utterance.
  orchestra_->sessionEnd();
  transitionTo(graph_->states.front().get());
}

// Runs inside orchestra_->process, so the transition switches spotters while the orchestra is
// still handing out the current frame.
void KeywordSpotterMachine::handleAccept(const std::shared_ptr<DetectionEvent>& event) {
  const auto& rules = current_->rules;
  const auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&event](const Rule& r) { return r.name == event->spotter.name; });
  if (rule == rules.end()) {
    throw std::runtime_error("no rule matching \"" + event->spotter.name + "\" found at state \"" + current_->name +
                             "\"");
  }
  transitionTo(rule->next);
}

}  // namespace ravix
