// What the keyword decoder and its companions see of a keyword spotter: its
// name, type and parent, the frame counts it reports, the frames it takes
// and the observers of its four event kinds.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ravix/spotter/detection_event.h"
#include "ravix_export.h"

namespace fst {
class SymbolTable;
}  // namespace fst
namespace kaldi {
class TransitionModel;
}  // namespace kaldi

namespace ravix {

class FramePayload;
class Json;
class PipeIOStreams;
class RavixRecognitionFrameModel;
class RecognitionContext;

// Receives a spotter's events; every handler does nothing unless
// overridden. Detection events are handed out mutable so that monitors can
// annotate them (continuous-wake flag, event id) before later observers see
// them.
class RAVIX_API KeywordSpotterObserver {
 public:
  virtual ~KeywordSpotterObserver();
  virtual void onLikelihoodRatioTest(const std::shared_ptr<const LikelihoodRatioTestEvent>&) {}
  virtual void onClassification(const std::shared_ptr<const ClassificationEvent>&) {}
  virtual void onDetection(const std::shared_ptr<DetectionEvent>&) {}
  virtual void onEscalationPeriod(const std::shared_ptr<const EscalationPeriodEvent>&) {}
};
using KeywordSpotterObserverPtr = boost::shared_ptr<KeywordSpotterObserver>;

class RAVIX_API KeywordSpotter {
 public:
  KeywordSpotter(std::string name, int32_t type, const KeywordSpotter* parent = nullptr);
  virtual ~KeywordSpotter();
  KeywordSpotter(const KeywordSpotter&) = delete;
  KeywordSpotter& operator=(const KeywordSpotter&) = delete;

  const std::string& name() const { return record_.name; }
  int32_t type() const { return record_.type; }
  const SpotterRecord& record() const { return record_; }
  // The spotter this one runs inside, or null.
  const KeywordSpotter* parent() const { return parent_; }

  // Starts over with the next frame numbered `frameIndex`.
  virtual void reset(uint64_t frameIndex) = 0;
  virtual void process(const boost::shared_ptr<FramePayload>& frame) = 0;
  virtual void sessionEnd() {}
  virtual int32_t activeTokenCount() const { return 0; }
  // The two history frame counts, whose sum the decoder's history covers.
  virtual int32_t getMaxKeywordLengthNumFrames() const { return 0; }
  virtual int32_t getDetectionLatencyNumFrames() const { return 0; }
  virtual int32_t getScoreDiffTrackingWindowNumFrames() const { return 0; }

  void addObserver(const KeywordSpotterObserverPtr& observer) { observers_.push_back(observer); }
  // Every subscription of the observer ends.
  void removeObserver(const KeywordSpotterObserver* observer);
  const std::vector<KeywordSpotterObserverPtr>& observers() const { return observers_; }

 protected:
  void setOverlapThreshold(boost::optional<float> threshold) { record_.overlapThreshold = threshold; }
  void publishDetection(const std::shared_ptr<DetectionEvent>& event) const;
  void publishLikelihoodRatioTest(const std::shared_ptr<const LikelihoodRatioTestEvent>& event) const;
  void publishClassification(const std::shared_ptr<const ClassificationEvent>& event) const;
  void publishEscalationPeriod(const std::shared_ptr<const EscalationPeriodEvent>& event) const;

 private:
  SpotterRecord record_;
  const KeywordSpotter* parent_;
  std::vector<KeywordSpotterObserverPtr> observers_;
};
using KeywordSpotterPtr = boost::shared_ptr<KeywordSpotter>;

// Where a spotter built from one configuration file resolves its relative
// file names, which classifier pipes it talks through and the client's
// per-keyword settings.
struct RAVIX_API KeywordSpotterConfigContext {
  boost::filesystem::path configPath;
  std::shared_ptr<RecognitionContext> recognitionContext;
  // The external classifier child's pipes; null when none was started.
  boost::shared_ptr<PipeIOStreams> classifierPipes;
  boost::shared_ptr<const Json> auxiliary;

  // A relative name against the configuration file's directory; an absolute
  // one unchanged.
  boost::filesystem::path resolve(const std::string& name) const;
};

// What a spotter is built from besides its configuration entry.
struct KeywordSpotterBuildInputs {
  const KeywordSpotterConfigContext& configContext;
  boost::shared_ptr<const kaldi::TransitionModel> transitionModel;
  boost::shared_ptr<const fst::SymbolTable> wordSymbols;
  const RavixRecognitionFrameModel& frameModel;
};

// Builds the spotter of one entry of "keyword-spotters".
using KeywordSpotterMaker = std::function<KeywordSpotterPtr(const Json& entry, const KeywordSpotterBuildInputs& inputs)>;

}  // namespace ravix
