// Fixture files that load and validate, strict JSON fixtures cross-checked
// with jq, and a table of broken fixtures with their exact messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <regex>

#include "port/testing/child.h"
#include "ravixconf/JsonConverter.h"
#include "ravixconf/Platform.h"
#include "ravixconf/PropertyPath.h"
#include "test_util.h"

using namespace ravix::config;
using ravix::stdutil::FilePath;

namespace {

// Set by the build. It has to be an absolute path, because a model path made absolute by the
// schema is compared with one built from this folder.
const std::string kFixtures = RAVIXCONF_FIXTURES;

std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }

// Describes the JSON fixtures. Each broken JSON file that parses is meant to trip one rule in
// here, so changing a rule or its text also changes the message table in BrokenTable.
ConfigSchema EngineSchema() {
  ConfigSchema schema("Engine", 1);
  schema.RegisterObject("Model", 1);
  // Without this a misspelt key such as 'beem' would not be reported, and the unknown_key case
  // would load.
  schema.SetThrowOnUnrecognizedData(true);
  // The custom text replaces the generated one, so 44100 is reported as "must be 8000 or 16000".
  schema.Register<PropertyInt>("Engine", "sample_rate").MustBeInSet({8000, 16000}, "must be 8000 or 16000");
  schema.Register<PropertyString>("Engine", "language").MustMatch("[a-z]{2}-[A-Z]{2}");
  schema.Register<PropertyFloat>("Engine", "gain").MustBeInRange(0, 2).MakeOptionalWithDefault(1.0);
  schema.Register<PropertyFloat>("Engine", "noise_floor").MakeOptional();
  schema.Register<PropertyInt>("Engine", "beam").MakeOptionalWithDefault(10);
  schema.Register<PropertyBool>("Engine", "_Match:^debug_.*$");
  // The reference matters, because the rules must reach the property held by the schema and not a
  // copy. Rules on keywords concern the array; those on GetProperty() concern each element.
  auto& keywords = schema.Register<TypedPropertyArray<PropertyString>>("Engine", "keywords");
  keywords.MustNotBeEmpty().MustBeUniqueValues();
  keywords.GetProperty().MustNotBeEmpty();
  auto& thresholds = schema.Register<TypedPropertyArray<PropertyFloat>>("Engine", "thresholds");
  thresholds.MakeOptional();
  auto& frames = schema.Register<TypedPropertyArray<PropertyInt>>("Engine", "frames");
  frames.MakeOptional();
  // Ties the member to the Model type registered above, so the path, layers and name rules below
  // apply to what is inside it.
  schema.Register<PropertyObject>("Engine", "model").MustBeOfNamedType("Model");
  // A failed existence check reports the path as the file wrote it ("models/none.bin"); a path
  // that passes comes back absolute.
  schema.Register<PropertyPath>("Model", "path").MustExist(PropertyPath::kRegularFile).CoerceToAbsolute();
  schema.Register<PropertyInt>("Model", "layers").MustBeGreaterThan(0);
  schema.Register<PropertyString>("Model", "name");
  return schema;
}

// Describes the older .config format, whose fixtures are flat: the model path is a member of the
// engine itself, with no nested object and no arrays.
ConfigSchema LegacySchema() {
  ConfigSchema schema("LegacyEngine", 1);
  schema.SetThrowOnUnrecognizedData(true);
  schema.Register<PropertyInt>("LegacyEngine", "sample_rate").MustBeInSet({8000, 16000}, "must be 8000 or 16000");
  schema.Register<PropertyString>("LegacyEngine", "language");
  schema.Register<PropertyFloat>("LegacyEngine", "gain").MakeOptionalWithDefault(1.0);
  schema.Register<PropertyInt>("LegacyEngine", "beam").MakeOptionalWithDefault(10);
  schema.Register<PropertyPath>("LegacyEngine", "model_path").MustExist(PropertyPath::kRegularFile).CoerceToCanonical();
  return schema;
}

// Runs jq on a file; returns its exit status and compact output.
int RunJq(const std::string& filter, const std::string& path, std::string& out) {
  port::testing::ProgramResult result = port::testing::runProgram(RAVIXCONF_JQ, {"-c", filter, path});
  out = result.output;
  return result.code;
}

std::unique_ptr<ConfigData> Convert(const std::string& text) {
  // Looks the converter up by name, as registered with the platform, and gives it text only, so
  // the resulting tree does not point to a fixture file.
  return Platform::GetInstance().FindConverter("json")->ConvertBuffer(text);
}

// Counts leaf values the way a configuration keeps them: nulls dropped,
// the type-name member not counted.
int Leaves(const ConfigData& data) {
  // Containers add up their contents and count nothing themselves: {"a": [1, 2], "b": {}} gives 2.
  // This has to match what the jq filter in StrictJsonAgreesWithJq counts.
  switch (data.GetType()) {
    case ConfigData::kArray: {
      int n = 0;
      for (const ConfigData& e : data.AsA<ConfigArray>()) n += Leaves(e);
      return n;
    }
    case ConfigData::kObject: {
      int n = 0;
      for (const auto& m : data.AsA<ConfigObject>().GetMembers()) n += Leaves(*m.second);
      return n;
    }
    default:
      return 1;
  }
}

// Replaces the raising code's location with a marker, so the table can hold
// exact messages without source line numbers.
std::string WithoutCodeLine(const std::string& message) {
  // The pattern needs a path starting with speech/config and a line number at the very end, so a
  // source such as "[%F/broken/wrong_type.json]" is left alone and still compared. It is static so
  // that it is compiled once.
  static const std::regex code(R"( \[speech/config/[^\]]+:[0-9]+\]$)");
  return std::regex_replace(message, code, " [code]");
}

}  // namespace

TEST(RavixConfFixtures, GoodEngineLoadsAndValidates) {
  // Loading reads, converts and validates in one call and throws on the first failure, so reaching
  // the next line already means the file passed the schema.
  auto engine = Platform::GetInstance().LoadConfig(EngineSchema(), Fixture("good/engine.json"));
  EXPECT_EQ(engine->AsA<ConfigObject>().GetTypeName(), "Engine");
  EXPECT_EQ((*engine)["sample_rate"].AsA<long long>(), 16000);
  EXPECT_EQ((*engine)["beam"].AsA<long long>(), 10);
  EXPECT_DOUBLE_EQ((*engine)["gain"].AsA<double>(), 1.25);
  // Strings come back decoded: accented letters as UTF-8 bytes, and quotes, tabs and backslashes
  // as the characters themselves.
  EXPECT_EQ((*engine)["keywords"][2].AsA<std::string>(), "caf\xc3\xa9");
  EXPECT_EQ((*engine)["keywords"][3].AsA<std::string>(), "say \"hi\"\tnow");
  EXPECT_EQ((*engine)["model"]["path"].AsA<std::string>(), Fixture("good/models/am.bin"));
  EXPECT_EQ((*engine)["model"]["name"].AsA<std::string>(), "am/v1\\base");
  EXPECT_FALSE(engine->HasA("comment"));
  // The first part of SourcePair is a number for the file, which GetSource turns back into the
  // path it was loaded from.
  EXPECT_EQ(Platform::GetInstance().GetSource(engine->SourcePair().first), Fixture("good/engine.json"));

  auto relaxed = Platform::GetInstance().LoadConfig(EngineSchema(), Fixture("good/relaxed.json"));
  // JSON has no way to write infinity as a literal, and this fixture is not on the strict list
  // that is compared with jq below.
  EXPECT_TRUE(std::isinf((*relaxed)["noise_floor"].AsA<double>()));
  EXPECT_EQ((*relaxed)["keywords"].Size(), 1);
}

TEST(RavixConfFixtures, GoodLegacyLoadsAndValidates) {
  auto legacy = Platform::GetInstance().LoadConfig(LegacySchema(), Fixture("good/legacy/main.config"));
  EXPECT_EQ((*legacy)["beam"].AsA<long long>(), 12);
  // The include sets gain first; a later assignment of a key that is
  // already set is ignored.
  EXPECT_DOUBLE_EQ((*legacy)["gain"].AsA<double>(), 1.5);
  // Resolved against the file's canonical folder; the rest is kept as written.
  EXPECT_EQ((*legacy)["model_path"].AsA<std::string>(),
            FilePath(Fixture("good/legacy/main.config")).GetBaseDir().str() + "/../models/am.bin");
  // The second part of SourcePair is the line in the file. beam reports -1, no line, although its
  // value 12 is not the schema's default of 10.
  EXPECT_EQ((*legacy)["language"].SourcePair().second, 5);
  EXPECT_EQ((*legacy)["beam"].SourcePair().second, -1);
  EXPECT_EQ(legacy->SourcePair().second, 2);
}

TEST(RavixConfFixtures, StrictJsonAgreesWithJq) {
  // Most of the broken fixtures here break the schema, not the syntax, so both readers must accept
  // them. This test never validates.
  const std::vector<std::string> strict = {"good/engine.json",
                                           "broken/wrong_type.json",
                                           "broken/missing_required.json",
                                           "broken/failed_criterion.json",
                                           "broken/unknown_key.json",
                                           "broken/missing_model_file.json",
                                           "broken/duplicate_keywords.json"};
  for (const std::string& name : strict) {
    const std::string path = Fixture(name);
    std::string normalised, leafCount;
    ASSERT_EQ(RunJq(".", path, normalised), 0) << "jq refused " << name;
    // Lists the paths of all values that are not containers or null, drops those ending in
    // config_type and counts the rest: {"config_type": "T", "a": 1, "b": null} gives 1.
    ASSERT_EQ(RunJq("[paths(type | . != \"object\" and . != \"array\" and . != \"null\")] | "
                    "map(select(.[-1] != \"config_type\")) | length",
                    path, leafCount),
              0);
    // The file is read twice, once directly and once after jq has rewritten it. Equal trees mean
    // that both understood the escapes, numbers and nesting alike.
    auto ours = Convert(ReadWholeFile(path));
    auto viaJq = Convert(normalised);
    EXPECT_EQ(*ours, *viaJq) << name << "\nours: " << *ours << "\njq:   " << normalised;
    // stoi stops at the line break that follows the number in jq's output.
    EXPECT_EQ(Leaves(*ours), std::stoi(leafCount)) << name;
  }
  // Both readers refuse the broken syntax.
  std::string ignored;
  EXPECT_NE(RunJq(".", Fixture("broken/syntax_comma.json"), ignored), 0);
  EXPECT_THROW(Convert(ReadWholeFile(Fixture("broken/syntax_comma.json"))), FileFormatException);
}

TEST(RavixConfFixtures, BrokenTable) {
  struct Case {
    std::string file;
    std::string message;  // %F stands for the fixture folder
  };
  // The end of a message tells where it arose: [code] is a place in the sources, a file name is
  // the origin of the bad value. The .config entries add a line, as in ":2", which the JSON ones
  // do not have.
  const std::vector<Case> cases = {
      {"broken/syntax_comma.json",
       "File could not be parsed on line 4 starting from the offset [50] fragment '...anguage\": \"en-US\"\n   [ERROR] "
       "\"keywords\": [\"a\"]\n}\n...': Missing a comma or '}' after an object member. [code]"},
      {"broken/wrong_type.json", "Property 'sample_rate' with value '\"16000\"' a Int [%F/broken/wrong_type.json]"},
      {"broken/missing_required.json",
       "Object type 'Engine' is missing a required property 'language' [%F/broken/missing_required.json]"},
      {"broken/failed_criterion.json",
       "Property 'sample_rate' with value '44100' must be 8000 or 16000 [%F/broken/failed_criterion.json]"},
      {"broken/duplicate_keywords.json",
       "Property 'keywords' with value '[\"a\",\"b\",\"a\"]' an array with all unique elements "
       "[%F/broken/duplicate_keywords.json]"},
      {"broken/unknown_key.json",
       "Schema does not define a property, present in provided config, which is called 'beem' "
       "[%F/broken/unknown_key.json]. Solution: either call SetThrowOnUnrecognizedData(false) for ConfigSchema object "
       "you are validating your config against, or clean up the config file/buffer to remove elements which are not "
       "defined in schema."},
      {"broken/missing_model_file.json",
       "Property 'path' with value '\"models/none.bin\"' describes a regular file that must exist, but doesn't "
       "[%F/broken/missing_model_file.json]"},
      {"broken/heterogeneous.json",
       "Found heterogenous array 'keywords': heterogenous arrays are not supported. [code]"},
      {"broken/loop_a.config",
       "Config file: %C/broken/loop_a.config is included mulitple times at line: INCLUDE \"loop_b.inc\" [code]"},
      {"broken/missing_include.config",
       "Could not read file (%F/broken/absent.inc): Can not get canonical path of '%F/broken/absent.inc' because: No "
       "such file or directory [code]"},
      {"broken/bad_value.config",
       "Unsupported config value format in line: beam = fast It only supports string, float and int. [code]"},
      {"broken/legacy_wrong_type.config",
       "Property 'sample_rate' with value '\"8000\"' a Int [%F/broken/legacy_wrong_type.config:2]"},
      {"broken/legacy_unknown_override.config",
       "Schema does not define a property, present in provided config, which is called 'beam_width' "
       "[%F/broken/legacy_unknown_override.config:1]. Solution: either call SetThrowOnUnrecognizedData(false) for "
       "ConfigSchema object you are validating your config against, or clean up the config file/buffer to remove "
       "elements which are not defined in schema."},
  };
  // The include loop message names the file by its canonical path, which differs from kFixtures
  // when that contains links, so %C is filled in separately from %F.
  const std::string canonical = FilePath(kFixtures).GetCanonicalPath();
  for (const Case& c : cases) {
    // ".config" has seven characters. The size is tested first because a shorter name would make
    // the subtraction wrap round and compare would throw.
    const bool legacy = c.file.size() > 7 && c.file.compare(c.file.size() - 7, 7, ".config") == 0;
    std::string expected = std::regex_replace(c.message, std::regex("%F"), kFixtures);
    expected = std::regex_replace(expected, std::regex("%C"), canonical);
    std::string actual;
    try {
      Platform::GetInstance().LoadConfig(legacy ? LegacySchema() : EngineSchema(), Fixture(c.file));
      // Records the failure and goes on with the next file; FAIL() would leave the test at the
      // first fixture that loads.
      ADD_FAILURE() << c.file << " loaded";
      continue;
    } catch (const ConfigException& e) {
      // Catching the common base lets the table hold syntax, include and validation errors
      // together; the exact text is what tells them apart.
      actual = WithoutCodeLine(e.what());
    }
    EXPECT_EQ(actual, expected) << c.file;
  }
}

TEST(RavixConfFixtures, UnreadableInclude) {
  // Permission bits do not stop root, so the include would open and the test could not see the
  // failure it is after.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ravixtest::TempDir dir;
  std::string locked = dir.Write("locked.inc", "beam = 1\n");
  chmod(locked.c_str(), 0);
  // The file has none of the required properties, but the include is opened while reading, before
  // validation, so the access error comes first.
  std::string top = dir.Write("top.config", "INCLUDE \"locked.inc\"\n");
  try {
    Platform::GetInstance().LoadConfig(LegacySchema(), top);
    FAIL() << "loaded";
  } catch (const FileAccessException& e) {
    // The reason given by the system varies, so it is matched with ".*". The path becomes part of
    // the pattern, where its dots match any character.
    EXPECT_THAT(WithoutCodeLine(e.what()),
                ::testing::MatchesRegex("Could not open file \\(" + FilePath(locked).GetCanonicalPath() +
                                        "\\): .* \\[code\\]"));
  }
}
