/*
 * Feeds one stream of frames to a fixed list of spotters, of which only the enabled ones get each
 * frame. Spotters report back through a handler shared by all of them, which signals the
 * recognition context and passes normal accepts on to the observers. An observer may enable or
 * disable keywords from that call, even in the middle of a frame. The frame count ties this
 * together: it is the position given to a spotter when it is switched on, and it returns to zero
 * at sessionEnd.
 */
#include "ravix/spotter/keyword_spotter_orchestra.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

// Holds a plain pointer to its orchestra, so it must be detached from the spotters before the
// orchestra goes away; the destructor does this.
class KeywordSpotterOrchestra::DetectionHandler : public KeywordSpotterObserver {
 public:
  explicit DetectionHandler(KeywordSpotterOrchestra* orchestra) : orchestra_(orchestra) {}
  void onDetection(const std::shared_ptr<DetectionEvent>& event) override { orchestra_->handleDetection(event); }

 private:
  KeywordSpotterOrchestra* orchestra_;
};

KeywordSpotterOrchestra::KeywordSpotterOrchestra(std::shared_ptr<RecognitionContext> context,
                                                 std::vector<KeywordSpotterPtr> spotters)
    : context_(std::move(context)), handler_(boost::make_shared<DetectionHandler>(this)) {
  for (auto& spotter : spotters) {
    if (spotter->type() == kSpeculationSpotter) {
      speculationKeywords_.insert(spotter->name());
    } else if (spotter->type() == kDetectionSpotter) {
      detectionKeywords_.insert(spotter->name());
    } else {
      RAVIX_THROW_AT("Unsupported spotter type defined");
    }
    // Attached once, whether or not the spotter is ever enabled, and before the move below leaves
    // `spotter` empty.
    spotter->addObserver(handler_);
    entries_.push_back(SpotterEntry{std::move(spotter), false});
  }
  // A speculation keyword runs only beside its detection keyword.
  for (auto it = speculationKeywords_.begin(); it != speculationKeywords_.end();) {
    it = detectionKeywords_.count(*it) ? std::next(it) : speculationKeywords_.erase(it);
  }
}

// Spotters shared beyond the orchestra must not call back into it.
KeywordSpotterOrchestra::~KeywordSpotterOrchestra() {
  for (const auto& entry : entries_) entry.spotter->removeObserver(handler_.get());
}

boost::shared_ptr<KeywordSpotterOrchestra> KeywordSpotterOrchestra::create(const Json& config,
                                                                           const KeywordSpotterMaker& maker,
                                                                           const KeywordSpotterBuildInputs& inputs) {
  const auto entries = config.getMember("keyword-orchestra")->getMember("keyword-spotters");
  std::vector<KeywordSpotterPtr> spotters;
  // An empty maker is accepted only when there are no entries to build.
  if (!maker && entries->size() != 0) {
    throw std::runtime_error("No maker of keyword spotters was given for the orchestra's entries");
  }
  for (const auto& entry : entries->elements()) {
    auto spotter = maker(*entry, inputs);
    if (!spotter) throw std::runtime_error("A keyword spotter entry built no spotter");
    spotters.push_back(std::move(spotter));
  }
  return boost::make_shared<KeywordSpotterOrchestra>(inputs.configContext.recognitionContext, std::move(spotters));
}

// Matches by name alone, so a speculation spotter is switched on together with the detection
// spotter of the same name. Spotters already enabled are skipped and keep their progress.
bool KeywordSpotterOrchestra::enableKeyword(const std::string& name) {
  if (!detectionKeywords_.count(name)) return false;
  bool changed = false;
  for (auto& entry : entries_) {
    if (entry.enabled || entry.spotter->name() != name) continue;
    // The count includes the frame being handed out: an accept during the fifth frame resets to 5,
    // while a call between the fourth and fifth frames resets to 4.
    entry.spotter->reset(frameCount_);
    entry.enabled = true;
    changed = true;
  }
  return changed;
}

bool KeywordSpotterOrchestra::disableKeyword(const std::string& name) {
  if (!detectionKeywords_.count(name)) return false;
  bool changed = false;
  for (auto& entry : entries_) {
    if (!entry.enabled || entry.spotter->name() != name) continue;
    // The spotter is not told; it just gets no more frames, and its old state is cleared by the
    // reset when it is enabled again.
    entry.enabled = false;
    changed = true;
  }
  return changed;
}

std::vector<std::string> KeywordSpotterOrchestra::enabledKeywordNames() const {
  std::vector<std::string> names;
  for (const auto& entry : entries_) {
    if (entry.enabled) names.push_back(spotterNameWithType(entry.spotter->name(), entry.spotter->type()));
  }
  return names;
}

int32_t KeywordSpotterOrchestra::maxHistoryFrames() const {
  int32_t most = 0;
  for (const auto& entry : entries_) {
    most = std::max(most, entry.spotter->getMaxKeywordLengthNumFrames() + entry.spotter->getDetectionLatencyNumFrames());
  }
  return most;
}

int32_t KeywordSpotterOrchestra::maxScoreDiffTrackingWindowNumFrames() const {
  int32_t most = 0;
  for (const auto& entry : entries_) {
    if (entry.enabled) most = std::max(most, entry.spotter->getScoreDiffTrackingWindowNumFrames());
  }
  return most;
}

void KeywordSpotterOrchestra::process(const boost::shared_ptr<FramePayload>& frame) {
  // Raised before the walk, so that resets made by an accept count this frame. A spotter switched
  // on further down the list still gets this frame; one earlier in the list starts with the next.
  ++frameCount_;
  // A spotter's accept may switch spotters on or off: walk by index over a
  // list that never changes length.
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].enabled) entries_[i].spotter->process(frame);
  }
}

void KeywordSpotterOrchestra::sessionEnd() {
  for (const auto& entry : entries_) {
    if (entry.enabled) entry.spotter->sessionEnd();
  }
  // Cleared after the spotters have ended their session, so frameCount() still gives the old count
  // during those calls.
  frameCount_ = 0;
}

void KeywordSpotterOrchestra::handleDetection(const std::shared_ptr<DetectionEvent>& event) {
  // Kinds above kNormalAccept stop here. Those up to and including it signal the context, if there
  // is one, but only kNormalAccept itself reaches the observers.
  if (event->kind > kNormalAccept) return;
  if (context_) context_->fireEndOfUttDetected(false);
  if (event->kind != kNormalAccept) return;
  for (const auto& observer : observers_) observer->onDetection(event);
}

}  // namespace ravix
