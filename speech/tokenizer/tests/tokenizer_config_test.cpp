// The tokenizer configuration file: defaults, paths taken from the file's
// directory, suppression entries and every refusal.
#include <gtest/gtest.h>

#include <fstream>

#include "port/testing/temp_root.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/tokenizer/tokenizer_config.h"

namespace zarn {
namespace {

using ravix::test_support::ThrownText;

// Whole seconds, large enough to be told apart from a seed of 0 and small enough for the 32-bit
// seed field.
constexpr int64_t kNow = 1700000123;

// Fixes the time so that a seed taken from the clock can be compared exactly. The 999 extra
// nanoseconds must vanish when the reader cuts 1700000123000000999 ns down to 1700000123 s. The
// product still fits int64_t.
class FixedClock : public ravix::util::SteadyClock {
 public:
  int64_t nowNsec() const override { return kNow * 1000000000 + 999; }
};

class TokenizerConfigTest : public ::testing::Test {
 protected:
  // The unnamed stream is destroyed at the end of its statement, so the text is flushed and the
  // file closed before the path goes to a reader. Writing the same name again replaces the earlier
  // content.
  std::string write(const std::string& json, const std::string& name = "tok.json") {
    const std::string path = root_.path() + "/" + name;
    std::ofstream(path) << json;
    return path;
  }
  // Goes through a real file in root_, so relative paths in the JSON resolve against that
  // directory. Each call overwrites tok.json.
  TokenizerConfig read(const std::string& json) {
    return readTokenizerConfig(write(json), std::make_shared<FixedClock>());
  }

  // googletest builds a new fixture for each test, so each one starts with its own root object.
  port::testing::TempRoot root_{"tokcfg"};
};

TEST_F(TokenizerConfigTest, DefaultsOfAMinimalFile) {
  const TokenizerConfig config = read(R"({"tokenizer-far": "tok.far"})");
  EXPECT_EQ(config.labelMode, "utf-8");
  EXPECT_EQ(config.tokenizerFar, root_.path() + "/tok.far");
  EXPECT_FALSE(config.flag);
  EXPECT_FALSE(config.hasNegativeCost);
  EXPECT_FALSE(config.removeEmptySuppressedTokens);
  EXPECT_TRUE(config.symbolTableType.empty());
  EXPECT_TRUE(config.symbolTablePath.empty());
  EXPECT_TRUE(config.segmentLm.empty());
  EXPECT_TRUE(config.verbalLm.empty());
  EXPECT_TRUE(config.suppression.empty());
  // The fixed clock would give 1700000123, so 0 shows that the time is not stored when the
  // suppression key is absent.
  EXPECT_EQ(config.suppressionSeed, 0u);  // read only with suppression
  EXPECT_TRUE(config.segmentStartToken.empty());
  EXPECT_TRUE(config.phiToken.empty());
}

TEST_F(TokenizerConfigTest, EveryKeyRead) {
  // Mixes relative and absolute paths, and gives the rates as a fraction, an integer, a boolean
  // and null, to cover the conversions in one pass.
  const TokenizerConfig config = read(R"({
    "symbol-table-type": "byte", "symbol-table": {"type": "flat_symbol_table", "filepath": "/abs/table.bin"},
    "has-negative-cost": true, "symbol-table-fst": "syms", "tokenizer-far": "/models/tok.far",
    "segment-prefix": "seg", "verbal-prefix": "verb", "present-prefix": "pres",
    "segment-lm": "lm/seg.fst", "verbal-lm": "/lm/verb.fst",
    "output_suppression": [{"symbol": "<sil>", "rate": 0.25}, {"symbol": "x", "rate": 2},
                           {"symbol": "y", "rate": true}, {"symbol": "z", "rate": null}],
    "seed": 4000000000,
    "segment_start_token": "<w>", "segment_end_token": "</w>", "verbal_start_token": "<v>", "phi_token": "<phi>",
    "remove_empty_suppressed_tokens": true})");
  // Two similar keys fill different fields: "symbol-table-type" sets the label mode, while "type"
  // inside "symbol-table" sets symbolTableType.
  EXPECT_EQ(config.labelMode, "byte");
  EXPECT_EQ(config.symbolTableType, "flat_symbol_table");
  EXPECT_EQ(config.symbolTablePath, "/abs/table.bin");
  EXPECT_TRUE(config.hasNegativeCost);
  // Kept as written, without the directory in front: it names an FST inside the FAR, not a file.
  EXPECT_EQ(config.symbolTableFst, "syms");
  EXPECT_EQ(config.tokenizerFar, "/models/tok.far");
  EXPECT_EQ(config.segmentPrefix, "seg");
  EXPECT_EQ(config.verbalPrefix, "verb");
  EXPECT_EQ(config.presentPrefix, "pres");
  // The relative path gets the configuration's directory; the absolute one below stays untouched.
  EXPECT_EQ(config.segmentLm, root_.path() + "/lm/seg.fst");
  EXPECT_EQ(config.verbalLm, "/lm/verb.fst");
  // Entries keep the file's order. True becomes 1, null becomes 0, and a rate of 2 is not clamped
  // here. These values are exact in float, so plain equality works.
  const std::vector<std::pair<std::string, float>> suppression{{"<sil>", 0.25f}, {"x", 2.0f}, {"y", 1.0f}, {"z", 0.0f}};
  EXPECT_EQ(config.suppression, suppression);
  // Above the signed 32-bit maximum of 2147483647 but within uint32_t, so this fails if the seed
  // is ever read as a signed int.
  EXPECT_EQ(config.suppressionSeed, 4000000000u);
  EXPECT_EQ(config.segmentStartToken, "<w>");
  EXPECT_EQ(config.segmentEndToken, "</w>");
  // One key fills both verbal markers.
  EXPECT_EQ(config.verbalStartToken, "<v>");
  EXPECT_EQ(config.verbalEndToken, "<v>");
  EXPECT_EQ(config.phiToken, "<phi>");
  EXPECT_TRUE(config.removeEmptySuppressedTokens);
}

TEST_F(TokenizerConfigTest, SeedDefaultsToTheClocksSeconds) {
  // An empty list is enough to have the seed filled in; the key's presence counts, not its
  // entries.
  const TokenizerConfig config = read(R"({"tokenizer-far": "f", "output_suppression": []})");
  EXPECT_EQ(config.suppressionSeed, static_cast<uint32_t>(kNow));
}

TEST_F(TokenizerConfigTest, RelativePathsFollowTheFilesDirectory) {
  const std::string json = R"({"tokenizer-far": "a/tok.far", "symbol-table": {"type": "far", "filepath": "t.bin"}})";
  const TokenizerConfig inRoot = readTokenizerConfig(write(json), std::make_shared<FixedClock>());
  EXPECT_EQ(inRoot.tokenizerFar, root_.path() + "/a/tok.far");
  EXPECT_EQ(inRoot.symbolTablePath, root_.path() + "/t.bin");
  EXPECT_EQ(inRoot.symbolTableType, "far");
  // A path without a directory part is taken from ".".
  const TokenizerConfig bare = parseTokenizerConfig(json, "tok.json");
  EXPECT_EQ(bare.tokenizerFar, "./a/tok.far");
}

TEST_F(TokenizerConfigTest, Refusals) {
  // Each error is the complete exception text. The messages that quote a node contain
  // re-serialized JSON, so its tabs and spacing belong to the expectation. Rates given as strings
  // are refused even when they look numeric, and an unknown table type is refused before its
  // missing filepath matters.
  struct Case {
    std::string json, error;
  } cases[] = {
      {R"({"tokenizer-far": "f", "symbol-table-type": "bytes"})",
       "Unsupported config for key [symbol-table-type] with value [bytes]."},
      {R"({"tokenizer-far": "f", "symbol-table": {"type": "fst"}})", "Unsupported symbol table type [fst]."},
      {R"({"tokenizer-far": "f", "symbol-table": {"filepath": "x"}})",
       "Error no config for [type] under node [{\n\t\"filepath\" : \"x\"\n}]"},
      {R"({"symbol-table-fst": "s"})",
       "Error: Field tokenizer-far is missing! Migrate to ZarnNativeToolkit v2.0 and use Normalizer API!"},
      {R"({"tokenizer-far": "f", "verbal-prefix": "v"})",
       "verbal-prefix defined as [v] and present-prefix defined as [] not allowed without a non empty segment-prefix"},
      {R"({"tokenizer-far": "f", "present-prefix": "p"})",
       "verbal-prefix defined as [] and present-prefix defined as [p] not allowed without a non empty segment-prefix"},
      {R"({"tokenizer-far": "f", "output_suppression": [{"symbol": "a", "rate": "0.5"}]})",
       "Value is not convertible to float."},
      {R"({"tokenizer-far": "f", "output_suppression": [{"symbol": "a", "rate": [1]}]})",
       "Value is not convertible to float."},
      {R"({"tokenizer-far": "f", "output_suppression": [{"rate": 0.5}]})",
       "Error no config for [symbol] under node [{\n\t\"rate\" : 0.5\n}]"},
      {R"({"tokenizer-far": [7]})", "Type is not convertible to string"},
      {R"({"tokenizer-far": "f", "has-negative-cost": "yes"})", "Value is not convertible to bool."},
      {R"({"tokenizer-far": "f", "output_suppression": [], "seed": -1})", "LargestInt out of UInt range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Compares for equality, so a changed word or a different check firing first fails the case;
    // the trace above names the JSON responsible.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { read(c.json); }), c.error);
  }
  // A segment prefix alone is fine.
  EXPECT_EQ(read(R"({"tokenizer-far": "f", "segment-prefix": "s"})").segmentPrefix, "s");
}

TEST_F(TokenizerConfigTest, UnreadableFiles) {
  // Never written, so opening fails; this message differs from the one for a file that opens but
  // does not parse.
  const std::string missing = root_.path() + "/none.json";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { readTokenizerConfig(missing); }),
            "Error accessing config file content [" + missing + "].");
  // Stops after the colon, leaving the value missing.
  const std::string broken = write("{\"tokenizer-far\": ", "broken.json");
  ::testing::internal::CaptureStderr();
  // The exception carries only the fixed words "reader error"; the parser's own detail goes to
  // standard error, hence the capture around this call.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { readTokenizerConfig(broken); }),
            "Error parsing config file content [" + broken + "] with error [reader error].");
  // Also ends the capture, which has to happen before the next one starts, as googletest allows
  // one standard error capture at a time.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's wording free.
  EXPECT_EQ(logged.rfind("Error from reader: ", 0), 0u) << logged;
  // Nesting far deeper than a configuration has is refused, not recursed into.
  const std::string deep = write(std::string(100000, '[') + std::string(100000, ']'), "deep.json");
  ::testing::internal::CaptureStderr();
  // The 100000 nested arrays are balanced, valid JSON, so depth alone causes the refusal, and it
  // surfaces as the same exception as a syntax error.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { readTokenizerConfig(deep); }),
            "Error parsing config file content [" + deep + "] with error [reader error].");
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zarn
