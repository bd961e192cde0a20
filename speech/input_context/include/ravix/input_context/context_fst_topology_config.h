// The shape of the FST built from one set of context literals: its
// topology, the labels and weights of its arcs, and whether an unknown-word
// token may stand for any word. Read from the "context_fst_topology" object
// of one FST builder of the input-context interpreter file.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

enum ContextFstType : int {
  FULL_PHRASE = 0,
  UNIGRAM = 1,
  GRAMMAR_WITH_UNIGRAM_AND_PER_STATE_BACK_OFF = 2,
  GRAMMAR_WITH_UNIGRAM_AND_START_STATE_BACKOFF = 3,
  DETERMINISTIC_UNIGRAM = 4,
  DETERMINISTIC_BIGRAM = 5,
  ENDPOINTING_CONTEXT = 6,
};

enum ContextUsageType : int { DECODING = 0, RESCORING = 1 };

// Where a word's input label comes from: the static model's input table,
// or (grammar only) the output table, as its output label does.
enum ContextLabelType : int { LEXICON_TO_GRAMMAR = 0, GRAMMAR_ONLY = 1 };

// Labels of the arcs of out-of-vocabulary words and of the unknown-word
// token: epsilon input and the word's label as output, or the word's label
// on both sides. Follows from the usage type.
enum ContextOovStyle : int { OOV_EPSILON_INPUT = 0, OOV_LABEL_BOTH_SIDES = 1 };

// A plain record: the FST builders read the fields directly. Weights are
// tropical (negative log): 0 is neutral, larger is less likely.
struct RAVIX_API ContextFstsTopologyConfig {
  // The defaults, the given unknown-word label (-1: the model has none),
  // then the builder object's "context_fst_topology" member when it has one.
  // Unknown type names, and an unknown-word token asked for without a
  // label, throw std::runtime_error; a member of the wrong JSON kind fails
  // in the JSON accessors.
  ContextFstsTopologyConfig(const boost::shared_ptr<Json>& builder, int64_t unkLabel);

  int mFstType = FULL_PHRASE;
  int mUsageType = DECODING;
  int mLabelType = LEXICON_TO_GRAMMAR;
  int mOovStyle = OOV_EPSILON_INPUT;
  float mNegLogMatchWeight = 0.0f;
  float mNegLogBackOffWeight = 0.5f;
  float mNegLogCostToStayInUnigram = 0.0f;
  bool mUseBackoff = false;
  int32_t mBackoffLabel = 0;
  bool mDeterminize = false;
  bool mAddUnkToken = false;
  int64_t mUnkLabel = -1;
  float mNegLogUnkWeight = 0.0f;

 private:
  void read(const Json& topology);
};

}  // namespace ravix
