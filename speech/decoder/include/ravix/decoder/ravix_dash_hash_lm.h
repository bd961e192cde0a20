// The language model over a compact dash-hash n-gram model: the compact
// model's state records are handed out as their state ids, kept in a table
// so that the walk can continue from any id handed out; words a context
// does not continue are looked up again along the back-off arcs.
#pragma once

#include <boost/shared_ptr.hpp>
#include <sparsehash/dense_hash_map>

#include <cstdint>
#include <set>
#include <string>

#include "compact/fstext/dash_hash_ngram_quant_lm.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API RavixDashHashLm : public TrivialTransitionDescriber {
 public:
  using Model = compact::fstext::DashHashNgramQuantLmInterface;

  // Starts at the model's start record, the only state known at first.
  RavixDashHashLm(boost::shared_ptr<const Model> model, std::string name);
  ~RavixDashHashLm() override;
  static const char* kindName() { return "dash-hash-ngram"; }
  // Every state handed out stays in the table until retainStates.
  static constexpr bool kKeepsStatesUntilRetained = true;

  int32_t getStart() const { return mStart; }
  void setState(int32_t state) override { mCurrent = state; }
  int32_t getState() const override { return mCurrent; }
  // From the current state, which stays current.
  LmTransition transition(int32_t label) override;
  // An id never handed out stands for the empty context.
  float finalCost(int32_t state) override;
  void describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                     bool knownFinal) override;
  // The context length of a state known to the table, or the not-found
  // text.
  void describeStateDetails(int32_t state, fst::StateDescription* description) const;
  // Forgets every state outside `states`.
  void retainStates(const std::set<int32_t>& states);

  size_t numKnownStates() const { return mStates.size(); }

 private:
  using Record = compact::fstext::NgramState;
  Record& lookupState(int32_t state);
  // The table's record of the state, added when it was not known.
  Record& keepState(const Record& record);
  int32_t insertState(const Record& record);
  static Record& scratchRecord(const Record& record);
  void resetTable();

  boost::shared_ptr<const Model> mModel;
  int32_t mCurrent = -1;
  int32_t mStart = -1;
  google::dense_hash_map<int32_t, Record> mStates;
};

}  // namespace ravix
