/*
 * Checks how named sets of phrases become named FSTs under a JSON component that is either a flat
 * id-to-FST list (V1) or groups of builders (V2). A test gets an interpreter from Interpreter() or
 * WithMethod(), feeds it literal sets through Build(), and examines the returned map by states,
 * arcs, log lines or OpenFst command-line tools. The fixture owns the symbol tables, the temporary
 * directory and the pass-through values, so out-of-vocabulary entries carry over between builds
 * within a test but not between tests. Settings have to be in settings_ before Interpreter() runs,
 * since the model is made there.
 */
#include "ravix/input_context/context_literals_interpreter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <set>
#include <string>
#include <vector>

#include "context_test_support.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/input_context/input_context_interpreter.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace {

using context_test::kInputOffset;
using context_test::MUSIC;
using context_test::PLAY;
using context_test::SET;
using ravix::ContextFst;
using ravix::ContextFstMap;
using ravix::ContextLiteralSet;
using ravix::test_support::ThrownText;

// Answers false the given number of times and true from then on, which lets a test stop the
// builder at an exact question. StopAfter(2) gives false, false, true; StopAfter(0) cancels at the
// first question.
class StopAfter : public ravix::CancellationCheck {
 public:
  explicit StopAfter(int answers) : left_(answers) {}
  bool isCancelled() const override { return left_-- <= 0; }

 private:
  // Mutable because isCancelled() is const yet has to count its calls.
  mutable int left_;
};

class ContextLiteralsInterpreterTest : public ::testing::Test {
 protected:
  // The literals interpreter of a file with one builder component.
  boost::shared_ptr<ravix::ContextLiteralsInterpreter> Interpreter(const std::string& component) {
    // The component passes through a real file and the outer interpreter, so the choice between V1
    // and V2 follows from the keys in the JSON.
    const std::string path =
        context_test::writeCheckedJson(root_, "interpreter.json", context_test::interpreterFile(component));
    // The model and the outer interpreter both end with this call while the returned pointer lives
    // on, so the literals interpreter may not depend on references into either.
    const context_test::TestModel model(settings_, root_.path());
    return ravix::InputContextInterpreter(model, path).getContextLiteralsInterpreter();
  }

  // The same component read with the given OOV handling method.
  boost::shared_ptr<ravix::ContextLiteralsInterpreter> WithMethod(const std::string& component,
                                                                   srgs::OovHandlingMethod method) {
    // Goes around the model so that the handling method can be set directly. The class is fixed to
    // V2, so the component has to use the context_literal_groups form.
    ravix::ContextInterpreterModelSettings settings;
    settings.oovOptions.oovHandlingMethod = method;
    settings.pronProvider = boost::make_shared<context_test::ZorkProvider>();
    return boost::make_shared<ravix::ContextLiteralsInterpreterV2>(settings, ravix::Json::parse(component));
  }

  // The map is taken by value and returned, so a caller's own map keeps its entries. Dereferencing
  // the tables picks the overload for fixed symbol tables, which refuses
  // ADD_OOV_WORDS_TO_SYMBOL_TABLE.
  ContextFstMap Build(const ravix::ContextLiteralsInterpreter& interpreter, const std::vector<ContextLiteralSet>& sets,
                      boost::shared_ptr<ravix::CancellationCheck> cancellation = nullptr, ContextFstMap fsts = {}) {
    interpreter.buildFsts(sets, pass_.values, fsts, cancellation, *input_, *output_);
    return fsts;
  }

  // Gathers arcs from all states, so the result tells which labels occur and how often, but not
  // where. Epsilon outputs show up as 0 and repeats are kept; sorting makes comparisons
  // independent of arc order.
  static std::vector<int> OutputLabels(const ContextFst& fst) {
    std::vector<int> labels;
    for (int s = 0; s < fst.NumStates(); ++s) {
      for (fst::ArcIterator<ContextFst> it(fst, s); !it.Done(); it.Next()) labels.push_back(it.Value().olabel);
    }
    std::sort(labels.begin(), labels.end());
    return labels;
  }

  port::testing::TempRoot root_{"literals"};
  // Values are JSON text, so a string setting carries its own quotes inside the C++ literal.
  std::vector<std::pair<std::string, std::string>> settings_{{"search.unk_token", "\"<unk>\""}};
  std::unique_ptr<fst::SymbolTable> input_ = context_test::inputTable();
  std::unique_ptr<fst::SymbolTable> output_ = context_test::outputTable();
  context_test::PassThroughValues pass_;
};

// Two ids lead to songs.fst to provoke the duplicate-name case, and apps is an id for which the
// tests supply no set.
const std::string kV1 = R"({"component_name": "context_literals_fst_builder",
  "context_literals": [{"id": "songs", "fst_name": "songs.fst"}, {"id": "tunes", "fst_name": "songs.fst"},
                       {"id": "apps", "fst_name": "apps.fst"}],
  "default_context_literals_fst_name": "default.fst"})";

TEST_F(ContextLiteralsInterpreterTest, VersionOneMapsIdsAndSharesTheDefault) {
  const auto interpreter = Interpreter(kV1);
  ASSERT_TRUE(boost::dynamic_pointer_cast<ravix::ContextLiteralsInterpreterV1>(interpreter));
  ravix::test_support::ScopedLogSink log;
  // songs claims songs.fst, tunes then finds that name taken and loses its phrase, and other and
  // more both fall through to the default.
  const auto fsts = Build(*interpreter, {{"songs", {"play"}}, {"tunes", {"music"}}, {"other", {"set"}}, {"more", {"x"}}});
  ASSERT_EQ(fsts.size(), 2u) << "songs.fst and the default; apps.fst had no set";
  EXPECT_EQ(OutputLabels(*fsts.at("songs.fst")), std::vector<int>{PLAY});
  EXPECT_TRUE(log.sink->has("More than one set of context literals with name [tunes]. Ignoring one of them."));
  EXPECT_TRUE(log.sink->has("Context literals by the name [other] does not map to any fst, using default [default.fst]."));
  const ContextFst& shared = *fsts.at("default.fst");
  EXPECT_EQ(OutputLabels(shared), (std::vector<int>{SET, context_test::X}));
  // One-word phrases need no inner states, so the count is 1 start + 2 final states = 3.
  EXPECT_EQ(shared.NumStates(), 3) << "one final state per set";
}

TEST_F(ContextLiteralsInterpreterTest, VersionOneDefaultIsStoredEvenWhenEmpty) {
  const auto fsts = Build(*Interpreter(kV1), {});
  ASSERT_EQ(fsts.size(), 1u);
  // With no literal sets the entry is an FST with zero states, not a null pointer, so users of the
  // map must expect an FST without a start state.
  EXPECT_EQ(fsts.at("default.fst")->NumStates(), 0);

  const auto noDefault = Interpreter(R"({"component_name": "context_literals_fst_builder",
      "context_literals": [{"id": "songs", "fst_name": "songs.fst"}]})");
  ravix::test_support::ScopedLogSink log;
  EXPECT_TRUE(Build(*noDefault, {{"other", {"play"}}}).empty());
  EXPECT_TRUE(log.sink->has("Context literals by the name [other] does not map to any fst and no default defined."));

  // Cancelled at once: the default is still stored.
  const auto cancelled = Build(*Interpreter(kV1), {{"songs", {"play"}}}, boost::make_shared<StopAfter>(0));
  // Size 1 also shows that songs.fst was not stored, although its set was supplied.
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_TRUE(cancelled.count("default.fst"));
}

// The first group picks its set by id; the second names only a default FST, which takes the sets
// its own group does not map. Matching is per group: songs is used by the first and still counts
// as unmapped in the second.
const std::string kGroups = R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
  {"context_literal_builders": [{"context_literals": [{"fst_name": "g0.fst", "id": "songs"}]}]},
  {"context_literal_builders": [{"context_fst_topology": {"fst_type": "unigram"},
                                 "context_literals": [{"default_fst_name": "g1.fst"}]}]}]})";

TEST_F(ContextLiteralsInterpreterTest, VersionTwoFeedsOneFstPerGroup) {
  const auto interpreter = Interpreter(kGroups);
  ASSERT_TRUE(boost::dynamic_pointer_cast<ravix::ContextLiteralsInterpreterV2>(interpreter));
  // g1.fst receives both sets: three words with an entering arc and a self-loop each make 6 arcs,
  // and one epsilon exit per phrase brings them to 8.
  const auto fsts = Build(*interpreter, {{"songs", {"play music"}}, {"unknown", {"set"}}});
  ASSERT_EQ(fsts.size(), 2u);
  EXPECT_EQ(OutputLabels(*fsts.at("g0.fst")), (std::vector<int>{PLAY, MUSIC}));
  EXPECT_EQ(fsts.at("g0.fst")->NumStates(), 3) << "full phrase path";
  // Unigram arc pairs of every word of both sets, and the two exits.
  EXPECT_EQ(OutputLabels(*fsts.at("g1.fst")), (std::vector<int>{0, 0, PLAY, PLAY, MUSIC, MUSIC, SET, SET}));

  const auto noDefaults = Interpreter(R"({"component_name": "context_literals_fst_builder",
      "context_literal_groups": [{"context_literal_builders": [{"context_literals": [
        {"fst_name": "g0.fst", "id": "songs"}]}]}]})");
  ravix::test_support::ScopedLogSink log;
  // Unlike V1, which logs a set that finds no FST, the grouped form passes over it silently.
  EXPECT_TRUE(Build(*noDefaults, {{"unknown", {"play"}}}).empty());
  EXPECT_TRUE(log.sink->lines().empty());

  // An FST name the map already holds keeps the old entry.
  ContextFstMap held{{"g0.fst", boost::make_shared<ContextFst>()}};
  const auto kept = Build(*interpreter, {{"songs", {"play"}}}, nullptr, held);
  // Compares pointers, not contents: the entry must be the very object the caller supplied.
  EXPECT_EQ(kept.at("g0.fst"), held.at("g0.fst"));
  EXPECT_TRUE(log.sink->has("Failed to add duplicate contextual FST [g0.fst]"));
}

TEST_F(ContextLiteralsInterpreterTest, AnFstKeepsTheTopologyThatNamedItFirst) {
  // Both groups send the same set to one FST name but ask for different topologies: the first for
  // the default full phrase, the second for unigram.
  const auto interpreter = Interpreter(R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
    {"context_literal_builders": [{"context_literals": [{"fst_name": "shared.fst", "id": "a"}]}]},
    {"context_literal_builders": [{"context_fst_topology": {"fst_type": "unigram"},
                                   "context_literals": [{"fst_name": "shared.fst", "id": "a"}]}]}]})");
  const auto fsts = Build(*interpreter, {{"a", {"play music"}}});
  ASSERT_EQ(fsts.size(), 1u);
  // Full phrase paths (no unigram exits), one for each group's mention.
  EXPECT_EQ(OutputLabels(*fsts.at("shared.fst")), (std::vector<int>{PLAY, PLAY, MUSIC, MUSIC}));
  // The start, a single final state and one inner state per path: 1 + 1 + 2 = 4. The two mentions
  // thus share a final state.
  EXPECT_EQ(fsts.at("shared.fst")->NumStates(), 4);
}

// The deterministic forms merge words across phrases instead of adding a path per phrase. Unigram
// ends up with one looping state, bigram with a start and one state per distinct word.
TEST_F(ContextLiteralsInterpreterTest, DeterministicTopologies) {
  const auto component = [](const std::string& topology) {
    return R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
      {"context_literal_builders": [{"context_fst_topology": )" + topology +
           R"(, "context_literals": [{"default_fst_name": "d.fst"}]}]}]})";
  };
  // music occurs in two phrases but yields one loop. orphan makes its whole phrase drop out; play
  // survives because the first phrase supplies it as well.
  const auto unigram = Build(*Interpreter(component(R"({"fst_type": "deterministic_unigram",
      "neg_log_match_weight": 1, "use_backoff": true, "backoff_label": 50, "neg_log_back_off_weight": 2})")),
                             {{"a", {"play music", "music set", "play orphan"}}});
  const ContextFst& loops = *unigram.at("d.fst");
  ASSERT_EQ(loops.NumStates(), 1);
  EXPECT_EQ(loops.Final(0), fst::TropicalWeight::One());
  EXPECT_EQ(OutputLabels(loops), (std::vector<int>{PLAY, MUSIC, SET, 50})) << "the orphan phrase adds nothing";
  for (fst::ArcIterator<ContextFst> it(loops, 0); !it.Done(); it.Next()) {
    EXPECT_EQ(it.Value().nextstate, 0);
    EXPECT_FLOAT_EQ(it.Value().weight.Value(), it.Value().olabel == 50 ? 2.0f : 1.0f);
    // Words carry the output label plus kInputOffset on the input side. The back-off arc is left
    // out because it does not follow that rule.
    if (it.Value().olabel != 50) EXPECT_EQ(it.Value().ilabel, it.Value().olabel + kInputOffset);
  }

  const auto bigram = Build(*Interpreter(component(R"({"fst_type": "deterministic_bigram"})")), {{"a", {"play music"}}});
  const ContextFst& pairs = *bigram.at("d.fst");
  ASSERT_EQ(pairs.NumStates(), 3);
  // The states are found by following arcs, so the test does not depend on how they are numbered;
  // -1 marks a state no arc led to.
  int playState = -1, musicState = -1;
  for (fst::ArcIterator<ContextFst> it(pairs, 0); !it.Done(); it.Next()) {
    (it.Value().olabel == PLAY ? playState : musicState) = it.Value().nextstate;
  }
  ASSERT_EQ(pairs.NumArcs(0), 2u);
  // With these three states final, a phrase may stop after any word: play alone is accepted as
  // well as play music. The order is still restricted, since music has no arc to play.
  for (int state : {0, playState, musicState}) EXPECT_EQ(pairs.Final(state), fst::TropicalWeight::One());
  ASSERT_EQ(pairs.NumArcs(playState), 1u);
  EXPECT_EQ(fst::ArcIterator<ContextFst>(pairs, playState).Value().nextstate, musicState);
  EXPECT_EQ(fst::ArcIterator<ContextFst>(pairs, playState).Value().olabel, MUSIC);
  EXPECT_EQ(pairs.NumArcs(musicState), 0u);

  // With back-off: every unigram state backs off to the start, which loops.
  const auto backedOff = Build(*Interpreter(component(R"({"fst_type": "deterministic_bigram", "use_backoff": true,
      "backoff_label": 50, "neg_log_back_off_weight": 2})")), {{"a", {"play music"}}});
  const ContextFst& withBackOff = *backedOff.at("d.fst");
  ASSERT_EQ(withBackOff.NumStates(), 3);
  // Three word arcs (start to play, start to music, play to music) and one back-off arc from each
  // of the 3 states give 6 labels.
  EXPECT_EQ(OutputLabels(withBackOff), (std::vector<int>{PLAY, MUSIC, MUSIC, 50, 50, 50}));
  for (int state = 0; state < 3; ++state) {
    int backOffs = 0;
    for (fst::ArcIterator<ContextFst> it(withBackOff, state); !it.Done(); it.Next()) {
      if (it.Value().olabel != 50) continue;
      ++backOffs;
      EXPECT_EQ(it.Value().nextstate, 0);
      // The back-off label stands on both sides, without kInputOffset.
      EXPECT_EQ(it.Value().ilabel, 50);
      EXPECT_FLOAT_EQ(it.Value().weight.Value(), 2.0f);
    }
    EXPECT_EQ(backOffs, 1) << "state " << state;
  }
}

// Rescoring FSTs are determinised unless the JSON turns it off, which gives two builds of the same
// phrases to compare.
TEST_F(ContextLiteralsInterpreterTest, DeterminisedFstEqualsFstdeterminizeOfThePlainOne) {
  const auto interpreter = Interpreter(R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
    {"context_literal_builders": [{"context_fst_topology": {"fst_type": "unigram", "usage_type": "rescoring"},
                                   "context_literals": [{"fst_name": "det.fst", "id": "a"}]}]},
    {"context_literal_builders": [{"context_fst_topology": {"fst_type": "unigram", "usage_type": "rescoring",
                                                            "determinize": false},
                                   "context_literals": [{"fst_name": "plain.fst", "id": "a"}]}]}]})");
  const auto fsts = Build(*interpreter, {{"a", {"play music", "play set", "set"}}});
  const ContextFst& det = *fsts.at("det.fst");
  // Passing true makes OpenFst compute the property rather than report only what is already known.
  // The plain FST has to fail the same check, or the comparison would show nothing about
  // determinisation.
  EXPECT_TRUE(det.Properties(fst::kIDeterministic, true) & fst::kIDeterministic);
  EXPECT_FALSE(fsts.at("plain.fst")->Properties(fst::kIDeterministic, true) & fst::kIDeterministic);
  ASSERT_TRUE(det.Write(root_.path() + "/det.fst"));
  ASSERT_TRUE(fsts.at("plain.fst")->Write(root_.path() + "/plain.fst"));
  // fstequivalent expects deterministic inputs without epsilons, so both FSTs are brought to that
  // form first. Its status ends the script, and 0 means that the two are equivalent.
  const auto run = port::testing::runProgram(
      "/bin/bash",
      {"-c", "set -e; cd " + root_.path() +
                 "; fstdeterminize plain.fst | fstrmepsilon | fstdeterminize > reference.det;"
                 " fstrmepsilon det.fst | fstdeterminize > ours.det; fstequivalent ours.det reference.det"},
      "", true);
  EXPECT_EQ(run.code, 0) << run.output;
}

TEST_F(ContextLiteralsInterpreterTest, DecodingFstsWithEpsilonInputsAreDeterminisedOnLabelPairs) {
  // The unknown-word token and the OOV word give epsilon-input arcs with
  // different outputs: one input, several outputs.
  const auto interpreter = Interpreter(R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
    {"context_literal_builders": [{"context_fst_topology": {"add_unk_token": true, "determinize": true},
                                   "context_literals": [{"fst_name": "det.fst", "id": "a"}]}]},
    {"context_literal_builders": [{"context_fst_topology": {"add_unk_token": true},
                                   "context_literals": [{"fst_name": "plain.fst", "id": "a"}]}]}]})");
  const auto fsts = Build(*interpreter, {{"a", {"play zork", "play music"}}});
  const ContextFst& det = *fsts.at("det.fst");
  // OpenFst can report a failed operation through kError on the result, and determinising a
  // transducer as functional fails when one input has several outputs.
  EXPECT_FALSE(det.Properties(fst::kError, true) & fst::kError);
  ASSERT_TRUE(fsts.at("plain.fst")->Write(root_.path() + "/plain.fst"));
  // The command makes reference.fst out of plain.fst, which is why that file has to be written
  // first.
  EXPECT_TRUE(context_test::equivalentFsts(root_, det, "cp plain.fst reference.fst"));
  // Deterministic on label pairs: no state has two arcs with one pair.
  for (int s = 0; s < det.NumStates(); ++s) {
    // A new set for each state, since the same pair may occur on arcs of different states.
    std::set<std::pair<int, int>> pairs;
    for (fst::ArcIterator<ContextFst> it(det, s); !it.Done(); it.Next()) {
      EXPECT_TRUE(pairs.emplace(it.Value().ilabel, it.Value().olabel).second) << "state " << s;
    }
  }
}

// Determinisation is off so that arcs can be counted as the phrases produced them.
const std::string kRescoringOov = R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
  {"context_literal_builders": [{"context_fst_topology": {"usage_type": "rescoring", "determinize": false},
                                 "context_literals": [{"default_fst_name": "r.fst"}]}]}]})";

TEST_F(ContextLiteralsInterpreterTest, OovWordsAreListedOnlyWhenBuiltAsPronunciationFsts) {
  const auto built = Build(*Interpreter(kRescoringOov), {{"a", {"play zork"}}});
  // The FST carries its OOV words as an input symbol table keyed by arc label. The two
  // pronunciations of zork take -4 and -5, but a symbol table keeps one key per word, so only -4
  // is listed.
  const fst::SymbolTable* oov = built.at("r.fst")->InputSymbols();
  ASSERT_NE(oov, nullptr);
  EXPECT_EQ(oov->NumSymbols(), 1u) << "one entry for both pronunciations";
  EXPECT_EQ(oov->Find(-4), "zork");

  // Words added to the overlay tables instead: no table on the FST.
  const auto overlay = WithMethod(kRescoringOov, srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE);
  // The overlays are built on raw pointers, so the fixture's tables have to outlive them. Passing
  // shared overlays selects the other buildFsts overload.
  auto inputs = boost::make_shared<fst::SharedOverlaySymbolTable>(input_.get());
  auto outputs = boost::make_shared<fst::SharedOverlaySymbolTable>(output_.get());
  ContextFstMap fsts;
  overlay->buildFsts({{"a", {"play zork"}}}, pass_.values, fsts, nullptr, inputs, outputs);
  EXPECT_EQ(fsts.at("r.fst")->InputSymbols(), nullptr);
  const int64_t zork = outputs->Find("zork");
  EXPECT_GT(zork, 31) << "a fresh key above the table's";
  // zork is a single ordinary word here, with one arc rather than one per pronunciation.
  EXPECT_EQ(OutputLabels(*fsts.at("r.fst")), (std::vector<int>{PLAY, static_cast<int>(zork)}));
}

// The two overloads split the handling methods between them: fixed tables refuse the adding of
// words, overlay tables demand it. The list of sets is empty, so the check does not depend on
// there being a literal to build.
TEST_F(ContextLiteralsInterpreterTest, EachFormNeedsItsOovHandlingMethod) {
  const std::string at = " failed at input_context/context_literals_interpreter:";
  const auto addsWords = WithMethod(kRescoringOov, srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE);
  ContextFstMap fsts;
  EXPECT_TRUE(ravix::test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { addsWords->buildFsts({}, pass_.values, fsts, nullptr, *input_, *output_); }),
      "assertion \"mOovOptions.oovHandlingMethod != srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE\"" + at));
  const auto buildsFsts = WithMethod(kRescoringOov, srgs::OovHandlingMethod::BUILD_OOV_FSTS);
  const auto overlay = boost::make_shared<fst::SharedOverlaySymbolTable>(input_.get());
  EXPECT_TRUE(ravix::test_support::StartsWith(
      ThrownText<std::runtime_error>([&] { buildsFsts->buildFsts({}, pass_.values, fsts, nullptr, overlay, overlay); }),
      "assertion \"mOovOptions.oovHandlingMethod == srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE\"" + at));
  // Neither refusal may leave a partly filled map behind.
  EXPECT_TRUE(fsts.empty());
}

TEST_F(ContextLiteralsInterpreterTest, CancellationLeavesWhatWasBuilt) {
  const auto interpreter = Interpreter(R"({"component_name": "context_literals_fst_builder", "context_literal_groups": [
    {"context_literal_builders": [{"context_literals": [{"fst_name": "a.fst", "id": "a"},
                                                        {"fst_name": "b.fst", "id": "b"}]}]}]})");
  // Asked before each FST and before each phrase list: the second FST is
  // never started.
  const auto fsts = Build(*interpreter, {{"a", {"play"}}, {"b", {"music"}}}, boost::make_shared<StopAfter>(2));
  // The first two questions, both answered false, are spent on a.fst and its phrase list; the
  // third, for b.fst, gets true. What was finished stays in the map and no exception is thrown.
  ASSERT_EQ(fsts.size(), 1u);
  EXPECT_EQ(OutputLabels(*fsts.at("a.fst")), std::vector<int>{PLAY});
}

TEST_F(ContextLiteralsInterpreterTest, DumpsAreOpenFstFiles) {
  // Has to come before Interpreter(), which hands settings_ to the model it makes.
  settings_.push_back({"recognizer.context_interpreter.save_directory", "\"" + root_.path() + "/dumps\""});
  const auto interpreter = Interpreter(R"({"component_name": "context_literals_fst_builder",
      "context_literals": [{"id": "songs", "fst_name": "nested/songs.fst"}],
      "default_context_literals_fst_name": "default.fst"})");
  ASSERT_EQ(interpreter->dumpDirectory(), root_.path() + "/dumps");
  // The returned map is dropped because the files are what counts. The test creates neither dumps
  // nor nested itself, so the build has to provide both directories.
  Build(*interpreter, {{"songs", {"play music"}}});
  // No set falls to the default here, so default.fst has no phrases and still has to be a readable
  // file.
  for (const char* name : {"nested/songs.fst", "default.fst"}) {
    const auto run = port::testing::runProgram("/usr/bin/fstinfo", {root_.path() + "/dumps/" + name}, "", true);
    ASSERT_EQ(run.code, 0) << name << ": " << run.output;
    EXPECT_NE(run.output.find("arc type"), std::string::npos);
  }
  const auto info = port::testing::runProgram("/usr/bin/fstinfo", {root_.path() + "/dumps/nested/songs.fst"});
  // The search text repeats fstinfo's column padding, so the spaces are part of the match. The 3
  // states are the start, the final state and one between the two words.
  EXPECT_NE(info.output.find("# of states                                       3"), std::string::npos) << info.output;
}

TEST(MergeContextLiteralsTest, MergedByNameSortedAndUnique) {
  // n occurs in both lists, and its phrases {y, x} and {x} become {x, y}, with x kept once.
  // Sorting by name puts m first although it is given last.
  const auto merged = ravix::mergeContextLiterals({{{"n", {"y", "x"}}}, {{"n", {"x"}}, {"m", {"z"}}}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].name, "m");
  EXPECT_EQ(merged[0].phrases, std::vector<std::string>{"z"});
  EXPECT_EQ(merged[1].name, "n");
  EXPECT_EQ(merged[1].phrases, (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(ravix::mergeContextLiterals({}).empty());
}

}  // namespace
