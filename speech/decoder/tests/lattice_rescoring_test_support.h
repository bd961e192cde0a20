// What the lattice rescoring tests share: random lattices and word models,
// their OpenFST text forms, and OpenFST's tools as the independent checker.
#pragma once

#include <gtest/gtest.h>

#include <fst/fstlib.h>

#include <boost/make_shared.hpp>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/lat/kaldi-lattice.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/deterministic_fst_lm.h"
#include "ravix/decoder/language_model.h"

namespace rescoring_test {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::LatticeWeight;

// The graph cost is Value1 and the acoustic cost Value2. The alignment becomes the string part of
// the weight, not a label.
inline CompactLatticeWeight weight(float graph, float acoustic, std::vector<int32_t> alignment) {
  return CompactLatticeWeight(LatticeWeight(graph, acoustic), std::move(alignment));
}

inline float costOf(const CompactLatticeWeight& w) { return w.Weight().Value1() + w.Weight().Value2(); }

// A random acyclic lattice over words 1..words: arcs go to later states,
// some carry no word, each has a random alignment; the last state is final.
// Costs are quarters (ties happen) unless `untied`.
inline CompactLattice randomLattice(unsigned seed, int words, int minStates = 4, int maxStates = 10,
                                    bool untied = false) {
  // The generator's sequence is fixed by the C++ standard but the distributions are not, so a seed
  // repeats its lattice with one standard library and may give another lattice with a different
  // one.
  std::mt19937 random(seed);
  auto uniform = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  auto cost = [&] {
    // Quarters up to 4.0 are exact in a float and so are their small sums, so equal path costs
    // compare as exactly equal.
    return untied ? std::uniform_real_distribution<float>(0.0f, 4.0f)(random)
                  : std::uniform_int_distribution<int>(0, 16)(random) * 0.25f;
  };
  CompactLattice lattice;
  const int states = uniform(minStates, maxStates);
  for (int s = 0; s < states; ++s) lattice.AddState();
  lattice.SetStart(0);
  for (int s = 0; s < states - 1; ++s) {
    const int arcs = uniform(1, 3);
    for (int k = 0; k < arcs; ++k) {
      std::vector<int32_t> alignment(uniform(0, 3));
      for (auto& id : alignment) id = uniform(1, 40);
      // One arc in five gets label 0, which is epsilon, so paths of different lengths can spell
      // the same words.
      const int word = uniform(0, 4) == 0 ? 0 : uniform(1, words);
      // The first arc of a state goes to the next state. This chain makes every state reachable
      // from 0 and lets every state reach the last one, while the other arcs may skip ahead.
      const int next = k == 0 ? s + 1 : uniform(s + 1, states - 1);
      lattice.AddArc(s, CompactLatticeArc(word, word, weight(cost(), cost(), alignment), next));
    }
    // About one in six of the earlier states is final too, so some word sequences end before the
    // last state.
    if (uniform(0, 5) == 0) lattice.SetFinal(s, weight(cost(), cost(), {uniform(1, 40)}));
  }
  lattice.SetFinal(states - 1, weight(cost(), cost(), {7}));
  return lattice;
}

// A random deterministic word model: every state takes every word 1..words
// and is final. With `bigram`, the state after a word is that word's.
inline fst::StdVectorFst randomWordModel(unsigned seed, int words, int states, bool bigram = false) {
  std::mt19937 random(seed);
  auto cost = [&] { return std::uniform_int_distribution<int>(0, 12)(random) * 0.25f; };
  fst::StdVectorFst model;
  // A bigram model needs a state for each word plus state 0 for the start, so `states` is ignored
  // then. With 5 words there are 6 states, and word 3 leads to state 3 from all of them.
  const int count = bigram ? words + 1 : states;
  for (int s = 0; s < count; ++s) model.AddState();
  model.SetStart(0);
  for (int s = 0; s < count; ++s) {
    for (int w = 1; w <= words; ++w) {
      const int next = bigram ? w : std::uniform_int_distribution<int>(0, count - 1)(random);
      // One arc per word and state keeps the model deterministic, and the rising loop leaves the
      // arcs sorted by label.
      model.AddArc(s, fst::StdArc(w, w, cost(), next));
    }
    // Since all states are final, the model adds costs but rejects no sequence of words 1..words.
    model.SetFinal(s, cost());
  }
  return model;
}

// With `allowFailure`, a word the model lacks is an impossible transition.
inline boost::shared_ptr<ravix::LanguageModel> deterministicLm(const fst::StdVectorFst& model,
                                                               bool allowFailure = false) {
  ravix::DeterministicFstLmOptions options;
  options.name = "test";
  options.allowFailure = allowFailure;
  // The model is held by a shared pointer of its own, so the language model does not depend on how
  // long the caller's argument lives.
  auto fst = boost::make_shared<const fst::StdVectorFst>(model);
  return ravix::makeLanguageModel(std::make_unique<ravix::DeterministicFstLm>(fst, options));
}

// The lattice as a tropical word acceptor (cost = graph + acoustic).
inline std::string acceptorText(const CompactLattice& lattice) {
  std::ostringstream text;
  // Nine significant digits are enough to bring any float back unchanged from text.
  text.precision(9);
  if (lattice.Start() == fst::kNoStateId) return "";
  // The start state is the first one fstcompile meets.
  std::vector<int> order{lattice.Start()};
  for (int s = 0; s < lattice.NumStates(); ++s) {
    if (s != lattice.Start()) order.push_back(s);
  }
  for (const int s : order) {
    for (fst::ArcIterator<CompactLattice> arcs(lattice, s); !arcs.Done(); arcs.Next()) {
      const auto& a = arcs.Value();
      // Source, target, word and cost. The alignment is dropped here, so comparisons made on this
      // text are about words and costs only.
      text << s << ' ' << a.nextstate << ' ' << a.olabel << ' ' << costOf(a.weight) << '\n';
    }
    // A final weight of Zero marks a state that is not final, and such a state gets no line of its
    // own.
    if (lattice.Final(s) != CompactLatticeWeight::Zero()) text << s << ' ' << costOf(lattice.Final(s)) << '\n';
  }
  return text.str();
}

inline std::string transducerText(const fst::StdVectorFst& model) {
  std::ostringstream text;
  text.precision(9);
  // The model must have a start state, because its number heads the list of states to print.
  std::vector<int> order{model.Start()};
  for (int s = 0; s < model.NumStates(); ++s) {
    if (s != model.Start()) order.push_back(s);
  }
  for (const int s : order) {
    for (fst::ArcIterator<fst::StdVectorFst> arcs(model, s); !arcs.Done(); arcs.Next()) {
      const auto& a = arcs.Value();
      // Both labels are written, since this text is compiled without --acceptor.
      text << s << ' ' << a.nextstate << ' ' << a.ilabel << ' ' << a.olabel << ' ' << a.weight.Value() << '\n';
    }
    if (model.Final(s) != fst::StdArc::Weight::Zero()) text << s << ' ' << model.Final(s).Value() << '\n';
  }
  return text.str();
}

// Runs OpenFST's tools in a scratch folder.
class FstTools {
 public:
  // How far path costs may differ.
  double delta = 0.001;

  void write(const std::string& name, const std::string& text) const {
    // The stream closes at the end of the statement, so a tool started next reads the whole file.
    // An older file of that name is replaced.
    std::ofstream(path(name)) << text;
  }
  std::string path(const std::string& name) const { return mRoot.path() + "/" + name; }
  // Runs the shell script in the folder; (exit code, output).
  port::testing::ProgramResult run(const std::string& script) const {
    return port::testing::runProgram("/bin/sh", {"-c", "cd '" + mRoot.path() + "' && " + script}, "", true);
  }

  // Whether the rescored lattice equals the input lattice's word acceptor
  // composed with the word model, as weighted word-sequence sets.
  bool equivalentToComposition(const std::string& latticeText, const std::string& modelText,
                               const std::string& rescoredText) const {
    write("lattice.txt", latticeText);
    write("model.txt", modelText);
    write("rescored.txt", rescoredText);
    // Composition needs one side sorted on the labels that are matched, here the lattice's output
    // and the model's input. Projection keeps the words alone. Epsilon removal and determinization
    // follow because fstequivalent takes only deterministic acceptors without epsilons.
    const auto prepared = run(
        "fstcompile --acceptor lattice.txt | fstarcsort --sort_type=olabel > lattice.fst && "
        "fstcompile model.txt | fstarcsort --sort_type=ilabel > model.fst && "
        "fstcompose lattice.fst model.fst | fstproject --project_type=output | fstrmepsilon | fstdeterminize --delta=1e-6 "
        "> expected.fst && "
        "fstcompile --acceptor rescored.txt | fstrmepsilon | fstdeterminize --delta=1e-6 > actual.fst");
    // An EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(prepared.code, 0) << prepared.output;
    // fstequivalent exits with 0 when the two are equivalent and with another code when they
    // differ.
    return run("fstequivalent --delta=" + std::to_string(delta) + " expected.fst actual.fst").code == 0;
  }

  // Whether two acceptors hold the same weighted word sequences. (Not
  // minimized, determinized without quantization: both would move costs.)
  bool equivalentAcceptors(const std::string& aText, const std::string& bText) const {
    write("a.txt", aText);
    write("b.txt", bText);
    const auto prepared = run(
        "fstcompile --acceptor a.txt | fstrmepsilon | fstdeterminize --delta=1e-6 > a.fst && "
        "fstcompile --acceptor b.txt | fstrmepsilon | fstdeterminize --delta=1e-6 > b.fst");
    EXPECT_EQ(prepared.code, 0) << prepared.output;
    return run("fstequivalent --delta=" + std::to_string(delta) + " a.fst b.fst").code == 0;
  }

  // The best path's cost and words of the composition.
  std::pair<float, std::vector<int32_t>> compositionBestPath(const std::string& latticeText,
                                                             const std::string& modelText) const {
    write("lattice.txt", latticeText);
    write("model.txt", modelText);
    // fsttopsort numbers the states along the path, so that the printed lines follow it.
    // pathOfPrinted takes the words in line order and depends on that.
    const auto result = run(
        "fstcompile --acceptor lattice.txt | fstarcsort --sort_type=olabel > lattice.fst && "
        "fstcompile model.txt | fstarcsort --sort_type=ilabel > model.fst && "
        "fstcompose lattice.fst model.fst | fstshortestpath | fsttopsort | fstprint");
    EXPECT_EQ(result.code, 0) << result.output;
    return pathOfPrinted(result.output);
  }

  // The composition of a printed acceptor with the word model, printed.
  std::string composedText(const std::string& acceptor, const std::string& modelText) const {
    write("paths.txt", acceptor);
    write("model.txt", modelText);
    // There is no determinization here, so a word sequence may be printed on several paths.
    // wordSequencesOfPrinted reads this format and keeps the cheapest.
    const auto result = run(
        "fstcompile --acceptor paths.txt | fstarcsort --sort_type=olabel > paths.fst && "
        "fstcompile model.txt | fstarcsort --sort_type=ilabel > model.fst && "
        "fstcompose paths.fst model.fst | fstproject --project_type=output | fstprint --acceptor");
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output;
  }

  // The cost and words of a printed single-path FST.
  static std::pair<float, std::vector<int32_t>> pathOfPrinted(const std::string& printed) {
    float cost = 0;
    std::vector<int32_t> words;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string x; fields >> x;) f.push_back(x);
      // An arc line is source, target, input, output and a cost that fstprint omits when it is 0.
      // A final state's line has one or two fields. For example "0 1 3 3 0.5" followed by "1 0.25"
      // gives cost 0.75 and the word 3.
      if (f.size() >= 4) {
        if (std::stoi(f[3]) != 0) words.push_back(std::stoi(f[3]));
        if (f.size() > 4) cost += std::stof(f[4]);
      } else if (f.size() == 2) {
        cost += std::stof(f[1]);
      }
    }
    return {cost, words};
  }

 private:
  port::testing::TempRoot mRoot{"rescore"};
};

using WordSequences = std::map<std::vector<int32_t>, float>;

// Every word sequence of an acyclic printed acceptor with its best cost.
inline WordSequences wordSequencesOfPrinted(const std::string& printed) {
  std::map<int, std::vector<std::tuple<int, int, float>>> arcs;
  std::map<int, float> finals;
  int start = -1;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    if (f.empty()) continue;
    // The start state is printed first, so the first field of the first line names it.
    if (start < 0) start = std::stoi(f[0]);
    // Acceptor arcs have one label, so three fields are an arc of cost 0 and four an arc with its
    // cost. Shorter lines are final states.
    if (f.size() >= 3) {
      arcs[std::stoi(f[0])].emplace_back(std::stoi(f[1]), std::stoi(f[2]), f.size() > 3 ? std::stof(f[3]) : 0.0f);
    } else {
      finals[std::stoi(f[0])] = f.size() > 1 ? std::stof(f[1]) : 0.0f;
    }
  }
  WordSequences sequences;
  // Follows each path by recursion. It ends only because the acceptor is acyclic, and the number
  // of paths can grow exponentially, so it suits small lattices.
  std::function<void(int, std::vector<int32_t>, float)> walk = [&](int s, std::vector<int32_t> words, float cost) {
    if (finals.count(s)) {
      const float total = cost + finals[s];
      auto found = sequences.find(words);
      // Two paths for the same words at 1.5 and 1.25 leave 1.25, as in the tropical semiring.
      if (found == sequences.end() || total < found->second) sequences[words] = total;
    }
    // arcs[s] adds an empty entry for a state without arcs. Inserting into a std::map leaves
    // references valid, so the loops further up the recursion go on undisturbed.
    for (const auto& [next, label, arcCost] : arcs[s]) {
      std::vector<int32_t> longer = words;
      if (label != 0) longer.push_back(label);
      walk(next, longer, cost + arcCost);
    }
  };
  if (start >= 0) walk(start, {}, 0.0f);
  return sequences;
}

inline void expectSameSequences(const WordSequences& expected, const WordSequences& actual, float tolerance,
                                const std::string& what) {
  // With equal sizes, finding each expected sequence below proves that the sets are the same. An
  // extra sequence shows up only here.
  EXPECT_EQ(expected.size(), actual.size()) << what;
  for (const auto& [words, cost] : expected) {
    const auto found = actual.find(words);
    if (found == actual.end()) {
      ADD_FAILURE() << what << ": a word sequence of " << words.size() << " words is missing";
      continue;
    }
    EXPECT_NEAR(found->second, cost, tolerance) << what;
  }
}

// The best path of a lattice: (total cost, graph cost, acoustic cost,
// words, alignment).
struct BestPath {
  // The sum of graph and acoustic. All fields stay zero or empty when the lattice has no path.
  float cost = 0;
  float graph = 0;
  float acoustic = 0;
  std::vector<int32_t> words;
  std::vector<int32_t> alignment;
};

inline BestPath bestPathOf(const CompactLattice& lattice) {
  CompactLattice best;
  // Lattice weights are ordered by graph plus acoustic cost, so the path found is the one with the
  // least total.
  fst::ShortestPath(lattice, &best);
  BestPath path;
  if (best.Start() == fst::kNoStateId) return path;
  std::vector<int> order;
  int s = best.Start();
  for (;;) {
    fst::ArcIterator<CompactLattice> arcs(best, s);
    // The result is a single chain, so the first arc is the only one and a state without arcs is
    // the end.
    if (arcs.Done()) break;
    const auto& a = arcs.Value();
    path.graph += a.weight.Weight().Value1();
    path.acoustic += a.weight.Weight().Value2();
    if (a.olabel != 0) path.words.push_back(a.olabel);
    path.alignment.insert(path.alignment.end(), a.weight.String().begin(), a.weight.String().end());
    s = a.nextstate;
  }
  // The final weight can hold costs and a last piece of the alignment, so it has to be added after
  // the arcs.
  const auto final = best.Final(s);
  path.graph += final.Weight().Value1();
  path.acoustic += final.Weight().Value2();
  path.alignment.insert(path.alignment.end(), final.String().begin(), final.String().end());
  path.cost = path.graph + path.acoustic;
  return path;
}

}  // namespace rescoring_test
