// The compose construct end to end over toy files: a lookahead HCL, a G
// root calling two static sub-FSTs and a supplemental grammar that the
// reconciler brings in, built by the decode-FST builder; the decoder's
// best path over each recognition's composition against the same decoder
// over fstreplace + fstcompose of the same pieces and against
// fstshortestpath. Then the precompute and HCLG cache modes, the
// combination constructs and the error texts.
#include <fst/arcsort.h>
#include <fst/relabel.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kaldi/decoder/decodable-itf.h"
#include "kaldi/decoder/faster-decoder.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/decoder/dynamic_fst_composer.h"
#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix/models/fst_symbol_caches.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using fst::StdArc;
using fst::StdVectorFst;

// Input labels run from 1 to this count; label 0 stays epsilon. The same number sizes the
// likelihood rows and the arcs of each reference frame, so a seventh phone in kHcl needs this
// raised too.
constexpr int kNumTransitionIds = 6;
// References to sub-FSTs are negative output labels on G's arcs, so they cannot meet a word label.
// The value -3 is taken as well: the tests below list the G root under it.
constexpr int kSubX = -5;
constexpr int kSubY = -6;
constexpr int kSup = -7;

// Phones 1..6 in, words out on each word's first arc; self-loops, and an
// epsilon back to the start after every word.
const char kHcl[] =
    "0 1 1 1 0.5\n1 1 1 0 0.7\n1 2 2 0 0.25\n2 2 2 0 0.6\n2 0 0 0 0\n"
    "0 3 3 2 0.75\n3 3 3 0 0.5\n3 0 0 0 0\n"
    "0 4 4 3 0.1\n4 4 4 0 0.9\n4 5 5 0 0.2\n5 5 5 0 0.4\n5 0 0 0 0\n"
    "0 6 6 4 0.3\n6 6 6 0 0.35\n6 0 0 0 0\n"
    "0 0\n";
// Indexed by the word number used in kHcl, before the lookahead relabelling. writeTables pairs
// each name with the label w() gives for that number, so the order here must follow kHcl's output
// labels.
const char* const kWordNames[] = {"<eps>", "a", "b", "c", "d"};

// Turns an expected failure into its text, so a test can compare the whole message. A body that
// runs through gives "no error", which lets the same helper assert success; something thrown that
// is not a std::exception passes on to the caller.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Feeds fixed log likelihoods to the decoder, one row a frame. The index is used directly as the
// column, so column 0 is a placeholder for epsilon, and at() throws on a frame or label outside
// the table.
class TableDecodable : public kaldi::DecodableInterface {
 public:
  explicit TableDecodable(std::vector<std::vector<float>> table) : table_(std::move(table)) {}
  float LogLikelihood(int32_t frame, int32_t index) override { return table_.at(frame).at(index); }
  // Frames count from 0, so with the fixture's 9 rows frame 8 is the last.
  bool IsLastFrame(int32_t frame) const override { return frame == static_cast<int32_t>(table_.size()) - 1; }
  int32_t NumFramesReady() const override { return static_cast<int32_t>(table_.size()); }
  const std::vector<std::vector<float>>& table() const { return table_; }

 private:
  std::vector<std::vector<float>> table_;
};

// Words are output labels in the lookahead HCL's numbering with epsilons dropped; cost is the
// graph and acoustic cost together, lower being better.
struct Path {
  double cost = 0;
  std::vector<int> words;
};

// Runs the same decoder over a dynamic or a static graph, so that a difference in the result comes
// from the graph. If the decoder gives no path, the result is cost 0 with no words, which callers
// must tell apart from a real match.
Path decode(const fst::StdFst& graph, TableDecodable& decodable) {
  kaldi::FasterDecoderOptions options;
  // Wide enough that nothing competitive is pruned: 9 frames at no worse than -6 add at most 54 of
  // acoustic cost, far below 1000. A narrow beam could make the decoder's answer differ from the
  // true shortest path.
  options.beam = 1000.0f;
  kaldi::FasterDecoder decoder(graph, options);
  decoder.Decode(&decodable);
  kaldi::Lattice best;
  Path path;
  if (!decoder.GetBestPath(&best)) return path;
  int s = best.Start();
  // The best path is a linear lattice, so the first arc of a state is its sole one and a state
  // without arcs is the end.
  while (best.NumArcs(s) > 0) {
    fst::ArcIterator<kaldi::Lattice> arcs(best, s);
    const kaldi::LatticeArc& arc = arcs.Value();
    // A lattice weight keeps graph cost and acoustic cost apart; their sum is what a tropical
    // shortest path over the same pieces adds up to.
    path.cost += arc.weight.Value1() + arc.weight.Value2();
    if (arc.olabel != 0) path.words.push_back(arc.olabel);
    s = arc.nextstate;
  }
  path.cost += best.Final(s).Value1() + best.Final(s).Value2();
  return path;
}

// Builds a linear acceptor with the given cost on each arc and a free final state. Two words make
// states 0, 1 and 2; an empty list makes one state that is both start and final.
std::shared_ptr<StdVectorFst> chainOf(const std::vector<int>& words, float cost) {
  auto made = std::make_shared<StdVectorFst>();
  made->SetStart(made->AddState());
  for (const int word : words) {
    // States are numbered in order of creation, so next - 1 is the state made just before.
    const int next = made->AddState();
    made->AddArc(next - 1, StdArc(word, word, fst::TropicalWeight(cost), next));
  }
  made->SetFinal(made->NumStates() - 1, fst::TropicalWeight::One());
  return made;
}

// Reads files, but gives no FST for one of them.
class GapSource : public FstElementsFileSource {
 public:
  explicit GapSource(std::string gap) : gap_(std::move(gap)) {}
  Elements load(const std::string& type, const std::string& path, const std::string& accumulator,
                const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels) override {
    // Empty Elements carry no FST, which stands for a file that could not be loaded without an
    // exception from the source itself. Both loading entry points do this, so the gap holds
    // whichever one the builder calls.
    if (path == gap_) return Elements();
    return FstElementsFileSource::load(type, path, accumulator, mode, computeCrc, collectLabels);
  }
  Elements loadByHeader(const std::string& path, const std::string& decodingType, const std::string& accumulator,
                        const fst::FstReadOptions::FileReadMode& mode, bool computeCrc, bool collectLabels) override {
    if (path == gap_) return Elements();
    return FstElementsFileSource::loadByHeader(path, decodingType, accumulator, mode, computeCrc, collectLabels);
  }

 private:
  std::string gap_;
};

// Builds the toy files anew for each test and offers the two sides of the comparison: composeNode,
// build, reconciler and recognize for the dynamic graph, reference for the static one. gtest makes
// a fresh fixture object per test, so the temp directory and both data caches start empty.
class ComposeConstructTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The command-line tools run as child processes and load the olabel_lookahead type as an
    // extension, so its directory has to be in their environment before fstconvert starts. The
    // preload is set just for these conversion steps and removed after them.
    setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
    if (std::string(FST_TOOL_PRELOAD).size() > 0) setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    std::ofstream(path("hcl.txt")) << kHcl;
    run("/usr/bin/fstcompile", {path("hcl.txt"), path("hcl.fst")});
    // The lookahead matcher works on the output side of the HCL, which has to be sorted by output
    // label before the conversion.
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("hcl.fst"), path("hcl_sorted.fst")});
    // The conversion renumbers the output labels so that the words reachable from a state fall
    // into intervals. The saved pairs are the one record of that mapping; grammar, symbol tables
    // and reference must all follow it.
    run("/usr/bin/fstconvert", {"--fst_type=olabel_lookahead", "--save_relabel_opairs=" + path("pairs.txt"),
                                path("hcl_sorted.fst"), path("hcl_la.fst")});
    // Applies the same renumbering to the plain HCL. The reference can then be composed with the
    // very sub-FST files the dynamic graph uses, and its word labels compare directly.
    run("/usr/bin/fstrelabel", {"--relabel_opairs=" + path("pairs.txt"), path("hcl_sorted.fst"), path("hcl_ref.fst")});
    unsetenv("LD_PRELOAD");
    // Has to come before writeTables and before the grammar is built: both call w(), which would
    // hand back the old numbers while the map is empty.
    readPairs();
    writeTables();
    // The grammar: "a" then sub_x ("b" | "c d") then the supplemental "c";
    // or sub_y ("d a") alone. Each piece in the lookahead HCL's labels.
    root_ = std::make_shared<StdVectorFst>();
    for (int s = 0; s < 4; ++s) root_->AddState();
    root_->SetStart(0);
    // Grammar costs add along a path: "a b" and then the supplemental "c" costs 0.5 + 0.25 + 0.5 +
    // 0.4 + 0.125 = 1.775, and sub_y's "d a" costs 1.5 + 0.3 + 0.3 + 0.125 = 2.225. The reference
    // arcs read epsilon and carry the label of the sub-FST on the output side.
    root_->AddArc(0, StdArc(w(1), w(1), fst::TropicalWeight(0.5f), 1));
    root_->AddArc(1, StdArc(0, kSubX, fst::TropicalWeight(0.25f), 2));
    root_->AddArc(2, StdArc(0, kSup, fst::TropicalWeight::One(), 3));
    root_->AddArc(0, StdArc(0, kSubY, fst::TropicalWeight(1.5f), 3));
    root_->SetFinal(3, fst::TropicalWeight(0.125f));
    // The variant for recognitions without a supplemental model: state 2 loses its reference to
    // the supplemental grammar and becomes final instead, so "a b" ends there at 0.5 + 0.25 + 0.5
    // + 0.375 = 1.625.
    plainRoot_ = std::make_shared<StdVectorFst>(*root_);
    plainRoot_->DeleteArcs(2);
    plainRoot_->SetFinal(2, fst::TropicalWeight(0.375f));
    subX_ = chainOf({w(2)}, 0.5f);
    {
      const auto cd = chainOf({w(3), w(4)}, 0.75f);
      subX_->AddArc(0, StdArc(w(3), w(3), fst::TropicalWeight(0.75f), 2));
      subX_->SetFinal(1, fst::TropicalWeight::One());
      const int s = subX_->AddState();
      subX_->AddArc(2, StdArc(w(4), w(4), fst::TropicalWeight(0.2f), s));
      subX_->SetFinal(s, fst::TropicalWeight::One());
    }
    subY_ = chainOf({w(4), w(1)}, 0.3f);
    sup_ = chainOf({w(3)}, 0.4f);
    // Sorting also sets the input-sorted property that is written with the file. Loading asserts
    // that property on the G root, and composition looks words up on this side.
    for (auto* f : {root_.get(), plainRoot_.get(), subX_.get(), subY_.get(), sup_.get()}) {
      fst::ArcSort(f, fst::StdILabelCompare());
    }
    ASSERT_TRUE(root_->Write(path("g_root.fst")));
    ASSERT_TRUE(plainRoot_->Write(path("g_plain.fst")));
    ASSERT_TRUE(subX_->Write(path("sub_x.fst")));
    ASSERT_TRUE(subY_->Write(path("sub_y.fst")));
    // The fixed seed gives the same table in each run, so a failing comparison can be repeated.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> loglike(-6.0f, -0.1f);
    // Nine frames of seven columns. Column 0 keeps its 0 because the loop below starts at label 1.
    std::vector<std::vector<float>> table(9, std::vector<float>(kNumTransitionIds + 1, 0.0f));
    for (auto& row : table) {
      for (int tid = 1; tid <= kNumTransitionIds; ++tid) row[tid] = loglike(rng);
    }
    decodable_ = std::make_unique<TableDecodable>(table);
  }

  std::string path(const std::string& name) const { return root_dir_.path() + "/" + name; }
  // Runs a tool in a child process and returns what it printed. A nonzero exit marks the test as
  // failed but does not stop it, so callers that read the tool's output file still go on to open
  // it.
  std::string run(const std::string& program, const std::vector<std::string>& args) const {
    const auto result = port::testing::runProgram(program, args, "", true);
    EXPECT_EQ(result.code, 0) << program << ": " << result.output;
    return result.output;
  }

  // A word's label in the lookahead HCL's numbering.
  int w(int word) const {
    // A word without a pair keeps its own number. The fallback is also what an absent or empty
    // pairs file would lead to, for every word.
    const auto found = relabel_.find(word);
    return found == relabel_.end() ? word : found->second;
  }

  // Reads old and new label as two numbers at a time until the stream gives no more.
  void readPairs() {
    std::ifstream in(path("pairs.txt"));
    for (int from, to; in >> from >> to;) relabel_[from] = to;
  }

  // Writes the word and phone tables the builder reads. The part with plain words is also kept in
  // commonSymbols_, without the three sub-FST names, because the reconciler and the fetched model
  // take just that part.
  void writeTables() {
    std::ofstream words(path("words.txt"));
    std::ostringstream common;
    for (int word = 0; word <= 4; ++word) common << kWordNames[word] << " " << w(word) << "\n";
    words << common.str() << "sub_x " << kSubX << "\nsub_y " << kSubY << "\nsup.fst " << kSup << "\n";
    commonSymbols_ = common.str();
    std::ofstream phones(path("phones.txt"));
    phones << "<eps> 0\n";
    for (int tid = 1; tid <= kNumTransitionIds; ++tid) phones << "t" << tid << " " << tid << "\n";
  }

  // The best path over fstreplace + fstcompose of the same pieces, by the
  // decoder and by fstshortestpath of the frames composed with it.
  std::pair<Path, Path> reference(bool withSupplemental) {
    // Gives the references positive labels near the root's 1000, so -5 becomes 1005. They must
    // stay clear of the word labels, or fstreplace would expand a word arc as a sub-FST.
    const std::map<int, int> references = {{kSubX, 1005}, {kSubY, 1006}, {kSup, 1007}};
    // Works on a copy, so root_ and plainRoot_ keep their negative labels for the next
    // recognition.
    StdVectorFst root(withSupplemental ? *root_ : *plainRoot_);
    for (fst::StateIterator<StdVectorFst> s(root); !s.Done(); s.Next()) {
      for (fst::MutableArcIterator<StdVectorFst> a(&root, s.Value()); !a.Done(); a.Next()) {
        StdArc arc = a.Value();
        // Just the output label changes. The input label stays 0, so entering a sub-FST reads no
        // word in the expanded grammar either.
        if (references.count(arc.olabel)) arc.olabel = references.at(arc.olabel);
        a.SetValue(arc);
      }
    }
    root.Write(path("ref_root.fst"));
    sup_->Write(path("ref_sup.fst"));
    // The supplemental FST is listed in both cases. With the plain root no arc carries 1007, so it
    // is never entered and leaves the result unchanged.
    run("/usr/bin/fstreplace", {path("ref_root.fst"), "1000", path("sub_x.fst"), "1005", path("sub_y.fst"), "1006",
                                path("ref_sup.fst"), "1007", path("ref_g.fst")});
    // Relabelling the HCL broke its output order, so the grammar has to be the sorted side for
    // fstcompose.
    run("/usr/bin/fstarcsort", {"--sort_type=ilabel", path("ref_g.fst"), path("ref_g_sorted.fst")});
    run("/usr/bin/fstcompose", {path("hcl_ref.fst"), path("ref_g_sorted.fst"), path("ref_hclg.fst")});
    std::unique_ptr<StdVectorFst> hclg(StdVectorFst::Read(path("ref_hclg.fst")));
    EXPECT_TRUE(hclg);
    if (!hclg) return {};
    const Path decoded = decode(*hclg, *decodable_);

    // A second answer that does not depend on the decoder: the likelihood table becomes a linear
    // FST with 6 parallel arcs per frame, and its shortest path through the HCLG is the best
    // alignment. Nine frames need ten states, hence the inclusive bound.
    StdVectorFst frames;
    const auto& table = decodable_->table();
    for (size_t t = 0; t <= table.size(); ++t) frames.AddState();
    frames.SetStart(0);
    for (size_t t = 0; t < table.size(); ++t) {
      for (int tid = 1; tid <= kNumTransitionIds; ++tid) {
        // Likelihoods are negated because tropical weights are costs: -0.5 in the table becomes an
        // arc of weight 0.5.
        frames.AddArc(static_cast<int>(t), StdArc(tid, tid, fst::TropicalWeight(-table[t][tid]), t + 1));
      }
    }
    frames.SetFinal(static_cast<int>(table.size()), fst::TropicalWeight::One());
    frames.Write(path("frames.fst"));
    run("/usr/bin/fstcompose", {path("frames.fst"), path("ref_hclg.fst"), path("framed.fst")});
    run("/usr/bin/fstshortestpath", {path("framed.fst"), path("best.fst")});
    run("/usr/bin/fsttopsort", {path("best.fst"), path("best_sorted.fst")});
    std::unique_ptr<StdVectorFst> best(StdVectorFst::Read(path("best_sorted.fst")));
    Path shortest;
    // Follows the single path to its end. The state without an outgoing arc adds its final weight
    // and ends the walk; an FST with no start state skips the loop and gives an empty Path.
    for (int s = best->Start(); s != fst::kNoStateId;) {
      int next = fst::kNoStateId;
      for (fst::ArcIterator<StdVectorFst> a(*best, s); !a.Done(); a.Next()) {
        shortest.cost += a.Value().weight.Value();
        if (a.Value().olabel != 0) shortest.words.push_back(a.Value().olabel);
        next = a.Value().nextstate;
      }
      if (next == fst::kNoStateId) shortest.cost += best->Final(s).Value();
      s = next;
    }
    return {decoded, shortest};
  }

  boost::shared_ptr<ComposeFstConfig> composeNode(const std::string& precompute, const std::string& cacheMode,
                                                  const std::string& accumulator = "tropical_plus",
                                                  bool withSupplemental = true) const {
    // Describes the HCL and G pair as a model configuration. Tests vary the precompute mode, the
    // cache mode, the accumulator and whether the root refers to the supplemental grammar; the
    // rest is the same for all.
    auto node = boost::make_shared<ComposeFstConfig>();
    node->modelFiletype = "open-fst";
    node->modelFilepath = path("hcl_la.fst");
    node->modelFilepath2 = path(withSupplemental ? "g_root.fst" : "g_plain.fst");
    // These names are separate from the paths that are opened; the static model reports them as
    // the root names of HCL and G.
    node->rawModelFilepath = "HCL.fst";
    node->rawModelFilepath2 = "G.fst";
    node->fstArcCacheSize = 1 << 20;
    node->dynamicDecodingConfig.precomputeMode = precompute;
    node->dynamicDecodingConfig.lookaheadMatcherAccumulator = accumulator;
    node->dynamicDecodingConfig.composeCacheMode = cacheMode;
    // Writing and reading use one path, so a construct in precompute_serialize mode leaves the
    // file that a later precompute_runtime construct loads.
    node->dynamicDecodingConfig.serializedDataFilePath = path("precompute.json");
    node->dynamicDecodingConfig.runtimeDataFilePath = path("precompute.json");
    // The dump has a different layout from a cache that can be loaded, so the two go to separate
    // files.
    node->dynamicDecodingConfig.hclgCacheFilepath = path(cacheMode == "hclg_cache_dump" ? "dump.bin" : "hclg.cache");
    auto supplemental = boost::make_shared<SupplementalFstConfig>();
    // The first two entries name files and are static parts of G. The third has neither type nor
    // path: its FST arrives with each recognition through the reconciler.
    supplemental->lm_subfsts_config = boost::make_shared<const LmSubfstConfigList>(LmSubfstConfigList{
        {"sub_x", "open-fst", path("sub_x.fst"), 1},
        {"sub_y", "open-fst", path("sub_y.fst"), 1},
        {"sup.fst", "", "", 8}});
    // Must be the id that reconciler() gives to its model and to the fetched one.
    supplemental->supplemental_model_ids = {"m1"};
    node->supplemental = supplemental;
    return node;
  }

  boost::shared_ptr<DecodeFstConstruct> build(const boost::shared_ptr<ModelConfigNode>& node,
                                              const std::string& rescoringType = "none",
                                              boost::shared_ptr<FstElementsSource> source = nullptr) {
    // Plain file loading is the default; a test passes its own source to make one load come back
    // empty.
    if (!source) source = boost::make_shared<FstElementsFileSource>();
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->rescoringType = rescoringType;
    decoder->modelConfig = node;
    const std::string isyms = path("phones.txt");
    const std::string osyms = path("words.txt");
    // Both caches are fixture members, so constructs built in the same test can share loaded data.
    // Tests on sharing and on empty caches depend on that.
    DecodeFstConstructBuilder builder(decoder, 0, &decoder->modelConfig, &osyms, &isyms, source,
                                      boost::make_shared<SymbolTableElementsFileSource>(), precomputeCache_,
                                      hclgCache_, nullptr);
    return builder.build();
  }

  // A recognition's reconciler: one fetched model whose "sup.fst" joins G
  // through the merge FST under the label of "sup.fst".
  boost::shared_ptr<SupplementalFstReconciler> reconciler(bool withSupplemental = true) const {
    // Parsed from the text that also goes into the fetched model's common_symbols.txt, so both
    // sides number the words alike.
    auto words = boost::make_shared<fst::SymbolTable>("words");
    std::istringstream lines(commonSymbols_);
    for (std::string word; lines >> word;) {
      int64_t key;
      lines >> key;
      words->AddSymbol(word, key);
    }
    auto model = boost::make_shared<ReconciliationModel>(boost::make_shared<ReconciliationConfig>(),
                                                         boost::make_shared<SymbolTableCache>(), G2pFactory());
    model->inputSymbols = words;
    model->outputSymbols = words;
    model->modelIds = {"m1"};
    // Of the reference labels in use, -5, -6 and -7, this is the lowest one. Another sub-FST label
    // below it would need this value moved as well.
    model->lowestLabel = kSup;
    model->namespaceMergeFstNames = {{"sup.fst", kSup}};
    SupplementalFstReconcilerInputs inputs;
    // A copy, so symbols added for one recognition do not reach the model's own table.
    inputs.runtimeSymbols = boost::make_shared<fst::SymbolTable>(*words);
    inputs.model = model;
    // The holder is set even when nothing was fetched; a recognition without a supplemental model
    // passes an empty one, not null.
    inputs.fetchedModels.reset(new LoadedSupplementalModels());
    if (withSupplemental) {
      auto fetched = boost::make_shared<SupplementalModel>(ModelCompatibilityInfo(0, 1));
      fetched->setId("m1");
      fetched->setNamespace("n1");
      fetched->setBlob("common_symbols.txt", std::vector<unsigned char>(commonSymbols_.begin(), commonSymbols_.end()));
      // The model's parts are handed over as bytes in memory, so the supplemental FST is
      // serialized here and no file is involved.
      std::ostringstream bytes;
      sup_->Write(bytes, fst::FstWriteOptions("sup"));
      const std::string data = bytes.str();
      fetched->setBlob("sup.fst", std::vector<unsigned char>(data.begin(), data.end()));
      // The model counts as fetched just by being in this list. Its id "m1" ties it to modelIds
      // above, and its blob name "sup.fst" to the name in namespaceMergeFstNames.
      inputs.fetchedModels->supplementalModels = {fetched};
    }
    auto holder = boost::make_shared<PronsReaderHolder>(PronsReaderHolder{boost::make_shared<srgs::PronsReader>(), {}});
    auto phones = boost::make_shared<fst::SymbolTable>("phones");
    // Epsilon is the sole phone, as these words already have their arcs in the HCL and the test
    // needs no new pronunciations.
    phones->AddSymbol("<eps>", 0);
    holder->tables.phones = phones;
    holder->tables.inputSymbols = words;
    holder->tables.outputSymbols = words;
    holder->tables.options = boost::make_shared<const srgs::OovOptions>();
    inputs.pronsReader = holder;
    inputs.recognition = makeRecognitionContext("r", boost::make_shared<EmptyRecognizerCallback>());
    return boost::make_shared<SupplementalFstReconciler>(std::move(inputs));
  }

  // One recognition: each call makes its own metrics holder and its own reconciler, and shares
  // nothing with the previous one but the construct.
  boost::shared_ptr<DynamicFstsForDecoders> recognize(DecodeFstConstruct& construct, bool withSupplemental = true) {
    return construct.createFstsForDecoders(boost::make_shared<DecodeGraphMetricsHolder>(),
                                           reconciler(withSupplemental));
  }

  // Compares one graph with both references. withSupplemental must match the root the construct
  // was built with, since it picks the root the reference expands. The tolerance covers float
  // costs being summed in another order on the static graph.
  void expectReferencePath(const fst::StdFst& graph, bool withSupplemental = true, double delta = 1e-3) {
    const Path got = decode(graph, *decodable_);
    const auto want = reference(withSupplemental);
    // Guards the comparisons below: if both sides found no path, their empty word lists would
    // compare equal.
    EXPECT_FALSE(got.words.empty());
    EXPECT_EQ(got.words, want.first.words);
    EXPECT_NEAR(got.cost, want.first.cost, delta);
    EXPECT_EQ(got.words, want.second.words);
    EXPECT_NEAR(got.cost, want.second.cost, delta);
  }

  port::testing::TempRoot root_dir_{"compose"};
  // From the word number in kHcl to its label in the lookahead HCL.
  std::map<int, int> relabel_;
  std::string commonSymbols_;
  std::shared_ptr<StdVectorFst> root_, plainRoot_, subX_, subY_, sup_;
  std::unique_ptr<TableDecodable> decodable_;
  boost::shared_ptr<PrecomputeDataCache> precomputeCache_ = boost::make_shared<PrecomputeDataCache>();
  boost::shared_ptr<HclgInitDataCache> hclgCache_ = boost::make_shared<HclgInitDataCache>();
};

TEST_F(ComposeConstructTest, DecoderFindsTheBestPathOfReplaceAndComposeOfTheSamePieces) {
  // The accumulator changes how lookahead weights are combined while searching, not the weights of
  // complete paths, so both have to give the same best path.
  for (const char* accumulator : {"tropical_plus", "log_plus"}) {
    const auto construct = build(composeNode("no_precompute", "no_hclg_cache", accumulator));
    ASSERT_TRUE(construct);
    // With both modes off, loading puts nothing into either shared cache.
    EXPECT_TRUE(precomputeCache_->isEmpty());
    EXPECT_TRUE(hclgCache_->isEmpty());
    auto metrics = boost::make_shared<DecodeGraphMetricsHolder>();
    const auto first = construct->createFstsForDecoders(metrics, reconciler());
    EXPECT_TRUE(metrics->replaceStateTableMetrics);
    expectReferencePath(*first->mFst);
    // Shows that the decoder expanded states in the composition itself; a count of 0 would mean
    // the graph was not built on demand.
    EXPECT_EQ(dynamic_cast<const fst::HclgComposeFst*>(first->mFst.get())->impl().expansions() > 0, true);
    EXPECT_EQ(first->getPrecomputeLookups(), 0u);
    // Lookups are counted even without a cache file, but with nothing loaded none of them can hit.
    EXPECT_EQ(first->getHclgCacheHits(), 0u);
    EXPECT_GT(first->getHclgCacheLookups(), 0u);
    // Each recognition owns its G and composition; the model is shared.
    const auto second = recognize(*construct);
    const auto& a = dynamic_cast<const ComposeFstsForDecoders&>(*first);
    const auto& b = dynamic_cast<const ComposeFstsForDecoders&>(*second);
    EXPECT_NE(a.mFst, b.mFst);
    EXPECT_NE(a.mGFst, b.mGFst);
    EXPECT_NE(a.mGFstStateTable, b.mGFstStateTable);
    EXPECT_EQ(a.mHCLFst, b.mHCLFst);
    EXPECT_EQ(a.mGRoot, b.mGRoot);
    EXPECT_EQ(a.mSerializeComposeStateTable, nullptr);
    // Writing needs the modes that record.
    construct->serializePrecomputeData();
    construct->dumpHclgCache();
    EXPECT_FALSE(std::ifstream(path("precompute.json")).good());
    EXPECT_FALSE(std::ifstream(path("dump.bin")).good());
    EXPECT_TRUE(construct->getPrecomputeSerializationMaps().empty());
  }
}

TEST_F(ComposeConstructTest, RecognitionsOnFourThreadsEachDecodeTheirOwnGraph) {
  const auto construct = build(composeNode("no_precompute", "no_hclg_cache"));
  const Path alone = decode(*recognize(*construct)->mFst, *decodable_);
  // The reconcilers are made before the threads start, so inside them the shared objects are the
  // construct, the reconcilers' own slots and the table that is copied.
  std::vector<boost::shared_ptr<SupplementalFstReconciler>> reconcilers;
  for (int i = 0; i < 4; ++i) reconcilers.push_back(reconciler());
  // Sized in advance, so each thread writes its own element and the vector never reallocates under
  // them.
  std::vector<Path> paths(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value; by reference the threads would read the loop variable while
    // it changes.
    threads.emplace_back([&, i] {
      const auto fsts = construct->createFstsForDecoders(boost::make_shared<DecodeGraphMetricsHolder>(), reconcilers[i]);
      // Each thread has its own decodable, because the decoder takes it as a mutable object.
      TableDecodable decodable(decodable_->table());
      paths[i] = decode(*fsts->mFst, decodable);
    });
  }
  for (auto& t : threads) t.join();
  for (const Path& p : paths) {
    EXPECT_EQ(p.words, alone.words);
    // The table and the graph are the same, so the floats should be added in the same way; the
    // comparison is therefore much tighter than the one with the reference.
    EXPECT_DOUBLE_EQ(p.cost, alone.cost);
  }
}

TEST_F(ComposeConstructTest, SerializedPrecomputeDataIsReadBackByTheRuntimeMode) {
  const auto recording = build(composeNode("precompute_serialize", "no_hclg_cache"));
  ASSERT_EQ(recording->getPrecomputeSerializationMaps().size(), 1u);
  const auto recorded = recognize(*recording);
  // Decoding before the write expands the graph, and so runs the lookups whose results the
  // recording mode keeps.
  expectReferencePath(*recorded->mFst);
  recording->serializePrecomputeData();
  std::ifstream written(path("precompute.json"));
  ASSERT_TRUE(written.good());

  // The construct of the first round is gone when the second starts, so the second checks that the
  // file can be loaded and replayed again.
  for (int round = 0; round < 2; ++round) {
    const auto replaying = build(composeNode("precompute_runtime", "no_hclg_cache"));
    auto replayed = recognize(*replaying);
    // The decoder may hold the graph longer than the set.
    const std::shared_ptr<const fst::StdFst> graph = replayed->mFst;
    // Read before any decoding: creating the FSTs makes no lookups, they come with the expansion.
    // The set is then dropped, and the graph alone has to keep alive what it still uses.
    const uint64_t before = replayed->getPrecomputeLookups();
    replayed.reset();
    expectReferencePath(*graph);
    EXPECT_EQ(before, 0u);
    replayed = recognize(*replaying);
    expectReferencePath(*replayed->mFst);
    EXPECT_GT(replayed->getPrecomputeLookups(), 0u);
    EXPECT_GT(replayed->getPrecomputeHits(), 0u);
    // Not each lookup has to hit, but a hit counted without its lookup would break this order.
    EXPECT_LE(replayed->getPrecomputeHits(), replayed->getPrecomputeLookups());
  }
  // Without a path the map goes to standard output.
  auto node = composeNode("precompute_serialize", "no_hclg_cache");
  node->dynamicDecodingConfig.serializedDataFilePath.clear();
  const auto toStdout = build(node);
  // The recognition runs before the capture starts, so the captured text is what the serialization
  // itself prints.
  recognize(*toStdout);
  testing::internal::CaptureStdout();
  toStdout->serializePrecomputeData();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\"object_type_name\":\"precompute_map_object\""), std::string::npos) << out;
}

TEST_F(ComposeConstructTest, RuntimeDataIsSharedWhileAModelHoldsIt) {
  const auto recording = build(composeNode("precompute_serialize", "no_hclg_cache"));
  recognize(*recording);
  recording->serializePrecomputeData();
  auto first = build(composeNode("precompute_runtime", "no_hclg_cache"));
  const uint64_t size = precomputeCache_->getSizeBytes();
  EXPECT_GT(size, 0u);
  auto second = build(composeNode("precompute_runtime", "no_hclg_cache"));
  // The total stays the same after the second build, so the second model took the loaded data and
  // did not load a copy.
  EXPECT_EQ(precomputeCache_->getSizeBytes(), size);
  const auto& a = *dynamic_cast<ComposeDecodeFstConstruct&>(*first).mStaticModel;
  const auto& b = *dynamic_cast<ComposeDecodeFstConstruct&>(*second).mStaticModel;
  EXPECT_EQ(a.mPrecomputeRuntimeData, b.mPrecomputeRuntimeData);
  EXPECT_EQ(a.mPrecomputeDataVersion, 2);
  // A weak pointer, so the test itself does not keep the data alive. After both resets it can
  // expire only if the cache holds no owning reference either. The references a and b point into
  // the constructs and must not be used past this point.
  const boost::weak_ptr<PrecomputeData> loaded = a.mPrecomputeRuntimeData;
  first.reset();
  second.reset();
  EXPECT_TRUE(loaded.expired());
  // Loaded again; the total counts the live load only.
  const auto third = build(composeNode("precompute_runtime", "no_hclg_cache"));
  EXPECT_TRUE(dynamic_cast<ComposeDecodeFstConstruct&>(*third).mStaticModel->mPrecomputeRuntimeData);
  // If the expired load were still counted, the total would now be twice the size.
  EXPECT_EQ(precomputeCache_->getSizeBytes(), size);
}

// The dump file through an independent python reader of its layout.
const char kDumpReader[] = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def take(fmt):
    global pos
    values = struct.unpack_from('<' + fmt, data, pos)
    pos += struct.calcsize('<' + fmt)
    return values
def int32s():
    (n,) = take('q')
    return list(take('%di' % n)) if n else []
(version,) = take('i')
(count,) = take('Q')
tuples = [take('iibfi') for _ in range(count)]
(gversion, block, root_id, root_states, rect) = take('iiqii')
blocks = int32s()
dense = int32s()
(prefixes,) = take('q')
stacks = []
for _ in range(prefixes):
    (n,) = take('q')
    stacks.append([take('ii') for _ in range(n)])
offsets = int32s()
(ncounts,) = take('Q')
counts = list(take('%di' % ncounts)) if ncounts else []
assert pos == len(data), (pos, len(data))
assert ncounts == count
states = set((t[0], t[1], t[2], t[4], t[3] == 0) for t in tuples)
print(version, count, gversion, block, root_id, root_states, rect, len(offsets), len(stacks), max(counts), min(counts),
      len(states) == count, all(t[1] >= 0 for t in tuples))
)";

// Two recognitions decode the same frames and merge their expanded states into one dump, which a
// separate program then parses. Its assertion that the position equals the file length catches a
// missing or an extra field.
TEST_F(ComposeConstructTest, DumpedCacheHoldsTheStatesOfTwoRecognitionsInItsLayout) {
  const auto construct = build(composeNode("no_precompute", "hclg_cache_dump"));
  for (int i = 0; i < 2; ++i) {
    const auto fsts = recognize(*construct);
    expectReferencePath(*fsts->mFst);
    const auto& compose = dynamic_cast<const ComposeFstsForDecoders&>(*fsts);
    EXPECT_NE(compose.mSerializeComposeStateTable, nullptr);
    // Adds this recognition's states and their counts to the construct's aggregate. It has to run
    // while the set is alive, since the state tables belong to the recognition.
    fsts->collectExpandedStates();
  }
  // The construct's own pointer stays null: each recognition made its own table, seen above.
  EXPECT_EQ(dynamic_cast<ComposeDecodeFstConstruct&>(*construct).mSerializeComposeStateTable, nullptr);
  construct->dumpHclgCache();
  std::ofstream(path("reader.py")) << kDumpReader;
  // Version 1; G data version 1, blocks of 4096, root first of three FSTs
  // (root, sub_x, sub_y); every state expanded by both recognitions.
  const std::string printed = run("/usr/bin/python3", {path("reader.py"), path("dump.bin")});
  std::istringstream fields(printed);
  std::vector<std::string> got;
  for (std::string f; fields >> f;) got.push_back(f);
  ASSERT_EQ(got.size(), 13u) << printed;
  EXPECT_EQ(got[0], "1");
  EXPECT_GT(std::stoi(got[1]), 1);
  EXPECT_EQ(got[2], "1");
  EXPECT_EQ(got[3], "4096");
  EXPECT_EQ(got[4], "1");
  EXPECT_EQ(got[5], std::to_string(root_->NumStates()));
  EXPECT_EQ(got[6], "127");
  // One more offset than there are FSTs: three FSTs, four bounds.
  EXPECT_EQ(got[7], "4");
  // The largest and smallest count are both 2: the recognitions expanded exactly the same states,
  // once each.
  EXPECT_EQ(got[9], "2");
  EXPECT_EQ(got[10], "2");
  // The last two fields say that no state tuple occurs twice and that the second number of each
  // tuple is not negative.
  EXPECT_EQ(got[11], "True");
  EXPECT_EQ(got[12], "True");
}

// A float exactly, for the cache description.
std::string jsonFloat(float value) {
  // The tool that reads this is Python, whose JSON parser accepts these words for infinity. A
  // state that is not final has infinite cost, so they do occur. For other values 9 significant
  // digits bring back the same float: 0.1f becomes 0.100000001.
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  std::ostringstream out;
  out << std::setprecision(9) << value;
  return out.str();
}

// Builds a cache file out of a complete composition and starts a new construct from it. The
// grammar here has no supplemental part, so the states are the same in each recognition and the
// file can cover them all.
TEST_F(ComposeConstructTest, InitModeStartsFromACacheFile) {
  // A recognition of the dump mode, fully expanded, written as an HCLG
  // cache with the python writer.
  const auto scratchConstruct = build(composeNode("no_precompute", "hclg_cache_dump", "tropical_plus", false));
  const auto scratch = recognize(*scratchConstruct, false);
  const auto& fsts = dynamic_cast<const ComposeFstsForDecoders&>(*scratch);
  // Copying into a vector FST visits each state, which fully expands the composition. The state
  // table and cached states read below are complete because of this copy.
  const StdVectorFst expanded(*fsts.mFst);
  const auto& composed = dynamic_cast<const fst::HclgComposeFst&>(*fsts.mFst);
  std::ofstream replaceOut(path("replace.bin"), std::ios::binary);
  fsts.mGFstStateTable->dumpData()->Write(replaceOut);
  // The tool reads this file later in the test, so it must be flushed by then. The other streams
  // are temporaries that close at the end of their statement.
  replaceOut.close();
  {
    HclgCacheExpandedStateTable list;
    // The list refuses to be written without a G state table. This one just satisfies that rule:
    // the part of the output that comes from it is cut off below.
    list.mGFstStateTable = boost::make_shared<fst::GReplaceStateTable>(
        std::vector<std::pair<int, const fst::StdFst*>>{{-3, plainRoot_.get()}}, -3);
    // The tuples go in by state id, the order in which the states are described further down. Arcs
    // name their targets by these ids, so both lists must agree.
    for (int s = 0; s < fsts.mSerializeComposeStateTable->Size(); ++s) {
      list.countExpansion(fsts.mSerializeComposeStateTable->Tuple(s));
    }
    std::ostringstream bytes;
    list.write(bytes);
    // The dump begins with the compose state list of the cache's layout.
    const std::string all = bytes.str();
    // The header is a 4-byte version and an 8-byte count, 12 bytes; a tuple is 4 + 4 + 1 + 4 + 4 =
    // 17. Three states would give 12 + 3 * 17 = 63 bytes.
    std::ofstream(path("compose.bin"), std::ios::binary) << all.substr(0, 12 + 17 * list.mComposeStateTable.Size());
  }
  std::string states = "[";
  for (int s = 0; s < fsts.mSerializeComposeStateTable->Size(); ++s) {
    // Reads the cached form of the state, not the copied FST, because the file also needs the
    // epsilon counts and flags kept there.
    const fst::sccache::CacheState& state = *composed.impl().GetState(s);
    if (s) states += ",";
    states += "{\"final\":" + jsonFloat(state.final_.Value()) + ",\"arcs\":[";
    for (size_t a = 0; a < state.arcs_.size(); ++a) {
      const StdArc& arc = state.arcs_[a];
      states += (a ? ",[" : "[") + std::to_string(arc.ilabel) + "," + std::to_string(arc.olabel) + "," +
                jsonFloat(arc.weight.Value()) + "," + std::to_string(arc.nextstate) + "]";
    }
    states += "],\"record1\":" + std::to_string(state.niepsilons_) + ",\"record2\":" +
              std::to_string(state.noepsilons_) + ",\"record3\":" + std::to_string(state.flags_) + "}";
  }
  states += "]";
  // The file ties the states to their inputs by checksum: the three grammar parts with their
  // replace index from 1, and the HCL. They are computed from the very files the construct below
  // loads.
  std::ofstream(path("cache.json")) << "{\"subfsts\":[[\"g_root\",\"" << computeFileCrc(path("g_plain.fst"))
                                    << "\",1],[\"sub_x\",\"" << computeFileCrc(path("sub_x.fst")) << "\",2],[\"sub_y\",\""
                                    << computeFileCrc(path("sub_y.fst")) << "\",3]],\"checksum\":\""
                                    << computeFileCrc(path("hcl_la.fst")) << "\",\"replace_stream\":\""
                                    << path("replace.bin") << "\",\"compose_stream\":\"" << path("compose.bin")
                                    << "\",\"states\":" << states << "}";
  run("/usr/bin/python3", {HCLG_CACHE_TOOL, path("cache.json"), path("hclg.cache")});

  const auto construct = build(composeNode("no_precompute", "hclg_cache_init", "tropical_plus", false));
  const auto started = recognize(*construct, false);
  expectReferencePath(*started->mFst, false);
  EXPECT_GT(started->getHclgCacheHits(), 0u);
  // No lookup missed: the file holds every state the decoder asked for, since it was written from
  // the full expansion.
  EXPECT_EQ(started->getHclgCacheLookups(), started->getHclgCacheHits());
  const auto& model = *dynamic_cast<ComposeDecodeFstConstruct&>(*construct).mStaticModel;
  EXPECT_TRUE(model.mHclgCache->replaceStaticData);
  // A second construct over the same file shares the loaded cache.
  const auto again = build(composeNode("no_precompute", "hclg_cache_init", "tropical_plus", false));
  EXPECT_EQ(dynamic_cast<ComposeDecodeFstConstruct&>(*again).mStaticModel->mHclgCache.get(), model.mHclgCache.get());
}

TEST_F(ComposeConstructTest, ModesAndTheirFailures) {
  // Covers building and one recognition together, so the text can come from either step.
  const auto failure = [&](const boost::shared_ptr<ComposeFstConfig>& node) {
    return errorOf([&] { recognize(*build(node)); });
  };
  // Nothing hands a G state table in: the generating mode and unknown
  // modes stop there.
  EXPECT_EQ(failure(composeNode("no_precompute", "hclg_cache_gen")),
            "assertion \"!!mGFstStateTable\" failed at decoder/dynamic_fst_composer:245");
  EXPECT_EQ(failure(composeNode("no_precompute", "other_cache")),
            "assertion \"!!mGFstStateTable\" failed at decoder/dynamic_fst_composer:245");
  {
    const auto construct = build(composeNode("no_precompute", "other_cache"));
    auto& compose = dynamic_cast<ComposeDecodeFstConstruct&>(*construct);
    // A handed-in table goes to G, which the failure then destroys.
    compose.mGFstStateTable = new fst::GReplaceStateTable({{-3, plainRoot_.get()}}, -3);
    EXPECT_EQ(errorOf([&] { recognize(*construct); }), "Unsupported compose cache mode: other_cache");
    compose.mGFstStateTable = nullptr;
    // The accumulator is checked first; the HCL was read with another.
    compose.mConfig.dynamicDecodingConfig.lookaheadMatcherAccumulator = "max_plus";
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "no_hclg_cache";
    EXPECT_EQ(errorOf([&] { recognize(*construct); }), "Unsupported lookahead matcher accumulator: max_plus");
    compose.mConfig.dynamicDecodingConfig.lookaheadMatcherAccumulator = "log_plus";
    EXPECT_THROW(recognize(*construct), std::bad_cast);
  }
  // Init without cache data in the model: no G data, so the table must be
  // handed in.
  {
    const auto construct = build(composeNode("no_precompute", "no_hclg_cache"));
    auto& compose = dynamic_cast<ComposeDecodeFstConstruct&>(*construct);
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "hclg_cache_init";
    EXPECT_EQ(errorOf([&] { recognize(*construct); }),
              "assertion \"!!mGFstStateTable\" failed at decoder/dynamic_fst_composer:245");
    // The missing reconciler is reported although the metrics holder is null too.
    EXPECT_EQ(errorOf([&] { construct->createFstsForDecoders(nullptr, nullptr); }),
              "assertion \"mSupplementalFstReconciler\" failed at decoder/dynamic_fst_composer:80");
    compose.mStaticModel->mPrecomputeRuntimeData = boost::make_shared<PrecomputeData>();
    // The map is empty but present, so the run gets as far as the check of the data version, which
    // knows 1 and 2.
    compose.mStaticModel->mPrecomputeRuntimeData->map = newPrecomputeRuntimeMap();
    compose.mStaticModel->mPrecomputeDataVersion = 3;
    EXPECT_NE(errorOf([&] { recognize(*construct); }).find("assertion \"mVersion == 1 || mVersion == 2\" failed"),
              std::string::npos);
    // Removes the data of the previous case, so that the next failure comes from the mode name
    // alone.
    compose.mStaticModel->mPrecomputeRuntimeData.reset();
    compose.mConfig.dynamicDecodingConfig.precomputeMode = "other";
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "no_hclg_cache";
    EXPECT_EQ(errorOf([&] { recognize(*construct); }), "Unsupported dynamic decoding mode: other");
    // The recording map is made while building, and this construct was built without it. Switching
    // the mode afterwards gets past the mode check and stops at the missing map.
    compose.mConfig.dynamicDecodingConfig.precomputeMode = "precompute_serialize";
    EXPECT_EQ(errorOf([&] { construct->serializePrecomputeData(); }),
              "assertion \"mPrecomputeSerializationMap\" failed at decoder/dynamic_fst_decoder_construct:207");
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "hclg_cache_dump";
    // No recognition has been collected, so the aggregate has no G state table to write.
    EXPECT_EQ(errorOf([&] { construct->dumpHclgCache(); }),
              "assertion \"!!mAggregateExpandedComposeStateTable->mGFstStateTable\" failed at "
              "decoder/dynamic_fst_decoder_construct:236");
    // The HCL read for one mode is not the matcher FST of another.
    compose.mConfig.dynamicDecodingConfig.precomputeMode = "precompute_runtime";
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "no_hclg_cache";
    EXPECT_THROW(recognize(*construct), std::bad_cast);
  }
  {
    const auto construct = build(composeNode("no_precompute", "hclg_cache_dump"));
    // The cast reaches the fields of the compose set, which the test takes away one after another.
    const auto fsts = boost::dynamic_pointer_cast<ComposeFstsForDecoders>(recognize(*construct));
    fsts->mGFstStateTable = nullptr;
    EXPECT_EQ(errorOf([&] { fsts->collectExpandedStates(); }),
              "assertion \"(!!mSerializeComposeStateTable) && (!!mGFstStateTable)\" failed at "
              "decoder/dynamic_fst_decoder_construct:260");
    // A plain vector FST has no cache counters; the hit and lookup getters need the compose type
    // and refuse others.
    fsts->mFst = std::make_shared<StdVectorFst>();
    EXPECT_EQ(errorOf([&] { fsts->getHclgCacheHits(); }),
              "assertion \"!!composeFst\" failed at decoder/dynamic_fst_decoder_construct:244");
    EXPECT_EQ(errorOf([&] { fsts->getHclgCacheLookups(); }),
              "assertion \"!!composeFst\" failed at decoder/dynamic_fst_decoder_construct:251");
  }
  // Tables handed in where the mode makes its own.
  {
    const auto construct = build(composeNode("no_precompute", "no_hclg_cache"));
    auto& compose = dynamic_cast<ComposeDecodeFstConstruct&>(*construct);
    // Here the test keeps ownership: the assertions fire before G takes the table, so it has to be
    // freed at the end of the block. Passing it with plain new, as further up, would leak it.
    std::unique_ptr<fst::GReplaceStateTable> handed(new fst::GReplaceStateTable({{-3, plainRoot_.get()}}, -3));
    compose.mGFstStateTable = handed.get();
    EXPECT_EQ(errorOf([&] { recognize(*construct); }),
              "assertion \"!mGFstStateTable\" failed at decoder/dynamic_fst_composer:241");
    compose.mGFstStateTable = nullptr;
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "hclg_cache_dump";
    std::unique_ptr<HclgSerializeComposeStateTable> serialize(new HclgSerializeComposeStateTable());
    compose.mSerializeComposeStateTable = serialize.get();
    EXPECT_EQ(errorOf([&] { recognize(*construct); }),
              "assertion \"!mSerializeComposeStateTable\" failed at decoder/dynamic_fst_composer:131");
    // The pointer must go before the next mode is tried, as it refers to a table owned by this
    // block.
    compose.mSerializeComposeStateTable = nullptr;
    // A cache with G data but no expanded states.
    compose.mConfig.dynamicDecodingConfig.composeCacheMode = "hclg_cache_init";
    compose.mStaticModel->mHclgCache = boost::make_shared<HclgCache>();
    // staticDataOf returns a pointer to const data while the cache field is not const, hence the
    // cast. With G data present the init mode makes its own table and refuses one from outside.
    compose.mStaticModel->mHclgCache->replaceStaticData = boost::const_pointer_cast<HclgReplaceStaticData>(
        fst::GReplaceStateTable::staticDataOf({{-3, plainRoot_.get()}}, -3));
    compose.mGFstStateTable = handed.get();
    EXPECT_EQ(errorOf([&] { recognize(*construct); }),
              "assertion \"!mGFstStateTable\" failed at decoder/dynamic_fst_composer:234");
    compose.mGFstStateTable = nullptr;
    // Without the handed-in table the run gets one step further, to the expanded states this cache
    // does not have.
    EXPECT_EQ(errorOf([&] { recognize(*construct); }),
              "assertion \"!!opts.static_cache\" failed at decoder/dynamic_fst_composer:54");
  }
  HclgCacheExpandedStateTable empty;
  std::ostringstream out;
  EXPECT_EQ(errorOf([&] { empty.write(out); }),
            "GFstStateTable should not be null. at decoder/hclg_cache_expanded_state_table:173");
}

// The sub-FST infos identify G's parts by file checksum and replace index:
// the root first, the static sub-FSTs from 2 in their listed order.
TEST_F(ComposeConstructTest, GeneratingModePreparesAnEmptyCacheOverTheSubFstInfos) {
  const auto construct = build(composeNode("no_precompute", "hclg_cache_gen"));
  const auto& model = *dynamic_cast<ComposeDecodeFstConstruct&>(*construct).mStaticModel;
  ASSERT_TRUE(model.mHclgCacheWrapper);
  EXPECT_EQ(model.mHclgCacheWrapper->staticChecksum(), computeFileCrc(path("hcl_la.fst")));
  const auto& infos = model.mHclgCacheWrapper->subfsts();
  ASSERT_EQ(infos.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> expected = {{"g_root", "g_root.fst"},
                                                                     {"sub_x", "sub_x.fst"},
                                                                     {"sub_y", "sub_y.fst"}};
  for (size_t i = 0; i < infos.size(); ++i) {
    EXPECT_EQ(infos[i].name, expected[i].first);
    EXPECT_EQ(infos[i].checksum, computeFileCrc(path(expected[i].second)));
    // The index counts from 1 with the root first. The supplemental grammar has no static file, so
    // it is not among the three.
    EXPECT_EQ(infos[i].replaceFstIndex, i + 1);
  }
  // The cache object exists from the start but is blank: no G data and no G state table until
  // something fills them.
  EXPECT_TRUE(model.mHclgCacheWrapper->cache());
  EXPECT_FALSE(model.mHclgCache->replaceStaticData);
  EXPECT_FALSE(model.mAggregateExpandedComposeStateTable->mGFstStateTable);
  EXPECT_EQ(model.mHclRootName, "HCL.fst");
  EXPECT_EQ(model.mGRootName, "G.fst");
  // The replace list: the root under -3, then the static sub-FSTs.
  ListedFstsStaticModel::ReplaceList list;
  model.getStaticSubfstLabelVector(list, false);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], std::make_pair(-3, static_cast<const fst::StdFst*>(model.mGRoot.get())));
  EXPECT_EQ(list[1].first, kSubX);
  EXPECT_EQ(list[2].first, kSubY);
  FstElementsFileSource files;
  EXPECT_EQ(fst::CountStates(*loadFstByType(files, "open-fst", path("sub_y.fst"))), subY_->NumStates());
}

TEST_F(ComposeConstructTest, LoadingRefusesMissingFilesAndUnknownModes) {
  // Starts from a valid node and changes one thing, so the reported error belongs to that change.
  const auto failure = [&](const std::function<void(ComposeFstConfig&)>& change) {
    auto node = composeNode("no_precompute", "no_hclg_cache");
    change(*node);
    return errorOf([&] { build(node); });
  };
  EXPECT_EQ(failure([](ComposeFstConfig& c) { c.modelFilepath.clear(); }),
            "config.model_filepath cannot be empty at decoder/dynamic_fst_decoder_construct:60");
  EXPECT_EQ(failure([](ComposeFstConfig& c) { c.modelFiletype.clear(); }),
            "config.model_filetype cannot be empty at decoder/dynamic_fst_decoder_construct:71");
  EXPECT_EQ(failure([](ComposeFstConfig& c) { c.modelFilepath2.clear(); }),
            "config.model_filepath2 cannot be empty at decoder/dynamic_fst_decoder_construct:72");
  // Both files exist on disk; the source just returns nothing for one of them. The HCL and the G
  // root have separate checks, so each gap has its own message.
  for (const auto& gap : std::vector<std::pair<std::string, std::string>>{
           {"hcl_la.fst", "assertion \"mHCLFst\" failed at decoder/dynamic_fst_decoder_construct:67"},
           {"g_root.fst", "assertion \"mGRoot\" failed at decoder/dynamic_fst_decoder_construct:79"}}) {
    EXPECT_EQ(errorOf([&] {
                build(composeNode("no_precompute", "no_hclg_cache"), "none", boost::make_shared<GapSource>(path(gap.first)));
              }),
              gap.second);
  }
  // A G root that is not sorted.
  StdVectorFst unsorted(*root_);
  // The arcs stay in order; just the stored property is cleared. The loader asks for the known
  // property without computing it, so a file that does not declare its order is refused.
  unsorted.SetProperties(0, fst::kILabelSorted);
  unsorted.Write(path("unsorted.fst"));
  EXPECT_EQ(failure([&](ComposeFstConfig& c) { c.modelFilepath2 = path("unsorted.fst"); }),
            "assertion \"mGRoot->Properties(fst::kILabelSorted, false)\" failed at "
            "decoder/dynamic_fst_decoder_construct:81");
  // An unknown precompute mode, after both FSTs were read (a plain HCL
  // file, which any mode reads).
  EXPECT_EQ(failure([&](ComposeFstConfig& c) {
              c.modelFilepath = path("hcl_sorted.fst");
              c.dynamicDecodingConfig.precomputeMode = "sometimes";
            }),
            "Unknown dynamicDecodingMode: sometimes");
  // Any compose-cache mode is accepted while loading.
  EXPECT_EQ(failure([](ComposeFstConfig& c) { c.dynamicDecodingConfig.composeCacheMode = "whatever"; }), "no error");
  // No construct in this test has recorded anything, so the file does not exist and the error has
  // to name it.
  EXPECT_NE(failure([&](ComposeFstConfig& c) { c.dynamicDecodingConfig.precomputeMode = "precompute_runtime"; })
                .find("precompute.json"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
