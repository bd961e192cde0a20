#include "ravix/results/nbest_list_event.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

#include "port/testing/child.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;

class Recorder : public MetaStreamSink {
 public:
  void add(const boost::shared_ptr<const MetaDataElement>& element) override { elements.push_back(element); }
  std::vector<boost::shared_ptr<const MetaDataElement>> elements;
};

// A word, with its costs when it has them.
struct Word {
  std::string text;
  float graph = -1;
  float acoustic = -1;
  bool operator==(const Word& o) const { return text == o.text && graph == o.graph && acoustic == o.acoustic; }
};
std::ostream& operator<<(std::ostream& out, const Word& w) {
  return out << '"' << w.text << "\" " << w.graph << '/' << w.acoustic;
}

class NbestListEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context->setMetaStreamSink(recorder);
    auto table = std::make_shared<fst::SymbolTable>("words");
    table->AddSymbol("<eps>", 0);
    for (int id = 1; id <= 9; ++id) table->AddSymbol("w" + std::to_string(id), id);
    tokens = std::make_shared<ID2TokenMap>(table);
  }
  boost::shared_ptr<LargeVocabResultPayload> finished() {
    auto payload = boost::make_shared<LargeVocabResultPayload>();
    payload->resultType = ASR_FINISHED;
    payload->utteranceIndex = 3;
    payload->resultIndex = 1;
    payload->mSubunitIndex = 2;
    return payload;
  }
  static Hypothesis hypothesis(std::vector<int32_t> ids) {
    std::vector<ResultToken> words;
    for (int32_t id : ids) {
      words.emplace_back();
      words.back().tokenId = id;
    }
    return Hypothesis(words, 0.5f);
  }
  const NbestListEvent& only() {
    EXPECT_EQ(recorder->elements.size(), 1u);
    const auto* event = dynamic_cast<const NbestListEvent*>(recorder->elements.at(0).get());
    EXPECT_NE(event, nullptr);
    return *event;
  }
  static std::vector<std::vector<Word>> words(const NbestListEvent& event) {
    std::vector<std::vector<Word>> all;
    for (const auto& hypothesis : event.hypotheses()) {
      all.emplace_back();
      for (const auto& w : hypothesis) {
        all.back().push_back({w.text, w.graphCost.value_or(-1), w.acousticCost.value_or(-1)});
      }
    }
    return all;
  }

  std::shared_ptr<RecognitionContext> context = makeDefaultRecognitionContext();
  boost::shared_ptr<Recorder> recorder = boost::make_shared<Recorder>();
  std::shared_ptr<ID2TokenMap> tokens;
};

TEST_F(NbestListEventTest, TheListOfAFinishedResultIsPostedWithoutCosts) {
  auto payload = finished();
  payload->nbest = boost::make_shared<std::vector<Hypothesis>>(
      std::vector<Hypothesis>{hypothesis({0, 5, 0, 6}), hypothesis({0, 0}), hypothesis({})});
  emitNbestListEvent(context, payload, tokens, "token_muter", 1);
  const NbestListEvent& event = only();
  EXPECT_EQ(event.name(), "token_muter");
  EXPECT_EQ(event.utteranceIndex(), 3u);
  EXPECT_EQ(event.resultIndex(), 1u);
  EXPECT_EQ(event.subunitIndex(), 2);
  EXPECT_EQ(event.startFrame(), 0u);
  EXPECT_EQ(event.endFrame(), 0u);
  const std::vector<std::vector<Word>> expected{{{"w5"}, {"w6"}}, {{""}}, {{""}}};
  EXPECT_EQ(words(event), expected);
}

TEST_F(NbestListEventTest, OnlyFinishedResultsWithAListOrALatticePostAnEvent) {
  for (const AsrResultType type : {ASR_PREVIEW, ASR_SPECULATIVE}) {
    auto payload = finished();
    payload->resultType = type;
    payload->nbest = boost::make_shared<std::vector<Hypothesis>>(std::vector<Hypothesis>{hypothesis({5})});
    emitNbestListEvent(context, payload, tokens, "stage", 1);
  }
  emitNbestListEvent(context, finished(), tokens, "stage", 1);
  EXPECT_TRUE(recorder->elements.empty());
}

TEST_F(NbestListEventTest, MissingInputsAreLoggedAndPostNothing) {
  auto log = boost::make_shared<test_support::RecordingLogger>();
  util::registerLogger(log, "");
  auto payload = finished();
  payload->nbest = boost::make_shared<std::vector<Hypothesis>>();
  emitNbestListEvent(nullptr, payload, tokens, "stage", 1);
  emitNbestListEvent(context, nullptr, tokens, "stage", 1);
  emitNbestListEvent(context, payload, nullptr, "stage", 1);
  util::registerLogger(nullptr, "");
  EXPECT_TRUE(recorder->elements.empty());
  const test_support::RecordingLogger::Line invalid(util::LOG_ERROR, "Invalid input of emitNbestListEvent() function.");
  EXPECT_EQ(log->lines(), std::vector<test_support::RecordingLogger::Line>(3, invalid));
}

CompactLatticeWeight weight(float graph, float acoustic) {
  return CompactLatticeWeight(LatticeWeight(graph, acoustic), std::vector<int32_t>{});
}

TEST_F(NbestListEventTest, AWordOfALatticePathTakesTheCostsOfTheEpsilonsAroundIt) {
  auto payload = finished();
  payload->lattice = boost::make_shared<CompactLattice>();
  CompactLattice& lattice = *payload->lattice;
  for (int s = 0; s < 4; ++s) lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(0, 0, weight(1, 2), 1));
  lattice.AddArc(1, CompactLatticeArc(4, 4, weight(0.5, 3), 2));
  lattice.AddArc(2, CompactLatticeArc(0, 0, weight(0.25, 1), 3));
  lattice.SetFinal(3, CompactLatticeWeight::One());
  emitNbestListEvent(context, payload, tokens, "lattice", 1);
  EXPECT_EQ(words(only()), (std::vector<std::vector<Word>>{{{"w4", 1.75f, 6.0f}}}));
}

TEST_F(NbestListEventTest, AnEpsilonPathIsOneEmptyWordWithItsCosts) {
  auto payload = finished();
  payload->lattice = boost::make_shared<CompactLattice>();
  CompactLattice& lattice = *payload->lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  lattice.AddArc(0, CompactLatticeArc(0, 0, weight(1, 2), 1));
  lattice.SetFinal(1, weight(0.5, 0.5));
  emitNbestListEvent(context, payload, tokens, "lattice", 1);
  EXPECT_EQ(words(only()), (std::vector<std::vector<Word>>{{{"", 1.5f, 2.5f}}}));
}

// A random acyclic lattice over few words, so word sequences repeat through
// other paths and epsilons.
CompactLattice randomLattice(unsigned seed) {
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto cost = [&] { return std::uniform_real_distribution<float>(0.0f, 4.0f)(random); };
  CompactLattice lattice;
  const int states = uniform(4, 9);
  for (int s = 0; s < states; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s < states - 1; ++s) {
    for (int k = uniform(1, 3); k > 0; --k) {
      const int word = uniform(0, 3);
      lattice.AddArc(s, CompactLatticeArc(word, word, weight(cost(), cost()), uniform(s + 1, states - 1)));
    }
    if (uniform(0, 4) == 0) lattice.SetFinal(s, weight(cost(), 0));
  }
  lattice.SetFinal(states - 1, weight(cost(), cost()));
  return lattice;
}

struct Path {
  std::vector<std::string> words;
  float cost = 0;
};

// OpenFST's n shortest distinct word sequences of the lattice as a tropical
// acceptor of total costs, best first.
std::vector<Path> openFstPaths(const CompactLattice& lattice, int n) {
  auto total = [](const CompactLatticeWeight& w) { return w.Weight().Value1() + w.Weight().Value2(); };
  std::ostringstream text;
  for (int s = 0; s < lattice.NumStates(); ++s) {
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const auto& a = arcs.Value();
      text << s << ' ' << a.nextstate << ' ' << a.olabel << ' ' << a.olabel << ' ' << total(a.weight) << '\n';
    }
    if (lattice.Final(s) != CompactLatticeWeight::Zero()) text << s << ' ' << total(lattice.Final(s)) << '\n';
  }
  const std::string script =
      "fstcompile | fstrmepsilon | fstshortestpath --nshortest=" + std::to_string(n) + " --unique | fstprint";
  const auto result = port::testing::runProgram("/bin/sh", {"-c", script}, text.str(), true);
  EXPECT_EQ(result.code, 0) << result.output;
  std::map<int, std::vector<std::tuple<int, int, float>>> arcs;
  std::map<int, float> finals;
  int start = -1;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.empty()) continue;
    if (start < 0) start = std::stoi(f[0]);
    if (f.size() >= 4) {
      arcs[std::stoi(f[0])].emplace_back(std::stoi(f[1]), std::stoi(f[2]), f.size() > 4 ? std::stof(f[4]) : 0.0f);
    } else {
      finals[std::stoi(f[0])] = f.size() > 1 ? std::stof(f[1]) : 0.0f;
    }
  }
  std::vector<Path> paths;
  std::function<void(int, Path)> walk = [&](int s, Path path) {
    if (finals.count(s)) {
      Path done = path;
      done.cost += finals[s];
      paths.push_back(done);
    }
    for (const auto& [next, label, cost] : arcs[s]) {
      Path longer = path;
      if (label != 0) longer.words.push_back("w" + std::to_string(label));
      longer.cost += cost;
      walk(next, longer);
    }
  };
  if (start >= 0) walk(start, Path{});
  std::sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) { return a.cost < b.cost; });
  return paths;
}

TEST_F(NbestListEventTest, TheLatticesNBestDistinctWordSequencesAsOpenFstFindsThem) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    for (const int n : {1, 3, 20}) {
      recorder->elements.clear();
      auto payload = finished();
      payload->lattice = boost::make_shared<CompactLattice>(randomLattice(seed));
      emitNbestListEvent(context, payload, tokens, "lattice", n);
      const NbestListEvent& event = only();
      const std::vector<Path> theirs = openFstPaths(*payload->lattice, n);
      ASSERT_EQ(event.hypotheses().size(), theirs.size()) << "seed " << seed << " n " << n;
      for (size_t k = 0; k < theirs.size(); ++k) {
        std::vector<std::string> texts;
        float cost = 0;
        for (const auto& word : event.hypotheses()[k]) {
          ASSERT_TRUE(word.graphCost && word.acousticCost);
          cost += *word.graphCost + *word.acousticCost;
          if (!word.text.empty()) texts.push_back(word.text);
        }
        EXPECT_EQ(texts, theirs[k].words) << "seed " << seed << " n " << n << " path " << k;
        EXPECT_NEAR(cost, theirs[k].cost, 1e-3) << "seed " << seed << " n " << n << " path " << k;
        // Only a path without words has the empty word.
        EXPECT_EQ(event.hypotheses()[k].size(), std::max<size_t>(texts.size(), 1));
      }
    }
  }
}

}  // namespace
}  // namespace ravix
