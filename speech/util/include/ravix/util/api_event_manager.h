// Delivery of decode events and structured results to the client. The base
// manager delivers at once; the large-vocabulary manager holds back what
// arrives early so that every utterance's events precede its result and
// utterances arrive in order.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ravix/core/recognizer_callback.h"
#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API ApiEventManager {
 public:
  explicit ApiEventManager(boost::shared_ptr<RecognizerCallbackAbc> callback) : callback_(std::move(callback)) {}
  virtual ~ApiEventManager();
  // Both return whether the event reached the client during the call.
  virtual bool decodeEvent(int32_t type, const boost::shared_ptr<Json>& json, bool ordered);
  virtual bool structuredResult(const std::string& recognitionId, const boost::shared_ptr<Json>& json,
                                int32_t utteranceIndex, int32_t kind, bool ordered);

 protected:
  boost::shared_ptr<RecognizerCallbackAbc> callback_;
};

class RAVIX_API LargeVocabApiEventManager : public ApiEventManager {
 public:
  class ApiEvent {
   public:
    ApiEvent(int32_t sequence, int32_t type, boost::shared_ptr<Json> json)
        : sequence(sequence), eventClass(type <= END_OF_UTTERANCE_TYPE ? 0 : 1), type(type), json(std::move(json)) {}
    virtual ~ApiEvent() = default;
    virtual void deliver(RecognizerCallbackAbc& callback) const = 0;
    bool operator<(const ApiEvent& other) const {
      return sequence != other.sequence ? sequence < other.sequence : type < other.type;
    }

    static constexpr int32_t END_OF_UTTERANCE_TYPE = 3;
    int32_t sequence;
    int32_t eventClass;
    int32_t type;
    boost::shared_ptr<Json> json;
  };

  using ApiEventManager::ApiEventManager;
  bool decodeEvent(int32_t type, const boost::shared_ptr<Json>& json, bool ordered) override;
  bool structuredResult(const std::string& recognitionId, const boost::shared_ptr<Json>& json,
                        int32_t utteranceIndex, int32_t kind, bool ordered) override;

 private:
  struct Order {
    bool operator()(const std::unique_ptr<ApiEvent>& a, const std::unique_ptr<ApiEvent>& b) const { return *a < *b; }
  };

  bool addAndDeliver(std::unique_ptr<ApiEvent> event);

  std::mutex mutex_;
  std::map<int32_t, int32_t> nextSequence_;
  int32_t currentUtterance_ = 0;
  int32_t stage_ = 0;
  std::set<std::unique_ptr<ApiEvent>, Order> pending_;
};

}  // namespace ravix
