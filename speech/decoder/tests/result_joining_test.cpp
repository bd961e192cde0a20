// How a multi-decoder's subunit results become one: the joiner's groups
// across threads, the combiner's union checked against OpenFST's tools,
// the partial-decoder feature record's JSON, and the merging of OOV
// regions.
#include <gtest/gtest.h>

#include <thread>

#include "lattice_decoder_fixture.h"
#include "ravix/decoder/large_vocab_result_combiner.h"
#include "ravix/decoder/oov_handling_processor.h"
#include "ravix/decoder/partial_decoder_features.h"
#include "ravix/feproc_framework/multi_joiner.h"

namespace ravix {
namespace {

using Lattice = kaldi::CompactLattice;
using LArc = kaldi::CompactLatticeArc;
using CWeight = kaldi::CompactLatticeWeight;
using test_support::Contains;

// Graph and acoustic cost stay separate, as in Kaldi's lattice weights; ids is the transition-id
// string carried beside them. Left empty, as for final weights, it adds nothing to a path's
// alignment.
CWeight weight(float graph, float acoustic, std::vector<int32_t> ids = {}) {
  return CWeight(kaldi::LatticeWeight(graph, acoustic), std::move(ids));
}

// ---- joiner ----

class GroupRecorder : public ProcessorObserver<std::vector<int>> {
 public:
  // threads[i] is the thread that delivered groups[i], since process() appends to both. Nothing
  // here is locked, so a test reads these vectors only after the delivering calls have returned.
  std::vector<std::vector<int>> groups;
  std::vector<std::thread::id> threads;
  std::vector<std::string> events;

 protected:
  void process(std::vector<int> group) override {
    groups.push_back(group);
    threads.push_back(std::this_thread::get_id());
  }
  // The cast throws boost::bad_any_cast for an event of another type, so the tests wrap their
  // texts in std::string; a bare literal would be held as a char pointer.
  void processEvent(boost::any event) override { events.push_back(boost::any_cast<std::string>(event)); }
};

// Payloads are grouped by their order within each input: the first ones, 10 and 20, make one
// group, the second ones, 11 and 21, the next. Input 1 is the last of the two, so its receive()
// calls, made on the test's own thread, are what publishes.
TEST(MultiJoinerTest, PublishesEachCompleteGroupOnTheLastInputsThread) {
  MultiJoiner<int> joiner(2);
  auto recorder = boost::make_shared<GroupRecorder>();
  joiner.addObserver(recorder);
  joiner.input(1)->setupComplete();
  // The other input runs ahead on a thread of its own: two groups wait.
  std::thread ahead([&] {
    joiner.input(0)->setupComplete();
    joiner.input(0)->receive(10);
    joiner.input(0)->receive(11);
    // An event on an input other than the last must not reach the observer; the closing check
    // finds only the one sent through input 1.
    joiner.input(0)->receiveEvent(std::string("dropped"));
  });
  // Joining first makes the checks below see all that input 0 delivered and lets them read the
  // recorder without a race.
  ahead.join();
  EXPECT_TRUE(recorder->groups.empty());
  EXPECT_EQ(joiner.pendingGroups(), 2u);
  joiner.input(1)->receive(20);
  joiner.input(1)->receive(21);
  joiner.input(1)->receiveEvent(std::string("kept"));
  EXPECT_EQ(recorder->groups, (std::vector<std::vector<int>>{{10, 20}, {11, 21}}));
  // With no entries this loop would pass without checking a thing; the comparison of the groups
  // above rules that out.
  for (const auto& thread : recorder->threads) EXPECT_EQ(thread, std::this_thread::get_id());
  EXPECT_EQ(recorder->events, std::vector<std::string>{"kept"});
}

// Here input 1 delivers first, and its receive() has to block until input 0 has sent 7. Input 0
// has sent nothing by then, so pendingGroups() turning 1 shows that payload 8 has opened a group.
TEST(MultiJoinerTest, TheLastInputWaitsForTheOthersPayload) {
  MultiJoiner<int> joiner(2);
  auto recorder = boost::make_shared<GroupRecorder>();
  joiner.addObserver(recorder);
  // Declared outside the block because the thread has to run on during the receive() below and is
  // joined only after it.
  std::thread other;
  {
    std::mutex m;
    std::condition_variable cv;
    bool setUp = false;
    other = std::thread([&] {
      joiner.input(0)->setupComplete();
      {
        std::lock_guard<std::mutex> lock(m);
        setUp = true;
      }
      cv.notify_all();
      // Delivers only once the output thread waits for it.
      ASSERT_TRUE(port::testing::eventually([&] { return joiner.pendingGroups() == 1; }));
      // Payload 7 arrives second but stands first in the group {7, 8}: the position follows the
      // input's index, not the time of arrival.
      joiner.input(0)->receive(7);
    });
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return setUp; });
  }
  joiner.input(1)->setupComplete();
  joiner.input(1)->receive(8);
  // A join placed before receive(8) would leave the thread waiting for a group that nothing has
  // opened yet.
  other.join();
  EXPECT_EQ(recorder->groups, (std::vector<std::vector<int>>{{7, 8}}));
}

// Input 0 is set up but sends no payload, so receive() on input 1 runs into the 1 ms limit and
// throws to its own caller.
TEST(MultiJoinerTest, AnExpiredWaitLimitIsAnError) {
  MultiJoiner<int> joiner(2, std::chrono::milliseconds(1));
  joiner.input(1)->setupComplete();
  std::thread other([&] { joiner.input(0)->setupComplete(); });
  other.join();
  const std::string text = test_support::ThrownText<std::runtime_error>([&] { joiner.input(1)->receive(1); });
  EXPECT_TRUE(Contains(text, " timed out after 1ms waiting for payloads")) << text;
}

// ---- combiner ----

class CombinerTest : public ::testing::Test {
 protected:
  CombinerTest() : context_(makeContext(sinks_, nullptr)) {
    // Built in the constructor's body because it needs model_, which is declared after context_
    // and so is not yet set while context_ is being initialized.
    combiner_ = boost::make_shared<LargeVocabResultCombiner>(context_, context_->getFrameModel(), model_);
    combiner_->addObserver(results_);
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  // ASSERT_EQ needs a void function and leaves only this one. After a failed program the calling
  // test goes on, and compiled() and determinized() still return the name of a file that may not
  // exist.
  void run(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args, "", true);
    ASSERT_EQ(result.code, 0) << program << ": " << result.output;
  }

  // Payloads made here agree in utterance, result and preview index, as the combiner demands of a
  // group. The active-token figure is 10 + subunit, so a sum over subunits can be told from one
  // subunit's value.
  static LargeVocabResultPayloadPtr payload(int32_t subunit, boost::shared_ptr<Lattice> lattice, bool final = true,
                                            AsrResultType type = ASR_FINISHED) {
    auto p = boost::make_shared<LargeVocabResultPayload>();
    p->mSubunitIndex = subunit;
    p->lattice = std::move(lattice);
    p->resultFlag = final;
    p->resultType = type;
    p->resultIndex = 3;
    p->utteranceIndex = 1;
    p->averageActiveTokensPerFrame = 10 + subunit;
    return p;
  }
  // Word paths a -> b with costs; state 0 start.
  static boost::shared_ptr<Lattice> lattice(const std::vector<std::vector<std::pair<int32_t, float>>>& paths) {
    auto l = boost::make_shared<Lattice>();
    const auto start = l->AddState();
    l->SetStart(start);
    for (const auto& p : paths) {
      auto from = start;
      for (const auto& word : p) {
        const auto to = l->AddState();
        // An arc costs the word's graph cost plus 1 acoustic, and the path's end adds 0.5. The
        // words {1, 2.0}, {2, 1.0} thus cost 2 + 1 + 1 + 1 + 0.5 = 5.5.
        l->AddArc(from, LArc(word.first, word.first, weight(word.second, 1.0f, {1, 2}), to));
        from = to;
      }
      l->SetFinal(from, weight(0.5f, 0.0f));
    }
    return l;
  }
  // The lattice as a tropical acceptor of words (cost = graph + acoustic),
  // in fstcompile's text form.
  std::string asText(const Lattice& l) {
    // Needs a lattice with a start state. Transition ids are left out, so the OpenFST tools
    // compare words and summed costs but not alignments.
    std::ostringstream text;
    auto print = [&](int32_t s) {
      for (fst::ArcIterator<Lattice> arcs(l, s); !arcs.Done(); arcs.Next()) {
        const auto& a = arcs.Value();
        text << s << " " << a.nextstate << " " << a.olabel << " " << a.olabel << " "
             << a.weight.Weight().Value1() + a.weight.Weight().Value2() << "\n";
      }
      // A weight of Zero marks a non-final state, which gets no line of its own here.
      if (l.Final(s) != CWeight::Zero()) text << s << " " << l.Final(s).Weight().Value1() + l.Final(s).Weight().Value2() << "\n";
    };
    // fstcompile starts at the first line's state.
    print(l.Start());
    for (fst::StateIterator<Lattice> states(l); !states.Done(); states.Next()) {
      // The start state is already written; printing it again would double its arcs.
      if (states.Value() != l.Start()) print(states.Value());
    }
    return text.str();
  }
  std::string compiled(const Lattice& l, const std::string& name) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before
    // fstcompile reads it.
    std::ofstream(path(name + ".txt")) << asText(l);
    run("/usr/bin/fstcompile", {path(name + ".txt"), path(name + ".fst")});
    return path(name + ".fst");
  }
  // fstequivalent wants deterministic acceptors without epsilons, so both sides go through here
  // before they are compared.
  std::string determinized(const std::string& fst) {
    run("/usr/bin/fstdeterminize", {fst, fst + ".det"});
    return fst + ".det";
  }

  port::testing::TempRoot root_;
  // Declared before context_, because members are initialized in order of declaration and the
  // constructor hands sinks_ to makeContext().
  boost::shared_ptr<Sinks> sinks_ = boost::make_shared<Sinks>();
  std::shared_ptr<RecognitionContext> context_;
  boost::shared_ptr<const kaldi::TransitionModel> model_ = makeTransitionModel();
  boost::shared_ptr<LargeVocabResultCombiner> combiner_;
  boost::shared_ptr<ResultCollector> results_ = boost::make_shared<ResultCollector>();
};

// (words, cost) of the linear FST fstprint shows.
std::pair<std::vector<int32_t>, double> linearPath(const std::string& printed) {
  // Keyed by source state and holding next state, output label and cost. One entry per state is
  // enough because a linear FST has at most one arc out of each.
  std::map<int, std::tuple<int, int32_t, double>> arcs;
  std::map<int, double> finals;
  int start = -1;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
    if (f.empty()) continue;
    const int from = std::stoi(f[0]);
    // fstprint lists the start state first, and that state need not be number 0.
    if (start < 0) start = from;
    // One or two fields mark a final state, more mark an arc. fstprint leaves out a weight of One,
    // which is cost 0 in the tropical semiring, hence the defaults.
    if (f.size() <= 2) {
      finals[from] = f.size() == 2 ? std::stod(f[1]) : 0.0;
    } else {
      arcs[from] = std::make_tuple(std::stoi(f[1]), std::stoi(f[3]), f.size() > 4 ? std::stod(f[4]) : 0.0);
    }
  }
  std::vector<int32_t> words;
  double cost = 0;
  // Follows the arcs until a state has none, then adds that state's final cost. Epsilon labels are
  // kept out of the words but their cost counts. The lines "0 1 3 3 1.5" and "1 0.5" give the
  // words {3} and the cost 2.
  for (int s = start; arcs.count(s) != 0; s = std::get<0>(arcs[s])) {
    if (std::get<1>(arcs[s]) != 0) words.push_back(std::get<1>(arcs[s]));
    cost += std::get<2>(arcs[s]);
    if (arcs.count(std::get<0>(arcs[s])) == 0) cost += finals[std::get<0>(arcs[s])];
  }
  return {words, cost};
}

// Path costs are 5.5 and 2 in a, 3.25 in b, 4.5 and 3.75 in c. The best path is therefore the
// single word 3 from subunit 0, at 0.5 + 1 + 0.5 = 2.
TEST_F(CombinerTest, TheUnionOfTheSubunitLatticesAsOpenFstMakesIt) {
  auto a = lattice({{{1, 2.0f}, {2, 1.0f}}, {{3, 0.5f}}});
  auto b = lattice({{{4, 0.25f}, {2, 0.5f}}});
  auto c = lattice({{{5, 3.0f}}, {{3, 0.75f}, {1, 0.5f}}});
  // Has to come before receive(), which empties the three lattices.
  const std::string fa = compiled(*a, "a"), fb = compiled(*b, "b"), fc = compiled(*c, "c");
  combiner_->receive({payload(0, a), payload(1, b), payload(2, c)});
  ASSERT_EQ(results_->results.size(), 1u);
  const auto& result = *results_->results.front();
  for (const auto& used : {a, b, c}) EXPECT_EQ(used->NumStates(), 0) << "subunit lattices are emptied";
  EXPECT_TRUE(result.resultFlag);
  // The subunits' figures are added up, 10 + 11 + 12, not averaged.
  EXPECT_EQ(result.averageActiveTokensPerFrame, 33);

  // fstunion joins two FSTs at a time, so three lattices take two runs. The epsilon arcs it adds
  // are removed afterwards, since fstdeterminize treats epsilon as an ordinary label.
  run("/usr/bin/fstunion", {fa, fb, path("ab.fst")});
  run("/usr/bin/fstunion", {path("ab.fst"), fc, path("abc.fst")});
  run("/usr/bin/fstrmepsilon", {path("abc.fst"), path("union.fst")});
  const std::string combined = compiled(*result.lattice, "combined");
  // Exit code 0 means that both accept the same word sequences at the same costs; state numbering
  // and arc order may differ.
  const auto equivalent = port::testing::runProgram(
      "/usr/bin/fstequivalent", {determinized(path("union.fst")), determinized(combined)}, "", true);
  EXPECT_EQ(equivalent.code, 0) << equivalent.output;

  run("/usr/bin/fstshortestpath", {path("union.fst"), path("best.fst")});
  const auto printed = port::testing::runProgram("/usr/bin/fstprint", {path("best.fst")}, "", false);
  ASSERT_EQ(printed.code, 0);
  const auto best = linearPath(printed.output);
  EXPECT_EQ(result.oneBestWords, best.first);
  EXPECT_NEAR(result.bestPathCosts.graphCost + result.bestPathCosts.acousticCost, best.second, 1e-4);
  EXPECT_EQ(result.alignment, (std::vector<int32_t>{1, 2})) << "the best path's transition ids";
}

// Each case alters one field of subunit 0 and leaves subunit 1 alone. The value the message
// expects is that of subunit 1, although it stands second in the group, and the one reported as
// odd is subunit 0.
TEST_F(CombinerTest, ResultsOfAnotherGroupAreRefusedNamingTheirSubunit) {
  struct Case {
    std::function<void(LargeVocabResultPayload&)> change;
    std::string text;
  };
  const std::vector<Case> cases = {
      {[](LargeVocabResultPayload& p) { p.utteranceIndex = 2; },
       "Expect utterance ID 1 for all subunit results, but got utterance ID 2 from subunit 0"},
      {[](LargeVocabResultPayload& p) { p.resultType = ASR_PREVIEW; },
       "Expect resultType=" + std::to_string(ASR_FINISHED) + " for all subunit results, but got resultType=" +
           std::to_string(ASR_PREVIEW) + " from subunit 0"},
      {[](LargeVocabResultPayload& p) { p.resultIndex = 4; },
       "Expect resultIndex=3 for all subunit results, but got resultIndex=4 from subunit 0"},
      {[](LargeVocabResultPayload& p) { p.previewIndex = 9; },
       "Expect previewIndex=0 for all subunit results, but got previewIndex=9 from subunit 0"},
  };
  for (const auto& c : cases) {
    auto first = payload(0, lattice({{{1, 1.0f}}}));
    c.change(*first);
    // Both payloads are made afresh for each case, so nothing left over from a refused group
    // reaches the next one.
    EXPECT_EQ(test_support::ThrownText<std::runtime_error>(
                  [&] { combiner_->receive({first, payload(1, lattice({{{2, 1.0f}}}))}); }),
              c.text);
  }
  EXPECT_TRUE(results_->results.empty());
}

TEST_F(CombinerTest, FinalLatticesWinAndNonFinalOnesStandIn) {
  LogScope log;
  auto nonFinal = lattice({{{1, 0.1f}}});
  combiner_->receive({payload(0, nonFinal, false), payload(1, lattice({{{2, 5.0f}}}), true)});
  ASSERT_EQ(results_->results.size(), 1u);
  // Word 2 wins at 5 + 1 + 0.5 = 6.5 although word 1 would cost only 1.6: once a final lattice is
  // there, the non-final one takes no part.
  EXPECT_EQ(results_->results[0]->oneBestWords, std::vector<int32_t>{2});
  EXPECT_EQ(nonFinal->NumStates(), 0) << "the unused lattice is emptied";
  EXPECT_EQ(log.count("Combined result payload is non-final"), 0);

  // With no final lattice in the group both compete on cost, so word 1 wins at 1.6. The result is
  // published all the same, but marked non-final and logged.
  combiner_->receive({payload(0, lattice({{{1, 0.1f}}}), false), payload(1, lattice({{{2, 5.0f}}}), false)});
  ASSERT_EQ(results_->results.size(), 2u);
  EXPECT_FALSE(results_->results[1]->resultFlag);
  EXPECT_EQ(results_->results[1]->oneBestWords, std::vector<int32_t>{1});
  EXPECT_EQ(log.count("Combined result payload is non-final"), 1);

  // These lattices have no states at all. The result count stays at 2, so nothing is published for
  // the group, although both payloads are flagged final.
  combiner_->receive({payload(0, boost::make_shared<Lattice>()), payload(1, boost::make_shared<Lattice>())});
  EXPECT_EQ(results_->results.size(), 2u);
  EXPECT_EQ(log.count("Combined result lattice is empty, abandoning the recognition without emitting a result"), 1);
}

// The three paths cost 5.5, 2 and 0.25 + 1 + 0.5 = 1.75. Only the cheapest, word 4, is left in the
// published lattice, where a finished result would keep the whole union.
TEST_F(CombinerTest, APreviewCarriesItsBestPathAsLattice) {
  combiner_->receive({payload(0, lattice({{{1, 2.0f}, {2, 1.0f}}, {{3, 0.5f}}}), false, ASR_PREVIEW),
                      payload(1, lattice({{{4, 0.25f}}}), false, ASR_PREVIEW)});
  ASSERT_EQ(results_->results.size(), 1u);
  std::vector<LatticePath> paths;
  const auto& l = *results_->results[0]->lattice;
  collectPaths(l, l.Start(), LatticePath(), &paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].words, std::vector<int32_t>{4});
}

// ---- partial-decoder features ----

// (The engine's JSON objects keep their members sorted by key.)
TEST(PartialDecoderFeaturesTest, JsonOfTheRecord) {
  PartialDecoderFeatures features;
  // Comparing the full string pins each member's name and default value. is_aggregated is the
  // opposite of partial, so its false here means that a new record starts out partial.
  EXPECT_EQ(features.toJson()->toString(),
            "{\"entropy\":0,\"frame_in_msec\":0,\"is_aggregated\":false,\"num_foreign_words_in_best_path\":0,"
            "\"num_frames_in_utt\":0,\"num_words_in_best_path\":0,"
            "\"object_type_name\":\"partial_decoder_feature_event_from_asr\",\"object_type_version\":\"1.0\","
            "\"one_best_am\":0,\"one_best_graph\":0,\"one_best_log_posterior\":0,"
            "\"one_best_non_speech_frame_count\":0,\"one_best_speech_frame_count\":0,\"partial_hypothesis\":[],"
            "\"utterance_index\":0}");
  features.partial = false;
  features.entropy = 1.5f;
  // 2^40 does not fit into 32 bits, so a narrowing on the way into the JSON would show.
  features.frameInMsec = 1LL << 40;
  features.numForeignWordsInBestPath = -1;
  features.partialHypothesis = {"hello", "world"};
  const auto json = features.toJson();
  EXPECT_TRUE(json->getMember("is_aggregated")->asBool());
  EXPECT_DOUBLE_EQ(json->getMember("entropy")->asDouble(), 1.5);
  EXPECT_EQ(json->getMember("frame_in_msec")->asInt64(), 1LL << 40);
  EXPECT_EQ(json->getMember("num_foreign_words_in_best_path")->asInt(), -1);
  EXPECT_EQ(json->getMember("partial_hypothesis")->size(), 2u);
  EXPECT_EQ(json->getMember("partial_hypothesis")->at(1)->getString(), "world");
}

// ---- OOV handling ----

class OovHandlingTest : public ::testing::Test {
 protected:
  OovHandlingTest() {
    fst::SymbolTable words("words");
    // Labels follow this order from 0: <eps> 0, <oov> 1, </oov> 2, a 3, b 4, c 5, the empty text
    // 6, hello 7. <eps> has to come first because OpenFST reserves label 0 for epsilon.
    for (const char* w : {"<eps>", "<oov>", "</oov>", "a", "b", "c", "", "hello"}) words.AddSymbol(w);
    base_ = std::make_unique<fst::SymbolTable>(words);
    vocabulary_ = boost::make_shared<SharedRuntimeSymbolTable>(base_.get());
    processor_ = boost::make_shared<OovHandlingProcessor>(nullptr, SupplementalModelCompilerConfig(), vocabulary_, 0,
                                                          "", 1.0f);
    processor_->addObserver(results_);
  }
  int32_t id(const std::string& w) const { return static_cast<int32_t>(base_->Find(w)); }
  void arc(Lattice& l, int from, int to, const std::string& word, float cost) {
    while (l.NumStates() <= std::max(from, to)) l.AddState();
    // The whole cost goes into the graph part, since pathsOf() reads nothing but graphCost.
    l.AddArc(from, LArc(id(word), id(word), weight(cost, 0.0f, {from + 1}), to));
  }
  std::vector<std::pair<std::string, float>> pathsOf(const Lattice& l) {
    std::vector<LatticePath> paths;
    if (l.Start() != fst::kNoStateId) collectPaths(l, l.Start(), LatticePath(), &paths);
    std::vector<std::pair<std::string, float>> out;
    for (const auto& p : paths) {
      std::string text;
      for (auto w : p.words) text += (text.empty() ? "" : " ") + vocabulary_->findSymbol(w).text;
      out.emplace_back(text, static_cast<float>(p.graphCost));
    }
    // Sorting makes the comparisons independent of the order in which the paths are found.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The processor rewrites the payload it is given, so the merged lattice is read from the
  // returned pointer.
  LargeVocabResultPayloadPtr run(boost::shared_ptr<Lattice> l) {
    auto p = boost::make_shared<LargeVocabResultPayload>();
    p->lattice = std::move(l);
    processor_->receive(p);
    return p;
  }

  // Declared before vocabulary_, which is built from a raw pointer to it, so that it is destroyed
  // after vocabulary_.
  std::unique_ptr<fst::SymbolTable> base_;
  boost::shared_ptr<SharedRuntimeSymbolTable> vocabulary_;
  boost::shared_ptr<OovHandlingProcessor> processor_;
  boost::shared_ptr<ResultCollector> results_ = boost::make_shared<ResultCollector>();
};

TEST_F(OovHandlingTest, RegionsBecomeOneWordPerPath) {
  // hello <oov> a (b | c) </oov> hello, and a region that dead-ends after a.
  auto l = boost::make_shared<Lattice>();
  arc(*l, 0, 1, "hello", 1.0f);
  arc(*l, 1, 2, "<oov>", 0.5f);
  arc(*l, 2, 3, "a", 0.25f);
  arc(*l, 3, 4, "b", 0.125f);
  arc(*l, 3, 5, "c", 2.0f);
  arc(*l, 4, 6, "</oov>", 0.0f);
  arc(*l, 5, 6, "</oov>", 0.0f);
  arc(*l, 6, 7, "hello", 1.0f);
  // The second region holds b and stops in final state 9 without an </oov>. Its cost is 0 + 3 = 3.
  arc(*l, 0, 8, "<oov>", 0.0f);
  arc(*l, 8, 9, "b", 3.0f);
  l->SetStart(0);
  l->SetFinal(7, CWeight::One());
  l->SetFinal(9, CWeight::One());
  const auto p = run(l);
  ASSERT_EQ(results_->results.size(), 1u) << "published";
  const auto paths = pathsOf(*p->lattice);
  const std::vector<std::pair<std::string, float>> expected = {
      {"b", 3.0f}, {"hello ab hello", 2.875f}, {"hello ac hello", 4.75f}};
  // Marker costs count too: 1 + 0.5 + 0.25 + 0.125 + 0 + 1 = 2.875 for ab, and 2 in place of 0.125
  // gives 4.75 for ac. These sums are exact in binary, so floats can be compared for equality.
  EXPECT_EQ(paths, expected);
  const int64_t ab = vocabulary_->Find("ab");
  EXPECT_EQ(ab, -1) << "merged words are OOV symbols, not plain words";
  bool sawComplete = false, sawPartial = false;
  vocabulary_->forEachOovSymbol([&](int64_t, const std::string& text, uint8_t type) {
    // The type tells whether the region was closed: ab had its </oov>, b did not. A plain word b
    // exists as well, but only OOV symbols are visited here.
    if (text == "ab") sawComplete = type == kCompleteOovToken;
    if (text == "b") sawPartial = type == kPartialOovToken;
  });
  EXPECT_TRUE(sawComplete);
  EXPECT_TRUE(sawPartial) << "a region without end marker yields a partial word";
}

TEST_F(OovHandlingTest, EdgeCasesOfTheLattice) {
  LogScope log;
  // No markers: unchanged paths.
  auto plain = boost::make_shared<Lattice>();
  arc(*plain, 0, 1, "hello", 1.0f);
  plain->SetStart(0);
  plain->SetFinal(1, CWeight::One());
  EXPECT_EQ(pathsOf(*run(plain)->lattice), (std::vector<std::pair<std::string, float>>{{"hello", 1.0f}}));
  // Only words with empty text inside: an epsilon arc with the region's cost.
  auto empty = boost::make_shared<Lattice>();
  arc(*empty, 0, 1, "<oov>", 1.0f);
  // The empty text is a real word with label 6, not epsilon. The region still costs 1 + 2 + 0 = 3
  // after its word is gone.
  arc(*empty, 1, 2, "", 2.0f);
  arc(*empty, 2, 3, "</oov>", 0.0f);
  empty->SetStart(0);
  empty->SetFinal(3, CWeight::One());
  EXPECT_EQ(pathsOf(*run(empty)->lattice), (std::vector<std::pair<std::string, float>>{{"", 3.0f}}));
  EXPECT_EQ(log.count("Found an empty string OOV token in lattice, converting it to an epsilon"), 1);
  // Nothing but a region that never reaches a final state.
  auto dead = boost::make_shared<Lattice>();
  arc(*dead, 0, 1, "<oov>", 1.0f);
  arc(*dead, 1, 2, "a", 2.0f);
  dead->SetStart(0);
  const auto& single = *run(dead)->lattice;
  // With no path left the lattice is not stateless: it keeps one start state that is not final.
  EXPECT_EQ(single.NumStates(), 1);
  EXPECT_EQ(single.Start(), 0);
  EXPECT_EQ(single.Final(0), CWeight::Zero());
  // A cycle inside a region ends the walk there instead of the stack.
  auto cyclic = boost::make_shared<Lattice>();
  arc(*cyclic, 0, 1, "<oov>", 0.0f);
  arc(*cyclic, 1, 2, "a", 1.0f);
  // This arc leads back to state 1, inside the region. Only the way out through </oov> survives,
  // as the word a at cost 0 + 1 + 0 = 1.
  arc(*cyclic, 2, 1, "b", 1.0f);
  arc(*cyclic, 2, 3, "</oov>", 0.0f);
  cyclic->SetStart(0);
  cyclic->SetFinal(3, CWeight::One());
  EXPECT_EQ(pathsOf(*run(cyclic)->lattice), (std::vector<std::pair<std::string, float>>{{"a", 1.0f}}));
}

TEST_F(OovHandlingTest, TheNbestHypothesisIsMerged) {
  LogScope log;
  auto token = [this](const std::string& w) {
    ResultToken t;
    t.tokenId = id(w);
    t.startFrame = static_cast<float>(id(w));
    return t;
  };
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> merged;
  };
  // The second case has no </oov>, so the region runs to the end of the hypothesis. The third has
  // no words inside, so the whole region vanishes and causes the one log message counted below.
  const std::vector<Case> cases = {
      {{"hello", "<oov>", "a", "b", "</oov>", "hello"}, {"hello", "ab", "hello"}},
      {{"<oov>", "a", "c"}, {"ac"}},
      {{"hello", "<oov>", "</oov>"}, {"hello"}},
  };
  for (const auto& c : cases) {
    auto p = boost::make_shared<LargeVocabResultPayload>();
    std::vector<ResultToken> tokens;
    for (const auto& w : c.words) tokens.push_back(token(w));
    // The posterior goes in as 0.25 and has to come out as 1, as fits a list with a single
    // hypothesis.
    p->nbest = boost::make_shared<std::vector<Hypothesis>>(std::vector<Hypothesis>{Hypothesis(tokens, 0.25f)});
    processor_->receive(p);
    ASSERT_EQ(p->nbest->size(), 1u);
    const Hypothesis& h = p->nbest->front();
    EXPECT_EQ(h.posterior, 1.0f);
    std::vector<std::string> texts;
    for (const auto& t : h.tokens) texts.push_back(vocabulary_->findSymbol(t.tokenId).text);
    EXPECT_EQ(texts, c.merged);
  }
  EXPECT_EQ(log.count("Found an empty string OOV token in n-best, dropping it from the result"), 1);
  // Without a vocabulary a result passes unchanged.
  OovHandlingProcessor bare(nullptr, SupplementalModelCompilerConfig(), nullptr, 0, "", 1.0f);
  auto unchanged = boost::make_shared<LargeVocabResultPayload>();
  unchanged->lattice = boost::make_shared<Lattice>();
  bare.receive(unchanged);
  EXPECT_EQ(unchanged->lattice->NumStates(), 0);
  // Two hypotheses break the processor's rule that an n-best list holds exactly one, and the
  // result is refused with an exception.
  auto two = boost::make_shared<LargeVocabResultPayload>();
  two->nbest = boost::make_shared<std::vector<Hypothesis>>(
      std::vector<Hypothesis>{Hypothesis({}, 0.5f), Hypothesis({}, 0.5f)});
  EXPECT_TRUE(Contains(test_support::ThrownText<std::runtime_error>([&] { processor_->receive(two); }),
                       "assertion \"nbest->size() == 1\" failed"));
}

}  // namespace
}  // namespace ravix
