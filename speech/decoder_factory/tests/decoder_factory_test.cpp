// The decoder factory function over every run-time decoder type: legacy
// spellings mapped by the configuration layer, the factories it builds,
// the types without a factory, "none", and the factory defaults.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/config/config_set.h"
#include "ravix/config/decoder_config.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/config/runtime_decoder_types.h"
#include "ravix/config/search_config.h"
#include "ravix/decoder_factory/binary_detector_decoder_factory.h"
#include "ravix/models/model.h"
#include "ravix/signalprocessing/keyword_pipeline_helpers.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The type is stored as given, with no mapping of legacy spellings. The unknown token is a marker
// that tests read back to see that this record reached the factory or decoder.
SearchConfig searchOfType(const std::string& type) {
  SearchConfig search;
  auto decoder = boost::make_shared<SingleDecoderConfig>();
  decoder->decoderType = type;
  search.decoderConfig = decoder;
  search.unkToken = "<unk>";
  return search;
}

// An empty result and an exception both pass through to the caller, so tests can check for either.
boost::shared_ptr<DecoderFactory> create(const std::string& type, const RecognizerConfig& recognizer = {},
                                         const AttributesConfig& attributes = {}) {
  return DecoderFactory::create(searchOfType(type), recognizer, attributes, false, nullptr, nullptr);
}

TEST(RuntimeDecoderTypes, DeclaredOrderAndLegacySpellings) {
  const std::vector<std::string> expected{
      "kaldi-faster", "kaldi-lattice", "multi-lattice", "rnnt", "ravix-enrollment", "ravix-whisper",
      "ravix-language-id", "ravix-feature-extraction", "kaldi-key-phrase", "watermark", "acoustic-event-detector",
      "automatic-content-recognition", "big-lm", "ravix-e2e-speakerid", "tarvek", "natural-turn-taking", "none"};
  // Comparing whole vectors checks the order and the count as well as the names, so a type added
  // or moved in the declaration has to be added or moved in this list too.
  EXPECT_EQ(RuntimeDecoderTypes::all(), expected);
  EXPECT_EQ(RuntimeDecoderTypes::NONE, "none");

  // Beside the four legacy spellings, the list holds two current names, which must map to
  // themselves, and the empty string, which must stay empty.
  const std::vector<std::pair<std::string, std::string>> spellings{
      {"kaldi-fast", "kaldi-faster"},           {"kaldi-dynamic-fst", "kaldi-faster"},
      {"kaldi-lattice-fast", "kaldi-lattice"},  {"kaldi-lattice-dynamic-fst", "kaldi-lattice"},
      {"kaldi-faster", "kaldi-faster"},         {"tarvek", "tarvek"},
      {"", ""}};
  for (const auto& spelling : spellings) {
    EXPECT_EQ(RuntimeDecoderTypes::fromConfigured(spelling.first), spelling.second) << spelling.first;
  }
}

// What the factory function sees of a configured legacy spelling.
TEST(RuntimeDecoderTypes, ConfigurationLayerMapsLegacySpellings) {
  port::testing::TempRoot root{"decoderfactory"};
  ConfigSet set{root.path()};
  // The schema is registered before any parameter is set on the configuration set.
  set.registerSchema();
  const std::vector<std::pair<std::string, std::string>> spellings{
      {"kaldi-lattice-dynamic-fst", "kaldi-lattice"}, {"kaldi-lattice-fast", "kaldi-lattice"},
      {"kaldi-dynamic-fst", "kaldi-faster"},          {"kaldi-fast", "kaldi-faster"},
      {"big-lm", "big-lm"}};
  for (const auto& spelling : spellings) {
    std::string key = "search.decoder_type";
    // The value carries its own quotation marks, so kaldi-fast is handed over as the quoted text
    // "kaldi-fast".
    std::string value = "\"" + spelling.first + "\"";
    std::string directory = root.path();
    // One configuration set serves all spellings: each round overwrites the same key, and the
    // search configuration is fetched again afterwards to see the new value.
    set.setParamFromText(key, value, false, directory);
    const SearchConfig search = set.getSearchConfig();
    // Stops the test here, since the next line dereferences the pointer.
    ASSERT_TRUE(search.decoderConfig) << spelling.first;
    EXPECT_EQ(search.decoderConfig->getDecoderType(), spelling.second) << spelling.first;
  }
}

TEST(DecoderFactoryCreate, KeyPhraseGetsTheKeywordFactory) {
  // A spotting configuration without spotters: the keyword decoder reads it.
  port::testing::TempRoot root{"decoderfactory"};
  // The word table goes beside orchestra.json, which names it without a directory.
  root.writeFile("/words.txt", "<eps> 0\n");
  root.writeFile("/orchestra.json",
                 R"({"object_type_name": "keyword-spotter-orchestra-config", "object_type_version": 2,
                     "word-symbol-table": {"filename": "words.txt"}, "keyword-orchestra": {"keyword-spotters": []}})");
  root.writeFile("/machine.json", R"({"object_type_name": "keyword-spotter-machine-config",
                                      "object_type_version": 1, "initial": "idle", "idle": {}})");
  SearchConfig search = searchOfType("kaldi-key-phrase");
  // Both paths are absolute, so they do not depend on the directory the test runs in.
  search.keywordSpotter.configFilepath = root.path() + "/orchestra.json";
  search.keywordSpotter.opConfigFilepath = root.path() + "/machine.json";
  const auto factory = DecoderFactory::create(search, {}, {}, false, nullptr, nullptr);
  // The raw pointer owns nothing; the factory variable above keeps the object alive.
  auto* keyword = dynamic_cast<RavixKeywordDecoderFactory*>(factory.get());
  ASSERT_NE(keyword, nullptr);
  DecoderCreationArgs args;
  // The context is kept in the arguments so that it can be compared with the decoder's own below.
  args.context = makeDefaultRecognitionContext();
  const auto decoder = boost::dynamic_pointer_cast<RavixKeywordDecoder>(factory->createDecoder(args));
  ASSERT_TRUE(decoder);
  // This compares pointers: the decoder must hold the very context it was given, not another one.
  EXPECT_EQ(decoder->context(), args.context);
  EXPECT_EQ(decoder->searchConfig().unkToken, "<unk>");
}

TEST(DecoderFactoryCreate, AcousticEventDetectorFactoryCopiesTheThreeRecords) {
  // Each of the three records gets a value of its own to look for: the unknown token in the search
  // record, the mute property in the recognizer record and the decoder type in the attributes.
  RecognizerConfig recognizer;
  recognizer.muteStateClientPropertyName = "mute";
  AttributesConfig attributes;
  attributes.decoderType = "acoustic-event-detector";
  const auto factory = create("acoustic-event-detector", recognizer, attributes);
  auto* detector = dynamic_cast<BinaryDetectorDecoderFactory*>(factory.get());
  ASSERT_NE(detector, nullptr);
  // The search configuration was a temporary inside the create helper and is gone by now, so the
  // value can only be read back because the factory holds its own copy.
  EXPECT_EQ(detector->searchConfig().unkToken, "<unk>");
  EXPECT_EQ(detector->searchConfig().decoderConfig->getDecoderType(), "acoustic-event-detector");
  EXPECT_EQ(detector->recognizerConfig().muteStateClientPropertyName, "mute");
  EXPECT_EQ(detector->attributesConfig().decoderType, "acoustic-event-detector");
  // The detector itself is not in this build: no decoder that silently
  // detects nothing.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { factory->createDecoder(DecoderCreationArgs()); }),
                       "acoustic-event detector decoder is not available"));
}

// Nine of these names are declared run-time types and the last is not declared at all. Both kinds
// give a null pointer and no exception, so callers have to check the result before using it.
TEST(DecoderFactoryCreate, TypesWithoutAFactoryGiveAnEmptyResult) {
  for (const std::string type : {"watermark", "ravix-whisper", "tarvek", "ravix-enrollment", "ravix-language-id",
                                 "ravix-feature-extraction", "automatic-content-recognition", "ravix-e2e-speakerid",
                                 "natural-turn-taking", "some-future-type"}) {
    EXPECT_EQ(create(type), nullptr) << type;
  }
}

TEST(DecoderFactoryCreate, NoneFailsTheAssertion) {
  // The thrown text has to contain the failed condition itself, which tells this failure apart
  // from other runtime errors.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { create("none"); }), "decoder_type != RuntimeDecoderTypes::NONE"));
  // A search configuration without a decoder node is refused by an assertion too, and the text
  // names the missing member.
  SearchConfig noNode;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { DecoderFactory::create(noNode, {}, {}, false, nullptr, nullptr); }),
                       "search.decoderConfig"));
}

TEST(DecoderFactoryCreate, FactoryDefaults) {
  // Any type with a factory would do to get an object; this one needs no files.
  const auto factory = create("acoustic-event-detector");
  EXPECT_FALSE(factory->getSubwordSymbolTable());
  EXPECT_FALSE(factory->getOptionalWordId());
  // These two calls return nothing to check: the test passes as long as neither throws.
  factory->serializePrecomputeData();
  factory->dumpComposeCache();
}

}  // namespace
}  // namespace ravix
