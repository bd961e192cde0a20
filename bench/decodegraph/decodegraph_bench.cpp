/* The lazy decoding graph beside the statically composed one, one run, one
 * core.
 *
 * libkaldi's FasterDecoder decodes one synthetic utterance over the lazy
 * composition of a lookahead HCL with G, a replace FST of a 20,000-word root
 * calling two sub-FSTs (names, digits), over the state-compression cache;
 * beside it the same decoder, options and acoustic scores over the
 * statically composed graph: OpenFST's Compose of the plain HCL with the
 * flattened G, as a ConstFst. The model is generated here from fixed seeds:
 * a lexicon tree over 40 phones (two transition ids a phone, the word on the
 * arc leaving its last phone), a class-bigram root with back-off and two
 * call arcs, and an utterance sampled from G whose phones score best.
 *
 * Rows of the lazy side, each against its floor:
 *   no precompute: the plain lookahead matcher, against the static decode;
 *   precompute runtime: lookahead answers recorded by a first, serializing
 *     decode, written and loaded back, against the plain lazy row;
 *   HCLG cache init: a composition started from an HCLG cache file (its
 *     state list and expanded states, from a first decode: every state of a
 *     lower id than the last one that decode reached, expanded), written by
 *     the tests' cache writer and read by the engine's reader, against the
 *     plain lazy row.
 * Every row's best path must have the static decode's words (the run fails
 * otherwise); the largest cost difference is printed. A timed block builds
 * its composition afresh and decodes; the blocks of all sides alternate in
 * rotated order on the thread's CPU clock, the best block of each counting.
 * Targets: the lazy decode at most 3x the static decode; precompute runtime
 * and cache init each at most 1x the plain lazy row. */
#include <unistd.h>

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/const-fst.h>
#include <fst/label-reachable.h>
#include <fst/matcher-fst.h>
#include <fst/replace.h>
#include <fst/vector-fst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/best_path.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "lm_lookups.h"
#include "determinizer_row.h"
#include "kaldi/decoder/faster-decoder.h"
#include "reconciled_g.h"
#include "ravix/fstext/compose_fst.h"
#include "ravix/fstext/compose_state_tables.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/fstext/lookahead_filter.h"
#include "ravix/fstext/precompute_lookahead_matchers.h"
#include "ravix/precompute_lookahead_utils/hclg_cache_wrapper.h"
#include "ravix/precompute_lookahead_utils/precompute_serialization.h"

namespace {

using fst::StdArc;
using fst::StdVectorFst;
using Accumulator = fst::DefaultAccumulator<StdArc>;
using PlainMatcher = fst::LabelLookAheadMatcher<fst::RavixHclSortedMatcher, fst::olabel_lookahead_flags, Accumulator>;
using SerializeMatcher = fst::SerializationLabelLookAheadMatcher<Accumulator>;
using RuntimeMatcher = fst::PrecomputeRuntimeLabelLookAheadMatcher<Accumulator>;
using DenseTable = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState>;
using CachedTable = fst::DenseComposeStateTable<StdArc, fst::HclgFilterState, ravix::StaticComposeHCLGHash,
                                                ravix::StaticComposeHCLGEqual>;
using RuntimeTable = fst::RuntimeComposeStateTable<StdArc>;

constexpr int kPhones = 40;
constexpr int kTransitionIds = 2 * kPhones;
constexpr int kRootWords = 20000;
constexpr int kNameWords = 300;
constexpr int kSurnames = 50;  // the last names, the only ones that may follow another
constexpr int kDigitWords = 10;
constexpr int kFirstName = kRootWords + 1;
constexpr int kFirstDigit = kFirstName + kNameWords;
constexpr int kLastWord = kFirstDigit + kDigitWords - 1;
// Replace labels: the root's is the smallest, so the sub-FSTs' indices
// follow it (root 1, names 2, digits 3).
constexpr int kRootLabel = kLastWord + 100;
constexpr int kNamesLabel = kRootLabel + 1;
constexpr int kDigitsLabel = kRootLabel + 2;
constexpr int kClasses = 8;
constexpr int kBigramsPerClass = 150;
constexpr int kSentenceWords = 24;
constexpr int kRounds = 7;
constexpr float kEnterCost = 0.2f;
constexpr float kLoopCost = 0.9f;
// No collection: the cache row's static states must all stay.
constexpr size_t kNoGcLimit = size_t{1} << 40;
constexpr double kLazyTarget = 3.0;
constexpr double kRowTarget = 1.0;
const char kHclChecksum[] = "synthetic-hcl";
const char kStaticChecksum[] = "synthetic-static-model";

int enterTid(int phone) { return 1 + 2 * phone; }
int loopTid(int phone) { return 2 + 2 * phone; }

std::string gDir;
std::string path(const std::string& name) { return gDir + "/" + name; }

// The synthetic model: a pronunciation for every word, the lexicon HCL
// and the three parts of G with the bigram lists the utterance is sampled
// from.
struct Model {
  std::vector<std::vector<int>> prons;  // by word id
  StdVectorFst hcl;                     // sorted on output labels
  StdVectorFst root, names, digits;     // sorted on input labels
  std::vector<std::vector<int>> bigrams;  // words of each class state
};

std::vector<std::vector<int>> makePronunciations(std::mt19937& random) {
  std::vector<std::vector<int>> prons(kLastWord + 1);
  std::set<std::vector<int>> seen;
  for (int w = 1; w <= kLastWord; ++w) {
    std::vector<int> pron;
    do {
      pron.assign(3 + random() % 4, 0);
      for (auto& p : pron) p = static_cast<int>(random() % kPhones);
    } while (!seen.insert(pron).second);
    prons[w] = pron;
  }
  return prons;
}

// A lexicon tree: an entering arc and a self-loop for each phone, the word
// on an input-epsilon arc back to the start after its last phone.
StdVectorFst makeHcl(const std::vector<std::vector<int>>& prons) {
  StdVectorFst hcl;
  hcl.AddState();
  hcl.SetStart(0);
  hcl.SetFinal(0, 0.0f);
  std::map<std::pair<int, int>, int> child;
  for (int w = 1; w <= kLastWord; ++w) {
    int node = 0;
    for (int p : prons[w]) {
      const auto found = child.find({node, p});
      if (found != child.end()) {
        node = found->second;
        continue;
      }
      const int next = hcl.AddState();
      hcl.AddArc(node, StdArc(enterTid(p), 0, kEnterCost, next));
      hcl.AddArc(next, StdArc(loopTid(p), 0, kLoopCost, next));
      child[{node, p}] = next;
      node = next;
    }
    hcl.AddArc(node, StdArc(0, w, 0.0f, 0));
  }
  fst::ArcSort(&hcl, fst::OLabelCompare<StdArc>());
  return hcl;
}

float uniform(std::mt19937& random, float low, float high) {
  return std::uniform_real_distribution<float>(low, high)(random);
}

// The root: a start state with every word (to the class state of the word)
// and the two calls, class states with their bigrams and a back-off.
void makeRoot(std::mt19937& random, Model* model) {
  StdVectorFst& root = model->root;
  for (int s = 0; s <= kClasses; ++s) root.AddState();
  root.SetStart(0);
  root.SetFinal(0, 4.0f);
  const auto classState = [](int w) { return 1 + w % kClasses; };
  for (int w = 1; w <= kRootWords; ++w) root.AddArc(0, StdArc(w, w, uniform(random, 4.0f, 10.0f), classState(w)));
  root.AddArc(0, StdArc(0, kNamesLabel, 2.0f, 1));
  root.AddArc(0, StdArc(0, kDigitsLabel, 2.5f, 2));
  model->bigrams.assign(kClasses + 1, {});
  for (int c = 1; c <= kClasses; ++c) {
    std::set<int> words;
    while (words.size() < static_cast<size_t>(kBigramsPerClass)) words.insert(1 + static_cast<int>(random() % kRootWords));
    for (int w : words) root.AddArc(c, StdArc(w, w, uniform(random, 0.5f, 3.0f), classState(w)));
    model->bigrams[c].assign(words.begin(), words.end());
    root.AddArc(c, StdArc(0, 0, uniform(random, 1.0f, 2.5f), 0));
    root.SetFinal(c, 1.0f);
  }
}

void makeSubFsts(std::mt19937& random, Model* model) {
  StdVectorFst& names = model->names;
  for (int s = 0; s < 3; ++s) names.AddState();
  names.SetStart(0);
  names.SetFinal(1, 0.5f);
  names.SetFinal(2, 0.0f);
  for (int w = kFirstName; w < kFirstName + kNameWords; ++w) {
    names.AddArc(0, StdArc(w, w, uniform(random, 3.0f, 6.0f), 1));
    if (w >= kFirstName + kNameWords - kSurnames) names.AddArc(1, StdArc(w, w, uniform(random, 1.0f, 3.0f), 2));
  }
  StdVectorFst& digits = model->digits;
  digits.AddState();
  digits.AddState();
  digits.SetStart(0);
  digits.SetFinal(1, 0.25f);
  for (int w = kFirstDigit; w <= kLastWord; ++w) {
    digits.AddArc(0, StdArc(w, w, uniform(random, 1.5f, 2.5f), 1));
    digits.AddArc(1, StdArc(w, w, uniform(random, 0.5f, 1.5f), 1));
  }
}

Model makeModel() {
  std::mt19937 random(95);
  Model model;
  model.prons = makePronunciations(random);
  model.hcl = makeHcl(model.prons);
  makeRoot(random, &model);
  makeSubFsts(random, &model);
  for (StdVectorFst* part : {&model.root, &model.names, &model.digits}) {
    fst::ArcSort(part, fst::ILabelCompare<StdArc>());
  }
  return model;
}

// A sentence G accepts: a walk from the root's start, calls into the
// sub-FSTs included.
std::vector<int> sampleSentence(const Model& model, std::mt19937& random) {
  std::vector<int> words;
  int state = 0;
  while (words.size() < static_cast<size_t>(kSentenceWords)) {
    const unsigned pick = random() % 100;
    if (state != 0) {
      if (pick < 70) {
        const auto& list = model.bigrams[state];
        const int w = list[random() % list.size()];
        words.push_back(w);
        state = 1 + w % kClasses;
      } else {
        state = 0;
      }
      continue;
    }
    if (pick < 5) {
      words.push_back(kFirstName + static_cast<int>(random() % kNameWords));
      if (random() % 2) words.push_back(kFirstName + kNameWords - kSurnames + static_cast<int>(random() % kSurnames));
      state = 1;
    } else if (pick < 10) {
      for (unsigned n = 2 + random() % 3; n > 0; --n) words.push_back(kFirstDigit + static_cast<int>(random() % kDigitWords));
      state = 2;
    } else {
      const int w = 1 + static_cast<int>(random() % kRootWords);
      words.push_back(w);
      state = 1 + w % kClasses;
    }
  }
  return words;
}

// Acoustic scores of an utterance of the sentence: each phone lasts 2 to 5
// frames (its entering transition id, then its self-loop), whose scores are
// best; the phone's other id comes second, every other id far behind.
class SyntheticScores : public kaldi::DecodableInterface {
 public:
  SyntheticScores(const Model& model, const std::vector<int>& sentence) {
    std::mt19937 random(7);
    std::vector<std::pair<int, int>> frames;  // (best id, second id)
    for (int w : sentence) {
      for (int p : model.prons[w]) {
        const unsigned length = 2 + random() % 4;
        frames.emplace_back(enterTid(p), loopTid(p));
        for (unsigned f = 1; f < length; ++f) frames.emplace_back(loopTid(p), enterTid(p));
      }
    }
    frames_ = static_cast<int32_t>(frames.size());
    table_.resize(frames.size() * (kTransitionIds + 1));
    for (size_t f = 0; f < frames.size(); ++f) {
      float* row = &table_[f * (kTransitionIds + 1)];
      for (int id = 0; id <= kTransitionIds; ++id) row[id] = uniform(random, -9.0f, -4.0f);
      row[frames[f].first] = uniform(random, -1.5f, -0.5f);
      row[frames[f].second] = uniform(random, -3.0f, -2.0f);
    }
  }
  float LogLikelihood(int32_t frame, int32_t index) override {
    return table_[static_cast<size_t>(frame) * (kTransitionIds + 1) + static_cast<size_t>(index)];
  }
  bool IsLastFrame(int32_t frame) const override { return frame == frames_ - 1; }
  int32_t NumFramesReady() const override { return frames_; }
  int32_t NumIndices() const override { return kTransitionIds; }
  int32_t frames() const { return frames_; }

 private:
  int32_t frames_ = 0;
  std::vector<float> table_;
};

using bench::BestPath;

BestPath decode(const fst::StdFst& graph, SyntheticScores* scores) {
  kaldi::FasterDecoderOptions options;
  options.beam = 13.0f;
  options.max_active = 3000;
  kaldi::FasterDecoder decoder(graph, options);
  decoder.Decode(scores);
  fst::VectorFst<kaldi::LatticeArc> path;
  if (!decoder.GetBestPath(&path, true)) return BestPath();
  return bench::walkBestPath(path);
}

// The flattened G composed with the plain HCL, as the decoder's constant
// graph.
std::unique_ptr<fst::StdConstFst> staticGraph(const Model& model) {
  const std::vector<std::pair<int, const fst::StdFst*>> parts = {
      {kRootLabel, &model.root}, {kNamesLabel, &model.names}, {kDigitsLabel, &model.digits}};
  StdVectorFst flat;
  fst::Replace(parts, &flat, kRootLabel, false);
  fst::ArcSort(&flat, fst::ILabelCompare<StdArc>());
  StdVectorFst composed;
  fst::Compose(model.hcl, flat, &composed);
  if (composed.Start() == fst::kNoStateId) return nullptr;
  return std::make_unique<fst::StdConstFst>(composed);
}

// The lookahead side: the HCL file (read in each mode), the relabelled
// parts of G and the replace FST over them.
struct LazySide {
  std::map<int, std::unique_ptr<StdVectorFst>> parts;
  std::unique_ptr<fst::GReplaceFst> g;
  std::shared_ptr<const fst::StdFst> plain, serializing, runtime;
};

bool makeLazySide(const Model& model, LazySide* side) {
  const fst::StdOLabelLookAheadFst lookahead(model.hcl);
  if (!lookahead.Write(path("hcl_la.fst"))) return false;
  for (const auto& [label, part] : {std::make_pair(kRootLabel, &model.root), std::make_pair(kNamesLabel, &model.names),
                                    std::make_pair(kDigitsLabel, &model.digits)}) {
    auto relabelled = std::make_unique<StdVectorFst>(*part);
    fst::LabelLookAheadRelabeler<StdArc>::Relabel(relabelled.get(), lookahead, true);
    fst::ArcSort(relabelled.get(), fst::ILabelCompare<StdArc>());
    side->parts[label] = std::move(relabelled);
  }
  std::map<int, const fst::StdFst*> byLabel;
  for (const auto& [label, part] : side->parts) byLabel[label] = part.get();
  std::vector<std::pair<int, const fst::StdFst*>> tuples;
  fst::CollectReplaceTuples(byLabel, tuples, false);
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), kRootLabel);
  options.state_table = new fst::GReplaceStateTable(tuples, kRootLabel);
  side->g = std::make_unique<fst::GReplaceFst>(tuples, options);
  const auto read = [](const char* mode) {
    return ravix::readFstFile(path("hcl_la.fst"), mode, "tropical_plus", fst::FstReadOptions::READ);
  };
  side->plain = read("no_precompute");
  side->serializing = read("precompute_serialize");
  side->runtime = read("precompute_runtime");
  return side->plain && side->serializing && side->runtime;
}

const std::vector<ravix::LmSubfstInfo> kGList = {
    {"g_root", "c-root", 1}, {"g_names", "c-names", 2}, {"g_digits", "c-digits", 3}};

// The lazy composition of `hcl` with G through matcher 1 of type M1 (its
// map attached when it has one), over `table` (null: its own dense table)
// and, when given, a static cache of expanded states.
template <class M1, class StateTable, class Map = void>
std::unique_ptr<fst::HclgComposeFst> compose(const fst::StdFst& hcl, const fst::GReplaceFst& g, StateTable* table,
                                             const fst::sccache::StaticComposeCache* staticCache = nullptr,
                                             Map* map = nullptr) {
  fst::HclgComposeFstOptions<M1, StateTable> options;
  ravix::fillLookAheadComposeOptions<M1>(
      hcl, g, map != nullptr,
      [&](M1& m) {
        if constexpr (!std::is_void_v<Map>) {
          m.precomputeMap = map;
          m.replaceFst = &g;
        }
      },
      &options);
  options.gc = false;
  options.gc_limit = kNoGcLimit;
  options.state_table = table;
  if (staticCache) {
    options.static_cache = staticCache;
    options.static_cache_size = static_cast<int>(staticCache->size());
  }
  return std::make_unique<fst::HclgComposeFst>(options.matcher1->GetFst(), options.matcher2->GetFst(), options);
}

// A float as JSON (python's reader takes Infinity).
std::string jsonFloat(float value) {
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The description the cache writer turns into an HCLG cache file: the
// composition's state list and its first `expanded` states (all expanded).
std::string cacheDescription(fst::HclgComposeFst& composed, const CachedTable& table, int expanded) {
  std::string json = "{\"subfsts\":[";
  for (size_t i = 0; i < kGList.size(); ++i) {
    json += std::string(i ? "," : "") + "[\"" + kGList[i].name + "\",\"" + kGList[i].checksum + "\"," +
            std::to_string(kGList[i].replaceFstIndex) + "]";
  }
  json += std::string("],\"checksum\":\"") + kStaticChecksum + "\",\"compose\":{\"tuples\":[";
  for (int s = 0; s < table.Size(); ++s) {
    const ravix::HclgTupleFields f(table.Tuple(s));
    json += std::string(s ? "," : "") + "[" + std::to_string(f.state1) + "," + std::to_string(f.state2) + "," +
            std::to_string(static_cast<int>(f.sequence)) + "," + jsonFloat(f.weight) + "," + std::to_string(f.label) +
            "]";
  }
  json += "]},\"states\":[";
  for (int s = 0; s < expanded; ++s) {
    json += std::string(s ? "," : "") + "{\"final\":" + jsonFloat(composed.Final(s).Value()) + ",\"arcs\":[";
    bool first = true;
    for (fst::ArcIterator<fst::StdFst> a(composed, s); !a.Done(); a.Next(), first = false) {
      const StdArc& arc = a.Value();
      json += std::string(first ? "" : ",") + "[" + std::to_string(arc.ilabel) + "," + std::to_string(arc.olabel) +
              "," + jsonFloat(arc.weight.Value()) + "," + std::to_string(arc.nextstate) + "]";
    }
    json += "],\"record1\":0,\"record2\":0,\"record3\":0}";
  }
  return json + "]}";
}

// The HCLG cache the cache row starts from, as loaded from its file.
struct HclgCacheData {
  boost::shared_ptr<ravix::HclgCacheWrapper> wrapper;
  // Into the wrapper's expanded states.
  fst::sccache::StaticComposeCache pointers;
  const fst::StaticComposeStateTable* list() const { return wrapper->cache()->composeTable.get(); }
};

// Decodes once over a composition with the cached tables' hash, expands
// every state of a lower id than the last one the decode found (so the
// expanded states are a prefix of the ids), writes them with the state
// list as an HCLG cache file and loads it back.
bool makeHclgCache(const LazySide& side, SyntheticScores* scores, HclgCacheData* data) {
  auto* table = new CachedTable;
  const auto first = compose<PlainMatcher>(*side.plain, *side.g, table);
  decode(*first, scores);
  const int found = table->Size();
  for (int s = 0; s < found; ++s) first->NumArcs(s);
  std::ofstream(path("cache.json")) << cacheDescription(*first, *table, found);
  const std::string file = path("hclg.cache");
  if (std::system(("/usr/bin/python3 " DECODEGRAPH_CACHE_TOOL " " + path("cache.json") + " " + file).c_str()) != 0) {
    return false;
  }
  std::remove(path("cache.json").c_str());
  data->wrapper = ravix::HclgCacheReader{file, kStaticChecksum, kGList, nullptr, nullptr}().value;
  std::remove(file.c_str());
  const ravix::HclgCache& cache = *data->wrapper->cache();
  if (!cache.composeTable || !cache.expandedStates || cache.composeTable->Size() != table->Size()) return false;
  data->pointers = *cache.staticCache();
  return static_cast<int>(data->pointers.size()) == found;
}

// The recorded lookaheads written as text and loaded back (the map and the
// index the loader builds of it).
ravix::PrecomputeData recordLookAheads(const LazySide& side, SyntheticScores* scores,
                                                                      uint32_t* observed) {
  ravix::PrecomputeSerializationMapWrapper recorded(kGList, kHclChecksum);
  decode(*compose<SerializeMatcher, DenseTable>(*side.serializing, *side.g, nullptr, nullptr, &recorded), scores);
  *observed = recorded.numberObservedStates();
  std::stringstream text;
  ravix::writePrecomputeMap(text, recorded);
  return ravix::readPrecomputeDocument(text, "bench", kHclChecksum, kGList);
}

// A lazy row's graph: the composition and the counted map it reads, if
// any (the composition goes first).
struct LazyGraph {
  std::unique_ptr<ravix::PreComputeRuntimeMapWithMetrics> counted;
  std::unique_ptr<fst::HclgComposeFst> graph;
};

// One decoding side: a fresh graph for every block (none for the static
// side), and what its last block found.
struct Side {
  std::string name;
  std::function<LazyGraph()> make;
  const fst::StdFst* fixed = nullptr;
  double best = -1;
  BestPath path;
  uint64_t expansions = 0;
  uint64_t staticRead = 0;
  uint64_t lookups = 0;
  uint64_t hits = 0;

  // One block: the graph made and the utterance decoded.
  void run(SyntheticScores* scores) {
    if (fixed) {
      path = decode(*fixed, scores);
      return;
    }
    LazyGraph lazy = make();
    path = decode(*lazy.graph, scores);
    expansions = lazy.graph->impl().expansions();
    staticRead = lazy.graph->impl().staticStatesRequested();
    if (lazy.counted) {
      lookups = lazy.counted->lookups();
      hits = lazy.counted->hits();
    }
  }
  // The search alone: a second decode over a graph the first one expanded.
  double searchSeconds(SyntheticScores* scores) const {
    if (fixed) return best;
    LazyGraph lazy = make();
    decode(*lazy.graph, scores);
    return bench::timed(bench::threadCpuSeconds, [&] { decode(*lazy.graph, scores); });
  }
};

// `rounds` rounds of one block of every side, the first side changing
// every round; the best block of each counts.
void alternate(std::vector<Side>& sides, int rounds, SyntheticScores* scores) {
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(k + static_cast<size_t>(round)) % sides.size()];
      const double seconds = bench::timed(bench::threadCpuSeconds, [&] { side.run(scores); });
      if (side.best < 0 || seconds < side.best) side.best = seconds;
    }
  }
}

std::string words(const std::vector<int>& list) {
  std::string text;
  for (int w : list) text += (text.empty() ? "" : " ") + std::to_string(w);
  return text;
}

// Where a lazy row's time went: building the states it expanded, or the
// search (timed again over a composition already expanded).
std::string split(const Side& side, SyntheticScores* scores) {
  const double search = side.searchSeconds(scores);
  return bench::number(side.best - search) + " s of its " + bench::number(side.best) + " s go to " +
         std::to_string(side.expansions) + " state expansions (" + std::to_string(side.staticRead) +
         " states read from a cache), " + bench::number(search) + " s to the search";
}

void benchDecodeGraph(bench::Report& report) {
  const bench::OneCore oneCore;
  const Model model = makeModel();
  std::mt19937 random(11);
  const std::vector<int> sentence = sampleSentence(model, random);
  SyntheticScores scores(model, sentence);
  const auto graph = staticGraph(model);
  if (!report.expect(graph != nullptr, "composing the static graph")) return;
  LazySide lazy;
  if (!report.expect(makeLazySide(model, &lazy), "making the lookahead HCL and the replace G")) return;
  uint32_t observed = 0;
  const ravix::PrecomputeData loaded = recordLookAheads(lazy, &scores, &observed);
  const auto& map = loaded.map;
  if (!report.expect(map && !map->empty() && loaded.index, "recording the lookaheads of a first decode")) return;
  HclgCacheData cache;
  if (!report.expect(makeHclgCache(lazy, &scores, &cache), "making the HCLG cache of a first decode")) return;
  std::printf("model: %d words (root %d, names %d, digits %d), HCL %d states, static HCLG %d states; "
              "utterance %d words, %d frames\n",
              kLastWord, kRootWords, kNameWords, kDigitWords, model.hcl.NumStates(), graph->NumStates(),
              static_cast<int>(sentence.size()), scores.frames());
  std::printf("first pass: %zu lookahead answers recorded (%u lookaheads), %zu cached states of %d listed\n",
              map->size(), observed, cache.pointers.size(), cache.list()->Size());

  std::vector<Side> sides(4);
  sides[0].name = "static";
  sides[0].fixed = graph.get();
  sides[1].name = "no precompute";
  sides[1].make = [&] { return LazyGraph{nullptr, compose<PlainMatcher, DenseTable>(*lazy.plain, *lazy.g, nullptr)}; };
  sides[2].name = "precompute runtime";
  sides[2].make = [&] {
    LazyGraph made;
    made.counted = std::make_unique<ravix::PreComputeRuntimeMapWithMetrics>(loaded.index, loaded.version);
    made.graph = compose<RuntimeMatcher, DenseTable>(*lazy.runtime, *lazy.g, nullptr, nullptr, made.counted.get());
    return made;
  };
  sides[3].name = "HCLG cache init";
  sides[3].make = [&] {
    return LazyGraph{nullptr, compose<PlainMatcher>(*lazy.plain, *lazy.g, new RuntimeTable(cache.list()),
                                                    &cache.pointers)};
  };
  alternate(sides, kRounds, &scores);

  const BestPath& floor = sides[0].path;
  if (!report.expect(floor.found, "the static decode reaches a final state")) return;
  std::printf("static best path: %zu words, cost %.4f (%s the spoken sentence)\n", floor.words.size(), floor.cost,
              floor.words == sentence ? "equal to" : "not");
  double largest = 0;
  for (size_t k = 1; k < sides.size(); ++k) {
    const BestPath& path = sides[k].path;
    if (!report.expect(path.found && path.words == floor.words,
                       sides[k].name + ": best path equal to the static graph's (" + words(path.words) + " vs " +
                           words(floor.words) + ")")) {
      return;
    }
    largest = std::max(largest, std::fabs(path.cost - floor.cost));
    std::printf("%s: cost %.4f, %llu states expanded, %llu static states read\n", sides[k].name.c_str(), path.cost,
                static_cast<unsigned long long>(sides[k].expansions),
                static_cast<unsigned long long>(sides[k].staticRead));
  }
  std::printf("largest cost difference against the static graph: %.6g\n", largest);
  std::printf("precompute runtime: %llu lookups, %llu answered by the map\n",
              static_cast<unsigned long long>(sides[2].lookups), static_cast<unsigned long long>(sides[2].hits));

  const Side& plain = sides[1];
  if (!report.compare("decode over the lazy HCL o G (no precompute) vs the static HCLG ConstFst", plain.best,
                      sides[0].best, "s", plain.best / sides[0].best, bench::atMost(kLazyTarget))) {
    report.reason(split(plain, &scores) + "; the static decode takes " + bench::number(sides[0].best) + " s");
  }
  for (size_t k = 2; k < sides.size(); ++k) {
    const Side& row = sides[k];
    if (!report.compare("decode with " + row.name + " vs no precompute", row.best, plain.best, "s",
                        row.best / plain.best, bench::atMost(kRowTarget))) {
      const std::string answered = row.lookups > 0 ? std::to_string(row.hits) + " of " + std::to_string(row.lookups) +
                                                         " lookaheads answered by the map; "
                                                   : std::string();
      report.reason(answered + split(row, &scores) + "; without: " + split(plain, &scores));
    }
  }
}

}  // namespace

int main() {
  char dir[] = "/tmp/decodegraph_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  gDir = dir;
  bench::Report report;
  benchDecodeGraph(report);
  decodegraph::benchLmLookups(report, gDir);
  benchReconciledG(report);
  benchOnlineDeterminizer(report);
  std::remove(path("hcl_la.fst").c_str());
  rmdir(dir);
  return report.exitCode();
}
