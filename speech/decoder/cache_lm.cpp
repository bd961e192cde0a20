/*
 * Answers transition and final-cost questions from per-state hash tables and passes misses on to a
 * nested language model. mStates owns one StateCache per state, and mCurrentCache and
 * mCurrentState name the one selected last. A miss puts a placeholder of infinite cost in the
 * table, asks the nested model and overwrites the placeholder. If the nested model throws, the
 * placeholder is erased, or a later lookup would take it for an answer. Single transitions work on
 * the selected state, while batchQuery gathers the misses of many states into one nested query.
 */
#include "ravix/decoder/cache_lm.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "ravix/decoder/lm_arc_types.h"
#include "ravix/util/located_error.h"

namespace ravix {

namespace {

const char* const kCacheLmSource = "decoder/cache_lm";
constexpr int kTransitionCountLine = 179;
constexpr int kFinalCountLine = 193;
constexpr int kFinalPlaceholderLine = 198;
constexpr size_t kExpectedStates = 1024;
constexpr size_t kExpectedLabels = 64;
// Keys of a state's cache: 0 is never stored (the empty slot), -1 holds
// the final cost, the lowest value marks erased slots.
constexpr int32_t kEmptyLabel = 0;
constexpr int32_t kFinalKey = -1;
constexpr int32_t kErasedLabel = std::numeric_limits<int32_t>::min();
constexpr int32_t kEmptyState = -1;

void copyResults(const fst::StateDescription& from, fst::StateDescription& to) {
  to.Weight() = from.Weight();
  to.FinalWeight() = from.FinalWeight();
}

}  // namespace

CacheLm::CacheLm(boost::shared_ptr<LanguageModel> nested) : mNested(std::move(nested)), mStates(kExpectedStates) {
  // The table marks free slots with this key, so it must not be inserted; cacheOf sees to that by
  // refusing negative states.
  mStates.set_empty_key(kEmptyState);
  mStates.min_load_factor(0.2f);
  mStates.max_load_factor(0.5f);
}

CacheLm::~CacheLm() {
  // The map holds raw pointers that cacheOf released from their unique_ptr, so they are freed
  // here.
  for (auto& item : mStates) delete item.second;
}

CacheLm::StateCache& CacheLm::cacheOf(int32_t state) {
  if (state < 0) throw std::invalid_argument("CacheLm: state " + std::to_string(state) + " is not a state");
  const auto found = mStates.find(state);
  if (found != mStates.end()) return *found->second;
  auto cache = std::make_unique<StateCache>(kExpectedLabels);
  cache->set_empty_key(kEmptyLabel);
  cache->set_deleted_key(kErasedLabel);
  cache->min_load_factor(0.2f);
  cache->max_load_factor(0.5f);
  // The unique_ptr keeps ownership until the insert has succeeded, so a throwing insert does not
  // leak the cache. As the map stores pointers, mCurrentCache and other references to a StateCache
  // stay valid when mStates grows.
  StateCache* owned = cache.get();
  mStates.insert({state, owned});
  cache.release();
  return *owned;
}

CacheLm::StateCache& CacheLm::select(int32_t state) {
  StateCache& cache = cacheOf(state);
  mCurrentCache = &cache;
  mCurrentState = state;
  return cache;
}

float CacheLm::getFinal(int32_t state) {
  StateCache& cache = select(state);
  // One insert both looks up and reserves the entry: inserted.second is false when the key was
  // already there, and its cost is returned without asking the nested model.
  const auto inserted = cache.insert({kFinalKey, {rescore::INFINITE_COST, -1}});
  if (!inserted.second) return inserted.first->second.cost;
  float cost;
  try {
    cost = mNested->finalCost(state);
  } catch (...) {
    cache.erase(kFinalKey);
    throw;
  }
  cache[kFinalKey].cost = cost;
  return cost;
}

rescore::Transition CacheLm::askNested(int32_t label) {
  // select and cache hits do not move the nested model, so it may still stand at another state
  // when a miss has to be asked.
  if (mNested->currentState() != mCurrentState) mNested->setCurrentState(mCurrentState);
  return mNested->transition(label);
}

rescore::Transition CacheLm::getTransition(int32_t label) {
  // With no state selected yet, the nested model's current state is taken over.
  if (mCurrentCache == nullptr) select(mNested->currentState());
  // Labels the cache cannot key are always asked.
  if (label == kEmptyLabel || label == kFinalKey || label == kErasedLabel) return askNested(label);
  StateCache& cache = *mCurrentCache;
  // A hit is only looked up: inserting builds the placeholder pair first.
  const auto found = cache.find(label);
  if (found != cache.end()) return {found->second.cost, found->second.nextState, label};
  cache.insert({label, {rescore::INFINITE_COST, -1}});
  rescore::Transition answer;
  try {
    answer = askNested(label);
  } catch (...) {
    cache.erase(label);
    throw;
  }
  cache[label] = {answer.cost, answer.nextState};
  return answer;
}

// Erases just the entries this batch created; an entry that was there before may hold a real
// answer and must stay.
void CacheLm::dropPlaceholders(const std::vector<Pending>& pending) {
  for (const Pending& p : pending) {
    if (p.inserted) cacheOf(p.state).erase(p.key);
  }
}

// Fills the result in query order, with infinite cost wherever the nested model must be asked, and
// records each such place as a Pending. Nested answers are matched by position, so answer j
// belongs to Pending j. For state 3 with words 7 and 9, where 7 is cached, just 9 is sent on, and
// nested answer 0 goes to result index 1.
BatchQueryResult CacheLm::batchQuery(const BatchQuery& batch) {
  BatchQueryResult result;
  BatchQuery nested;
  std::unordered_set<int32_t> asked;
  asked.max_load_factor(1.0f);
  std::vector<Pending> transitions;
  std::vector<Pending> finals;
  size_t k = 0;
  for (const TransitionQuery& query : batch.transitionQueries) {
    StateCache& cache = select(query.state);
    std::vector<int32_t> words;
    for (const int32_t w : query.words) {
      const bool keyable = w != kEmptyLabel && w != kFinalKey && w != kErasedLabel;
      bool inserted = false;
      StateCache::iterator entry = cache.end();
      if (keyable) {
        const auto slot = cache.insert({w, {rescore::INFINITE_COST, -1}});
        entry = slot.first;
        inserted = slot.second;
      }
      // A found entry may be a placeholder from earlier in this batch, so its cost is no answer
      // yet. If 7 is uncached and asked twice for state 3, both are sent on and both results
      // filled. asked keeps words without their states, so a cached word is also asked again if
      // the batch already asked it for another state.
      if (!keyable || inserted || asked.count(w) != 0) {
        words.push_back(w);
        asked.insert(w);
        result.transitionResults.push_back({rescore::INFINITE_COST, -1, -1});
        // Key 0 tells the write-back below to leave this word out of the cache.
        transitions.push_back({k, query.state, keyable ? w : kEmptyLabel, inserted});
      } else {
        result.transitionResults.push_back({entry->second.cost, entry->second.nextState, w});
      }
      ++k;
    }
    if (!words.empty()) nested.transitionQueries.push_back({query.state, std::move(words)});
  }
  // The set now collects states instead of words, so the old numbers must go first.
  asked.clear();
  for (size_t i = 0; i < batch.finalCostQueries.size(); ++i) {
    const int32_t s = batch.finalCostQueries[i];
    StateCache& cache = select(s);
    const auto slot = cache.insert({kFinalKey, {rescore::INFINITE_COST, -1}});
    if (slot.second || asked.count(s) != 0) {
      nested.finalCostQueries.push_back(s);
      asked.insert(s);
      result.finalCosts.push_back(rescore::INFINITE_COST);
      finals.push_back({i, s, kFinalKey, slot.second});
    } else {
      result.finalCosts.push_back(slot.first->second.cost);
    }
  }

  BatchQueryResult answer;
  try {
    answer = mNested->query(nested);
    // The counts are checked inside the try so that a mismatch removes the placeholders too.
    if (answer.transitionResults.size() != transitions.size()) {
      throwRuntimeErrorAt(
          "assertion \"resultFromNestedLm.transitionResults.size() == batchIdxAndCacheEntriesForTransitions.size()\" "
          "failed",
          kCacheLmSource, kTransitionCountLine);
    }
    if (answer.finalCosts.size() != finals.size()) {
      throwRuntimeErrorAt(
          "assertion \"resultFromNestedLm.finalCosts.size() == batchIdxAndCacheEntriesForFinalCosts.size()\" failed",
          kCacheLmSource, kFinalCountLine);
    }
  } catch (...) {
    dropPlaceholders(transitions);
    dropPlaceholders(finals);
    throw;
  }
  // Entries are found again by (state, key): later inserts into the same
  // state's cache may have moved them.
  for (size_t j = 0; j < transitions.size(); ++j) {
    const rescore::Transition& t = answer.transitionResults[j];
    result.transitionResults[transitions[j].index] = t;
    if (transitions[j].key != kEmptyLabel) cacheOf(transitions[j].state)[transitions[j].key] = {t.cost, t.nextState};
  }
  for (size_t j = 0; j < finals.size(); ++j) {
    float& slot = result.finalCosts[finals[j].index];
    if (slot != rescore::INFINITE_COST) {
      throwRuntimeErrorAt("assertion \"result.finalCosts[idx] == rescore::INFINITE_COST\" failed", kCacheLmSource,
                          kFinalPlaceholderLine);
    }
    slot = answer.finalCosts[j];
    cacheOf(finals[j].state)[kFinalKey].cost = answer.finalCosts[j];
  }
  return result;
}

void CacheLm::describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                            bool knownFinal) {
  if (description == nullptr) return;
  fst::StateDescription& child = description->AddChild(CacheLmSDAT::instance());
  mNested->describeState(state, symbols, &child, knownFinal);
  // The child holds the nested model's description; its weights are copied up to this level unless
  // knownFinal is set.
  if (!knownFinal) copyResults(child, *description);
}

void CacheLm::describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription, int32_t label,
                                 int32_t targetState, std::vector<fst::StateDescription>* targetDescriptions,
                                 const fst::SymbolTable* symbols) {
  if (targetDescriptions == nullptr) return;
  fst::StateDescription out;
  fst::StateDescription& child = out.AddChild(CacheLmSDAT::instance());
  // describeState puts the nested model's description at child 0, so that child is handed down as
  // the nested source, or null when there is none.
  const fst::StateDescription* nestedSource =
      sourceDescription != nullptr && sourceDescription->NumChildren() > 0 ? sourceDescription->GetChild(0).node.get()
                                                                           : nullptr;
  std::vector<fst::StateDescription> described;
  mNested->describeTransition(sourceState, nestedSource, label, targetState, &described, symbols);
  if (!described.empty()) child = std::move(described.front());
  copyResults(child, out);
  targetDescriptions->push_back(std::move(out));
}

}  // namespace ravix
