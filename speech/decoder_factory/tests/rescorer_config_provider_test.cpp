// The rescorer configuration provider: which decoder types have one, where
// a multi-decoder's parts come from, the LM sub-FST model without symbol
// tables, and the two source helpers.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fst/symbol-table.h>
#include <fst/vector-fst.h>
#include <cstdio>
#include <string>

#include "ravix/config/decoder_config.h"
#include "ravix/config/rescorer_lm_config.h"
#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Configurations the provider only hands on: their identity is what counts,
// so markers stand in for their (opaque) records.
template <typename T>
boost::shared_ptr<const T> marker() {
  // Never dereferenced: each marker aliases a fresh owner, so two differ.
  auto owner = boost::make_shared<int>(0);
  // The aliasing constructor shares ownership of the int but reports its address as a T. The int
  // lives as long as any copy of the marker, so two markers alive at once cannot have the same
  // address, and comparing them tells them apart.
  return boost::shared_ptr<const T>(owner, reinterpret_cast<const T*>(owner.get()));
}

// The sub-FST list is created but left as its default, because the tests ask only whether a
// configuration is present and whether it is the same object.
boost::shared_ptr<const SupplementalFstConfig> subfstConfig() {
  auto config = boost::make_shared<SupplementalFstConfig>();
  config->lm_subfsts_config = boost::make_shared<const LmSubfstConfigList>();
  return config;
}

// Each call makes new rescorer, classifier, transformer and model objects, so two decoders of the
// same type still differ in every pointer. Any type other than "rnnt" gets a StandardFstConfig,
// including the types that the provider refuses. With withSubfsts false the model's supplemental
// pointer is not set.
boost::shared_ptr<SingleDecoderConfig> decoderOfType(const std::string& type, bool withSubfsts) {
  auto decoder = boost::make_shared<SingleDecoderConfig>();
  decoder->decoderType = type;
  decoder->rescorerConfigs.push_back(boost::make_shared<CostConditionedLmConfig>());
  decoder->domainClassifier = marker<ClassifierConfig>();
  decoder->latticeTransformer = marker<LatticeTransformerConfig>();
  if (type == "rnnt") {
    auto model = boost::make_shared<e2e_decoder::RnntModelConfig>();
    if (withSubfsts) model->supplemental = subfstConfig();
    decoder->modelConfig = model;
  } else {
    auto model = boost::make_shared<StandardFstConfig>();
    if (withSubfsts) model->supplemental = subfstConfig();
    decoder->modelConfig = model;
  }
  return decoder;
}

// Taking the node as the base type lets the same helper wrap a single decoder or a multi-decoder.
SearchConfig searchOver(boost::shared_ptr<const DecoderConfigNode> node) {
  SearchConfig search;
  search.decoderConfig = std::move(node);
  return search;
}

// Only the FST store is filled in. The symbol tables stay unset, which the empty-model test relies
// on; a test that needs tables adds them to its own copy.
RescorerConfigProviderResources resources() {
  RescorerConfigProviderResources out;
  out.fstStore = boost::make_shared<FstElementsFileSource>();
  return out;
}

TEST(RescorerConfigProvider, OnlyDecodersWithRescorersHaveOne) {
  const std::string assertion =
      "decoderType == RuntimeDecoderTypes::RNNT || decoderType == RuntimeDecoderTypes::KALDI_FASTER || "
      "decoderType == RuntimeDecoderTypes::KALDI_LATTICE || decoderType == RuntimeDecoderTypes::BIG_LM || "
      "decoderType == RuntimeDecoderTypes::MULTI_LATTICE";
  // The decoders here carry rescorers and sub-FSTs just like the accepted ones below, so the type
  // string is the only reason for a refusal.
  for (const std::string type : {"kaldi-key-phrase", "tarvek", "watermark", "none"}) {
    const auto text = ThrownText<std::runtime_error>(
        [&] { RescorerConfigProvider::make(searchOver(decoderOfType(type, true)), {}, resources()); });
    // The text must hold the whole condition, so adding or removing an accepted type changes the
    // expected string as well as the two lists.
    EXPECT_TRUE(Contains(text, assertion)) << type << ": " << text;
  }
  for (const std::string type : {"kaldi-faster", "kaldi-lattice", "big-lm", "rnnt"}) {
    EXPECT_TRUE(RescorerConfigProvider::make(searchOver(decoderOfType(type, true)), {}, resources())) << type;
  }
}

TEST(RescorerConfigProvider, MultiDecoderTakesSubDecoderZeroOnly) {
  auto multi = boost::make_shared<MultiDecoderConfig>();
  const auto first = decoderOfType("kaldi-lattice", true);
  // The two sub-decoders have the same type and differ in their objects and in the sub-FSTs, which
  // only the first one has.
  const auto second = decoderOfType("kaldi-lattice", false);
  multi->subDecoders = {first, second};
  VersioningInfo versioning;
  // A non-default profile makes it visible that the versioning passed to make is the one the
  // provider returns.
  versioning.enrollmentProfile = {3, 4};
  const auto provider = RescorerConfigProvider::make(searchOver(multi), versioning, resources());
  // The lists hold shared pointers, so equality means the very same rescorer objects and not
  // merely equal settings. That is why the second list, also one default rescorer, compares
  // unequal.
  EXPECT_EQ(provider->rescorerConfigs(), first->rescorerConfigs);
  EXPECT_NE(provider->rescorerConfigs(), second->rescorerConfigs);
  EXPECT_EQ(provider->domainClassifier(), first->domainClassifier);
  EXPECT_EQ(provider->latticeTransformer(), first->latticeTransformer);
  EXPECT_NE(provider->latticeTransformer(), second->latticeTransformer);
  // The configuration is kept here although sub-decoder 0 is a "kaldi-lattice" decoder. The same
  // type used directly, outside a multi-decoder, gives a provider without one.
  EXPECT_EQ(provider->lmSubfstConfig(), first->modelConfig->supplementalFstConfig());
  EXPECT_EQ(provider->versioning().enrollmentProfile, versioning.enrollmentProfile);

  // Its sub-FST configuration, and so a stored-model source, are sub-decoder 0's.
  auto secondFirst = boost::make_shared<MultiDecoderConfig>();
  // With the order swapped, sub-decoder 0 has no sub-FSTs but sub-decoder 1 does. A null
  // configuration then shows that the provider does not search the later sub-decoders for one.
  secondFirst->subDecoders = {second, first};
  const auto withoutSubfsts = RescorerConfigProvider::make(searchOver(secondFirst), {}, resources());
  EXPECT_FALSE(withoutSubfsts->lmSubfstConfig());
  const auto context = makeDefaultRecognitionContext();
  EXPECT_TRUE(makeStoredSmSource(searchOver(multi), provider, context, nullptr));
  EXPECT_FALSE(makeStoredSmSource(searchOver(secondFirst), withoutSubfsts, context, nullptr));
}

TEST(RescorerConfigProvider, MultiDecoderRefusals) {
  auto empty = boost::make_shared<MultiDecoderConfig>();
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { RescorerConfigProvider::make(searchOver(empty), {}, resources()); }),
                       "\"!subDecoders.empty()\""));
  auto nested = boost::make_shared<MultiDecoderConfig>();
  // The inner multi-decoder is empty too, yet the expected condition is the one on the sub-decoder
  // itself. The quotes in the expected text matter: without them "subDecoder" would also match
  // inside "!subDecoders.empty()".
  nested->subDecoders = {boost::make_shared<MultiDecoderConfig>()};
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { RescorerConfigProvider::make(searchOver(nested), {}, resources()); }),
                       "\"subDecoder\""));
}

// A Kaldi-type decoder's factory builds its own sub-FST model, so its
// provider keeps no configuration and gives no stored-model source.
TEST(RescorerConfigProvider, KaldiTypesKeepNoSubfstConfiguration) {
  const auto context = makeDefaultRecognitionContext();
  for (const std::string type : {"kaldi-faster", "kaldi-lattice", "big-lm"}) {
    // The sub-FSTs are present in the model, so the null configuration below comes from the
    // decoder type and not from a lack of data.
    const auto search = searchOver(decoderOfType(type, true));
    const auto provider = RescorerConfigProvider::make(search, {}, resources());
    EXPECT_FALSE(provider->lmSubfstConfig()) << type;
    // The provider still has a sub-FST model; only its configuration is withheld.
    ASSERT_TRUE(provider->lmSubfstModel()) << type;
    EXPECT_FALSE(makeStoredSmSource(search, provider, context, nullptr)) << type;
  }
  const auto rnnt = searchOver(decoderOfType("rnnt", true));
  const auto provider = RescorerConfigProvider::make(rnnt, {}, resources());
  EXPECT_TRUE(provider->lmSubfstConfig());
  EXPECT_TRUE(makeStoredSmSource(rnnt, provider, context, nullptr));
  // A null provider gives a null source and not an exception.
  EXPECT_FALSE(makeStoredSmSource(rnnt, nullptr, context, nullptr));
  // The provider still holds the transducer's configuration, so the null result comes from the
  // decoder type in the search configuration.
  EXPECT_FALSE(makeStoredSmSource(searchOver(decoderOfType("tarvek", true)), provider, context, nullptr));
}

TEST(RescorerConfigProvider, WithoutSymbolTablesTheSubfstModelIsEmptyAndUsable) {
  const auto provider = RescorerConfigProvider::make(searchOver(decoderOfType("rnnt", false)), {}, resources());
  const auto& model = provider->lmSubfstModel();
  ASSERT_TRUE(model);
  ASSERT_TRUE(model->inputSymbols());
  ASSERT_TRUE(model->outputSymbols());
  // The tables exist but hold no symbols, so a caller can use the pointers without a null check.
  EXPECT_EQ(model->inputSymbols()->NumSymbols(), 0);
  EXPECT_EQ(model->outputSymbols()->NumSymbols(), 0);
  EXPECT_TRUE(model->listedSubfsts().empty());
  boost::shared_ptr<DynamicFstMap> dfm;
  // An unknown name is reported through the return value, not by an exception.
  EXPECT_FALSE(model->getDfm("anything", dfm));

  // Given tables are the model's own.
  auto withTables = resources();
  withTables.lmSubfstInputSymbols = std::make_shared<fst::SymbolTable>();
  withTables.lmSubfstInputSymbols->AddSymbol("<eps>");
  const auto tabled = RescorerConfigProvider::make(searchOver(decoderOfType("rnnt", false)), {}, withTables);
  // This compares pointers: the model must share the table it was given, not hold a copy with
  // equal contents.
  EXPECT_EQ(tabled->lmSubfstModel()->inputSymbols(), withTables.lmSubfstInputSymbols);
}

TEST(RescorerConfigProvider, UniversalFstSourceOverTheStore) {
  // Without a provider there is no source, and the call does not throw.
  EXPECT_FALSE(makeUniversalFstSource(nullptr, nullptr));
  const auto provider = RescorerConfigProvider::make(searchOver(decoderOfType("kaldi-lattice", false)), {}, resources());
  const auto source = makeUniversalFstSource(provider, nullptr);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->lookupFst("grammar").first);
  EXPECT_TRUE(source->getLmSubfstLabels().empty());
  // Files come through the store as the model set's FST loader.
  const std::string path = ::testing::TempDir() + "/universal_fst_source_loader.fst";
  fst::StdVectorFst written;
  // The first state added gets id 0, which is the id made final on the next line and the start
  // state expected after loading.
  written.SetStart(written.AddState());
  written.SetFinal(0, fst::TropicalWeight::One());
  // Stopping here on a failed write keeps it from showing up later as a loading failure.
  ASSERT_TRUE(written.Write(path));
  const auto loaded = source->loadFst("open-fst", path);
  // The file is removed before the next check because ASSERT_TRUE leaves the test at once on
  // failure and would leave the file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Start(), 0);
}

}  // namespace
}  // namespace ravix
