/*
 * Turns a configuration entry into a ready lattice transformer, choosing the class by the entry's
 * type. prepare can load parts ahead of time: an attention network, a symbol table or a provider
 * of g2g FSTs. create then builds the transformer from those shared members, so an attender whose
 * network was not given to the constructor needs prepare first. An empty pointer from create means
 * the stage is to be left out, while an unknown type or a missing attention network throws.
 */
#include "ravix/decoder/lattice_transformer_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <utility>

#include "ravix/decoder/lattice_attender.h"
#include "ravix/decoder/g2g_fst_provider.h"
#include "ravix/decoder/lattice_augmenter.h"
#include "ravix/decoder/lattice_reweighter.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

[[noreturn]] void throwUnsupportedType() {
  throw std::runtime_error("Error! LatticeTransformerConfig type is not supported");
}

// The cast is unchecked, so call this only after getType has shown which class the entry is.
template <class Config>
boost::shared_ptr<const Config> as(const LatticeTransformerFactory::ConfigPtr& config) {
  return boost::static_pointer_cast<const Config>(config);
}

}  // namespace

// tensorProvider is kept as a raw pointer, so it must outlive the factory's use of it.
LatticeTransformerFactory::LatticeTransformerFactory(boost::shared_ptr<const UniversalFstSource> fstSource,
                                                     TensorProvider* tensorProvider,
                                                     boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                     boost::shared_ptr<const inference::Network> attentionNetwork,
                                                     std::shared_ptr<const fst::SymbolTable> attenderSymbolTable,
                                                     std::string dumpDirectory)
    : mFstSource(std::move(fstSource)),
      mWordSymbols(std::move(wordSymbols)),
      mTensorProvider(tensorProvider),
      mAttentionNetwork(std::move(attentionNetwork)),
      mAttenderSymbolTable(std::move(attenderSymbolTable)),
      mDumpDirectory(std::move(dumpDirectory)) {}

LatticeTransformerFactory::~LatticeTransformerFactory() = default;

void LatticeTransformerFactory::prepare(const ConfigPtr& config) {
  if (!config) return;
  switch (config->getType()) {
    case LatticeTransformerProcessorsConfig::ATTENDER:
      prepareAttender(*as<AttenderLatticeTransformerProcessorsConfig>(config));
      return;
    case LatticeTransformerProcessorsConfig::AUGMENTER:
      // The returned provider is not needed here; the call matters because it leaves the provider
      // in mG2GFstProviders for create to find.
      g2gFstProviderFor(*as<AugmenterLatticeTransformerProcessorsConfig>(config));
      return;
    case LatticeTransformerProcessorsConfig::REWEIGHTER:
      return;
  }
  // Each known type returns inside the switch, so only another value gets here.
  throwUnsupportedType();
}

// The factory holds one network and one table, and a call that names either replaces what the
// constructor or an earlier call set.
void LatticeTransformerFactory::prepareAttender(const AttenderLatticeTransformerProcessorsConfig& config) {
  if (config.network) mAttentionNetwork = inference::loadNetwork(config.network->modelFilepath);
  if (config.symbolTable.empty()) return;
  std::shared_ptr<const fst::SymbolTable> symbols(fst::SymbolTable::ReadText(config.symbolTable));
  // ReadText gives null on failure, and testing a local pointer first keeps the old table in place
  // when this throws.
  if (!symbols) throw std::runtime_error("Could not read the attender's symbol table " + config.symbolTable);
  mAttenderSymbolTable = std::move(symbols);
}

boost::shared_ptr<LatticeTransformerBase> LatticeTransformerFactory::create(const ConfigPtr& config) {
  if (!config) return {};
  switch (config->getType()) {
    case LatticeTransformerProcessorsConfig::AUGMENTER:
      return createAugmenter(config);
    case LatticeTransformerProcessorsConfig::REWEIGHTER:
      return boost::make_shared<LatticeReweighter>(as<ReweighterLatticeTransformerProcessorsConfig>(config));
    case LatticeTransformerProcessorsConfig::ATTENDER:
      return createAttender(config);
  }
  throwUnsupportedType();
}

boost::shared_ptr<G2GFstProvider> LatticeTransformerFactory::g2gFstProviderFor(
    const AugmenterLatticeTransformerProcessorsConfig& config) {
  if (!config.matcher) return {};
  // Providers are matched by the matcher pointer, not by its contents, so two entries share one
  // only when they share the same matcher object.
  for (const auto& provider : mG2GFstProviders) {
    if (provider->config() == config.matcher) return provider;
  }
  auto provider = boost::make_shared<G2GFstProvider>(config.matcher, mFstSource);
  mG2GFstProviders.insert(provider);
  return provider;
}

boost::shared_ptr<LatticeTransformerBase> LatticeTransformerFactory::createAugmenter(const ConfigPtr& config) {
  const auto& augmenter = *as<AugmenterLatticeTransformerProcessorsConfig>(config);
  const boost::shared_ptr<G2GFstProvider> provider = g2gFstProviderFor(augmenter);
  if (!provider) return {};
  auto g2g = provider->getReplaceFst();
  if (!g2g) {
    util::logMessage(util::LOG_WARN, "g2g fst is empty, will not perform lattice augmentation.");
    return {};
  }
  // Relabelling needs the runtime table's lookup; a plain table has none.
  auto words = boost::dynamic_pointer_cast<const RuntimeSymbolTable>(mWordSymbols);
  // words may be null here, since the cast yields null for a table of another class instead of
  // throwing.
  return boost::make_shared<LatticeAugmenter>(std::move(g2g), std::move(words), augmenter.matcher->phiLabel,
                                              augmenter.matcher->sigmaLabel, augmenter.doMinimization,
                                              augmenter.debugMode, mDumpDirectory, augmenter.scaleFactor);
}

boost::shared_ptr<LatticeTransformerBase> LatticeTransformerFactory::createAttender(const ConfigPtr& config) {
  // A decoder that hands no network to its transformers cannot attend: a
  // configuration fault, not a stage to leave out unnoticed.
  if (!mAttentionNetwork) {
    throw std::invalid_argument(
        "A lattice attender is configured but no attention network was loaded for it (the decoder passes none)");
  }
  // A missing tensor provider only drops the stage. The network is tested first, so a factory
  // lacking both throws.
  if (!mTensorProvider) return {};
  return boost::make_shared<LatticeAttender>(as<AttenderLatticeTransformerProcessorsConfig>(config), mTensorProvider,
                                             *mAttentionNetwork, mWordSymbols, mAttenderSymbolTable);
}

}  // namespace ravix
