#include "ravix/decoder/language_model.h"

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

// Where the state check reports from: the source and line its message has
// always named.
const char* const kLanguageModelSource = "decoder/language_model";
constexpr int kSetStateLine = 271;

}  // namespace

LanguageModel::~LanguageModel() {
  if (destroy != nullptr) destroy(userData);
}

void LanguageModel::describeState(int32_t state, const fst::SymbolTable* symbols, fst::StateDescription* description,
                                  bool knownFinal) {
  describeStateFn(userData, state, symbols, description, knownFinal);
}

void LanguageModel::describeTransition(int32_t sourceState, const fst::StateDescription* sourceDescription,
                                       int32_t label, int32_t targetState,
                                       std::vector<fst::StateDescription>* targetDescriptions,
                                       const fst::SymbolTable* symbols) {
  describeTransitionFn(userData, sourceState, sourceDescription, label, targetState, targetDescriptions, symbols);
}

void LanguageModel::setCurrentState(int32_t s) {
  if (s < 0) {
    throwRuntimeErrorAt("assertion \"s >= 0\" failed: rescoring language model state IDs must be nonnegative.",
                        kLanguageModelSource, kSetStateLine);
  }
  setState(userData, s);
}

}  // namespace ravix
