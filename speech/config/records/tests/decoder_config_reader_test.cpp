/*
 * Exercises the decoder configuration reader on inline JSON: how the type picks a single or
 * multi-decoder node, which keys fall back to the enclosing scope, and how problems are reported.
 * Most tests go through parse(), then asSingle() or asMulti() to reach the concrete node, while
 * errorsOf() flattens a thrown ConfigParseException into comparable lines. Failures of other
 * exception types are caught with ThrownText, since errorsOf() lets them through.
 */
#include "ravix/config/decoder_config_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ravix/system/json_files.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/json.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The scope is taken by value, so whatever the reader does to it stays invisible to the caller. A
// test about the caller's own scope has to call parseDecoderConfig directly.
boost::shared_ptr<DecoderConfigNode> parse(const std::string& text, DecoderConfigScope scope = {}) {
  return parseDecoderConfig(*Json::parse(text), "/models", scope);
}

// Gives null when the node is of the other kind, which is why tests assert the result before using
// its fields.
boost::shared_ptr<const MultiDecoderConfig> asMulti(const boost::shared_ptr<const DecoderConfigNode>& node) {
  return boost::dynamic_pointer_cast<const MultiDecoderConfig>(node);
}
boost::shared_ptr<const SingleDecoderConfig> asSingle(const boost::shared_ptr<const DecoderConfigNode>& node) {
  return boost::dynamic_pointer_cast<const SingleDecoderConfig>(node);
}

// The errors a parse collects, as (key path, key, message) lines.
std::vector<std::string> errorsOf(const std::function<void()>& call) {
  // Stays empty when the call throws nothing, so an unexpected success shows up as a mismatch with
  // the expected lines.
  std::vector<std::string> lines;
  try {
    call();
  } catch (const ConfigParseException& e) {
    for (const auto& error : e.errors()) {
      std::string line;
      // Path elements come first, outermost to innermost. Name "sub_decoder_configs" with index 2
      // and key "search.decoder_type" becomes "sub_decoder_configs[2].search.decoder_type" before
      // the message. An error about the element itself has an empty key, leaving
      // "sub_decoder_configs[1]. " in front of its message.
      for (const auto& element : error.keyPath) line += element.name + "[" + std::to_string(element.index) + "].";
      lines.push_back(line + error.key + " " + error.message);
    }
  }
  return lines;
}

TEST(DecoderConfigReaderTest, TypesDispatchToTheirNodesAndLegacySpellingsAreMapped) {
  struct Case {
    const char* type;
    const char* stored;
  };
  // Pairs the configured spelling with the one the node must store; names that are already
  // canonical must pass through untouched.
  for (const Case& c : {Case{"kaldi-lattice", "kaldi-lattice"}, Case{"kaldi-lattice-dynamic-fst", "kaldi-lattice"},
                        Case{"kaldi-dynamic-fst", "kaldi-faster"}, Case{"kaldi-fast", "kaldi-faster"},
                        Case{"tarvek", "tarvek"}, Case{"rnnt", "rnnt"}, Case{"none", "none"}}) {
    const auto single = asSingle(parse(std::string(R"({"search.decoder_type": ")") + c.type + "\"}"));
    ASSERT_TRUE(single) << c.type;
    EXPECT_EQ(single->decoderType, c.stored);
  }
}

TEST(DecoderConfigReaderTest, AnAbsentOrUnlistedTypeFailsAtOnce) {
  // An absent type is reported as an empty value, so the expected line ends right after the colon
  // and space.
  EXPECT_EQ(errorsOf([] { parse("{}"); }), std::vector<std::string>{"search.decoder_type Invalid value: "});
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": "kaldi-slow"})"); }),
            std::vector<std::string>{"search.decoder_type Invalid value: kaldi-slow"});
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": 3})"); }),
            std::vector<std::string>{"search.decoder_type Value is not a JSON string"});
  // A document that is no object at all has no key to blame and fails with std::invalid_argument.
  EXPECT_TRUE(Contains(ThrownText<std::invalid_argument>([] { parse("[1]"); }), "must be a JSON object"));
}

// The scope's type is enough to pass the type check and choose the node class, since the same
// object without a scope would be refused. The stored decoderType, however, is taken from the
// object's own keys and stays "none", while the beam of 13 does come from the scope.
TEST(DecoderConfigReaderTest, ATypeFoundOnlyOnTheScopeLeavesTheSingleDecoderAtNone) {
  DecoderConfigScope scope{Json::parse(R"({"search.decoder_type": "kaldi-lattice", "search.beam_width": 13})")};
  const auto single = asSingle(parse(R"({"search.lattice_beam": 6})", scope));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->decoderType, "none");
  EXPECT_EQ(single->beam, 13.0f);
  EXPECT_EQ(single->latticeBeam, 6.0f);
  EXPECT_TRUE(scope.size() == 1);
}

TEST(DecoderConfigReaderTest, SearchSettingsAreReadAndDefaultsKept) {
  const auto defaults = asSingle(parse(R"({"search.decoder_type": "kaldi-lattice"})"));
  // Numeric defaults are compared with a default-constructed record, so changing one there needs
  // no change here. The string defaults are pinned literally.
  const SingleDecoderConfig record;
  EXPECT_EQ(defaults->beam, record.beam);
  EXPECT_EQ(defaults->maxActive, record.maxActive);
  EXPECT_EQ(defaults->rescoringType, "none");
  EXPECT_EQ(defaults->dynamicPruning.strategy, "degenerate");
  EXPECT_FALSE(defaults->beamAdjusterStrategy);

  // The numbers compared as floats, such as 11.5 and 0.5, are exact in binary, so plain equality
  // works.
  const auto read = asSingle(parse(R"({"search.decoder_type": "tarvek", "search.beam_width": 11.5,
      "search.beam_delta": 0.5, "search.max_active": 7000, "search.hash_ratio": 3, "search.lattice_beam": 4,
      "search.lattice_prune_interval_frames": 10, "rescoring_type": "multi-pass-lm",
      "search.rescoring_beam_delta": 9, "search.tarvek_state_align": 1, "search.tarvek_sorted_graph": true,
      "search.tarvek_lattice_build_interval": 20, "endpointing_fst_name": "ep.fst",
      "beam_adjuster.strategy": {"type": "decay", "decay_factor": 0.9},
      "search.dynamic_pruning.strategy": "entropy"})"));
  EXPECT_EQ(read->beam, 11.5f);
  EXPECT_EQ(read->beamDelta, 0.5f);
  EXPECT_EQ(read->maxActive, 7000);
  EXPECT_EQ(read->hashRatio, 3.0f);
  EXPECT_EQ(read->latticeBeam, 4.0f);
  EXPECT_EQ(read->latticePruneIntervalFrames, 10);
  EXPECT_EQ(read->rescoringType, "multi-pass-lm");
  EXPECT_EQ(read->rescoringBeamDelta, 9.0f);
  // One flag was given as 1 and the other as true: both spellings have to be accepted.
  EXPECT_TRUE(read->tarvekStateAlign);
  EXPECT_TRUE(read->tarvekSortedGraph);
  EXPECT_EQ(read->tarvekLatticeBuildInterval, 20);
  EXPECT_EQ(read->endpointingFstName, "ep.fst");
  // The strategy is kept as a JSON object rather than unpacked into fields, and is null when the
  // key is absent, so it is asserted before getMember is called.
  ASSERT_TRUE(read->beamAdjusterStrategy);
  EXPECT_EQ(read->beamAdjusterStrategy->getMember("type")->getString(), "decay");
  EXPECT_EQ(read->dynamicPruning.strategy, "entropy");
}

TEST(DecoderConfigReaderTest, BadSettingsNameTheirKey) {
  // Conversions fail at once; the rescoring type is collected.
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": "kaldi-lattice", "search.max_active": -1})"); }).size(), 1u);
  // The wording for a negative count is left open; only the quoted key has to appear in it.
  EXPECT_TRUE(Contains(
      ThrownText<ConfigParseException>([] { parse(R"({"search.decoder_type": "kaldi-lattice", "search.max_active": -1})"); }),
      "\"search.max_active\""));
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": "kaldi-lattice", "search.beam_width": "wide"})"); }),
            std::vector<std::string>{"search.beam_width Value is not a JSON number"});
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": "kaldi-lattice", "rescoring_type": "two-pass"})"); }),
            std::vector<std::string>{"rescoring_type Invalid value: two-pass"});
}

TEST(DecoderConfigReaderTest, AMultiDecoderReadsItsOwnKeysAndItsSubDecoders) {
  // Beam widths are set at different depths to show the lookup: the outer object says 14, the
  // first sub-decoder says 9, and the second, the nested multi-decoder and its child say nothing.
  const auto multi = asMulti(parse(R"({"search.decoder_type": "multi-lattice", "decoder_parallelism": "threads",
      "beam_adjuster.freq": 5, "beam_adjuster.frame_shift": 2, "search.beam_width": 14,
      "sub_decoder_configs": [{"search.decoder_type": "kaldi-lattice", "search.beam_width": 9},
                              {"search.decoder_type": "kaldi-lattice"},
                              {"search.decoder_type": "multi-lattice",
                               "sub_decoder_configs": [{"search.decoder_type": "kaldi-faster"}]}]})"));
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->getDecoderType(), "multi-lattice");
  EXPECT_TRUE(multi->isMultiThreaded());
  EXPECT_EQ(multi->beamAdjusterFreq, 5u);
  EXPECT_EQ(multi->beamAdjusterFrameShift, 2u);
  EXPECT_EQ(multi->foreignWordIndexBoundary, -1);
  ASSERT_EQ(multi->subDecoders.size(), 3u);
  EXPECT_EQ(asSingle(multi->subDecoders[0])->beam, 9.0f);
  // A key the sub-decoder lacks comes from the multi-decoder object.
  EXPECT_EQ(asSingle(multi->subDecoders[1])->beam, 14.0f);
  const auto nested = asMulti(multi->subDecoders[2]);
  ASSERT_TRUE(nested);
  // The outer "threads" does not reach the nested multi-decoder, although the beam below passes
  // through it.
  EXPECT_EQ(nested->parallelism, "none");
  // The child finds no beam in its own object or in its parent, so the lookup goes two levels up
  // to 14.
  EXPECT_EQ(asSingle(nested->subDecoders.at(0))->beam, 14.0f);
  EXPECT_EQ(asSingle(nested->subDecoders.at(0))->decoderType, "kaldi-faster");
}

TEST(DecoderConfigReaderTest, ThreadsCountOnlyWhenSpelledSo) {
  const auto capitalised = asMulti(parse(
      R"({"search.decoder_type": "multi-lattice", "decoder_parallelism": "Threads", "sub_decoder_configs": []})"));
  ASSERT_TRUE(capitalised);
  // The text is stored as written and only the comparison in isMultiThreaded() is strict, so
  // "Threads" survives in the node but does not turn threading on. An empty sub-decoder list is
  // accepted.
  EXPECT_EQ(capitalised->parallelism, "Threads");
  EXPECT_FALSE(capitalised->isMultiThreaded());
  // The multi-decoder's own keys are not looked up on the scope.
  DecoderConfigScope scope{Json::parse(R"({"decoder_parallelism": "threads", "beam_adjuster.freq": 3})")};
  const auto plain = asMulti(parse(R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs": []})", scope));
  EXPECT_FALSE(plain->isMultiThreaded());
  EXPECT_EQ(plain->beamAdjusterFreq, 0u);
}

TEST(DecoderConfigReaderTest, SubDecoderProblemsAreCollectedUnderTheirPosition) {
  // A bad sub-decoder does not stop the ones after it. Positions count from zero and include valid
  // entries, so the good element 0 gives no line and the errors start at 1.
  EXPECT_EQ(errorsOf([] {
              parse(R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs":
                  [{"search.decoder_type": "kaldi-lattice"}, 7, {"search.decoder_type": "odd"},
                   {"search.decoder_type": "kaldi-lattice", "rescoring_type": "x"}]})");
            }),
            (std::vector<std::string>{"sub_decoder_configs[1]. Element is not a JSON object",
                                      "sub_decoder_configs[2].search.decoder_type Invalid value: odd",
                                      "sub_decoder_configs[3].rescoring_type Invalid value: x"}));
  EXPECT_EQ(errorsOf([] { parse(R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs": {}})"); }),
            std::vector<std::string>{"sub_decoder_configs Value is not a JSON array"});
  // Two keys are wrong but one error is expected, because the first failed conversion ends the
  // parse.
  EXPECT_EQ(errorsOf([] {
              parse(R"({"search.decoder_type": "multi-lattice", "beam_adjuster.freq": -2, "sub_decoder_configs": 1})");
            }).size(),
            1u);
  // A missing list is not a collected error; the JSON lookup's own exception comes out.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { parse(R"({"search.decoder_type": "multi-lattice"})"); }),
            "JSON Object does not contain item named 'sub_decoder_configs'");
  // Nested errors carry every level of the path.
  EXPECT_EQ(errorsOf([] {
              // The sibling of type "none" is valid and adds nothing, so one line remains, with an
              // index for each of the two lists.
              parse(R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs": [{"search.decoder_type":
                  "multi-lattice", "sub_decoder_configs": [{"search.decoder_type": "odd"}, {"search.decoder_type": "none"}]}]})");
            }),
            std::vector<std::string>{"sub_decoder_configs[0].sub_decoder_configs[0].search.decoder_type Invalid value: odd"});
  // A sub-decoder without a type takes the multi-decoder's from the scope.
  EXPECT_EQ(ThrownText<std::runtime_error>([] {
              parse(R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs": [{}]})");
            }),
            "JSON Object does not contain item named 'sub_decoder_configs'");
}

TEST(DecoderConfigReaderTest, TheScopeIsLeftAsGivenAfterAFailure) {
  // The failure happens inside a sub-decoder, when the reader is already one level down. Anything
  // it added to the scope on the way must be gone after the throw, leaving the single entry given
  // here.
  DecoderConfigScope scope{Json::parse("{}")};
  EXPECT_FALSE(errorsOf([&] {
                 parseDecoderConfig(*Json::parse(R"({"search.decoder_type": "multi-lattice",
                     "sub_decoder_configs": [{"search.decoder_type": "kaldi-lattice", "search.beam_width": []}]})"),
                                    "/models", scope);
               }).empty());
  EXPECT_EQ(scope.size(), 1u);
}

TEST(DecoderConfigReaderTest, DeepNestingIsRefusedByTheParser) {
  std::string text;
  // Each round opens an object and an array, so 400 rounds nest 800 levels. The closing loop
  // balances them, which leaves depth as the reason for the refusal.
  for (int i = 0; i < 400; ++i) text += R"({"search.decoder_type": "multi-lattice", "sub_decoder_configs": [)";
  text += "{}";
  for (int i = 0; i < 400; ++i) text += "]}";
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { parseDecoderConfigText(text, "/models"); }),
                       "JSON nesting too deep"));
}

}  // namespace
}  // namespace ravix
