#include "ravix/decoder/vocab_converter.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {

namespace {

const char* const kVocabConverterSource = "decoder/vocab_converter";
constexpr int kConstScaleLine = 19;
constexpr int kUnkTokenLine = 33;
constexpr int kVocabTypeLine = 39;
constexpr int kSymbolTableLine = 42;
constexpr int kConfiguredUnkTokenLine = 47;
// No search label has this value; it marks the cache's empty slots.
constexpr int32_t kConverterEmptyLabel = std::numeric_limits<int32_t>::min();

int32_t unkLabelOf(const fst::SymbolTable& table, const std::string& unkToken, int line) {
  const int64_t key = table.Find(unkToken);
  if (key < 0)
    throwRuntimeErrorAt("Custom vocabulary must contain unk token \"" + unkToken + "\".", kVocabConverterSource, line);
  return static_cast<int32_t>(key);
}

}  // namespace

UnkModel::~UnkModel() = default;

ConstScaleUnkModel::ConstScaleUnkModel(float scale) : mOffset(-std::log(scale)) {
  // A scale of 0 or less has no logarithm: no cost would be defined.
  if (!(scale > 0.0f)) throw std::invalid_argument("unknown-word scale must be positive, not " + std::to_string(scale));
}

boost::shared_ptr<const ConstScaleUnkModel> makeConstScaleUnkModel(const boost::shared_ptr<const UnkModelConfig>& config) {
  const auto* constScale = dynamic_cast<const ConstScaleUnkModelConfig*>(config.get());
  if (constScale == nullptr) return nullptr;
  return boost::make_shared<const ConstScaleUnkModel>(constScale->scale);
}

VocabConverter::VocabConverter(std::shared_ptr<const fst::SymbolTable> target,
                               boost::shared_ptr<const UnkModel> unkModel, const std::string& unkToken)
    : mSymbolTable(std::move(target)), mUnkModel(std::move(unkModel)) {
  if (!mSymbolTable)
    throwRuntimeErrorAt("assertion \"mSymbolTable != nullptr\" failed", kVocabConverterSource, kSymbolTableLine);
  if (!mUnkModel)
    throwRuntimeErrorAt("assertion \"!!constScaleUnkModelConfig\" failed", kVocabConverterSource, kConstScaleLine);
  mUnkLabel = unkLabelOf(*mSymbolTable, unkToken, kUnkTokenLine);
  init();
}

VocabConverter::VocabConverter(const VocabularyConfig& vocabulary,
                               const boost::shared_ptr<const UnkModelConfig>& unkModel, const SymbolTableLoader& load) {
  if (vocabulary.vocabType != VocabularyConfig::FST_SYMBOL_TABLE) {
    throwRuntimeErrorAt("assertion \"vocabConfig.type == RcVocabulary::FST_SYMBOL_TABLE\" failed",
                        kVocabConverterSource, kVocabTypeLine);
  }
  if (load) mSymbolTable = load(vocabulary.filePath);
  if (!mSymbolTable)
    throwRuntimeErrorAt("assertion \"mSymbolTable != nullptr\" failed", kVocabConverterSource, kSymbolTableLine);
  const auto* constScale = dynamic_cast<const ConstScaleUnkModelConfig*>(unkModel.get());
  if (constScale == nullptr) {
    throwRuntimeErrorAt("assertion \"!!constScaleUnkModelConfig\" failed", kVocabConverterSource, kConstScaleLine);
  }
  mUnkModel = boost::make_shared<const ConstScaleUnkModel>(constScale->scale);
  mUnkLabel = unkLabelOf(*mSymbolTable, constScale->unkToken, kConfiguredUnkTokenLine);
  init();
}

void VocabConverter::init() {
  mCache = std::make_shared<Cache>();
  mCache->set_empty_key(kConverterEmptyLabel);
}

int32_t VocabConverter::convert(int32_t label, const fst::SymbolTable* words) const {
  if (label != kConverterEmptyLabel) {
    const auto found = mCache->find(label);
    if (found != mCache->end()) return found->second;
  }
  // The mapping is stored only once it is known, so a failed lookup leaves
  // nothing behind that a later call could take for an answer.
  const std::string text = words != nullptr ? words->Find(static_cast<int64_t>(label)) : std::string();
  const int64_t key = text.empty() ? -1 : mSymbolTable->Find(text);
  const int32_t converted = key < 0 ? mUnkLabel : static_cast<int32_t>(key);
  if (label != kConverterEmptyLabel) mCache->insert({label, converted});
  return converted;
}

}  // namespace ravix
