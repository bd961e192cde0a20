/*
 * Gathers what rescoring needs from the search configuration and the loaded resources, and derives
 * the smaller helper objects from it. RescorerConfigProvider::make picks the single-decoder
 * configuration that counts and passes its parts to the constructor, which also builds the static
 * sub-FST model. The free functions then read a finished provider: one decides whether a
 * recognition needs a stored model source, one makes an FST source, and one bundles the resources
 * for a language model rescorer.
 */
#include "ravix/decoder_factory/rescorer_config_provider.h"

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>
#include <string>
#include <utility>

#include "ravix/config/runtime_decoder_types.h"
#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/dynamic_fsts_static_model.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/util/located_error.h"
#include "ravix/util/std_shared.h"

namespace ravix {
namespace {

using Types = RuntimeDecoderTypes;

// Lists the same five decoder types that RescorerConfigProvider::make asserts. The two lists must
// be changed together, or makeStoredSmSource would give no source for a type that does have a
// provider.
bool hasProvider(const std::string& decoderType) {
  return decoderType == Types::RNNT || decoderType == Types::KALDI_FASTER || decoderType == Types::KALDI_LATTICE ||
         decoderType == Types::BIG_LM || decoderType == Types::MULTI_LATTICE;
}

boost::shared_ptr<const SupplementalFstConfig> modelSubfstConfig(const SingleDecoderConfig& decoder) {
  return decoder.modelConfig ? decoder.modelConfig->supplementalFstConfig() : nullptr;
}

// Replaces a null table with an empty one, so the static sub-FST model is always given real
// tables.
std::shared_ptr<fst::SymbolTable> orEmpty(std::shared_ptr<fst::SymbolTable> table) {
  return table ? table : std::make_shared<fst::SymbolTable>();
}

}  // namespace

// Requires a decoder configuration of one of the five listed types; others fail the assertion. The
// raw decoder pointer used below stays valid because search holds the configuration throughout the
// call.
boost::shared_ptr<RescorerConfigProvider> RescorerConfigProvider::make(const SearchConfig& search,
                                                                       const VersioningInfo& versioning,
                                                                       RescorerConfigProviderResources resources) {
  RAVIX_ASSERT(search.decoderConfig);
  const std::string decoderType = search.decoderConfig->getDecoderType();
  RAVIX_ASSERT(decoderType == RuntimeDecoderTypes::RNNT || decoderType == RuntimeDecoderTypes::KALDI_FASTER ||
               decoderType == RuntimeDecoderTypes::KALDI_LATTICE || decoderType == RuntimeDecoderTypes::BIG_LM ||
               decoderType == RuntimeDecoderTypes::MULTI_LATTICE);
  const SingleDecoderConfig* decoder = nullptr;
  boost::shared_ptr<const SupplementalFstConfig> lmSubfsts;
  if (decoderType == Types::MULTI_LATTICE) {
    const auto* multi = dynamic_cast<const MultiDecoderConfig*>(search.decoderConfig.get());
    RAVIX_ASSERT(multi);
    const auto& subDecoders = multi->subDecoders;
    RAVIX_ASSERT(!subDecoders.empty());
    // For a multi-lattice configuration the first sub-decoder speaks for the whole: its rescorers,
    // sub-FSTs, domain classifier and lattice transformer are used, and those of later
    // sub-decoders are not looked at.
    const auto* subDecoder = dynamic_cast<const SingleDecoderConfig*>(subDecoders.front().get());
    RAVIX_ASSERT(subDecoder);
    decoder = subDecoder;
    lmSubfsts = modelSubfstConfig(*decoder);
  } else {
    decoder = dynamic_cast<const SingleDecoderConfig*>(search.decoderConfig.get());
    // The type name alone does not prove the object's class, so the cast is checked before decoder
    // is dereferenced below.
    RAVIX_ASSERT(decoder);
    // The Kaldi decoder factory builds its own sub-FST model.
    if (decoderType == Types::RNNT) lmSubfsts = modelSubfstConfig(*decoder);
  }
  return boost::make_shared<RescorerConfigProvider>(decoder->rescorerConfigs, lmSubfsts, versioning,
                                                    std::move(resources), search.supplementalModelCompiler,
                                                    decoder->domainClassifier, decoder->latticeTransformer);
}

RescorerConfigProvider::RescorerConfigProvider(RescorerConfigList rescorerConfigs,
                                               boost::shared_ptr<const SupplementalFstConfig> lmSubfsts,
                                               const VersioningInfo& versioning,
                                               RescorerConfigProviderResources resources,
                                               const SupplementalModelCompilerConfig& compiler,
                                               boost::shared_ptr<const ClassifierConfig> domainClassifier,
                                               boost::shared_ptr<const LatticeTransformerConfig> latticeTransformer)
    : mVersioning(versioning),
      mResources(std::move(resources)),
      mRescorerConfigs(std::move(rescorerConfigs)),
      mLmSubfstConfig(std::move(lmSubfsts)),
      mCompiler(compiler),
      mDomainClassifier(std::move(domainClassifier)),
      mLatticeTransformer(std::move(latticeTransformer)) {
  // Without a configuration the model is built from a default one, so mLmSubfstModel always
  // exists. The member mLmSubfstConfig itself stays null, which keeps "none configured"
  // distinguishable. The tables and store are read from mResources because the parameter has been
  // moved from.
  const auto subfsts = mLmSubfstConfig ? mLmSubfstConfig : boost::make_shared<const SupplementalFstConfig>();
  mLmSubfstModel = boost::make_shared<ListedFstsStaticModel>(subfsts, orEmpty(mResources.lmSubfstInputSymbols),
                                                             orEmpty(mResources.lmSubfstOutputSymbols),
                                                             mResources.fstStore);
}

// Gives a source bound to the recognition's context, or none when the decoder type has no
// provider, the provider is missing, or it has no sub-FST configuration. For types other than RNNT
// and multi-lattice, make leaves that configuration out.
boost::shared_ptr<CallbackStoredSmSource> makeStoredSmSource(
    const SearchConfig& search, const boost::shared_ptr<const RescorerConfigProvider>& provider,
    const std::shared_ptr<RecognitionContext>& context, const boost::shared_ptr<const fst::SymbolTable>& /*words*/) {
  // The null test comes first because getDecoderType() is called on the configuration right after
  // it.
  if (!search.decoderConfig || !hasProvider(search.decoderConfig->getDecoderType())) return {};
  if (!provider || !provider->lmSubfstConfig()) return {};
  return boost::make_shared<CallbackStoredSmSource>(context);
}

// No provider means no FST store to read from, so the result is empty then.
boost::shared_ptr<UniversalFstSource> makeUniversalFstSource(
    const boost::shared_ptr<const RescorerConfigProvider>& provider,
    const boost::shared_ptr<const SupplementalFstReconciler>& reconciler) {
  if (!provider) return {};
  return boost::make_shared<UniversalFstSource>(provider->resources().fstStore, reconciler,
                                                provider->resources().fstStore);
}

// Collects the shared resources and the recognition's words for one rescorer factory, as
// languageModelOf does for each decoder it serves.
LmRescorerResources lmRescorerResources(const RescorerConfigProvider& provider,
                                        const boost::shared_ptr<const fst::SymbolTable>& words) {
  LmRescorerResources resources;
  const auto& shared = provider.resources();
  resources.words = util::stdShared(words);
  resources.dashHashNgrams = shared.dashHashNgrams;
  resources.hashQuantNgrams = shared.hashQuantNgrams;
  resources.vectors = shared.vectors;
  if (const auto store = shared.fstStore) {
    // The lambda captures the store pointer by value, so the loader keeps the store alive even
    // after the provider is gone. Without a store, models is left as constructed.
    resources.models = [store](const std::string& type, const std::string& key) {
      return loadFstByType(*store, type, key);
    };
  }
  return resources;
}

}  // namespace ravix
