// The observers the keyword decoder puts beside its spotters: the
// continuous-wake prevention monitor, the event-id processor and the
// first-detection journal.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/spotter/keyword_spotter_orchestra.h"
#include "ravix_export.h"

namespace ravix {

// The keyword spotter state that the decoder factory shares among every
// keyword decoder it creates.
struct KeywordDecoderSharedData {
  virtual ~KeywordDecoderSharedData() = default;
};

// Flags every further accept of a keyword that has fired at least the
// maximum number of times (accepts and near misses) within a span of
// frames, with the window's counts.
class RAVIX_API ContinuousWakePreventionMonitor : public KeywordSpotterObserver {
 public:
  struct KeywordWindow {
    int32_t acceptCount = 0;
    int32_t nearMissCount = 0;
    std::deque<std::shared_ptr<const DetectionEvent>> events;
  };

  ContinuousWakePreventionMonitor(bool enabled, int32_t maxEventCount, uint32_t spanFrames,
                                  std::deque<std::shared_ptr<const DetectionEvent>> window = {}, double factor = 1.0);

  void onDetection(const std::shared_ptr<DetectionEvent>& event) override;
  void sessionEnd();

  bool enabled() const { return enabled_; }
  int32_t maxEventCount() const { return maxEventCount_; }
  uint32_t spanFrames() const { return spanFrames_; }
  double factor() const { return factor_; }
  // The keyword's window; null before its first event.
  const KeywordWindow* window(const std::string& keyword) const;

 private:
  void expire(uint64_t frame);

  bool enabled_;
  int32_t maxEventCount_;
  uint32_t spanFrames_;
  double factor_;
  std::unordered_map<std::string, KeywordWindow> windows_;
};

// Numbers the detection events per keyword; a normal event that overlaps
// the latest speculative event of its keyword enough shares its id.
class RAVIX_API EventIdProcessor : public KeywordSpotterObserver {
 public:
  struct KeywordEventIdState {
    int64_t lastEventId = 0;
    std::shared_ptr<const DetectionEvent> lastSpeculative;
  };

  EventIdProcessor();
  // Events of keywords never added keep their id.
  void addKeyword(const std::string& keyword);
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override;
  void sessionEnd();
  size_t keywordCount() const { return states_.size(); }

 private:
  int64_t idForDetection(KeywordEventIdState& state, const DetectionEvent& event) const;

  std::unordered_map<std::string, boost::shared_ptr<KeywordEventIdState>> states_;
};

// Remembers, per detection spotter, the first detection of the utterance:
// it tells an event whether it is its keyword's first, writes the event's
// metadata and summarises the utterance's first detections. Observers
// subscribe to its streams, one per detection spotter, which pass the
// spotter's events on.
class RAVIX_API KeywordFirstDetectionJournal {
 public:
  class Stream;

  // Streams for the detection spotters of the orchestra; `config` is the
  // orchestra configuration holding "keyword-orchestra-monitor".
  KeywordFirstDetectionJournal(const Json& config, const KeywordSpotterOrchestra& orchestra,
                               boost::shared_ptr<KeywordDecoderSharedData> stateObject);
  ~KeywordFirstDetectionJournal();

  // Fills `metadata` with the event's spotter name and begin frame; true
  // when no detection of that keyword was recorded yet.
  bool describe(const DetectionEvent& event, Json& metadata) const;
  void recordDetection(const std::string& keyword, uint64_t beginFrame);
  // {"first-detections": [{"keyword-spotter-name", "begin-frame"}...]} in
  // keyword order.
  boost::shared_ptr<Json> summary() const;
  void reset();

  const std::map<std::string, boost::shared_ptr<Stream>>& streams() const { return streams_; }
  const std::vector<boost::shared_ptr<Stream>>& streamList() const { return streamList_; }

 private:
  std::map<std::string, boost::shared_ptr<Stream>> streams_;
  std::vector<boost::shared_ptr<Stream>> streamList_;
  std::map<std::string, uint64_t> firstDetections_;
  boost::shared_ptr<KeywordDecoderSharedData> stateObject_;
};

// Passes one spotter's events on to its own observers.
class RAVIX_API KeywordFirstDetectionJournal::Stream : public KeywordSpotterObserver {
 public:
  void addObserver(const KeywordSpotterObserverPtr& observer) { observers_.push_back(observer); }
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override;

 private:
  std::vector<KeywordSpotterObserverPtr> observers_;
};

}  // namespace ravix
