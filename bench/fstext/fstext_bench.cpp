/* The engine's compact FST types beside their peers, one run, one core.
 *
 * Decoding: libkaldi's FasterDecoder over a large synthetic decoding graph
 * (chains of states with self-loops, forward arcs and word jumps; weights
 * from a small quantised set) read as fst::RavixCompactConstHCLGFst, beside
 * the same graph as OpenFST's ConstFst, on the same synthetic acoustic
 * scores and options. Both best paths must be equal (word sequence) and
 * their costs are compared. The compact file is written by the tests'
 * independent layout writer from the same arcs.
 * N-gram: back-off Find in a ravix-const-ngram-fst (sorted and hashed
 * blocks) beside the same lookups in a std::unordered_map of the explicit
 * arcs with the same back-off walk; every result compared.
 * Runtime symbol table: Find of known words (base and overlay) and of OOV
 * words (absent from Find) from 4 threads on a shared runtime table, beside
 * a plain fst::SymbolTable holding the same words under the same keys; the
 * results compared, and beside the same two-step lookup (base, then the
 * added words) done with two plain tables. Timed on the process's CPU
 * clock (the threads share one core, so other load does not count), over
 * 15 alternated rounds: the median of the rounds' ratios counts.
 * G2P: the decoder's 3-best pronunciations of 2,000 random words with a
 * synthetic letter-bigram joint-sequence model, beside OpenFST's eager
 * Compose of the same acceptors and model, output projection (skipped
 * phones as epsilons), RmEpsilon and ShortestPath (3 shortest, unique):
 * the same pronunciations for every word.
 * Precompute: counted lookups in a loaded precompute map (half of the keys
 * stored) beside the same keys in a std::unordered_map; every result compared.
 * Tokenizer: the FST tokenizer's 3-best of 1,000 sentences (a word trie over
 * bytes between token markers, read from a FAR made by farcreate; no letter
 * twice in a sentence, so the n-best has no ties) beside
 * OpenFST's eager Compose of the same position FSTs and layer and
 * ShortestPath (3 shortest): the same tokens and costs for every sentence.
 * Both sides are timed in alternated blocks (on the thread's CPU clock
 * unless said otherwise), the best block of each counting.
 * Targets: compact decoding at most 1.5x the ConstFst time with a file at
 * most 0.5x its size; n-gram lookups at most 2x the hash map; runtime-table
 * lookups at most 1.5x the plain table; the G2P decoder at most 1x the
 * OpenFST floor; precompute lookups at most 1x the hash map; the tokenizer
 * at most 1x the OpenFST floor. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fst/const-fst.h>
#include <fst/vector-fst.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/best_path.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/decoder/faster-decoder.h"
#include "ravix/fstext/compact_hclg_fst.h"
#include "ravix/fstext/ngram_fst.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/g2p/phonetisaurus.h"
#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix/tokenizer/tokenizer_factory.h"

#include <boost/functional/hash.hpp>

#include <fst/compose.h>
#include <fst/project.h>
#include <fst/relabel.h>
#include <fst/rmepsilon.h>
#include <fst/shortest-path.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace {

constexpr int kStates = 200000;
constexpr int kTransitionIds = 2000;
constexpr int kWords = 5000;
constexpr int kFrames = 300;
constexpr int kRounds = 5;
constexpr int kLookups = 2000000;

std::string gDir;

std::string path(const std::string& name) { return gDir + "/" + name; }

bool run(const std::string& command) { return system(command.c_str()) == 0; }

int64_t fileSize(const std::string& file) {
  struct stat info {};
  return stat(file.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A graph shaped like a decoding graph: each state loops on one
// transition id, moves on to the next state on another, and every third
// state jumps elsewhere emitting a word.
fst::StdVectorFst makeGraph() {
  std::mt19937 random(17);
  std::vector<float> costs;
  for (int k = 0; k < 64; ++k) costs.push_back(0.125f * k);
  fst::StdVectorFst graph;
  for (int s = 0; s < kStates; ++s) graph.AddState();
  graph.SetStart(0);
  for (int s = 0; s < kStates; ++s) {
    auto cost = [&]() { return costs[random() % costs.size()]; };
    graph.AddArc(s, fst::StdArc(1 + s % kTransitionIds, 0, cost(), s));
    graph.AddArc(s, fst::StdArc(1 + (s * 7) % kTransitionIds, s % 5 == 0 ? 1 + s % kWords : 0, cost(), (s + 1) % kStates));
    if (s % 3 == 0) graph.AddArc(s, fst::StdArc(1 + (s * 13) % kTransitionIds, 1 + (s * 31) % kWords, cost(), random() % kStates));
    if (s % 1000 == 999) graph.SetFinal(s, cost());
  }
  fst::ArcSort(&graph, fst::ILabelCompare<fst::StdArc>());
  return graph;
}

bool writeText(const fst::StdVectorFst& graph, const std::string& file) {
  std::ofstream out(file);
  for (int s = 0; s < graph.NumStates(); ++s) {
    for (fst::ArcIterator<fst::StdVectorFst> a(graph, s); !a.Done(); a.Next()) {
      const auto& arc = a.Value();
      out << s << " " << arc.nextstate << " " << arc.ilabel << " " << arc.olabel << " " << arc.weight.Value() << "\n";
    }
    if (graph.Final(s) != fst::TropicalWeight::Zero()) out << s << " " << graph.Final(s).Value() << "\n";
  }
  return static_cast<bool>(out);
}

class SyntheticScores : public kaldi::DecodableInterface {
 public:
  SyntheticScores() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> score(-9.0f, 0.0f);
    table_.resize(kFrames * (kTransitionIds + 1));
    for (auto& v : table_) v = score(random);
  }
  float LogLikelihood(int32_t frame, int32_t index) override { return table_[frame * (kTransitionIds + 1) + index]; }
  bool IsLastFrame(int32_t frame) const override { return frame == kFrames - 1; }
  int32_t NumFramesReady() const override { return kFrames; }
  int32_t NumIndices() const override { return kTransitionIds; }

 private:
  std::vector<float> table_;
};

using bench::BestPath;

BestPath decode(const fst::StdFst& graph) {
  kaldi::FasterDecoderOptions options;
  options.beam = 11.0f;
  options.max_active = 4000;
  kaldi::FasterDecoder decoder(graph, options);
  SyntheticScores scores;
  decoder.Decode(&scores);
  fst::VectorFst<kaldi::LatticeArc> path;
  if (!decoder.GetBestPath(&path, false)) return BestPath();
  return bench::walkBestPath(path);
}

void benchDecoding(bench::Report& report) {
  const fst::StdVectorFst graph = makeGraph();
  if (!writeText(graph, path("hclg.txt"))) return report.fail("writing the graph text");
  if (!run(std::string(FSTEXT_BENCH_PYTHON) + " " + FSTEXT_BENCH_TOOLS + "/compact_hclg_tool.py encode " + path("hclg.txt") +
           " " + path("hclg.cfst"))) {
    return report.fail("encoding the compact graph");
  }
  const fst::StdConstFst plain(graph);
  if (!plain.Write(path("hclg.const"))) return report.fail("writing the constant graph");
  std::unique_ptr<fst::RavixCompactConstHCLGFst> compact(fst::RavixCompactConstHCLGFst::Read(path("hclg.cfst")));
  std::unique_ptr<fst::StdConstFst> constant(fst::StdConstFst::Read(path("hclg.const")));
  if (!compact || !constant) return report.fail("reading the graphs");

  BestPath ours, theirs;
  const auto blocks = bench::alternate(
      kRounds, [&] { return bench::timed(bench::threadCpuSeconds, [&] { ours = decode(*compact); }); },
      [&] { return bench::timed(bench::threadCpuSeconds, [&] { theirs = decode(*constant); }); });
  if (!report.expect(ours.found && theirs.found, "both decoders reach a best path")) return;
  report.expect(ours.words == theirs.words, "best paths equal");
  printf("decoding: %zu words on the best path, largest cost difference %s\n", ours.words.size(),
         bench::number(std::fabs(ours.cost - theirs.cost)).c_str());
  report.expect(std::fabs(ours.cost - theirs.cost) < 1e-3, "best path costs equal");
  report.compare("compact HCLG decoding", blocks.bestOurs(), blocks.bestPeer(), "s",
                 blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.5));
  const double compactBytes = static_cast<double>(fileSize(path("hclg.cfst")));
  const double constBytes = static_cast<double>(fileSize(path("hclg.const")));
  report.compare("compact HCLG file size", compactBytes, constBytes, "bytes", compactBytes / constBytes,
                 bench::atMost(0.5));
}

// The n-gram model as the layout writer takes it, and the same arcs and
// back-offs for the hash map.
struct Ngram {
  struct Arc {
    int label, next;
    float weight;
  };
  std::vector<std::vector<Arc>> arcs;
  std::vector<std::pair<int, float>> backoffs;
  std::vector<int> buckets;  // hashed states' table sizes, 0 for sorted ones
  int hashStart = 0;
};

Ngram makeNgram() {
  constexpr int kBigrams = 3000, kTrigrams = 6000;
  std::mt19937 random(23);
  std::uniform_real_distribution<float> cost(0.5f, 12.0f);
  Ngram lm;
  auto addState = [&](int backoff, int count, int labels, int firstNext, int nexts) {
    std::vector<int> chosen;
    std::unordered_map<int, bool> seen;
    while (static_cast<int>(chosen.size()) < count) {
      const int label = 1 + static_cast<int>(random() % labels);
      if (seen.emplace(label, true).second) chosen.push_back(label);
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<Ngram::Arc> arcs;
    for (int label : chosen) arcs.push_back({label, firstNext + static_cast<int>(random() % nexts), cost(random)});
    lm.arcs.push_back(arcs);
    lm.backoffs.emplace_back(backoff, backoff < 0 ? 0.0f : cost(random));
  };
  // Sorted block: the unigram state, the bigram states, a closing state.
  addState(-1, kWords, kWords, 1, kBigrams);
  for (int b = 0; b < kBigrams; ++b) addState(0, 40, kWords, kBigrams + 2, kTrigrams);
  lm.arcs.push_back({});
  lm.backoffs.emplace_back(0, 0.0f);
  lm.hashStart = static_cast<int>(lm.arcs.size());
  // Hashed block: trigram states backing off to bigram states, a closing state.
  for (int t = 0; t < kTrigrams; ++t) addState(1 + static_cast<int>(random() % kBigrams), 6, kWords, 1, kBigrams);
  lm.arcs.push_back({});
  lm.backoffs.emplace_back(0, 0.0f);
  lm.buckets.assign(lm.arcs.size(), 0);
  for (size_t s = lm.hashStart; s < lm.arcs.size(); ++s) lm.buckets[s] = s + 1 == lm.arcs.size() ? 1 : 16;
  return lm;
}

bool writeNgram(const Ngram& lm, const std::string& file) {
  std::ofstream out(file);
  const int states = static_cast<int>(lm.arcs.size());
  out << "{\"backoff_label\": 0, \"start\": 0, \"F\": " << lm.hashStart - 1 << ", \"H\": " << lm.hashStart
      << ", \"G\": " << states - 1 << ", \"sorted\": [";
  auto arcs = [&](int s) {
    std::ostringstream text;
    text << "[";
    for (size_t i = 0; i < lm.arcs[s].size(); ++i) {
      const auto& arc = lm.arcs[s][i];
      text << (i ? "," : "") << "[" << arc.label << "," << arc.next << "," << arc.weight << "]";
    }
    return text.str() + "]";
  };
  for (int s = 0; s < lm.hashStart; ++s) {
    out << (s ? "," : "") << "[" << lm.backoffs[s].first << "," << lm.backoffs[s].second << "," << arcs(s) << "]";
  }
  out << "], \"hashed\": [";
  for (int s = lm.hashStart; s < states; ++s) {
    out << (s > lm.hashStart ? "," : "") << "[" << lm.backoffs[s].first << "," << lm.backoffs[s].second << ","
        << lm.buckets[s] << "," << arcs(s) << "]";
  }
  out << "]}";
  return static_cast<bool>(out);
}

struct Found {
  int next = -1;
  float weight = 0;
  bool operator==(const Found& other) const { return next == other.next && weight == other.weight; }
};

void benchNgram(bench::Report& report) {
  const Ngram lm = makeNgram();
  if (!writeNgram(lm, path("lm.json"))) return report.fail("writing the n-gram model");
  if (!run(std::string(FSTEXT_BENCH_PYTHON) + " " + FSTEXT_BENCH_TOOLS + "/ngram_tool.py encode " + path("lm.json") + " " +
           path("lm.fst"))) {
    return report.fail("encoding the n-gram model");
  }
  std::unique_ptr<fst::RavixNgramFst> ngram(fst::RavixNgramFst::Read(path("lm.fst")));
  // The text the writer read rounds weights: the map takes them from the
  // file's own arcs so that both sides hold the same floats.
  std::unordered_map<uint64_t, Found> explicitArcs;
  std::vector<std::pair<int, float>> backoffs(lm.backoffs.size());
  const int states = static_cast<int>(lm.arcs.size());
  for (int s = 0; s < states; ++s) {
    backoffs[s] = {ngram->GetImpl()->BackoffState(s), ngram->GetImpl()->BackoffWeight(s)};
    for (const auto& arc : lm.arcs[s]) {
      const auto record = ngram->GetImpl()->FindArc(s, arc.label);
      explicitArcs[(static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(arc.label)] = {record.nextState, record.weight};
    }
  }
  const int sentinelA = lm.hashStart - 1, sentinelB = states - 1;
  std::mt19937 random(99);
  std::vector<std::pair<int, int>> probes(kLookups);
  for (auto& p : probes) {
    int s = static_cast<int>(random() % states);
    if (s == sentinelA || s == sentinelB) s = 0;
    p = {s, 1 + static_cast<int>(random() % kWords)};
  }
  std::vector<Found> ours(kLookups), theirs(kLookups);
  auto lookupOurs = [&] {
    fst::RavixNgramFstMatcher matcher(*ngram, fst::MATCH_INPUT);
    for (int i = 0; i < kLookups; ++i) {
      matcher.SetState(probes[i].first);
      ours[i] = matcher.Find(probes[i].second) ? Found{matcher.Value().nextstate, matcher.Value().weight.Value()} : Found{};
    }
  };
  auto lookupTheirs = [&] {
    for (int i = 0; i < kLookups; ++i) {
      int s = probes[i].first;
      float acc = 0;
      Found found;
      while (s != sentinelA && s != sentinelB && s >= 0) {
        const auto arc = explicitArcs.find((static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(probes[i].second));
        if (arc != explicitArcs.end()) {
          found = {arc->second.next, arc->second.weight + acc};
          break;
        }
        acc += backoffs[s].second;
        s = backoffs[s].first;
      }
      theirs[i] = found;
    }
  };
  const auto blocks = bench::alternate(kRounds, [&] { return bench::timed(bench::threadCpuSeconds, lookupOurs); },
                                       [&] { return bench::timed(bench::threadCpuSeconds, lookupTheirs); });
  int differing = 0;
  for (int i = 0; i < kLookups; ++i) differing += ours[i] == theirs[i] ? 0 : 1;
  printf("n-gram: %d lookups, %d differing\n", kLookups, differing);
  report.expect(differing == 0, "n-gram lookups equal");
  report.compare("n-gram back-off Find", blocks.bestOurs(), blocks.bestPeer(), "s", blocks.bestOurs() / blocks.bestPeer(),
                 bench::atMost(2.0));
}

constexpr int kBaseWords = 100000;
constexpr int kOverlayWords = 20000;
constexpr int kOovWords = 20000;
constexpr int kTableThreads = 4;
constexpr int kTableLookups = 400000;  // per thread
// The lookups are bound by memory latency, which the other work of a shared
// machine moves by several times from one block to the next. Each round
// runs one block of each side back to back: the ratio is the median of the
// rounds' ratios over more rounds than the other figures take, the times
// each side's median (the best block of each side would pair one side's
// quietest moment with another moment of the other's; printed beside).
constexpr int kTableRounds = 15;

// The median over the rounds of ours / peer within the round.
double medianRoundRatio(const bench::Blocks& blocks) {
  std::vector<double> ratios;
  for (size_t i = 0; i < blocks.ours.size() && i < blocks.peer.size(); ++i) {
    ratios.push_back(blocks.peer[i] > 0 ? blocks.ours[i] / blocks.peer[i] : -1);
  }
  return bench::median(ratios);
}

// CPU time of the whole process: all the lookup threads, pinned to one core.
double processCpuSeconds() {
  timespec now {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

std::string wordText(const char* prefix, int i) { return std::string(prefix) + std::to_string(i * 7919 % 1000003); }

void benchRuntimeTable(bench::Report& report) {
  const bench::OneCore oneCore;
  fst::SymbolTable base("words");
  base.AddSymbol("<eps>", 0);
  for (int i = 1; i <= kBaseWords; ++i) base.AddSymbol(wordText("w", i), i);
  ravix::SharedRuntimeSymbolTable runtime(&base);
  fst::SymbolTable plain = base;
  for (int i = 0; i < kOverlayWords; ++i) {
    const std::string word = wordText("o", i);
    plain.AddSymbol(word, runtime.AddSymbol(word));
  }
  for (int i = 0; i < kOovWords; ++i) runtime.addOovSymbol(wordText("v", i), 1 + i % 2);
  std::mt19937 random(5);
  std::vector<std::vector<std::string>> words(kTableThreads);
  for (auto& list : words) {
    for (int i = 0; i < kTableLookups; ++i) {
      const int kind = static_cast<int>(random() % 10);
      list.push_back(kind < 6   ? wordText("w", 1 + static_cast<int>(random() % kBaseWords))
                     : kind < 8 ? wordText("o", static_cast<int>(random() % kOverlayWords))
                                : wordText("v", static_cast<int>(random() % kOovWords)));
    }
  }
  // The floor keeps every word in one table. The runtime table's base is
  // read-only and shared, so every word it lacks is looked up a second
  // time, in the words added since (without a lock): the same work done
  // with two plain tables is timed too, to say how much of the gap the
  // two-table design itself takes.
  fst::SymbolTable overlayOnly("overlay");
  for (int i = 0; i < kOverlayWords; ++i) {
    const std::string word = wordText("o", i);
    overlayOnly.AddSymbol(word, plain.Find(word));
  }
  std::vector<std::vector<int64_t>> ours(kTableThreads), theirs(kTableThreads), split(kTableThreads);
  // Generic, so that each side's Find is called directly.
  const auto lookups = [&](const auto& find, std::vector<std::vector<int64_t>>& out) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kTableThreads; ++t) {
      threads.emplace_back([&, t] {
        out[t].resize(words[t].size());
        for (size_t i = 0; i < words[t].size(); ++i) out[t][i] = find(words[t][i]);
      });
    }
    for (auto& thread : threads) thread.join();
  };
  const auto findOurs = [&](const std::string& word) { return runtime.Find(word); };
  const auto findPlain = [&](const std::string& word) { return plain.Find(word); };
  const auto findSplit = [&](const std::string& word) -> int64_t {
    const int64_t key = base.Find(word);
    if (key != fst::kNoSymbol) return key;
    return overlayOnly.Find(word);
  };
  const auto timedLookups = [&](const auto& find, std::vector<std::vector<int64_t>>& out) {
    return bench::timed(processCpuSeconds, [&] { lookups(find, out); });
  };
  const auto blocks = bench::alternate(kTableRounds, [&] { return timedLookups(findOurs, ours); },
                                       [&] { return timedLookups(findPlain, theirs); });
  const auto splitBlocks = bench::alternate(kTableRounds, [&] { return timedLookups(findSplit, split); },
                                            [&] { return timedLookups(findPlain, theirs); });
  report.expect(ours == theirs, "runtime-table lookups equal");
  report.expect(split == theirs, "two-table lookups equal");
  size_t twice = 0, total = 0;
  for (const auto& list : words) {
    for (const auto& word : list) twice += base.Find(word) == fst::kNoSymbol ? 1 : 0;
    total += list.size();
  }
  printf("runtime table: %d threads x %d lookups (60%% base, 20%% overlay, 20%% OOV)\n", kTableThreads, kTableLookups);
  report.compare("runtime symbol table Find, 4 threads", blocks.medianOurs(), blocks.medianPeer(), "s",
                 medianRoundRatio(blocks), bench::atMost(1.5));
  printf("  %d rounds: times are medians, the ratio the median of the rounds' ratios; best blocks: ours %.4g s, "
         "peer %.4g s, %.2fx\n",
         kTableRounds, blocks.bestOurs(), blocks.bestPeer(), blocks.bestOurs() / blocks.bestPeer());
  printf("  the floor is one table; the runtime table looks %.0f%% of the words up twice (base, then the added "
         "words). That work on two plain tables: %.4f s, %.2fx the plain table (likewise)\n",
         100.0 * static_cast<double>(twice) / static_cast<double>(total), splitBlocks.medianOurs(),
         medianRoundRatio(splitBlocks));
}

constexpr int kG2pWords = 2000;
constexpr int kG2pNbest = 3;
constexpr int kLetters = 26;
constexpr int kPhones = 40;

// A letter-bigram joint-sequence model: one state per previous letter, for
// every letter three phone choices with weights in [0, 1.5).
std::shared_ptr<const fst::StdFst> makeG2pModel() {
  fst::SymbolTable graphemes, phones;
  for (auto* table : {&graphemes, &phones}) {
    table->AddSymbol("<eps>", 0);
    table->AddSymbol("|", 1);
    table->AddSymbol("<s>", 2);
    table->AddSymbol("</s>", 3);
  }
  for (int c = 0; c < kLetters; ++c) graphemes.AddSymbol(std::string(1, static_cast<char>('a' + c)));
  for (int p = 0; p < kPhones; ++p) phones.AddSymbol("P" + std::to_string(p));
  auto model = std::make_shared<fst::StdVectorFst>();
  const int start = model->AddState();
  const int end = model->AddState();
  model->SetStart(start);
  model->SetFinal(end, 0);
  std::vector<int> context(kLetters + 1);
  for (auto& state : context) state = model->AddState();
  model->AddArc(start, fst::StdArc(2, 2, 0, context[kLetters]));
  std::mt19937 random(17);
  std::uniform_real_distribution<float> weight(0.0f, 1.5f);
  for (int from = 0; from <= kLetters; ++from) {
    model->AddArc(context[from], fst::StdArc(3, 3, weight(random) * 0.2f, end));
    for (int c = 0; c < kLetters; ++c) {
      for (int k = 0; k < 3; ++k) {
        const int phone = 4 + static_cast<int>(random() % kPhones);
        model->AddArc(context[from], fst::StdArc(4 + c, phone, weight(random), context[c]));
      }
    }
  }
  fst::ArcSort(model.get(), fst::ILabelCompare<fst::StdArc>());
  model->SetInputSymbols(&graphemes);
  model->SetOutputSymbols(&phones);
  return model;
}

void benchG2p(bench::Report& report) {
  const auto model = makeG2pModel();
  const auto data = std::make_shared<const ravix_g2p::Phonetisaurus>(model, false);
  const ravix_g2p::G2PPhonetisaurusDecoder decoder(kG2pNbest, 10, 5.0f, 1.0f, 0.0f, data);
  std::mt19937 random(23);
  std::vector<std::string> words(kG2pWords);
  // A bigram seen twice in a word gives two paths of one cost (the same
  // change at either place): words have none, so the n-best has no ties.
  const auto repeatsBigram = [](const std::string& word) {
    std::set<std::string> seen;
    for (size_t i = 0; i + 1 < word.size(); ++i) {
      if (!seen.insert(word.substr(i, 2)).second) return true;
    }
    return false;
  };
  for (auto& word : words) {
    do {
      word.clear();
      const int length = 4 + static_cast<int>(random() % 7);
      for (int i = 0; i < length; ++i) word += static_cast<char>('a' + random() % kLetters);
    } while (repeatsBigram(word));
  }
  // The skipped phones of the pronunciations become epsilons on the floor.
  const std::vector<std::pair<int, int>> skipped = {{2, 0}, {3, 0}};
  std::vector<std::vector<std::string>> ours(words.size()), theirs(words.size());
  auto decode = [&] {
    for (size_t w = 0; w < words.size(); ++w) ours[w] = decoder.phoneticize(words[w], nullptr);
  };
  auto floor = [&] {
    for (size_t w = 0; w < words.size(); ++w) {
      fst::StdVectorFst acceptor = data->wordAcceptor(words[w]);
      fst::ArcSort(&acceptor, fst::OLabelCompare<fst::StdArc>());
      fst::StdVectorFst composed;
      fst::Compose(acceptor, *model, &composed);
      fst::Relabel(&composed, {}, skipped);
      fst::Project(&composed, fst::ProjectType::OUTPUT);
      fst::RmEpsilon(&composed);
      fst::StdVectorFst best;
      fst::ShortestPath(composed, &best, kG2pNbest, true);
      theirs[w] = data->format(data->extractPaths(best), kG2pNbest);
    }
  };
  const auto blocks = bench::alternate(kRounds, [&] { return bench::timed(bench::threadCpuSeconds, decode); },
                                       [&] { return bench::timed(bench::threadCpuSeconds, floor); });
  int differing = 0;
  for (size_t w = 0; w < words.size(); ++w) {
    const std::set<std::string> a(ours[w].begin(), ours[w].end()), b(theirs[w].begin(), theirs[w].end());
    if (a == b && ours[w].size() == static_cast<size_t>(kG2pNbest)) continue;
    if (differing++ == 0) {
      printf("G2P: first difference at %s:", words[w].c_str());
      for (const auto& text : ours[w]) printf(" [%s]", text.c_str());
      printf(" beside");
      for (const auto& text : theirs[w]) printf(" [%s]", text.c_str());
      printf("\n");
    }
  }
  printf("G2P: %d words, %d-best, %d differing\n", kG2pWords, kG2pNbest, differing);
  report.expect(differing == 0, "G2P pronunciations equal");
  report.compare("G2P decoder, 2000 words", blocks.bestOurs(), blocks.bestPeer(), "s",
                 blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.0));
}


// Precompute runtime lookups: the loaded map's counted lookups of keys of
// which half are stored, beside the same keys in a std::unordered_map.
constexpr int kPrecomputeEntries = 300000;
constexpr int kPrecomputeLookups = 2000000;

struct PairHash {
  size_t operator()(const ravix::PrecomputeKey& key) const { return boost::hash<ravix::PrecomputeKey>()(key); }
};

void benchPrecompute(bench::Report& report) {
  const bench::OneCore oneCore;
  auto map = ravix::newPrecomputeRuntimeMap();
  std::unordered_map<ravix::PrecomputeKey, ravix::PrecomputeRuntimeData, PairHash> hashMap;
  std::mt19937 random(23);
  std::vector<std::pair<int64_t, int64_t>> stored;
  for (int i = 0; i < kPrecomputeEntries; ++i) {
    const int64_t hcl = static_cast<int64_t>(random() % 5000000);
    const int64_t gState = static_cast<int64_t>(random() % 100000);
    const ravix::PrecomputeKey key(static_cast<uint64_t>(hcl), ravix::precomputeGKey(gState, 2));
    ravix::PrecomputeRuntimeData data;
    data.weight = static_cast<float>(i % 97) * 0.25f;
    data.numberOfReachedPaths = static_cast<uint32_t>(i % 3);
    data.firstArc = i % 11;
    if (!map->insert(std::make_pair(key, data)).second) continue;
    hashMap.emplace(key, data);
    stored.emplace_back(hcl, gState);
  }
  // Half the probes are stored keys; the others come from G states no entry has.
  std::vector<std::pair<int64_t, int64_t>> probes;
  for (int i = 0; i < kPrecomputeLookups; ++i) {
    if (i % 2 == 0) {
      probes.push_back(stored[random() % stored.size()]);
    } else {
      probes.emplace_back(static_cast<int64_t>(random() % 5000000), 100000 + static_cast<int64_t>(random() % 100000));
    }
  }
  const boost::shared_ptr<const ravix::PrecomputeRuntimeMap> shared = map;
  ravix::PreComputeRuntimeMapWithMetrics metrics(shared, 2);
  std::vector<float> ours(probes.size()), theirs(probes.size());
  const auto lookupOurs = [&] {
    ravix::PrecomputeRuntimeData out;
    for (size_t i = 0; i < probes.size(); ++i) {
      ours[i] = metrics.lookup(probes[i].first, probes[i].second, 2, out) ? out.weight + out.firstArc : -1.0f;
    }
  };
  const auto lookupTheirs = [&] {
    for (size_t i = 0; i < probes.size(); ++i) {
      const auto found = hashMap.find(
          ravix::PrecomputeKey(static_cast<uint64_t>(probes[i].first), ravix::precomputeGKey(probes[i].second, 2)));
      theirs[i] = found != hashMap.end() ? found->second.weight + found->second.firstArc : -1.0f;
    }
  };
  const auto blocks = bench::alternate(kRounds, [&] { return bench::timed(bench::threadCpuSeconds, lookupOurs); },
                                       [&] { return bench::timed(bench::threadCpuSeconds, lookupTheirs); });
  report.expect(ours == theirs, "precompute lookups equal");
  printf("precompute map: %zu entries, %zu buckets (%llu bytes), %d lookups (half hits), hits counted %llu\n",
         map->size(), map->bucket_count(),
         static_cast<unsigned long long>(map->bucket_count() * ravix::kPrecomputeBucketBytes), kPrecomputeLookups,
         static_cast<unsigned long long>(metrics.hits()));
  report.compare("precompute runtime lookups", blocks.bestOurs(), blocks.bestPeer(), "s",
                 blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.0));
}

// Tokenizer: 3-best tokenizations of sentences of words from a vocabulary
// whose words are also made of shorter ones, so every sentence has many.
constexpr int kTokenizerSentences = 1000;
constexpr int kTokenizerNbest = 3;
constexpr int kTokenizerVocabulary = 400;
constexpr int kTokenStart = 300;
constexpr int kTokenEnd = 301;

struct Tokens {
  std::vector<std::string> texts;
  double cost = 0;
};

// A trie of the words between the markers (the word's cost on its end
// marker arc); spaces between words outside any token.
fst::StdVectorFst makeWordTrie(const std::vector<std::string>& words, std::mt19937& random) {
  std::uniform_real_distribution<float> cost(1.0f, 3.0f);
  fst::StdVectorFst trie;
  trie.SetStart(trie.AddState());
  trie.SetFinal(0, fst::TropicalWeight::One());
  const int root = trie.AddState();
  trie.AddArc(0, fst::StdArc(0, kTokenStart, fst::TropicalWeight::One(), root));
  trie.AddArc(0, fst::StdArc(' ', ' ', fst::TropicalWeight::One(), 0));
  std::map<std::pair<int, char>, int> children;
  for (const std::string& word : words) {
    int state = root;
    for (const char letter : word) {
      const auto found = children.find({state, letter});
      if (found != children.end()) {
        state = found->second;
        continue;
      }
      const int next = trie.AddState();
      trie.AddArc(state, fst::StdArc(letter, letter, fst::TropicalWeight::One(), next));
      children[{state, letter}] = next;
      state = next;
    }
    trie.AddArc(state, fst::StdArc(0, kTokenEnd, cost(random), 0));
  }
  fst::ArcSort(&trie, fst::ILabelCompare<fst::StdArc>());
  return trie;
}

// The floor's paths as tokens: text between the markers, and what lies
// outside them (the spaces) as tokens of their own.
std::vector<Tokens> floorTokens(const fst::StdVectorFst& best) {
  std::vector<Tokens> out;
  if (best.Start() == fst::kNoStateId) return out;
  for (fst::ArcIterator<fst::StdVectorFst> first(best, best.Start()); !first.Done(); first.Next()) {
    Tokens tokens;
    std::string text;
    bool pending = false;
    fst::StdArc arc = first.Value();
    while (true) {
      tokens.cost += arc.weight.Value();
      if (arc.olabel == kTokenStart) {
        if (pending) tokens.texts.push_back(text);
        text.clear();
        pending = false;
      } else if (arc.olabel == kTokenEnd) {
        tokens.texts.push_back(text);
        text.clear();
        pending = false;
      } else if (arc.olabel != 0) {
        text.push_back(static_cast<char>(arc.olabel));
        pending = true;
      }
      fst::ArcIterator<fst::StdVectorFst> next(best, arc.nextstate);
      if (next.Done()) {
        tokens.cost += best.Final(arc.nextstate).Value();
        break;
      }
      arc = next.Value();
    }
    if (pending) tokens.texts.push_back(text);
    out.push_back(std::move(tokens));
  }
  return out;
}

bool sameTokenizations(const std::vector<zarn::ScoredSpans>& ours, const std::vector<Tokens>& theirs) {
  if (ours.size() != theirs.size()) return false;
  for (size_t k = 0; k < ours.size(); ++k) {
    std::vector<std::string> texts;
    for (const auto& span : ours[k].spans) texts.push_back(span.text);
    if (texts != theirs[k].texts || std::fabs(ours[k].cost - theirs[k].cost) > 1e-3) return false;
  }
  return true;
}

void benchTokenizer(bench::Report& report) {
  const bench::OneCore oneCore;
  std::mt19937 random(29);
  std::vector<std::string> words;
  std::set<std::string> seen;
  // No letter twice in a word, nor in a sentence: two tokenizations with
  // the same tokens in another order (a tie the two sides may break apart)
  // need some text twice.
  const auto distinct = [](const std::string& text) {
    return std::set<char>(text.begin(), text.end()).size() == text.size();
  };
  for (char letter = 'a'; letter <= 'z'; ++letter) words.push_back(std::string(1, letter));
  while (static_cast<int>(words.size()) < kTokenizerVocabulary) {
    std::string word;
    const int length = 2 + static_cast<int>(random() % 4);
    for (int i = 0; i < length; ++i) word += static_cast<char>('a' + random() % 26);
    if (distinct(word) && seen.insert(word).second) words.push_back(word);
  }
  const fst::StdVectorFst trie = makeWordTrie(words, random);
  fst::SymbolTable symbols;
  symbols.AddSymbol("<eps>", 0);
  symbols.AddSymbol("<w>", kTokenStart);
  symbols.AddSymbol("</w>", kTokenEnd);
  fst::StdVectorFst carrier;
  carrier.SetStart(carrier.AddState());
  carrier.SetFinal(0, fst::TropicalWeight::One());
  carrier.SetInputSymbols(&symbols);
  carrier.SetOutputSymbols(&symbols);
  if (!trie.Write(path("seg_words")) || !carrier.Write(path("syms")) ||
      !run("farcreate " + path("seg_words") + " " + path("syms") + " " + path("tok.far"))) {
    report.expect(false, "tokenizer FAR written");
    return;
  }
  std::ofstream(path("tok.json")) << R"({"tokenizer-far": "tok.far", "symbol-table-fst": "syms",
    "symbol-table-type": "byte", "segment-prefix": "seg", "segment_start_token": "<w>", "segment_end_token": "</w>"})";
  const zarn::NonMecabTokenizerFactory factory(path("tok.json"));
  const std::unique_ptr<zarn::Tokenizer> tokenizer(factory.create(kTokenizerNbest));
  std::vector<std::string> sentences(kTokenizerSentences);
  for (auto& sentence : sentences) {
    std::string letters;
    const int count = 4 + static_cast<int>(random() % 3);
    // A sentence whose letters leave no room for another word stays shorter.
    for (int w = 0, tries = 0; w < count && tries < 1000; ++tries) {
      const std::string& word = words[26 + random() % (words.size() - 26)];
      if (!distinct(letters + word)) continue;
      letters += word;
      sentence += (w++ ? " " : "") + word;
    }
  }
  std::vector<std::vector<zarn::ScoredSpans>> ours(sentences.size());
  std::vector<std::vector<Tokens>> theirs(sentences.size());
  const auto tokenize = [&] {
    for (size_t i = 0; i < sentences.size(); ++i) {
      ours[i].clear();
      tokenizer->Tokenize(sentences[i], &ours[i]);
    }
  };
  const auto floor = [&] {
    for (size_t i = 0; i < sentences.size(); ++i) {
      const std::string& sentence = sentences[i];
      fst::StdVectorFst position;
      position.SetStart(position.AddState());
      for (size_t c = 0; c < sentence.size(); ++c) {
        position.AddState();
        position.AddArc(static_cast<int>(c), fst::StdArc(static_cast<int>(c + 1), static_cast<unsigned char>(sentence[c]),
                                                         fst::TropicalWeight::One(), static_cast<int>(c + 1)));
      }
      position.SetFinal(static_cast<int>(sentence.size()), fst::TropicalWeight::One());
      fst::StdVectorFst composed;
      fst::Compose(position, trie, &composed);
      fst::StdVectorFst best;
      fst::ShortestPath(composed, &best, kTokenizerNbest);
      theirs[i] = floorTokens(best);
    }
  };
  const auto blocks = bench::alternate(kRounds, [&] { return bench::timed(bench::threadCpuSeconds, tokenize); },
                                       [&] { return bench::timed(bench::threadCpuSeconds, floor); });
  int differing = 0;
  for (size_t i = 0; i < sentences.size(); ++i) {
    if (sameTokenizations(ours[i], theirs[i])) continue;
    if (differing++ > 0) continue;
    printf("tokenizer: first difference at [%s]:", sentences[i].c_str());
    for (const auto& scored : ours[i]) {
      printf(" %.4f", scored.cost);
      for (const auto& span : scored.spans) printf(" [%s]", span.text.c_str());
    }
    printf(" beside");
    for (const auto& tokens : theirs[i]) {
      printf(" %.4f", tokens.cost);
      for (const auto& text : tokens.texts) printf(" [%s]", text.c_str());
    }
    printf("\n");
  }
  printf("tokenizer: %d sentences, %d-best, %zu words, %d differing\n", kTokenizerSentences, kTokenizerNbest,
         words.size(), differing);
  report.expect(differing == 0, "tokenizations equal");
  report.compare("tokenizer 3-best, 1000 sentences", blocks.bestOurs(), blocks.bestPeer(), "s",
                 blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.0));
}
}  // namespace

int main() {
  char dir[] = "/tmp/fstext_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  gDir = dir;
  bench::Report report;
  benchDecoding(report);
  benchNgram(report);
  benchRuntimeTable(report);
  benchG2p(report);
  benchPrecompute(report);
  benchTokenizer(report);
  run("rm -rf " + gDir);
  return report.exitCode();
}
