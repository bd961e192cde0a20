// The language-model factory's n-gram kinds: a big n-gram model of the
// engine's FST format or hash-quantised, and the cost-subtraction pair of a
// big and a small n-gram FST model.
#include "ravix/decoder/lm_rescorer_factory.h"

#include "ravix/decoder/ngram_lm_adapters.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char kLmRescorerFactoryNgramSource[] = "decoder/lm_rescorer_factory";
// Positions reported with the failures below. They belong with the source name above and stay
// fixed when code here moves, so an error does not point at the call that raised it.
constexpr int kNgramBigLmLine = 381;
constexpr int kHashQuantBigLmLine = 390;
constexpr int kCostSubtractionTypeLine = 412;
constexpr int kCostSubtractionCastLine = 415;
constexpr int kSmallLmTypeLine = 989;
constexpr int kNgramSmallLmLine = 993;
constexpr char kNgramType[] = "ravix-ngram-g";
constexpr char kNgramArtifact[] = "ravix-const-ngram-fst";
constexpr char kHashQuantType[] = "hash-quant-ngram";

[[noreturn]] void fail(const std::string& what, int line) {
  throwRuntimeErrorAt(what, kLmRescorerFactoryNgramSource, line);
}

}  // namespace

// The type string picks the loader. Any value other than the hash-quantised one is passed on to
// loadBigLm together with the path, so an unknown type is not rejected here. A null result from
// either loader ends in an exception.
boost::shared_ptr<LanguageModel> LmRescorerFactory::createBigNgram(const CostConditionedLmConfig& config) {
  if (config.bigLmType == kHashQuantType) {
    const boost::shared_ptr<HashNgramQuantLm> data = loadHashQuantLm(config.bigLmFilePath, config.bigLmType);
    if (!data) fail("assertion \"bigLm\" failed", kHashQuantBigLmLine);
    return makeHashQuantLanguageModel(std::make_shared<RavixHashQuantLm>(config.bigLmFilePathAsWritten, data), *data);
  }
  const std::shared_ptr<const fst::RavixNgramFst> fst = loadBigLm(config.bigLmType, config.bigLmFilePath);
  if (!fst) fail("assertion \"bigLm\" failed", kNgramBigLmLine);
  return makeNgramLanguageModel(makeNgramLm(fst, config.bigLmFilePathAsWritten), *fst);
}

boost::shared_ptr<LanguageModel> LmRescorerFactory::createCostSubtraction(const RescorerLmConfig& config) {
  if (config.getType() != RescorerLmConfig::COST_SUBTRACTION) {
    fail("assertion \"rescorerConfig->getType() == RescorerLmConfig::COST_SUBTRACTION\" failed",
         kCostSubtractionTypeLine);
  }
  // The type tag and the class are checked separately, because a config could report the tag
  // without being the class whose fields are read below.
  const auto* pair = dynamic_cast<const CostSubtractionLmConfig*>(&config);
  if (pair == nullptr) fail("assertion \"!!costSubtractionLmConfig\" failed", kCostSubtractionCastLine);
  const std::shared_ptr<const fst::RavixNgramFst> big = loadBigLm(pair->bigLmType, pair->bigLmFilePath);
  // The small model has a single supported type, and this is checked before its file is requested.
  if (pair->smallLmType != kNgramType) {
    fail(std::string("We currently only support [") + kNgramType + "] as small lm type.", kSmallLmTypeLine);
  }
  std::shared_ptr<const fst::StdFst> stored;
  // With no model source set, stored stays null, and casting a null pointer gives null again. A
  // missing source, a null answer and an FST of another class therefore end in the same failure
  // below.
  if (mResources.models) stored = mResources.models(kNgramArtifact, pair->smallLmFilePath);
  const auto small = std::dynamic_pointer_cast<const fst::RavixNgramFst>(stored);
  if (!small) fail("assertion \"!!smallLm\" failed", kNgramSmallLmLine);
  // The pair has a single state only if both models do: 1 and 1 states give true, 1 and 500 give
  // false.
  const bool single = big->NumStates() < 2 && small->NumStates() < 2;
  return makeLanguageModel(std::make_unique<RavixNgramCostSubtractionLm>(
      makeNgramLm(big, pair->bigLmFilePathAsWritten), makeNgramLm(small, pair->smallLmFilePathAsWritten),
      pair->backoffId, static_cast<int32_t>(big->Start()), static_cast<int32_t>(small->Start()), single));
}

}  // namespace ravix
