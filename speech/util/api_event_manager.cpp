/*
 * Passes decode events and structured results to the recognizer callback, at once or in a fixed
 * order. Calls with ordered false go straight through the base class. Ordered ones become event
 * objects with a sequence number per type and wait in pending_ until their turn: four events of
 * class 0, then one of class 1, utterance by utterance. One mutex covers numbering, queueing and
 * delivery, so the callback must not make an ordered call back into the same object.
 */
#include "ravix/util/api_event_manager.h"

#include <stdexcept>

#include "ravix/processing/processor.h"
#include "ravix/util/decode_event.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr int32_t kStructuredResultType = 5;
constexpr int32_t kResultStage = 4;

class DecodeEvent : public LargeVocabApiEventManager::ApiEvent {
 public:
  using ApiEvent::ApiEvent;
  void deliver(RecognizerCallbackAbc& callback) const override {
    interruptionPoint();
    callback.decodeEvent(type, json);
  }
};

class StructuredResultEvent : public LargeVocabApiEventManager::ApiEvent {
 public:
  StructuredResultEvent(int32_t sequence, boost::shared_ptr<Json> json, std::string id, int32_t index, int32_t kind)
      : ApiEvent(sequence, kStructuredResultType, std::move(json)), id_(std::move(id)), index_(index), kind_(kind) {}
  void deliver(RecognizerCallbackAbc& callback) const override {
    interruptionPoint();
    callback.structuredResult(id_, json, index_, kind_);
  }

 private:
  std::string id_;
  int32_t index_;
  int32_t kind_;
};

}  // namespace

ApiEventManager::~ApiEventManager() = default;

bool ApiEventManager::decodeEvent(int32_t type, const boost::shared_ptr<Json>& json, bool) {
  interruptionPoint();
  callback_->decodeEvent(type, json);
  return true;
}

bool ApiEventManager::structuredResult(const std::string& recognitionId, const boost::shared_ptr<Json>& json,
                                       int32_t utteranceIndex, int32_t kind, bool) {
  interruptionPoint();
  callback_->structuredResult(recognitionId, json, utteranceIndex, kind);
  return true;
}

bool LargeVocabApiEventManager::decodeEvent(int32_t type, const boost::shared_ptr<Json>& json, bool ordered) {
  if (!ordered) return ApiEventManager::decodeEvent(type, json, false);
  std::lock_guard<std::mutex> lock(mutex_);
  if (type >= KEYWORD_LOCAL_COMMAND_TIMEOUT || type < 0) {
    throw std::runtime_error("LargeVocabApiEventManager: Unexpected ravix decoder event type " + std::to_string(type));
  }
  // Each type has its own counter, and the sequence is later compared with currentUtterance_, so a
  // type has to occur once per utterance.
  return addAndDeliver(std::make_unique<DecodeEvent>(nextSequence_[type]++, type, json));
}

bool LargeVocabApiEventManager::structuredResult(const std::string& recognitionId,
                                                 const boost::shared_ptr<Json>& json, int32_t utteranceIndex,
                                                 int32_t kind, bool ordered) {
  if (!ordered) return ApiEventManager::structuredResult(recognitionId, json, utteranceIndex, kind, false);
  std::lock_guard<std::mutex> lock(mutex_);
  return addAndDeliver(std::make_unique<StructuredResultEvent>(nextSequence_[kStructuredResultType]++, json,
                                                               recognitionId, utteranceIndex, kind));
}

// Caller holds the mutex.
bool LargeVocabApiEventManager::addAndDeliver(std::unique_ptr<ApiEvent> event) {
  const ApiEvent* added = event.get();
  auto ret = pending_.insert(std::move(event));
  RAVIX_ASSERT(ret.second);
  bool deliveredNow = false;
  while (!pending_.empty()) {
    const ApiEvent& head = **pending_.begin();
    const int32_t wantedClass = stage_ < kResultStage ? 0 : 1;
    // Only the head is examined, so the set has to sort an utterance's class 0 events ahead of its
    // class 1 event. A class 1 event arriving at stage 2 stays queued and the call returns false;
    // it goes out in the later call that brings stage_ to 4.
    if (head.sequence != currentUtterance_ || head.eventClass != wantedClass) break;
    head.deliver(*callback_);
    if (&head == added) deliveredNow = true;
    // Erased after delivery because head refers into the set; if the callback throws, the event
    // stays queued.
    pending_.erase(pending_.begin());
    if (stage_ < kResultStage) {
      ++stage_;
    } else {
      ++currentUtterance_;
      stage_ = 0;
    }
  }
  return deliveredNow;
}

}  // namespace ravix
