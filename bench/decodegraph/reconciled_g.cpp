/* G over a static model and 20 supplemental FSTs reconciled for one
 * recognition, fully expanded, beside OpenFST's stock ReplaceFst over the same
 * FSTs relabelled onto the static words beforehand. One core.
 *
 * The static model: 2,000 words and a root that reads a word and then calls
 * one of 20 listed rule references. Each supplemental model brings one FST
 * (a union of 300 random phrases of one to three words) with a symbol table
 * of its own whose keys differ from the static model's, so the reconciler's
 * FSTs map every label while they expand. A block builds the replace FST
 * afresh (ours over safe copies of the reconciled FSTs, so no block reuses
 * another's caches) and walks every state and arc from the start; both sides
 * must count the same states and arcs. Target: ours at most 1.5x the stock
 * expansion. */
#include "reconciled_g.h"

#include <fst/arcsort.h>
#include <fst/relabel.h>
#include <fst/replace.h>
#include <fst/vector-fst.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "bench/timing.h"
#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/models/fst_symbol_caches.h"
#include "ravix/util/recognition_context.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;

constexpr int kWords = 2000;
constexpr int kSupplementalFsts = 20;
constexpr int kPhrases = 300;
constexpr int kRootLabel = -99;
constexpr int kFirstCallLabel = -100;
// A block takes a few milliseconds: the best of many, so that a busy
// machine's pauses do not decide the ratio.
constexpr int kRounds = 25;
constexpr int32_t kFetchedProtocol = 6;

std::string wordText(int word) { return "w" + std::to_string(word); }
std::string fstName(int index) { return "s" + std::to_string(index) + ".fst"; }

// The model's own key of a static word: the keys run the other way.
int ownKey(int word) { return kWords + 1 - word; }

struct Inputs {
  boost::shared_ptr<ravix::ReconciliationModel> model;
  std::vector<boost::shared_ptr<ravix::SupplementalModel>> supplemental;
  // The same FSTs on the static words, for the stock replace.
  std::vector<std::unique_ptr<StdVectorFst>> relabelled;
};

// A union of phrases, each a chain of word labels from state 0 to one
// final state.
StdVectorFst phraseUnion(std::mt19937& random, bool ownKeys) {
  std::uniform_int_distribution<int> word(1, kWords);
  std::uniform_int_distribution<int> length(1, 3);
  StdVectorFst made;
  made.SetStart(made.AddState());
  const int final = made.AddState();
  made.SetFinal(final, fst::TropicalWeight::One());
  for (int p = 0; p < kPhrases; ++p) {
    int from = 0;
    const int words = length(random);
    for (int w = 0; w < words; ++w) {
      const int label = word(random);
      const int key = ownKeys ? ownKey(label) : label;
      const int to = w + 1 == words ? final : made.AddState();
      made.AddArc(from, StdArc(key, key, fst::TropicalWeight::One(), to));
      from = to;
    }
  }
  fst::ArcSort(&made, fst::StdILabelCompare());
  return made;
}

std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

Inputs makeInputs() {
  Inputs inputs;
  auto words = boost::make_shared<fst::SymbolTable>("words");
  words->AddSymbol("<eps>", 0);
  for (int w = 1; w <= kWords; ++w) words->AddSymbol(wordText(w), w);
  auto model = boost::make_shared<ravix::ReconciliationModel>(
      boost::make_shared<ravix::ReconciliationConfig>(), boost::make_shared<ravix::SymbolTableCache>(),
      ravix::G2pFactory());
  model->inputSymbols = words;
  model->outputSymbols = words;
  model->lowestLabel = kFirstCallLabel - kSupplementalFsts;

  auto root = boost::make_shared<StdVectorFst>();
  for (int s = 0; s < 3; ++s) root->AddState();
  root->SetStart(0);
  root->SetFinal(2, fst::TropicalWeight::One());
  for (int w = 1; w <= 50; ++w) root->AddArc(0, StdArc(w, w, fst::TropicalWeight::One(), 1));
  for (int k = 0; k < kSupplementalFsts; ++k) {
    const int label = kFirstCallLabel - k;
    root->AddArc(1, StdArc(0, label, fst::TropicalWeight::One(), 2));
    model->listedRuleReferences[label] = {fstName(k), kFetchedProtocol, srgs::DynamicRuleref(fstName(k))};
  }
  fst::ArcSort(root.get(), fst::StdILabelCompare());
  model->staticReplaceList = {{kRootLabel, root}};
  inputs.model = model;

  std::ostringstream own;
  own << "<eps> 0\n";
  for (int w = 1; w <= kWords; ++w) own << wordText(w) << " " << ownKey(w) << "\n";
  fst::RelabelPairs ownToStatic;
  for (int w = 1; w <= kWords; ++w) ownToStatic.emplace_back(ownKey(w), w);
  std::mt19937 random(41);
  for (int k = 0; k < kSupplementalFsts; ++k) {
    StdVectorFst phrases = phraseUnion(random, true);
    auto sm = boost::make_shared<ravix::SupplementalModel>(ravix::ModelCompatibilityInfo(0, 1));
    sm->setId("m" + std::to_string(k));
    sm->setBlob("common_symbols.txt", bytesOf(own.str()));
    std::ostringstream blob;
    phrases.Write(blob, fst::FstWriteOptions("bench"));
    sm->setBlob(fstName(k), bytesOf(blob.str()));
    inputs.supplemental.push_back(sm);
    auto relabelled = std::make_unique<StdVectorFst>(phrases);
    fst::Relabel(relabelled.get(), ownToStatic, ownToStatic);
    fst::ArcSort(relabelled.get(), fst::StdILabelCompare());
    inputs.relabelled.push_back(std::move(relabelled));
  }
  return inputs;
}

struct Counts {
  int64_t states = 0;
  int64_t arcs = 0;
  bool operator==(const Counts& other) const { return states == other.states && arcs == other.arcs; }
};

// Every state and arc reachable from the start, each state once.
Counts expand(const fst::StdFst& f) {
  Counts counts;
  std::unordered_set<int> seen;
  std::vector<int> stack;
  if (f.Start() == fst::kNoStateId) return counts;
  stack.push_back(f.Start());
  seen.insert(f.Start());
  while (!stack.empty()) {
    const int state = stack.back();
    stack.pop_back();
    ++counts.states;
    for (fst::ArcIterator<fst::StdFst> arc(f, state); !arc.Done(); arc.Next()) {
      ++counts.arcs;
      if (seen.insert(arc.Value().nextstate).second) stack.push_back(arc.Value().nextstate);
    }
  }
  return counts;
}

Counts expandOurs(const ravix::SupplementalFstReconciler& reconciler) {
  std::vector<std::unique_ptr<const fst::StdFst>> copies;
  std::vector<std::pair<int, const fst::StdFst*>> tuples;
  for (const auto& entry : reconciler.lmSubfstLabels()) {
    copies.emplace_back(entry.second->Copy(true));
    tuples.emplace_back(entry.first, copies.back().get());
  }
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), kRootLabel);
  options.state_table = new fst::GReplaceStateTable(tuples, kRootLabel);
  const fst::GReplaceFst g(tuples, options);
  return expand(g);
}

Counts expandStock(const Inputs& inputs) {
  std::vector<std::pair<int, const fst::Fst<StdArc>*>> tuples;
  tuples.emplace_back(kRootLabel, inputs.model->staticReplaceList.front().fst.get());
  for (int k = 0; k < kSupplementalFsts; ++k) tuples.emplace_back(kFirstCallLabel - k, inputs.relabelled[k].get());
  const fst::ReplaceFst<StdArc> g(tuples, fst::ReplaceFstOptions<StdArc>(kRootLabel));
  return expand(g);
}

}  // namespace

void benchReconciledG(bench::Report& report) {
  const bench::OneCore oneCore;
  Inputs inputs = makeInputs();
  ravix::SupplementalFstReconcilerInputs given;
  given.runtimeSymbols = boost::make_shared<fst::SymbolTable>(*inputs.model->inputSymbols);
  given.model = inputs.model;
  given.fetchedModels.reset(new ravix::LoadedSupplementalModels());
  given.fetchedModels->supplementalModels.assign(inputs.supplemental.begin(), inputs.supplemental.end());
  given.recognition = ravix::makeDefaultRecognitionContext();
  std::unique_ptr<ravix::SupplementalFstReconciler> reconciler;
  try {
    reconciler.reset(new ravix::SupplementalFstReconciler(std::move(given)));
  } catch (const std::exception& e) {
    report.fail(std::string("reconciling the supplemental FSTs: ") + e.what());
    return;
  }
  if (!report.expect(reconciler->statistics().discardedSupplementalModels == 0, "every supplemental model unpacked"))
    return;

  const Counts ours = expandOurs(*reconciler);
  const Counts stock = expandStock(inputs);
  std::printf("reconciled G: %d supplemental FSTs of %d phrases over %d words; expanded %lld states, %lld arcs "
              "(stock: %lld states, %lld arcs)\n",
              kSupplementalFsts, kPhrases, kWords, static_cast<long long>(ours.states),
              static_cast<long long>(ours.arcs), static_cast<long long>(stock.states),
              static_cast<long long>(stock.arcs));
  if (!report.expect(ours == stock, "the reconciled G expands to the stock replace's states and arcs")) return;

  const bench::Blocks blocks = bench::alternate(
      kRounds,
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { expandOurs(*reconciler); }); },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { expandStock(inputs); }); });
  report.compare("expanding G over 20 reconciled supplemental FSTs vs OpenFST's ReplaceFst over them relabelled",
                 blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(),
                 bench::atMost(1.5));
}
