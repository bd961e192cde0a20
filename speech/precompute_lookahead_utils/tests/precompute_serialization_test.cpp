// The precompute text: what the writer emits, what both readers of both
// versions make of it, and when the loader falls back or fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <rapidjson/document.h>

#include "port/testing/deep_input.h"
#include "port/testing/temp_root.h"
#include "ravix/precompute_lookahead_utils/precompute_sax_json_parser.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

const std::vector<LmSubfstInfo> kStatic = {{"g_root", "c-root", 1}, {"lm_a", "c-a", 2}};
// Agrees with kStatic but gives the members of the second object in another order, so a reader
// cannot rely on order. The error cases edit this text by searching for c-a and :2 and by
// replacing its last character, so the first match of both must stay in the lm_a object.
const char kSubfsts[] =
    "\"static_lm_subfsts_info\":[{\"subfst_name\":\"g_root\",\"checksum\":\"c-root\",\"replace_fst_index\":1},"
    "{\"checksum\":\"c-a\",\"replace_fst_index\":2,\"subfst_name\":\"lm_a\"}]";

// The key and weight go in as raw JSON text, so a caller can pass malformed ones. The streaming
// cases insert after the opening brace and replace the first ":2,", which is the path count.
std::string v2Entry(int hcl, const std::string& gKey, const std::string& weight = "0.5") {
  return "{\"count\":1,\"fst_begin_arc\":3,\"g_fst_id_and_state\":\"" + gKey + "\",\"number_of_reached_path\":2,"
         "\"s_hcl\":" + std::to_string(hcl) + ",\"weight\":" + weight + "}";
}

// The version comes before the map because the streaming reader needs it to read the entries. The
// subfsts text goes in unchecked, which lets a case append further members to the object.
std::string v2File(const std::string& entries, const std::string& subfsts = kSubfsts, int version = 2) {
  return "{\"object_type_name\":\"precompute_map_object\",\"object_type_version\":" + std::to_string(version) +
         ",\"hcl_checksum\":\"hcl\",\"precompute_map\":[" + entries + "]," + subfsts + "}";
}

// Version 1 has a single g_root checksum in place of the sub-FST list, and its entries carry a
// plain G state.
std::string v1File(const std::string& entries) {
  return "{\"object_type_name\":\"precompute_map_object\",\"object_type_version\":1,\"hcl_checksum\":\"hcl\","
         "\"g_root_checksum\":\"c-root\",\"precompute_map\":[" + entries + "]}";
}

// GoogleTest builds a new fixture for each test, so directory, registry and mutex start fresh.
class PrecomputeFileTest : public ::testing::Test {
 protected:
  std::string writeText(const std::string& text, const std::string& name = "map.json") {
    const std::string path = root_.path() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the path is used.
    std::ofstream(path) << text;
    return path;
  }

  // Takes the whole loading path: the streaming reader first, the document reader if that throws,
  // and an entry in registry_ under the path when loading succeeds.
  PrecomputeCacheReader::Result load(const std::string& path) {
    PrecomputeCacheReader reader(path, "hcl", &kStatic, &registry_, &mutex_);
    return reader();
  }

  // Goes straight to the document reader, with no file, registry or fallback, so errors come from
  // that reader alone; "mem" is the name its parse error shows.
  PrecomputeData document(const std::string& text, const std::vector<LmSubfstInfo>& list = kStatic) {
    std::istringstream in(text);
    return readPrecomputeDocument(in, "mem", "hcl", list);
  }

  std::string loadError(const std::string& text) {
    const std::string path = writeText(text);
    return ThrownText<std::runtime_error>([&] { load(path); });
  }

  port::testing::TempRoot root_{"precompute"};
  PrecomputeCacheReader::Registry registry_;
  std::mutex mutex_;
};

// Hash map order may differ between two equal maps, so entries are put into key order; tuples
// supply the comparison for sorting and for EXPECT_EQ.
std::vector<std::pair<PrecomputeKey, std::tuple<float, uint32_t, int32_t>>> sorted(const PrecomputeRuntimeMap& map) {
  std::vector<std::pair<PrecomputeKey, std::tuple<float, uint32_t, int32_t>>> out;
  for (const auto& entry : map) {
    out.push_back({entry.first, std::make_tuple(entry.second.weight, entry.second.numberOfReachedPaths,
                                                entry.second.firstArc)});
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PrecomputeWriterTest, EmptyMapText) {
  PrecomputeSerializationMapWrapper map(kStatic, "hcl");
  std::ostringstream out;
  writePrecomputeMap(out, map);
  // Fixes the exact bytes, including the final newline. The members come in alphabetical order,
  // which puts object_type_version before precompute_map, as the streaming reader needs.
  EXPECT_EQ(out.str(),
            "{\"hcl_checksum\":\"hcl\",\"number_observed_states\":0,\"number_observed_states_from_g_root\":0,"
            "\"number_pruned_entries\":0,\"object_type_name\":\"precompute_map_object\",\"object_type_version\":2,"
            "\"precompute_map\":[],\"static_lm_subfsts_info\":[{\"checksum\":\"c-root\",\"replace_fst_index\":1,"
            "\"subfst_name\":\"g_root\"},{\"checksum\":\"c-a\",\"replace_fst_index\":2,\"subfst_name\":\"lm_a\"}]}\n");
}

TEST_F(PrecomputeFileTest, RecordedMapIsValidJsonAndBothReadersGiveItBack) {
  PrecomputeSerializationMapWrapper recorded(kStatic, "hcl");
  // The first two calls merge into one entry with count 2 and 10 + 15 = 25 microseconds. JSON has
  // no infinity, so the next two check that the writer puts the largest finite float of the same
  // sign in its place.
  recorded.record(7, 5, 2, 0.25f, 2, 3, 10);
  recorded.record(7, 5, 2, 0.25f, 2, 3, 15);
  recorded.record(-1, 0, 1, std::numeric_limits<float>::infinity(), 0, -1, 4);
  recorded.record(3, 255, 1, -std::numeric_limits<float>::infinity(), 1, 0, 4);
  std::ostringstream out;
  writePrecomputeMap(out, recorded);
  const std::string path = writeText(out.str());

  // An independent reader checks the members, their types and the hex keys.
  const std::string script =
      "import json,sys,jsonschema\n"
      "d=json.load(open(sys.argv[1]))\n"
      "entry={'type':'object','required':['s_hcl','g_fst_id_and_state','weight','count','fst_begin_arc',"
      "'number_of_reached_path','total_time_spent_in_reach_microseconds'],'properties':{"
      "'g_fst_id_and_state':{'type':'string','pattern':'^0x[0-9a-f]+$'},'s_hcl':{'type':'integer'},"
      "'weight':{'type':'number'},'count':{'type':'integer'}}}\n"
      "jsonschema.validate(d,{'type':'object','required':['object_type_name','object_type_version','hcl_checksum',"
      "'precompute_map','static_lm_subfsts_info'],'properties':{'precompute_map':{'type':'array','items':entry}}})\n"
      "for e in sorted(d['precompute_map'],key=lambda e:e['g_fst_id_and_state']):\n"
      "  print(e['s_hcl'],e['g_fst_id_and_state'],repr(e['weight']),e['count'],"
      "e['total_time_spent_in_reach_microseconds'])\n";
  const std::string scriptPath = writeText(script, "check.py");
  // Standard error joins the pipe, so a Python traceback lands in printed and shows up in the
  // failure message.
  FILE* pipe = popen(("/usr/bin/python3 " + scriptPath + " " + path + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) printed += buffer;
  EXPECT_EQ(pclose(pipe), 0) << printed;
  // Rows are ordered by key text. State 255 under index 1 gives (1 << 56) + 255, printed as
  // 0x1000000000000ff.
  EXPECT_EQ(printed,
            "-1 0x100000000000000 340282346638528859811704183484516925440 1 4\n"
            "3 0x1000000000000ff -340282346638528859811704183484516925440 1 4\n"
            "7 0x200000000000005 0.25 2 25\n");

  test_support::ScopedLogSink log;
  const auto streamed = load(path);
  // A fallback would still give a correct map, so the log is what proves that streaming did the
  // work.
  EXPECT_FALSE(log.sink->has("WARN"));
  EXPECT_FALSE(log.sink->has("Failed to read precompute cache file"));
  EXPECT_TRUE(log.sink->has("Loaded precompute data " + path + " in "));
  EXPECT_TRUE(log.sink->has("Loaded precompute map with total number of entries [3]"));
  std::ifstream in(path);
  const auto parsed = readPrecomputeDocument(in, path, "hcl", kStatic);
  EXPECT_EQ(streamed.value->version, 2);
  EXPECT_EQ(parsed.version, 2);
  EXPECT_EQ(sorted(*streamed.value->map), sorted(*parsed.map));
  // The cost is 32 bytes for each bucket, empty ones included, so it follows the table size and
  // not the entry count.
  EXPECT_EQ(streamed.costBytes, streamed.value->map->bucket_count() * 32);
  EXPECT_EQ(registry_.at(path), streamed.value);

  // Infinity came back as the largest finite float, and keys as recorded.
  PreComputeRuntimeMapWithMetrics metrics(streamed.value->map, 2);
  PrecomputeRuntimeData hit;
  ASSERT_TRUE(metrics.lookup(-1, 0, 1, hit));
  EXPECT_EQ(hit.weight, std::numeric_limits<float>::max());
  ASSERT_TRUE(metrics.lookup(7, 5, 2, hit));
  EXPECT_EQ(hit.weight, 0.25f);
  EXPECT_EQ(hit.firstArc, 3);
}

TEST_F(PrecomputeFileTest, VersionOneFileGivesEqualMapsFromBothReaders) {
  // The second weight is written as an integer, which the JSON parser reports as another number
  // type; both readers must still turn it into a float.
  const std::string text = v1File(
      "{\"count\":2,\"fst_begin_arc\":-1,\"number_of_reached_path\":0,\"s_g_root\":12,\"s_hcl\":4,\"weight\":1.5},"
      "{\"count\":1,\"fst_begin_arc\":2,\"number_of_reached_path\":1,\"s_g_root\":3,\"s_hcl\":4,\"weight\":2}");
  const auto streamed = load(writeText(text));
  const auto parsed = document(text);
  EXPECT_EQ(streamed.value->version, 1);
  EXPECT_EQ(sorted(*streamed.value->map), sorted(*parsed.map));
  ASSERT_EQ(parsed.map->size(), 2u);
  PreComputeRuntimeMapWithMetrics metrics(parsed.map, 1);
  PrecomputeRuntimeData hit;
  // Index 7 has no effect, since a version 1 lookup uses the HCL and G states alone.
  ASSERT_TRUE(metrics.lookup(4, 12, 7, hit));
  EXPECT_EQ(hit.weight, 1.5f);
  EXPECT_EQ(hit.numberOfReachedPaths, 0u);
}

TEST_F(PrecomputeFileTest, DocumentReaderErrors) {
  // Each case gives the file text and the list the model brings. In the mismatch messages the
  // value called expected is the file's: the text is edited to zz while kStatic holds c-a, and the
  // index to 4 while kStatic holds 2.
  struct Case {
    std::string text;
    std::vector<LmSubfstInfo> list;
    std::string error;
  } cases[] = {
      {v2File(v2Entry(1, "5")), kStatic, "assertion \"hexKey.substr(0, 2) == \"0x\"\" failed"},
      {v2File(v2Entry(1, "0x5") + "," + v2Entry(1, "0x5")), kStatic,
       "Error parsing Runtime Label Reachable map: duplicate keys: s_hcl 1 s_g_root 5"},
      {v2File("", "\"static_lm_subfsts_info\":[{\"subfst_name\":\"g_root\",\"checksum\":\"c-root\",\"replace_fst_index\":1}]"),
       kStatic, "assertion \"lmSubfstInfoMap.size() == 0\" failed"},
      {v2File("", std::string(kSubfsts).replace(std::string(kSubfsts).size() - 1, 1,
                                                ",{\"subfst_name\":\"x\",\"checksum\":\"c\",\"replace_fst_index\":3}]")),
       kStatic, "Could not find subfst json file x in subfst info set"},
      {v2File("", std::string(kSubfsts).replace(std::string(kSubfsts).find("c-a"), 3, "zz")), kStatic,
       "Invalid checksum c-a detected for subfst json file lm_a, expected zz"},
      {v2File("", std::string(kSubfsts).replace(std::string(kSubfsts).find(":2"), 2, ":4")), kStatic,
       "Invalid replace fst index 2 for subfst json file lm_a, expected 4"},
      {v1File(""), {{"lm_a", "c-a", 2}}, "assertion \"!gRootChecksum.empty()\" failed"},
      {v1File("").replace(v1File("").find("\"hcl\""), 5, "\"old\""), kStatic,
       "Mismatched Checksum for hcl_checksum static model checksum hcl precompute object checksum old"},
      {v2File("", kSubfsts, 3), kStatic, "Precompute map version 3 is not supported."},
      {v2File("{\"s_hcl\":1}"), kStatic, "precompute object member"},
      {port::testing::nestedJsonArrays(100000), kStatic, "precompute object member 'object_type_version'"},
      {"{\"object_type_version\":1,\"deep\":" + port::testing::nestedJsonArrays(100000) + "}", kStatic,
       "object_type_version=1 : in JSON text: (a document nested too deeply to show)"},
      {"{\"object_type_version\":2,", kStatic, "Failed to parse precomputeObject JSON 'mem': "},
  };
  for (const auto& c : cases) {
    const std::string thrown = ThrownText<std::runtime_error>([&] { document(c.text, c.list); });
    EXPECT_TRUE(Contains(thrown, c.error)) << thrown << "\n  for " << c.text.substr(0, 200);
  }
}

TEST(PrecomputeReaderTest, VersionOneReaderRefusesVersionTwoDocument) {
  rapidjson::Document doc;
  const std::string text = v2File("");
  doc.Parse(text.c_str());
  boost::shared_ptr<PrecomputeRuntimeMap> map;
  PrecomputeMapJsonReaderVersion1 reader;
  // Calls the version 1 reader directly, past the choice by version that readPrecomputeDocument
  // makes, so its own header check is what refuses. The map pointer must stay null.
  const std::string thrown = ThrownText<std::runtime_error>([&] { reader.read(map, doc, "hcl", kStatic); });
  EXPECT_TRUE(test_support::StartsWith(
      thrown, "expected: object_type_name=precompute_map_object object_type_version=1 : in JSON text: {"));
  EXPECT_TRUE(Contains(thrown, "\"object_type_version\":2"));
  EXPECT_FALSE(map);
}

TEST_F(PrecomputeFileTest, StreamingFallbacksAndFailures) {
  const std::string good = v2Entry(1, "0x5") + "," + v2Entry(2, "0x6");
  // The warning is the streaming reader's complaint in the log; the error is what the document
  // reader then throws when it refuses the text too. Thus an extra table or a nested object fails
  // streaming but loads, while 6.6e49 fails both. An empty warning skips the log check.
  struct Case {
    std::string name, text, warning;
    bool loads;
    std::string error;
    size_t entries;
  } cases[] = {
      {"version after map",
       "{\"object_type_name\":\"precompute_map_object\",\"hcl_checksum\":\"hcl\",\"precompute_map\":[" + good + "]," +
           kSubfsts + ",\"object_type_version\":2}",
       "precompute_map occured before object_type_version: unordered_map::at: key not found", true, "", 2},
      {"extra table", v2File(good, std::string(kSubfsts) + ",\"extra\":[{\"n\":1}]"), "unsupported table 'extra'",
       true, "", 2},
      {"deep number", v2File(v2Entry(1, "0x5").replace(1, 0, "\"inner\":{\"x\":1},")),
       "'x' field doesn't belong to either first-level object or first-level table", true, "", 1},
      {"integer out of range", v2File(v2Entry(1, "0x5").replace(v2Entry(1, "0x5").find(":2,"), 2, ":6.6e49")),
       "'number_of_reached_path' field is out of range", false,
       "precompute object member 'number_of_reached_path' is missing or not a 32-bit integer", 0},
      {"truncated", v2File(good).substr(0, 150), "", false, "Failed to parse precomputeObject JSON '", 0},
      {"version 3", v2File(good, kSubfsts, 3), "Precompute map version 3 is not supported.", false,
       "Precompute map version 3 is not supported.", 0},
      {"checksum", v2File(good).replace(v2File(good).find("\"hcl\""), 5, "\"old\""),
       "Mismatched checksum for 'hcl_checksum'; static model checksum: 'hcl', precompute object checksum: 'old'",
       false, "Mismatched Checksum for hcl_checksum", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedLogSink log;
    const std::string path = writeText(c.text, "case.json");
    // The cases write to the same path, so an entry left by one that loads would break the
    // empty-registry check of a later one that fails.
    registry_.clear();
    const std::string thrown = ThrownText<std::runtime_error>([&] {
      const auto result = load(path);
      EXPECT_EQ(result.value->map->size(), c.entries);
    });
    if (c.loads) {
      EXPECT_EQ(thrown, "nothing thrown");
    } else {
      EXPECT_TRUE(Contains(thrown, c.error)) << thrown;
      EXPECT_TRUE(registry_.empty());
    }
    if (!c.warning.empty()) {
      EXPECT_TRUE(log.sink->has("Failed to read precompute cache file \"" + path +
                                "\" using SAX read method, falling back to legacy reader. Exception was " + c.warning))
          << ::testing::PrintToString(log.sink->texts());
    }
  }
}

// The same checksum edit is refused in the test above, where the map has two entries. The search
// text includes both quotes, so it matches the value and not the member name hcl_checksum.
TEST_F(PrecomputeFileTest, EmptyMapLoadsWithoutFirstLevelChecks) {
  // No element means no streaming reader object, so the wrong checksum is not seen.
  const auto result = load(writeText(v2File("").replace(v2File("").find("\"hcl\""), 5, "\"old\"")));
  EXPECT_EQ(result.value->map->size(), 0u);
  EXPECT_EQ(result.value->version, 2);
}

TEST_F(PrecomputeFileTest, MillionEntriesLoadByStreamingAlone) {
  const std::string path = root_.path() + "/big.json";
  {
    // The enclosing block frees this text of over 100 MB before the load begins.
    std::string text =
        "{\"object_type_name\":\"precompute_map_object\",\"object_type_version\":2,\"hcl_checksum\":\"hcl\","
        "\"precompute_map\":[";
    // The longest element takes about 110 characters; snprintf would cut one that outgrew the
    // buffer without an error here, leaving invalid JSON.
    char element[160];
    // The pair of i / 1000 and i % 1000 is unique for each i, so no key repeats: i = 123456 gives
    // HCL state 123 and key 0x1c8.
    for (int i = 0; i < 1000000; ++i) {
      std::snprintf(element, sizeof element,
                    "%s{\"count\":1,\"fst_begin_arc\":%d,\"g_fst_id_and_state\":\"0x%x\",\"number_of_reached_path\":2,"
                    "\"s_hcl\":%d,\"weight\":0.5}",
                    i ? "," : "", i % 7, i % 1000, i / 1000);
      text += element;
    }
    text += std::string("],") + kSubfsts + "}";
    std::ofstream(path) << text;
  }
  test_support::ScopedLogSink log;
  const auto result = load(path);
  EXPECT_EQ(result.value->map->size(), 1000000u);
  // The document reader would reach the same entry count, so the log has to show that streaming
  // finished alone.
  EXPECT_FALSE(log.sink->has("Failed to read precompute cache file"));
  EXPECT_EQ(result.costBytes, result.value->map->bucket_count() * 32);
  std::printf("1,000,000-entry precompute map: %zu buckets, cost %llu bytes\n", result.value->map->bucket_count(),
              static_cast<unsigned long long>(result.costBytes));
}

}  // namespace
}  // namespace ravix
