// Decides which keywords the orchestra listens for: a state machine whose
// states list the live keywords, the state each accept leads to and an
// optional timeout after which the machine moves on by itself.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/spotter/keyword_spotter_orchestra.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API KeywordSpotterMachine {
 public:
  struct State;
  struct Rule {
    std::string name;
    const State* next = nullptr;
  };
  struct State {
    std::string name;
    std::vector<Rule> rules;  // sorted by keyword name, names unique
    int32_t timeoutDuration = 0;  // frames; 0 for none
    const State* timeoutNext = nullptr;
  };
  // Every state in creation order; the first is the initial one.
  struct Graph {
    std::vector<boost::shared_ptr<State>> states;
  };
  struct GraphBuilder {
    Graph graph;
    std::unordered_map<std::string, State*> byName;
  };

  // Announced when a state's timeout ends, before the machine moves on.
  struct TimeoutEvent {
    const State* from = nullptr;
    const State* to = nullptr;
  };
  class TimeoutObserver {
   public:
    virtual ~TimeoutObserver() = default;
    virtual void onTimeout(const std::shared_ptr<const TimeoutEvent>& event) = 0;
  };

  // States nest no deeper than this while the graph is built.
  static constexpr int kMaxStateDepth = 256;

  // The state named `name`, built with the states it leads to when new.
  static const State* getOrCreateState(GraphBuilder& builder, const Json& config, const std::string& name);
  // The graph reachable from the configuration's "initial" state.
  static boost::shared_ptr<Graph> buildGraph(const Json& config);

  // Fails the assertion "!states.empty()" on an empty graph. Subscribes to
  // the orchestra and enables the initial state's keywords.
  KeywordSpotterMachine(boost::shared_ptr<KeywordSpotterOrchestra> orchestra, boost::shared_ptr<Graph> graph);
  ~KeywordSpotterMachine();
  KeywordSpotterMachine(const KeywordSpotterMachine&) = delete;
  KeywordSpotterMachine& operator=(const KeywordSpotterMachine&) = delete;

  // Counts the timeout down, moving on when it ends, then hands the frame
  // to the orchestra.
  void process(const boost::shared_ptr<FramePayload>& frame);
  // The end of an utterance: the orchestra's session end, then back to the
  // initial state.
  void endOfUtterance(const boost::shared_ptr<FramePayload>& frame);
  int32_t transitionTo(const State* state);

  const State* currentState() const { return current_; }
  int32_t remainingTimeout() const { return remainingTimeout_; }
  const Graph& graph() const { return *graph_; }
  // Observers of the timeouts.
  void addObserver(const boost::shared_ptr<TimeoutObserver>& observer) { observers_.push_back(observer); }

 private:
  class DetectionHandler;
  void handleAccept(const std::shared_ptr<DetectionEvent>& event);
  static const State* buildState(GraphBuilder& builder, const Json& config, const std::string& name, int depth);

  boost::shared_ptr<KeywordSpotterOrchestra> orchestra_;
  boost::shared_ptr<Graph> graph_;
  const State* current_ = nullptr;
  int32_t remainingTimeout_ = 0;
  boost::shared_ptr<DetectionHandler> handler_;
  std::vector<boost::shared_ptr<TimeoutObserver>> observers_;
};

}  // namespace ravix
