/*
 * Judges detections as they arrive: flags accepts that follow too many recent events, gives events
 * their ids, and keeps the first detection of a keyword. The wake monitor and the id processor
 * write their results into the event itself, so observers called after them see the values. Both
 * start over at sessionEnd, while the journal is cleared by reset. The journal hangs a stream on
 * each spotter of an orchestra and leaves it to its caller to pair describe with recordDetection.
 */
#include "ravix/spotter/keyword_monitors.h"

#include <boost/make_shared.hpp>
#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ravix/util/json.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {

ContinuousWakePreventionMonitor::ContinuousWakePreventionMonitor(bool enabled, int32_t maxEventCount,
                                                                 uint32_t spanFrames,
                                                                 std::deque<std::shared_ptr<const DetectionEvent>>,
                                                                 double factor)
    : enabled_(enabled), maxEventCount_(maxEventCount), spanFrames_(spanFrames), factor_(factor) {
  windows_.max_load_factor(1.0f);
}

// Null until a detection of the keyword has been recorded; after sessionEnd the window is still
// found, but empty.
const ContinuousWakePreventionMonitor::KeywordWindow* ContinuousWakePreventionMonitor::window(
    const std::string& keyword) const {
  const auto found = windows_.find(keyword);
  return found == windows_.end() ? nullptr : &found->second;
}

// Drops events that began spanFrames_ or more before `frame`: with a span of 100, an event that
// began at 20 stays at frame 119 and goes at 120. Testing the front alone relies on events
// arriving in order of beginFrame.
void ContinuousWakePreventionMonitor::expire(uint64_t frame) {
  for (auto& entry : windows_) {
    auto& window = entry.second;
    while (!window.events.empty() && window.events.front()->beginFrame + spanFrames_ <= frame) {
      // The kind is read again to undo the count made on arrival, so it must not change while the
      // event is in a window.
      if (isAcceptKind(window.events.front()->kind)) {
        --window.acceptCount;
      } else if (isNearMissKind(window.events.front()->kind)) {
        --window.nearMissCount;
      }
      window.events.pop_front();
    }
  }
}

void ContinuousWakePreventionMonitor::onDetection(const std::shared_ptr<DetectionEvent>& event) {
  if (!enabled_ || event->spotter.type != kDetectionSpotter) return;
  // Expiry must come before the counting, or stale events would help to fill the window.
  expire(event->beginFrame);
  auto& window = windows_[event->spotter.name];
  if (isAcceptKind(event->kind)) {
    ++window.acceptCount;
  } else if (isNearMissKind(event->kind)) {
    ++window.nearMissCount;
  }
  window.events.push_back(event);
  // The new event counts itself: with a maximum of 3, the third event in the span is the first
  // that can be flagged. The signed cast keeps a negative maximum from turning into a huge
  // unsigned number.
  if (static_cast<int64_t>(window.events.size()) < maxEventCount_ || !isAcceptKind(event->kind)) return;
  event->continuousWake = true;
  event->windowAcceptCount = window.acceptCount;
  event->windowNearMissCount = window.nearMissCount;
}

void ContinuousWakePreventionMonitor::sessionEnd() {
  for (auto& entry : windows_) entry.second = KeywordWindow{};
}

EventIdProcessor::EventIdProcessor() { states_.max_load_factor(1.0f); }

void EventIdProcessor::addKeyword(const std::string& keyword) {
  if (!states_.count(keyword)) states_.emplace(keyword, boost::make_shared<KeywordEventIdState>());
}

// Keeps the last id when the pending speculation covers enough of the event, otherwise takes the
// next one. The share is measured against the normal event's length: speculation [100, 160) and
// event [110, 170) share 50 of 60 frames, about 0.83, which meets a threshold of 0.8 but not 0.9.
int64_t EventIdProcessor::idForDetection(KeywordEventIdState& state, const DetectionEvent& event) const {
  // Taken out before the checks, so a speculation is compared with one event at most, even when a
  // check fails or throws.
  const auto speculative = std::move(state.lastSpeculative);
  state.lastSpeculative.reset();
  if (!speculative) return ++state.lastEventId;
  if (!speculative->spotter.overlapThreshold) {
    RAVIX_THROW_AT("No Detection event overlap threshold defined for event id validation");
  }
  const uint64_t s = event.beginFrame;
  const uint64_t e = event.endFrame;
  const uint64_t ps = speculative->beginFrame;
  const uint64_t pe = speculative->endFrame;
  // Frame numbers are unsigned: a reversed range would wrap in the subtraction below, and an empty
  // one would divide by zero.
  if (e <= s) {
    util::logMessage(util::LOG_ERROR,
                     "Couldn't check overlap since normal event end index is not bigger than start index. Start: " +
                         std::to_string(s) + ", End: " + std::to_string(e));
    return ++state.lastEventId;
  }
  if (pe <= ps) {
    util::logMessage(util::LOG_ERROR,
                     "Couldn't check overlap since special event end index is not bigger than start index. Start: " +
                         std::to_string(ps) + ", End: " + std::to_string(pe));
    return ++state.lastEventId;
  }
  if (!(ps < e && s < pe)) return ++state.lastEventId;
  const float overlap = static_cast<float>(std::min(e, pe) - std::max(s, ps));
  const float ratio = overlap / static_cast<float>(e - s);
  return ratio >= *speculative->spotter.overlapThreshold ? state.lastEventId : ++state.lastEventId;
}

void EventIdProcessor::onDetection(const std::shared_ptr<DetectionEvent>& event) {
  const auto found = states_.find(event->spotter.name);
  if (found == states_.end()) return;
  auto& state = *found->second;
  if (event->spotter.type == kSpeculationSpotter) {
    event->eventId = ++state.lastEventId;
    state.lastSpeculative = event;
    return;
  }
  if (event->spotter.type != kDetectionSpotter) {
    RAVIX_THROW_AT("Trying to assign event ID to unsupported spotter type event");
  }
  event->eventId = idForDetection(state, *event);
}

void EventIdProcessor::sessionEnd() {
  for (auto& entry : states_) *entry.second = KeywordEventIdState{};
}

void KeywordFirstDetectionJournal::Stream::onDetection(const std::shared_ptr<DetectionEvent>& event) {
  for (const auto& observer : observers_) observer->onDetection(event);
}

KeywordFirstDetectionJournal::KeywordFirstDetectionJournal(const Json& config,
                                                           const KeywordSpotterOrchestra& orchestra,
                                                           boost::shared_ptr<KeywordDecoderSharedData> stateObject)
    : stateObject_(std::move(stateObject)) {
  if (!config.hasMember("keyword-orchestra-monitor")) {
    throw std::runtime_error("The first-detection journal needs \"keyword-orchestra-monitor\"");
  }
  for (const auto& entry : orchestra.spotters()) {
    auto stream = boost::make_shared<Stream>();
    entry.spotter->addObserver(stream);
    // The first detection spotter of a name is filed under that name; speculation spotters and
    // further detection spotters of the same name go to the list.
    if (entry.spotter->type() == kDetectionSpotter && !streams_.count(entry.spotter->name())) {
      streams_.emplace(entry.spotter->name(), stream);
    } else {
      streamList_.push_back(stream);
    }
  }
}

KeywordFirstDetectionJournal::~KeywordFirstDetectionJournal() = default;

bool KeywordFirstDetectionJournal::describe(const DetectionEvent& event, Json& metadata) const {
  metadata.addString("keyword-spotter-name", event.spotter.name);
  metadata.addUInt64("begin-frame", event.beginFrame);
  return !firstDetections_.count(event.spotter.name);
}

void KeywordFirstDetectionJournal::recordDetection(const std::string& keyword, uint64_t beginFrame) {
  // An existing entry is left alone by emplace, so the first recorded frame stays.
  firstDetections_.emplace(keyword, beginFrame);
}

boost::shared_ptr<Json> KeywordFirstDetectionJournal::summary() const {
  auto json = Json::newObject();
  auto list = json->addArray("first-detections");
  for (const auto& detection : firstDetections_) {
    auto item = list->appendObject();
    item->addString("keyword-spotter-name", detection.first);
    item->addUInt64("begin-frame", detection.second);
  }
  return json;
}

void KeywordFirstDetectionJournal::reset() { firstDetections_.clear(); }

}  // namespace ravix
