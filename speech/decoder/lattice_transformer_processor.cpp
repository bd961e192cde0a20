/*
 * Runs the lattice of a result through the chain of transformers configured for the result's
 * class, then publishes the result. process decides whether a payload qualifies; others, null
 * included, are published unchanged. For the rest, transformersOf picks the chain, transform
 * replaces the payload's lattice with the chain's output, and the time and an optional dump are
 * written before publishing. The chain of the last class is kept in mTransformers and rebuilt only
 * when another configured class arrives, so transformers live on across payloads.
 */
#include "ravix/results/lattice_transformer_processor.h"

#include <boost/make_shared.hpp>
#include <utility>

#include "ravix/config/lattice_transformer_config.h"
#include "ravix/decoder/lattice_transformer_factory.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/inference/inference.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/results/lattice_dump.h"
#include "ravix/util/clocks.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Keeps the low 32 bits when a wider index is narrowed: 4294967301, which is 2^32 + 5, becomes 5.
constexpr uint64_t kLow32 = 0xffffffffu;
// Where a null entry of a class's list is reported from.
constexpr const char kFactorySource[] = "decoder/lattice_transformer_factory";
constexpr int kNullEntryLine = 87;

// transform and dump dereference the lattice without a test and rely on this check.
bool transforms(const LargeVocabResultPayload& payload) {
  return payload.resultType != ASR_PREVIEW && payload.resultFlag && payload.lattice;
}

}  // namespace

LatticeTransformerProcessor::LatticeTransformerProcessor(boost::shared_ptr<const LatticeTransformerConfig> config,
                                                         std::shared_ptr<RecognitionContext> context,
                                                         boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                         std::string latticeDumpDirectory)
    : LatticeTransformerProcessor(std::move(config), std::move(context), std::move(wordSymbols),
                                  std::move(latticeDumpDirectory), {}, {}, {}) {}

LatticeTransformerProcessor::LatticeTransformerProcessor(
    boost::shared_ptr<const LatticeTransformerConfig> config, std::shared_ptr<RecognitionContext> context,
    boost::shared_ptr<const fst::SymbolTable> wordSymbols, std::string latticeDumpDirectory,
    boost::shared_ptr<const UniversalFstSource> fstSource, boost::shared_ptr<const inference::Network> attentionNetwork,
    std::shared_ptr<const fst::SymbolTable> attenderSymbolTable)
    : Processor(kName, std::move(context)),
      mConfig(std::move(config)),
      mLatticeDumpDirectory(std::move(latticeDumpDirectory)) {
  RAVIX_ASSERT(!!mConfig);
  // context has already been moved into the base class, so it is read back through getContext().
  // Without one, tensors is null.
  TensorProvider* tensors = getContext() ? getContext()->getTensorProvider() : nullptr;
  mFactory = boost::make_shared<LatticeTransformerFactory>(std::move(fstSource), tensors, std::move(wordSymbols),
                                                           std::move(attentionNetwork), std::move(attenderSymbolTable),
                                                           mLatticeDumpDirectory);
}

LatticeTransformerProcessor::~LatticeTransformerProcessor() = default;

void LatticeTransformerProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (!payload || !transforms(*payload)) {
    publish(std::move(payload));
    return;
  }
  util::Stopwatch stopwatch(true);
  // The chain is looked up inside the timed span, so building it for a new class counts too.
  transform(*payload, transformersOf(*payload));
  reportTime(*payload, static_cast<int64_t>(stopwatch.elapsedMsec()));
  dump(*payload);
  publish(std::move(payload));
}

// The returned reference holds until the next class change, when buildTransformers refills the
// same vector.
const std::vector<boost::shared_ptr<LatticeTransformerBase>>& LatticeTransformerProcessor::transformersOf(
    const LargeVocabResultPayload& payload) {
  static const std::vector<boost::shared_ptr<LatticeTransformerBase>> kNone;
  const std::string& className = payload.namedStringsText ? *payload.namedStringsText : mConfig->defaultClassName;
  if (!mConfig->processorsByClass.count(className)) {
    util::logMessage(util::LOG_INFO, "No LatticeTransformerConfig found for class " + className);
    return kNone;
  }
  // An unknown class has returned above without touching the cache, so the order A, unknown, A
  // builds A's chain once.
  if (className != mCurrentClass) buildTransformers(className);
  return mTransformers;
}

void LatticeTransformerProcessor::buildTransformers(const std::string& className) {
  mCurrentClass = className;
  mTransformers.clear();
  for (const auto& config : mConfig->processorsByClass.at(className)) {
    if (!config) throwRuntimeErrorAt("assertion \"!!ltpConfig\" failed", kFactorySource, kNullEntryLine);
    auto transformer = mFactory->create(config);
    // The factory's empty pointer means a stage to skip; the others keep the configured order,
    // which is the order they run in.
    if (transformer) mTransformers.push_back(std::move(transformer));
  }
}

// Two lattices alternate: each step writes into the one the step before
// read from.
void LatticeTransformerProcessor::transform(
    LargeVocabResultPayload& payload, const std::vector<boost::shared_ptr<LatticeTransformerBase>>& transformers) const {
  auto spare = boost::make_shared<kaldi::CompactLattice>();
  const auto tensorKey = static_cast<int32_t>(payload.utteranceIndex & kLow32);
  for (const auto& transformer : transformers) {
    // With lattices L and S, step one reads L and writes S, step two reads S and writes L. The
    // swap comes first, so the payload holds the latest output after each step, and keeps its own
    // lattice when the chain is empty.
    payload.lattice.swap(spare);
    // Clears what was the previous step's input.
    payload.lattice->DeleteStates();
    transformer->transform(*spare, payload.lattice.get(), tensorKey);
  }
}

void LatticeTransformerProcessor::reportTime(const LargeVocabResultPayload& payload, int64_t elapsedMsec) const {
  if (!getContext()) return;
  getContext()->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(payload.resultIndex & kLow32),
      "lattice_transformer_msec_subunit" + std::to_string(payload.mSubunitIndex), static_cast<int>(elapsedMsec)));
}

void LatticeTransformerProcessor::dump(const LargeVocabResultPayload& payload) const {
  if (mLatticeDumpDirectory.empty()) return;
  const std::string recognitionId = getContext() ? getContext()->getRecognitionId(true) : std::string();
  // An id of abc, no suffix and subunit 1 give after_lattice_transformer_abc_decoder_subunit1.
  writeCompactLatticeToDisk(mLatticeDumpDirectory,
                            "after_lattice_transformer_" + recognitionId + speculativeSuffix(payload) +
                                "_decoder_subunit" + std::to_string(payload.mSubunitIndex),
                            *payload.lattice);
}

}  // namespace ravix
