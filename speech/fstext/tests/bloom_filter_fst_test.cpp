/*
 * Checks that graphs with bloom filters attached are read, refused, matched and written back as
 * expected. The fixture turns a JSON filter spec and a text graph into a file with the FST
 * command-line tools and a Python encoder, so the reader is tried on bytes it did not write. The
 * tests then ask the filters directly, or drive a matcher through SetLabelTables, SetState, Find,
 * Value and Next. An arc's input label in these graphs is the number of the filter, theta, that a
 * word must pass, and not a word itself.
 */
#include "ravix/fstext/bloom_filter_fst.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using fst::BloomFilterData;
using fst::BloomFilterMatcher;
using fst::BloomFilterMatcherFst;
using fst::StdArc;

// The script has two commands here: encode attaches the filters of a spec to a const FST, and
// query answers membership from the spec alone.
const std::string kTool = std::string(FSTEXT_TEST_DIR) + "/bloom_tool.py";

// Turns the outcome of a call into text, so that a table of cases can hold refusals and successes
// alike: a success compares equal to "no error". Anything thrown that is not a std::exception
// passes through and fails the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Theta 1: single words; theta 2: phrases; theta 3: every key (k = 0).
const std::string kSpec = R"({"version": 1, "filters": [
  {"bits": 4096, "k": 5, "phrase": 0, "members": ["play", "stop", "new york"]},
  {"bits": 3000, "k": 3, "phrase": 1, "members": ["new", "new york", "new york city", "york"]},
  {"bits": 64, "k": 0, "phrase": 0, "members": []}]})";

// State 0: a word arc (theta 1, output 9) to final 1, a phrase arc
// (theta 2) to 2, which continues (theta 2) to itself or ends in final 3.
const char kGraph[] = "0 1 1 9\n0 2 2 2\n2 2 2 2\n2 3 2 2\n1\n3\n";

// GoogleTest builds a new fixture object for each test, so root_ is new each time. Within one test
// a reused name overwrites the earlier files.
class BloomFilterFstTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // A failed program is recorded with its output but does not stop the test; the caller still gets
  // that output.
  std::string run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
    const auto result = port::testing::runProgram(program, args, input, true);
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }
  // The steps feed each other: name.txt is compiled to name.vec, converted to name.const and
  // joined with name.json into the file called plain name. The intermediate files stay, and tests
  // rely on it: the membership test queries b.json and the tools test prints b.const.
  std::string encode(const std::string& spec, const std::string& name, const std::string& graph = kGraph) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // tool opens it.
    std::ofstream(path(name + ".json")) << spec;
    std::ofstream(path(name + ".txt")) << graph;
    run("/usr/bin/fstcompile", {path(name + ".txt"), path(name + ".vec")});
    run("/usr/bin/fstconvert", {"--fst_type=const", path(name + ".vec"), path(name + ".const")});
    run("/usr/bin/python3", {kTool, "encode", path(name + ".json"), path(name + ".const"), path(name)});
    return path(name);
  }
  std::string refusal(const std::string& spec) {
    const std::string file = encode(spec, "bad");
    // The delete frees the graph when a spec is accepted, as some cases expect.
    return errorOf([&] { delete BloomFilterMatcherFst::Read(file); });
  }

  port::testing::TempRoot root_{"bloomfst"};
};

TEST_F(BloomFilterFstTest, MembershipAgreesWithAnIndependentHash) {
  std::unique_ptr<BloomFilterMatcherFst> bloom(BloomFilterMatcherFst::Read(encode(kSpec, "b")));
  // The reference points into the add-on held by bloom, so bloom has to outlive it.
  const BloomFilterData& data = *bloom->GetAddOn()->First();
  EXPECT_EQ(data.numLevels(), 3u);
  EXPECT_TRUE(data.hasPhraseLevels());
  struct Probe {
    int theta;
    std::string word, history;
  };
  // Nine words, four histories and three thetas make 108 probes. Their order ties the two answer
  // strings together, as both have one line per probe and are compared whole.
  std::vector<Probe> probes;
  for (const char* word : {"play", "stop", "york", "new", "city", "jazz", "", "playing", "new york"}) {
    for (const char* history : {"", "new", "new york", "old"}) {
      for (int theta = 1; theta <= 3; ++theta) probes.push_back({theta, word, history});
    }
  }
  std::ostringstream lines;
  for (const auto& p : probes) {
    // Only phrase classes put the history before the word.
    const std::string key = p.theta == 2 && !p.history.empty() ? p.history + " " + p.word : p.word;
    lines << p.theta << "\t" << key << "\n";
  }
  // The tool is given the spec and not the encoded file, so an encoding that lost or moved bits
  // would show as a difference.
  const std::string theirs = run("/usr/bin/python3", {kTool, "query", path("b.json")}, lines.str());
  std::string ours;
  for (const auto& p : probes) ours += data.contains(p.theta, p.word, p.history) ? "1\n" : "0\n";
  EXPECT_EQ(ours, theirs);
  // These direct checks ask only for keys that must be found, because a bloom filter may say yes
  // to a key never added. Theta 1 ignores the history, so "anything" does no harm; theta 2 joins
  // "new york" and "city" into a member.
  EXPECT_TRUE(data.contains(1, "play", "anything"));
  EXPECT_TRUE(data.contains(2, "york", "new"));
  EXPECT_TRUE(data.contains(2, "city", "new york"));
  EXPECT_TRUE(data.contains(3, "whatever", "")) << "no hash functions: every key";

  // Theta counts from 1, so with three filters 0 and 4 are the nearest values outside.
  EXPECT_EQ(errorOf([&] { data.contains(0, "play", ""); }), "BloomFilterData: theta [0] is out of range [1-3]");
  EXPECT_EQ(errorOf([&] { data.contains(4, "play", ""); }), "BloomFilterData: theta [4] is out of range [1-3]");
}

TEST_F(BloomFilterFstTest, VersionsAndSizesAreChecked) {
  auto one = [](const std::string& filter) { return R"({"version": 1, "filters": [)" + filter + "]}"; };
  // The file and each filter have a version of their own: 0 is accepted for the file but refused
  // for a filter. The size limit counts 64-bit words, rounded up: 80000000 bits are exactly
  // 1250000 words and pass, while 80000001 need 1250001. The largest 64-bit count must give 2 to
  // the power 58 words, which a plain "add 63, then divide" would wrap to 0.
  struct Case {
    std::string spec, error;
  } cases[] = {
      {R"({"version": 2, "filters": []})", "Unknown version [2]. This build only supports up to version [1]."},
      {R"({"version": -1, "filters": []})", "Unknown version [-1]. This build only supports up to version [1]."},
      {one(R"({"bits": 64, "k": 1, "version": 0})"),
       "Version zero found. This build doesn't have knowledge of zero version bloom-filter. Most likely incompatible "
       "version encoding. "},
      {one(R"({"bits": 64, "k": 1, "version": 3})"),
       "Unknown version [3]. This build has knowledge of only upto version [2]."},
      {one(R"({"bits": 80000065, "k": 1, "no_bits": 1})"),
       "Maximum [1250000] number of elements supported in bloom-filter. Found [1250002]"},
      {one(R"({"bits": 80000001, "k": 1, "no_bits": 1})"),
       "Maximum [1250000] number of elements supported in bloom-filter. Found [1250001]"},
      {one(R"({"bits": 18446744073709551615, "k": 1, "no_bits": 1})"),
       "Maximum [1250000] number of elements supported in bloom-filter. Found [288230376151711744]"},
      {R"({"version": 0, "filters": []})", "no error"},
      {one(R"({"bits": 64, "k": 2, "version": 1, "members": ["a"]})"), "no error"},
      {one(R"({"bits": 80000000, "k": 1, "members": ["a"]})"), "no error"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.spec), c.error) << c.spec;

  // Version 1 keeps one byte more than a multiple of 8 bits needs; both
  // read to the same filter.
  std::unique_ptr<BloomFilterMatcherFst> v1(BloomFilterMatcherFst::Read(
      encode(one(R"({"bits": 64, "k": 2, "version": 1, "members": ["a", "b"]})"), "v1")));
  std::unique_ptr<BloomFilterMatcherFst> v2(
      BloomFilterMatcherFst::Read(encode(one(R"({"bits": 64, "k": 2, "members": ["a", "b"]})"), "v2")));
  // Opening at the end makes tellg the file size. The filters are stored twice, as First and
  // Second, hence a difference of two bytes.
  std::ifstream a(path("v1"), std::ios::ate), b(path("v2"), std::ios::ate);
  EXPECT_EQ(static_cast<int64_t>(a.tellg()) - static_cast<int64_t>(b.tellg()), 2) << "one byte in each add-on";
  // Only "a" and "b" are members; for the others either answer will do, as long as both versions
  // give the same one.
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    EXPECT_EQ(v1->GetAddOn()->First()->contains(1, key, ""), v2->GetAddOn()->First()->contains(1, key, "")) << key;
  }

  // Writing back gives version-2 filters the reader takes again.
  std::ostringstream written;
  v1->Write(written, fst::FstWriteOptions("v1"));
  std::istringstream again(written.str());
  std::unique_ptr<BloomFilterMatcherFst> back(BloomFilterMatcherFst::Read(again, fst::FstReadOptions("again")));
  std::ifstream v2in(path("v2"), std::ios::binary);
  const std::string v2bytes((std::istreambuf_iterator<char>(v2in)), std::istreambuf_iterator<char>());
  // The library's add-on header leaves the counts out: compare from the
  // add-on's magic number on.
  const std::string magic = "\x5a\xd1\x9f\x1a";
  // If the magic number were absent, find would return npos and substr would throw, so the test
  // cannot pass by comparing two empty tails.
  EXPECT_EQ(written.str().substr(written.str().find(magic)), v2bytes.substr(v2bytes.find(magic)));
  // The earlier checks went through First; this one shows that the second copy survives the round
  // trip too.
  EXPECT_TRUE(back->GetAddOn()->Second()->contains(1, "a", ""));
}

TEST_F(BloomFilterFstTest, TruncatedAndLyingFilesAreRefused) {
  const std::string file = encode(kSpec, "b");
  std::ifstream in(file, std::ios::binary);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cuts run from the first bytes to a file one byte short. One set of filters takes about 895
  // bytes (4096, 3000 and 64 bits), so dropping 700 leaves the first set whole and cuts into the
  // second.
  for (size_t cut : {size_t{10}, size_t{60}, good.size() / 2, good.size() - 700, good.size() - 1}) {
    std::istringstream part(good.substr(0, cut));
    EXPECT_NE(errorOf([&] { delete BloomFilterMatcherFst::Read(part, fst::FstReadOptions("cut")); }), "no error") << cut;
  }
}

// The words get labels by position, "play" 1 to "jazz" 6, and the tests pass these numbers to
// Find. New input labels start at 7 and phrase labels at 100, so a label in a found arc shows
// which table it came from. Output label 9 is the one on the graph's first arc.
struct Tables {
  Tables() {
    auto words = std::make_shared<fst::SymbolTable>();
    for (const char* w : {"<eps>", "play", "stop", "new", "york", "city", "jazz"}) words->AddSymbol(w);
    input = std::make_shared<fst::AppendableLabelTable>(words, 7);
    phrases = std::make_shared<fst::AppendableLabelTable>(nullptr, 100);
    auto out = std::make_shared<fst::SymbolTable>();
    out->AddSymbol("<eps>", 0);
    out->AddSymbol("PLAYER", 9);
    output = out;
  }
  std::shared_ptr<const fst::SymbolTable> output;
  std::shared_ptr<fst::AppendableLabelTable> input, phrases;
};

// The expected numbers depend on the order of the calls, as accepted words draw phrase labels from
// 100 up and phrase states are numbered from 4, after the graph's states 0 to 3. Adding or moving
// a successful Find shifts the numbers after it.
TEST_F(BloomFilterFstTest, MatcherKeepsArcsWhoseClassHoldsTheWordAndRemembersPhrases) {
  std::unique_ptr<BloomFilterMatcherFst> bloom(BloomFilterMatcherFst::Read(encode(kSpec, "b")));
  std::unique_ptr<BloomFilterMatcher> matcher(bloom->InitMatcher(fst::MATCH_INPUT));
  Tables tables;
  matcher->SetLabelTables(tables.output, tables.input, tables.phrases);
  matcher->SetState(0);
  ASSERT_TRUE(matcher->Find(1));  // "play": the word class only
  StdArc arc = matcher->Value();
  EXPECT_EQ(arc.ilabel, 100);
  EXPECT_EQ(tables.phrases->Text(100), "play");
  EXPECT_EQ(arc.olabel, 101) << "the output label's text joins the phrase table";
  EXPECT_EQ(tables.phrases->Text(101), "PLAYER");
  EXPECT_EQ(arc.nextstate, 1) << "a final state stays";
  matcher->Next();
  EXPECT_TRUE(matcher->Done());

  ASSERT_TRUE(matcher->Find(3));  // "new": only the phrase class
  arc = matcher->Value();
  // "play" and "PLAYER" took 100 and 101. This arc has the same label on both sides, so one new
  // label, 102, serves for input and output.
  EXPECT_EQ(arc.ilabel, 102);
  EXPECT_EQ(arc.olabel, 102);
  EXPECT_EQ(arc.nextstate, 4) << "state 2 is not final: a phrase state past the FST's";
  EXPECT_EQ(bloom->Final(4), StdArc::Weight::Zero());
  // A refused word uses up no label: "york" below still gets 103.
  EXPECT_FALSE(matcher->Find(6)) << "jazz is in no class";

  matcher->SetState(4);  // after "new"
  ASSERT_TRUE(matcher->Find(4));  // "york" after "new"
  arc = matcher->Value();
  EXPECT_EQ(arc.nextstate, 5);
  // State 5 stands for graph state 2 reached with the history "new york"; the history is a list of
  // phrase-table labels, here 102 and 103.
  EXPECT_EQ(matcher->PhraseStates().at(5).fstState, 2);
  EXPECT_EQ(matcher->PhraseStates().at(5).history, (std::vector<int>{102, 103}));
  matcher->Next();
  ASSERT_FALSE(matcher->Done()) << "the arc into final state 3 holds new york too";
  arc = matcher->Value();
  EXPECT_EQ(arc.nextstate, 3);
  EXPECT_EQ(matcher->PhraseStates().at(3).history, (std::vector<int>{102, 103}));

  matcher->SetState(5);  // after "new york"
  ASSERT_TRUE(matcher->Find(5));  // "city"
  EXPECT_EQ(matcher->Value().nextstate, 6);
  EXPECT_FALSE(matcher->Find(2)) << "new york stop is no phrase";

  // A second path into final state 3 keeps the first path's history.
  matcher->SetState(0);
  // "new" gets a fresh label, 105, and a fresh state, 7, although the same word was matched from
  // state 0 before: equal texts are not merged across searches.
  ASSERT_TRUE(matcher->Find(3));
  const int second = matcher->Value().nextstate;
  EXPECT_EQ(second, 7);
  matcher->SetState(second);
  ASSERT_TRUE(matcher->Find(4));
  EXPECT_EQ(matcher->Value().nextstate, 8);
  matcher->Next();
  ASSERT_FALSE(matcher->Done());
  EXPECT_EQ(matcher->Value().nextstate, 3);
  EXPECT_EQ(matcher->PhraseStates().at(8).history, (std::vector<int>{105, 106}));
  EXPECT_EQ(matcher->PhraseStates().at(3).history, (std::vector<int>{102, 103}));

  // Epsilons pass without the filters.
  matcher->SetState(0);
  ASSERT_TRUE(matcher->Find(0));
  // The graph has no epsilon arcs, so what is found is the implicit self-loop, which OpenFst marks
  // with kNoLabel on the matched side.
  EXPECT_EQ(matcher->Value().ilabel, fst::kNoLabel);
}

TEST_F(BloomFilterFstTest, MatchTypesAndCopies) {
  std::unique_ptr<BloomFilterMatcherFst> bloom(BloomFilterMatcherFst::Read(encode(kSpec, "b")));
  EXPECT_EQ(errorOf([&] { delete bloom->InitMatcher(fst::MATCH_OUTPUT); }),
            "BloomFilterMatcher: cannot match output when FST is not an acceptor FST");
  const bool fatal = FLAGS_fst_error_fatal;
  // While this flag is set, an error reported by OpenFst ends the process. It is global, so the
  // old value is put back once the bad match type and the thread-safe copy have been tried.
  FLAGS_fst_error_fatal = false;
  EXPECT_EQ(errorOf([&] { delete bloom->InitMatcher(fst::MATCH_BOTH); }), "BloomFilterMatcher: bad match type");
  std::unique_ptr<BloomFilterMatcher> matcher(bloom->InitMatcher(fst::MATCH_INPUT));
  std::unique_ptr<BloomFilterMatcher> safe(matcher->Copy(true));
  FLAGS_fst_error_fatal = fatal;
  EXPECT_EQ(matcher->Properties(0) & fst::kError, 0u);
  // A thread-safe copy is not supported: it comes back marked with kError and finds nothing, while
  // the matcher it was made from stays free of error.
  EXPECT_NE(safe->Properties(0) & fst::kError, 0u);
  safe->SetState(0);
  EXPECT_FALSE(safe->Find(1));
  EXPECT_NE(matcher->Flags() & fst::kRequireMatch, 0u);
  // Found arcs carry phrase labels, as 1:9 became 100:101 above, so the graph's own order and its
  // equal labels say nothing about them.
  EXPECT_EQ(matcher->Properties(fst::kILabelSorted | fst::kAcceptor), 0u) << "sortedness and acceptor cleared";

  std::unique_ptr<BloomFilterMatcherFst> acceptor(
      BloomFilterMatcherFst::Read(encode(kSpec, "acc", "0 1 1 1\n0 2 2 2\n1\n2\n")));
  std::unique_ptr<BloomFilterMatcher> output(acceptor->InitMatcher(fst::MATCH_OUTPUT));
  Tables tables;
  output->SetLabelTables(tables.output, tables.input, tables.phrases);
  output->SetState(0);
  EXPECT_TRUE(output->Find(2));  // "stop"
}

TEST_F(BloomFilterFstTest, OpenFstToolsOpenTheFile) {
  // The tools ask for an output matcher too: an acceptor.
  const std::string file = encode(kSpec, "b", "0 1 1 1\n0 2 2 2\n2 3 2 2\n1\n3\n");
  // Set after encode, so the file is built in the plain environment. The tools look for an unknown
  // FST type in a shared object, which the loader finds through this path.
  setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
  if (std::string(FST_TOOL_PRELOAD).size() > 0) {
    setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  }
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {file}, "", true);
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {file}, "", true);
  // Cleared before the assertions, since a failed ASSERT leaves the test at once and later
  // programs would inherit the preload.
  unsetenv("LD_PRELOAD");
  ASSERT_EQ(info.code, 0) << info.output;
  EXPECT_NE(info.output.find("bloom_filter"), std::string::npos) << info.output;
  ASSERT_EQ(printed.code, 0) << printed.output;
  // The filters are an add-on beside the graph, so the printed arcs must equal those of the const
  // FST it was made from.
  EXPECT_EQ(printed.output, run("/usr/bin/fstprint", {path("b.const")}));
}

}  // namespace
