// A language model that remembers what the model it wraps answered: every
// transition and final cost, per state, served again without asking. The
// nested model's state ids are the cache's own.
#pragma once

#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "ravix/decoder/language_model.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API CacheLm : public TransitionDescriber {
 public:
  explicit CacheLm(boost::shared_ptr<LanguageModel> nested);
  ~CacheLm() override;
  static const char* kindName() { return "Cache-lm"; }

  int32_t getStart() const { return mNested->start(); }
  float getFinal(int32_t state);
  // The nested model is moved only when a transition must be asked of it.
  void setState(int32_t state) { select(state); }
  int32_t getState() const { return mCurrentState; }
  rescore::Transition getTransition(int32_t label);
  bool hasSingleState() const { return mNested->singleState(); }
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  void describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                          int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                          const fst::SymbolTable* symbols) override;
  void retainStates(const std::set<int32_t>&) {}
  // One nested batch of what is not cached; a word asked earlier in the
  // batch is asked again, so an answer still pending is never served.
  BatchQueryResult batchQuery(const BatchQuery& batch);
  void setRescoredResult(const boost::shared_ptr<LargeVocabResultPayload>& result) { mNested->rescoredResult(result); }

 private:
  struct Entry {
    float cost;
    int32_t nextState;
  };
  using StateCache = google::dense_hash_map<int32_t, Entry>;
  struct Pending {
    size_t index;
    int32_t state;
    int32_t key;
    bool inserted;
  };

  StateCache& select(int32_t state);
  StateCache& cacheOf(int32_t state);
  // Forgets the placeholders a failed nested call left.
  void dropPlaceholders(const std::vector<Pending>& pending);
  rescore::Transition askNested(int32_t label);

  boost::shared_ptr<LanguageModel> mNested;
  // Owns its per-state caches.
  google::dense_hash_map<int32_t, StateCache*> mStates;
  StateCache* mCurrentCache = nullptr;
  int32_t mCurrentState = -1;
};

}  // namespace ravix
