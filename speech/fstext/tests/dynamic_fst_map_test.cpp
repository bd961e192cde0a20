/*
 * Checks how JSON documents become a map from a context choice to an FST path, and what that map
 * logs, counts and writes. Most map tests go through parse(), which wraps a fragment in a common
 * header, while refusal tests call DynamicFstMap::read directly so that they control the whole
 * text. The local lookup() runs one lookup against fresh counters and returns the target together
 * with those counters. LogScope swaps in a recording logger, so the order in which a test creates
 * its map and its LogScope decides which lines it sees. The stats tests at the end use
 * DynamicFstMapStats without a map.
 */
#include "ravix/fstext/dynamic_fst_map.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <thread>
#include <vector>

#include "port/testing/child.h"
#include "ravix/models/metadata_redactor.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Holds members without the enclosing braces, so that parse() and the hand-built documents can
// append more members before closing the object. A fragment that follows it therefore has to start
// with a comma.
const std::string kHeader =
    R"("object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device")";

// Registers a recording sink for the lifetime of the scope and puts a null logger in its place on
// exit. The registration is global, not tied to this object, so scopes must follow one another and
// not nest: an inner one would remove the outer one's sink when it ends.
struct LogScope {
  LogScope() : sink(boost::make_shared<test_support::RecordingLogger>()) { util::registerLogger(sink, ""); }
  ~LogScope() { util::registerLogger(nullptr, ""); }
  boost::shared_ptr<test_support::RecordingLogger> sink;
};

// Returns null when the assembled document is refused, so callers assert on the result before they
// use it.
boost::shared_ptr<DynamicFstMap> parse(const std::string& body) {
  const std::string text = "{" + kHeader + body + "}";
  return DynamicFstMap::read(std::vector<unsigned char>(text.begin(), text.end()));
}

struct Outcome {
  std::string target;
  uint64_t missing;
  uint64_t unexpected;
  uint64_t deadEnd;
};

// Each call starts its own stats object, so the counters read back describe this single lookup,
// and a total other than one means the lookup was counted twice or not at all.
Outcome lookup(const DynamicFstMap& map, const DynamicFstMap::ContextChoices& choices) {
  DynamicFstMapStats stats(nullptr);
  const std::string target = map.lookup(choices, stats);
  auto metrics = Json::newObject();
  stats.addDfmMetrics(metrics);
  EXPECT_EQ(metrics->getMember("dfm_lookup_count")->asInt64(), 1);
  return {target, metrics->getMember("dfm_empty_context_choice_count")->asUInt64(),
          metrics->getMember("dfm_unexpected_context_choice_count")->asUInt64(),
          metrics->getMember("dfm_dead_end_count")->asUInt64()};
}

TEST(DynamicFstMapTest, LookupsByChoiceWithTheirCounts) {
  // The three numbers in a row are the expected missing, unexpected and dead-end counters, in that
  // order, as Outcome reports them.
  struct Case {
    std::string body;
    DynamicFstMap::ContextChoices choices;
    std::string target;
    uint64_t missing, unexpected, deadEnd;
  };
  const std::string models = R"(, "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}})";
  // Missing and unexpected are separate routes. A choice list without "device" counts as missing
  // even when another name carries a known value, as with zone=tv, and takes
  // missing_choice_model_name if there is one, otherwise the default. An unknown value such as
  // "radio" counts as unexpected and can use just the default, so the row with "?" ends dead
  // although a missing-choice model exists. A fallback that succeeds still counts the miss:
  // "radio" with default "car" gives car.fst and 0, 1, 0.
  const std::vector<Case> cases = {
      {models, {{"device", "tv"}, {"zone", "x"}}, "tv.fst", 0, 0, 0},
      {models, {{"device", "radio"}}, "", 0, 1, 1},  // no default: a dead end
      {models, {}, "", 1, 0, 1},
      {models + R"(, "default_model_name": "car")", {{"device", "radio"}}, "car.fst", 0, 1, 0},
      {models + R"(, "default_model_name": "car")", {{"zone", "tv"}}, "car.fst", 1, 0, 0},  // missing: the default
      {models + R"(, "default_model_name": "car", "missing_choice_model_name": "tv")", {}, "tv.fst", 1, 0, 0},
      {models + R"(, "missing_choice_model_name": "tv")", {{"device", "?"}}, "", 0, 1, 1},
      {R"(, "models": {"off": {"fst_path": ""}})", {{"device", "off"}}, "", 0, 0, 1},
  };
  for (const auto& c : cases) {
    // Names the failing row by its JSON, since several rows share the same models.
    SCOPED_TRACE(c.body);
    const auto map = parse(c.body);
    ASSERT_TRUE(map);
    const Outcome outcome = lookup(*map, c.choices);
    EXPECT_EQ(outcome.target, c.target);
    EXPECT_EQ(outcome.missing, c.missing);
    EXPECT_EQ(outcome.unexpected, c.unexpected);
    EXPECT_EQ(outcome.deadEnd, c.deadEnd);
  }
}

// Takes the three routes in turn, a known value, an unknown one and no choice at all. All three
// end at tv.fst, so the wording of the log line is what tells them apart.
TEST(DynamicFstMapTest, LookupLogsHowItResolved) {
  const auto map = parse(R"(, "models": {"tv": {"fst_path": "tv.fst"}}, "default_model_name": "tv")");
  ASSERT_TRUE(map);
  // Starts after the parse, so the exact comparison below sees nothing but what the lookups log.
  LogScope log;
  DynamicFstMapStats stats(nullptr);
  map->lookup({{"device", "tv"}}, stats);
  map->lookup({{"device", "hifi"}}, stats);
  map->lookup({}, stats);
  const std::vector<test_support::RecordingLogger::Line> expected = {
      {util::LOG_INFO,
       "Context choice name: device is available. Value of context choice is:  tv and we are able to resolve to: tv.fst"},
      {util::LOG_INFO,
       "Context choice name: device is available. Value of context choice is:  hifi and we are unable to look it up. "
       "So, we are resolving to: tv.fst"},
      {util::LOG_INFO, "Context choice name: device is missing and we are resolving to: tv.fst"}};
  EXPECT_EQ(log.sink->lines(), expected);
}

TEST(DynamicFstMapTest, BadDocumentsAreLoggedAndGiveNoMap) {
  // Here redacted is the expected start of the second half of the log line. Where the row stops at
  // "Problem reading DFM: " the rest of the reason is left open, and the other rows pin its text
  // as well.
  struct Case {
    std::string text;
    std::string redacted;
  };
  const std::string models = R"(, "models": {"tv": {"fst_path": "tv.fst"}})";
  const std::vector<Case> cases = {
      {"{" + kHeader + R"(, "models": {"tv": {"path": "tv.fst"}}})", "Problem reading DFM: "},
      {"{" + kHeader + models + R"(, "default_model_name": "car"})",
       "Problem reading DFM: Dynamic FST Mapping's default model name doesn't exist!"},
      {"{" + kHeader + models + R"(, "missing_choice_model_name": "car"})",
       "Problem reading DFM: Dynamic FST Mapping's missing context choice model name doesn't exist!"},
      {R"({"object_type_name": "DynamicFstMap", "object_type_version": 2, "context_choice_name": "d", "models": {}})",
       "Problem reading DFM: expected: object_type_name=DynamicFstMap"},
      {R"({"object_type_name": "DynamicFstMap", "object_type_version": 1, "models": {}})", "Problem reading DFM: "},
      {"{" + kHeader + R"(, "models": {"tv": {"fst_path": 3}}})", "Problem reading DFM: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new sink for each row keeps the count of one line per refusal independent of the rows
    // before it.
    LogScope log;
    EXPECT_FALSE(DynamicFstMap::read(std::vector<unsigned char>(c.text.begin(), c.text.end())));
    const auto lines = log.sink->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, util::LOG_ERROR);
    const std::string& line = lines[0].second;
    EXPECT_EQ(line.rfind("Problem reading DFM from JSON '{", 0), 0u) << line;
    // The logged line holds the full text, a bar, then the redacted text. Searching for the first
    // bar finds the separator because none of the documents in the table contains that character.
    const size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    EXPECT_EQ(line.substr(bar + 1).rfind(c.redacted, 0), 0u) << line;
    // The full text ends with the same reason as the redacted one.
    const std::string reason = line.substr(bar + 1 + std::string("Problem reading DFM: ").size());
    EXPECT_EQ(line.substr(bar - reason.size(), reason.size()), reason);
  }
  LogScope log;
  // The array is cut off, so the JSON parser itself fails. That is reported with "Problem parsing"
  // and not "Problem reading", which is kept for well-formed JSON that is not a valid map.
  const std::string broken = "{\"models\": [1,";
  EXPECT_FALSE(DynamicFstMap::read(std::vector<unsigned char>(broken.begin(), broken.end())));
  ASSERT_EQ(log.sink->lines().size(), 1u);
  EXPECT_EQ(log.sink->lines()[0].second.rfind("Problem parsing DFM JSON: ", 0), 0u) << log.sink->lines()[0].second;
}

TEST(DynamicFstMapTest, SharedTargetsAreNumberedOnceAndWrittenBack) {
  const auto map = parse(
      R"(, "models": {"living-room": {"fst_path": "tv.fst"}, "tv": {"fst_path": "tv.fst"},)"
      R"( "garage": {"fst_path": "car.fst"}}, "default_model_name": "living-room", "missing_choice_model_name": "garage")");
  ASSERT_TRUE(map);
  // Three models name two distinct paths, and targets() holds each path once.
  EXPECT_EQ(map->targets().size(), 2u);

  const std::string written = map->write()->toString();
  // Feeds the written document to jq on standard input, so the output is judged by an independent
  // JSON parser. With -c a result is one compact line, hence the newline at the end of the
  // expected strings.
  auto query = [&written](const std::string& filter) {
    const auto result = port::testing::runProgram("/usr/bin/jq", {"-c", filter}, written);
    EXPECT_EQ(result.code, 0) << written;
    return result.output;
  };
  EXPECT_EQ(query(".default_model_name"), "\"tv\"\n") << "the shorter of two values naming the default";
  EXPECT_EQ(query(".missing_choice_model_name"), "\"garage\"\n");
  EXPECT_EQ(query("[.object_type_name, .object_type_version, .context_choice_name]"), "[\"DynamicFstMap\",1,\"device\"]\n");
  // Sorting by key first makes the check independent of the order in which the models are written.
  // Both names for tv.fst must survive, even though they share one target.
  EXPECT_EQ(query(".models | to_entries | sort_by(.key) | map(\"\\(.key)=\\(.value.fst_path)\") | join(\",\")"),
            "\"garage=car.fst,living-room=tv.fst,tv=tv.fst\"\n");

  const auto again = DynamicFstMap::read(std::vector<unsigned char>(written.begin(), written.end()));
  ASSERT_TRUE(again);
  // The four choices cover a direct hit, a second model, an unknown value that falls to the
  // default tv.fst, and a missing choice that goes to garage's car.fst. A fallback lost in writing
  // would show in one of the last two.
  for (const DynamicFstMap::ContextChoices& choices :
       std::vector<DynamicFstMap::ContextChoices>{{{"device", "tv"}}, {{"device", "garage"}}, {{"device", "x"}}, {}}) {
    EXPECT_EQ(lookup(*again, choices).target, lookup(*map, choices).target);
  }

  // No default and no missing-choice model: neither key is written.
  const auto plain = parse(R"(, "models": {"tv": {"fst_path": "tv.fst"}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(port::testing::runProgram("/usr/bin/jq", {"-c", "[has(\"default_model_name\"), has(\"missing_choice_model_name\")]"},
                                      plain->write()->toString())
                .output,
            "[false,false]\n");
}

TEST(DynamicFstMapTest, OutputSymbolsMustKnowEveryTarget) {
  const auto map = parse(R"(, "models": {"tv": {"fst_path": "tv.fst"}, "car": {"fst_path": "car.fst"}})");
  ASSERT_TRUE(map);
  fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>");
  symbols.AddSymbol("tv.fst");
  LogScope log;
  EXPECT_FALSE(map->verifyOutputSymbols(symbols)) << "the empty target is skipped, car.fst is missing";
  // The recorded text is again full, bar, redacted: the second half says that a target is missing
  // without giving its path.
  EXPECT_EQ(log.sink->texts(), std::vector<std::string>{"DFM has target 'car.fst' missing from symbol table!|"
                                                        "DFM has target missing from symbol table!"});
  symbols.AddSymbol("car.fst");
  EXPECT_TRUE(map->verifyOutputSymbols(symbols));
}

class StarRedactor : public MetadataRedactor {
 public:
  // Needs a non-empty name, because substr(1) on an empty string throws std::out_of_range.
  std::string redactFilename(const std::string& filename) const override { return "*" + filename.substr(1); }
  // Returns a reference, so the replacement has to be a member that lives as long as the redactor.
  // A local string would dangle, and in the other branch the caller's own string must outlive the
  // use of the result.
  const std::string& redactContextChoiceName(const std::string& name, const std::string& shown) const override {
    return name == "secret" ? star_ : shown;
  }

 private:
  const std::string star_ = "*";
};

TEST(DynamicFstMapStatsTest, MetadataListsWithRedaction) {
  DynamicFstMapStats empty(nullptr);
  auto none = Json::newObject();
  empty.addDfmMetadata(none);
  EXPECT_EQ(none->toString(),
            R"({"dynamic_fst_map_metadata":{"context_choices":[],"dfm_resolutions":[],"fetched_dfms":[]}})");

  DynamicFstMapStats stats(boost::make_shared<StarRedactor>());
  stats.registerContextChoiceMap(boost::make_shared<const std::map<std::string, std::string>>(
      std::map<std::string, std::string>{{"secret", "alice"}, {"device", "tv"}}));
  stats.registerAuxiliaryDFM("contacts.dfm", "alice.fst");
  stats.registerResolution("slot", "bob.fst");
  auto json = Json::newObject();
  // Creates the metadata object beforehand to show that addDfmMetadata fills an existing one and
  // leaves its other members in place.
  json->addObject("dynamic_fst_map_metadata")->addString("kept", "yes");
  stats.addDfmMetadata(json);
  EXPECT_EQ(json->getMember("dynamic_fst_map_metadata")->toString(),
            R"({"context_choices":[{"name":"device","value":"tv"},{"name":"secret","value":"*"}],)"
            R"("dfm_resolutions":[{"dfm_name":"*lot","target":"*ob.fst"}],)"
            R"("fetched_dfms":[{"dfm_name":"*ontacts.dfm","target":"*lice.fst"}],"kept":"yes"})");
}

// Each thread makes 1000 lookups, 8000 in all. The first flag is set for even i, 500 times in each
// of eight threads, and the second for every call of the four even threads, so both counters must
// reach exactly 4000. A lost update would leave one of them short.
TEST(DynamicFstMapStatsTest, CountsFromManyThreads) {
  DynamicFstMapStats stats(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures t by value, since the loop changes it while threads are running. stats is shared by
    // reference, which is the point of the test.
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < 1000; ++i) {
        stats.registerLookup(i % 2 == 0, t % 2 == 0, false);
        stats.registerResolution("slot", "x");
      }
    });
  }
  // Joining first ensures that no thread is still counting when the totals are read.
  for (auto& thread : threads) thread.join();
  auto metrics = Json::newObject();
  stats.addDfmMetrics(metrics);
  stats.addDfmMetrics(metrics);  // set again, not added twice
  EXPECT_EQ(metrics->toString(),
            R"({"dfm_dead_end_count":0,"dfm_empty_context_choice_count":4000,"dfm_lookup_count":8000,)"
            R"("dfm_unexpected_context_choice_count":4000})");
  EXPECT_EQ(stats.resolutions().size(), 8000u);
}

}  // namespace
}  // namespace ravix
