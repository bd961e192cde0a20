#include "ravix/decoder/lattice_transformer_factory.h"

#include <boost/make_shared.hpp>
#include <stdexcept>
#include <utility>

#include "ravix/decoder/lattice_attender.h"
#include "ravix/decoder/lattice_reweighter.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/inference/inference.h"
#include "ravix/scorer/tensilrt_feature_scorer.h"

namespace ravix {
namespace {

[[noreturn]] void throwUnsupportedType() {
  throw std::runtime_error("Error! LatticeTransformerConfig type is not supported");
}

template <class Config>
boost::shared_ptr<const Config> as(const LatticeTransformerFactory::ConfigPtr& config) {
  return boost::static_pointer_cast<const Config>(config);
}

}  // namespace

LatticeTransformerFactory::LatticeTransformerFactory(boost::shared_ptr<const UniversalFstSource> fstSource,
                                                     TensorProvider* tensorProvider,
                                                     boost::shared_ptr<const fst::SymbolTable> wordSymbols,
                                                     boost::shared_ptr<const inference::Network> attentionNetwork,
                                                     std::shared_ptr<const fst::SymbolTable> attenderSymbolTable)
    : mFstSource(std::move(fstSource)),
      mWordSymbols(std::move(wordSymbols)),
      mTensorProvider(tensorProvider),
      mAttentionNetwork(std::move(attentionNetwork)),
      mAttenderSymbolTable(std::move(attenderSymbolTable)) {}

LatticeTransformerFactory::~LatticeTransformerFactory() = default;

void LatticeTransformerFactory::prepare(const ConfigPtr& config) {
  if (!config) return;
  switch (config->getType()) {
    case LatticeTransformerProcessorsConfig::ATTENDER:
      prepareAttender(*as<AttenderLatticeTransformerProcessorsConfig>(config));
      return;
    case LatticeTransformerProcessorsConfig::REWEIGHTER:
    case LatticeTransformerProcessorsConfig::AUGMENTER:
      return;
  }
  throwUnsupportedType();
}

void LatticeTransformerFactory::prepareAttender(const AttenderLatticeTransformerProcessorsConfig& config) {
  if (config.network) mAttentionNetwork = inference::loadNetwork(config.network->modelFilepath);
  if (config.symbolTable.empty()) return;
  std::shared_ptr<const fst::SymbolTable> symbols(fst::SymbolTable::ReadText(config.symbolTable));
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

boost::shared_ptr<LatticeTransformerBase> LatticeTransformerFactory::createAugmenter(const ConfigPtr& config) {
  if (!as<AugmenterLatticeTransformerProcessorsConfig>(config)->matcher) return {};
  throw std::logic_error("The lattice augmenter (LatticeAugmenter) is not part of this build");
}

boost::shared_ptr<LatticeTransformerBase> LatticeTransformerFactory::createAttender(const ConfigPtr& config) {
  // A decoder that hands no network to its transformers cannot attend: a
  // configuration fault, not a stage to leave out unnoticed.
  if (!mAttentionNetwork) {
    throw std::invalid_argument(
        "A lattice attender is configured but no attention network was loaded for it (the decoder passes none)");
  }
  if (!mTensorProvider) return {};
  return boost::make_shared<LatticeAttender>(as<AttenderLatticeTransformerProcessorsConfig>(config), mTensorProvider,
                                             *mAttentionNetwork, mWordSymbols, mAttenderSymbolTable);
}

}  // namespace ravix
