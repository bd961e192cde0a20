#include "ravix/results/large_vocab_result_payload.h"

#include <fst/symbol-table.h>

#include <stdexcept>

namespace ravix {
namespace {

constexpr float kMaxLoadFactor = 1.0f;

}  // namespace

ResultPayload::~ResultPayload() = default;

LargeVocabResultPayload::LargeVocabResultPayload() {
  utteranceMetrics.max_load_factor(kMaxLoadFactor);
  namedStrings.max_load_factor(kMaxLoadFactor);
}

LargeVocabResultPayload::LargeVocabResultPayload(const ResultPayload& base, bool flag, AsrResultType type,
                                                 uint64_t result, uint64_t preview)
    : ResultPayload(base), resultFlag(flag), resultType(type), resultIndex(result), previewIndex(preview) {
  utteranceMetrics.max_load_factor(kMaxLoadFactor);
  namedStrings.max_load_factor(kMaxLoadFactor);
}

LargeVocabResultPayload::LargeVocabResultPayload(const ResultPayload& base, bool flag, AsrResultType type,
                                                 uint64_t result, uint64_t preview, uint64_t stageOneAudioSamples)
    : LargeVocabResultPayload(base, flag, type, result, preview) {
  stageOneAudioLengthSamples = stageOneAudioSamples;
}

LargeVocabResultPayload::~LargeVocabResultPayload() = default;

ID2TokenMap::Token lookupTokenText(const ID2TokenMap& tokens, int32_t wordId) {
  if (!tokens.symbolTable()) return {std::to_string(wordId), 0};
  ID2TokenMap::Token token = tokens.lookup(wordId);
  if (token.first.empty() && token.second == 0) {
    throw std::runtime_error("Unrecognized ID '" + std::to_string(wordId) +
                             "' cannot be converted to a token using symbol table (" +
                             tokens.symbolTable()->Name() + ")");
  }
  return token;
}

std::string speculativeSuffix(const LargeVocabResultPayload& payload) {
  if (payload.resultType != ASR_SPECULATIVE) return std::string();
  return "_speculative" + std::to_string(payload.resultIndex);
}

}  // namespace ravix
