#include "ravix/decoder/ravix_dash_hash_lm.h"

#include <array>
#include <limits>
#include <vector>

#include "ravix/decoder/lm_arc_types.h"

namespace ravix {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr int32_t kEmptyKey = -1;
constexpr size_t kInitialStates = 1000;

// Records denote the same state when their contexts and ids agree; the
// cached map position does not count.
bool sameState(const compact::fstext::NgramState& a, const compact::fstext::NgramState& b) {
  return a.context == b.context && a.stateId == b.stateId;
}

const std::string& contextLengthName(uint32_t length) {
  static const std::array<std::string, 7> kNames{"unigram", "bigram", "trigram",       "4-gram",
                                                 "5-gram",  "6-gram", "7-or-more-gram"};
  return kNames[std::min<size_t>(length, kNames.size() - 1)];
}

const std::string& notFoundText() {
  static const std::string kText = "<RavixDashHashLm: state ID not found!>";
  return kText;
}

}  // namespace

RavixDashHashLm::RavixDashHashLm(boost::shared_ptr<const Model> model, std::string name)
    : TrivialTransitionDescriber(std::move(name)), mModel(std::move(model)) {
  resetTable();
  mStart = insertState(mModel->start());
  mCurrent = mStart;
}

RavixDashHashLm::~RavixDashHashLm() = default;

void RavixDashHashLm::resetTable() {
  mStates = google::dense_hash_map<int32_t, Record>(kInitialStates);
  mStates.set_empty_key(kEmptyKey);
  mStates.max_load_factor(0.5f);
  mStates.min_load_factor(0.0f);
}

RavixDashHashLm::Record& RavixDashHashLm::lookupState(int32_t state) {
  const auto found = mStates.find(state);
  if (found != mStates.end()) return found->second;
  if (state == kEmptyKey) return scratchRecord(Record());
  return mStates.insert({state, Record()}).first->second;
}

// The empty key cannot be stored; such an id gets a record of its own
// only until the next call.
RavixDashHashLm::Record& RavixDashHashLm::scratchRecord(const Record& record) {
  static thread_local Record scratch;
  scratch = record;
  return scratch;
}

RavixDashHashLm::Record& RavixDashHashLm::keepState(const Record& record) {
  if (record.stateId == kEmptyKey) return scratchRecord(record);
  return mStates.insert({record.stateId, record}).first->second;
}

int32_t RavixDashHashLm::insertState(const Record& record) {
  keepState(record);
  return record.stateId;
}

// The model locates a state's map on the record it is given: the table's
// own record keeps it for the next query from that state. A record is used
// only until the next insertion, which may move the table's records.
LmTransition RavixDashHashLm::transition(int32_t label) {
  Record* record = &lookupState(mCurrent);
  int32_t state = mCurrent;
  compact::fstext::NgramLookupResult found = mModel->find(*record, label);
  float sum = 0.0f;
  while (!found.found) {
    const compact::fstext::NgramLookupResult backoff = mModel->backoff(*record);
    if (!backoff.found) return {kInfinity, -1, label};
    sum += backoff.weight;
    if (sameState(backoff.state, *record)) return {sum, state, label};
    // A record the table holds under another meaning (an id asked before
    // it was handed out) stays; the walk goes on from the model's.
    Record& kept = keepState(backoff.state);
    record = sameState(kept, backoff.state) ? &kept : &scratchRecord(backoff.state);
    state = backoff.state.stateId;
    found = mModel->find(*record, label);
  }
  return {sum + found.weight, insertState(found.state), label};
}

float RavixDashHashLm::finalCost(int32_t state) { return mModel->final(lookupState(state)); }

void RavixDashHashLm::describeState(int32_t state, const fst::SymbolTable* symbols,
                                    fst::StateDescription* description, bool knownFinal) {
  if (description == nullptr) return;
  // Describing never adds a state: an unknown id gets no final cost.
  const bool known = state != -1 && mStates.find(state) != mStates.end();
  TrivialTransitionDescriber::describeState(state, symbols, description, knownFinal || !known);
  describeStateDetails(state, description);
}

void RavixDashHashLm::describeStateDetails(int32_t state, fst::StateDescription* description) const {
  if (description == nullptr) return;
  description->SetName(name());
  if (state == -1) return;
  const auto found = mStates.find(state);
  if (found == mStates.end()) {
    description->AddChild(fst::ErrorMessageSDAT::instance(), notFoundText());
    return;
  }
  description->AddChild(RavixDashHashLmContextLengthSDAT::instance(),
                        contextLengthName(found->second.context.length));
}

void RavixDashHashLm::retainStates(const std::set<int32_t>& states) {
  std::vector<Record> kept;
  kept.reserve(states.size());
  for (const int32_t state : states) kept.push_back(lookupState(state));
  mStates.clear();
  for (const Record& record : kept) insertState(record);
}

}  // namespace ravix
