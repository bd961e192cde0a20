// The graph-search decoder factory over a composed decoding graph whose
// grammar calls a supplemental FST: the client hands the model over when
// the decoder is made, the factory reconciles it with the provider's
// reconciliation model, and the decoder's best path runs through it. The
// same decoder without the client's model, or without a reconciliation
// model, finds the only path the static grammar has.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/kaldi_decoder.h"
#include "ravix/decoder_factory/kaldi_decoder_factory.h"
#include "ravix/decoder_factory/rescorer_config_provider.h"
#include "ravix/fstext/fst_loading.h"
#include "ravix/models/fst_symbol_caches.h"
#include "ravix/models/reconciliation_model.h"
#include "ravix/scorer/persistent_scores.h"
#include "ravix/sm_store/supplemental_model.h"
#include "ravix/testing/toy_transition_model.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using fst::StdArc;
using fst::StdVectorFst;

// The label ties four pieces together: words.txt lists it as "sup.fst", the root grammar carries
// it as an output label, and the reconciliation model names it both as its lowest label and as the
// place where "sup.fst" goes. All four have to agree.
constexpr int kSup = -7;
// These numbers double as phone numbers in SetUp. They are the labels before relabelling, so
// anything compared with the converted graph has to go through w() first.
constexpr int kWordA = 1, kWordB = 2, kWordC = 3;

// Answers every request for "m1" with the test's archive under namespace
// "n1"; counts the requests.
class ModelClient : public EmptyRecognizerCallback {
 public:
  int supplementalModelRequest(const std::vector<std::string>& ids, const SupplementalModelCompatibilityInfo&,
                               std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                               std::vector<std::vector<uint8_t>>& outBlobs) override {
    ++requests;
    {
      // Several decoding threads share this client, so the copy of the ids is guarded; blob is
      // read without the lock and has to be set before decoding starts.
      const std::lock_guard<std::mutex> lock(mutex);
      asked = ids;
    }
    if (blob.empty()) return 0;
    outIds = {"m1"};
    outNamespaces = {"n1"};
    outBlobs = {blob};
    return 0;
  }
  std::vector<uint8_t> blob;
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::vector<std::string> asked;
};

class StoredSupplementalModelTest : public ::testing::Test {
 protected:
  // The order matters: the conversion yields the relabelling, w() reads it for the word table and
  // the grammar, and the archive needs both w() and commonSymbols_. Calling w() earlier would
  // return the old numbers.
  void SetUp() override {
    // Word a on phone 1, b on phone 2, c on phone 3; each phone's second
    // transition id loops, then an epsilon goes back to the start.
    std::ostringstream hcl;
    // For word 1 this writes an arc from state 0 to state 1 with word 1 on it at cost 0.5, a
    // self-loop on state 1 without output at cost 0.5, and a free epsilon arc back. A word held
    // for two frames thus costs 1.0.
    for (int word = 1; word <= 3; ++word) {
      const int first = tid(word, 0), loop = tid(word, 1);
      hcl << "0 " << word << " " << first << " " << word << " 0.5\n"
          << word << " " << word << " " << loop << " 0 0.5\n"
          << word << " 0 0 0 0\n";
    }
    hcl << "0 0\n";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before fstcompile opens it.
    std::ofstream(path("hcl.txt")) << hcl.str();
    setenv("LD_LIBRARY_PATH", FST_EXTENSIONS_DIR, 1);
    if (std::string(FST_TOOL_PRELOAD).size() > 0) setenv("LD_PRELOAD", FST_TOOL_PRELOAD, 1);
    run("/usr/bin/fstcompile", {path("hcl.txt"), path("hcl.fst")});
    run("/usr/bin/fstarcsort", {"--sort_type=olabel", path("hcl.fst"), path("hcl_sorted.fst")});
    // The look-ahead conversion renumbers the output labels and saves the old and new numbers as
    // pairs; the grammar must use the new ones, or the composition would match the wrong words.
    run("/usr/bin/fstconvert", {"--fst_type=olabel_lookahead", "--save_relabel_opairs=" + path("pairs.txt"),
                                path("hcl_sorted.fst"), path("hcl_la.fst")});
    unsetenv("LD_PRELOAD");
    std::ifstream pairs(path("pairs.txt"));
    for (int from, to; pairs >> from >> to;) relabel_[from] = to;

    std::ostringstream common;
    // The same text opens words.txt and goes into the archive as its common symbols, so both sides
    // number a, b and c alike. Only words.txt gets the extra line for the nonterminal.
    common << "<eps> 0\na " << w(kWordA) << "\nb " << w(kWordB) << "\nc " << w(kWordC) << "\n";
    commonSymbols_ = common.str();
    std::ofstream(path("words.txt")) << commonSymbols_ << "sup.fst " << kSup << "\n";
    std::ofstream phones(path("phones.txt"));
    phones << "<eps> 0\n";
    for (int t = 1; t <= model_->NumTransitionIds(); ++t) phones << "t" << t << " " << t << "\n";

    // The grammar: "a" then the supplemental FST, or "c" alone.
    StdVectorFst root;
    for (int s = 0; s < 3; ++s) root.AddState();
    root.SetStart(0);
    root.AddArc(0, StdArc(w(kWordA), w(kWordA), fst::TropicalWeight(0.5f), 1));
    // Input epsilon lets the composition pass without a word; the output label marks the place of
    // the supplemental FST. State 1 has no other way out and is not final, so "a" is complete only
    // through this arc.
    root.AddArc(1, StdArc(0, kSup, fst::TropicalWeight::One(), 2));
    root.AddArc(0, StdArc(w(kWordC), w(kWordC), fst::TropicalWeight(0.5f), 2));
    root.SetFinal(2, fst::TropicalWeight::One());
    // Composition looks words up by input label, and relabelling may have put c's number below
    // a's, so the order of insertion cannot be relied on.
    fst::ArcSort(&root, fst::StdILabelCompare());
    ASSERT_TRUE(root.Write(path("g_root.fst")));
    client_->blob = supplementalArchive();
  }

  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  void run(const std::string& program, const std::vector<std::string>& args) const {
    const auto result = port::testing::runProgram(program, args, "", true);
    // A failed ASSERT here leaves only run(), not SetUp: the test is marked as failed, but the
    // later steps still execute.
    ASSERT_EQ(result.code, 0) << program << ": " << result.output;
  }
  int w(int word) const {
    const auto found = relabel_.find(word);
    return found == relabel_.end() ? word : found->second;
  }
  // The k-th transition id of a word's phone.
  int tid(int word, int k) const {
    // Takes the first id whose phone matches and adds k, which assumes that a phone's ids are
    // consecutive; k itself is not checked. An unknown phone gives -1.
    for (int32_t t = 1; t <= model_->NumTransitionIds(); ++t) {
      if (model_->TransitionIdToPhone(t) == word) return t + k;
    }
    return -1;
  }

  // The client's model: "sup.fst" says "b".
  std::vector<uint8_t> supplementalArchive() const {
    SupplementalModel model(ModelCompatibilityInfo(0, 1));
    model.setBlob("common_symbols.txt", std::vector<unsigned char>(commonSymbols_.begin(), commonSymbols_.end()));
    StdVectorFst sup;
    sup.SetStart(sup.AddState());
    sup.AddState();
    // Makes "a b" cost 0.5 + 0.25 = 0.75 in the grammar against 0.5 for "c", so the acoustic
    // scores have to decide between them.
    sup.AddArc(0, StdArc(w(kWordB), w(kWordB), fst::TropicalWeight(0.25f), 1));
    sup.SetFinal(1, fst::TropicalWeight::One());
    std::ostringstream bytes;
    sup.Write(bytes, fst::FstWriteOptions("sup"));
    const std::string data = bytes.str();
    model.setBlob("sup.fst", std::vector<unsigned char>(data.begin(), data.end()));
    std::vector<unsigned char> out;
    model.write(out);
    return std::vector<uint8_t>(out.begin(), out.end());
  }

  boost::shared_ptr<ReconciliationModel> reconciliationModel() const {
    // The table holds the nonterminal's negative label.
    boost::shared_ptr<fst::SymbolTable> words(
        fst::SymbolTable::ReadText(path("words.txt"), fst::SymbolTableTextOptions(true)));
    auto model = boost::make_shared<ReconciliationModel>(boost::make_shared<ReconciliationConfig>(),
                                                         boost::make_shared<SymbolTableCache>(), G2pFactory());
    model->inputSymbols = words;
    model->outputSymbols = words;
    model->modelIds = {"m1"};
    model->lowestLabel = kSup;
    model->namespaceMergeFstNames = {{"sup.fst", kSup}};
    return model;
  }

  boost::shared_ptr<KaldiDecoderFactory> factory(boost::shared_ptr<const ReconciliationModel> reconciliation) const {
    auto node = boost::make_shared<ComposeFstConfig>();
    node->modelFiletype = "open-fst";
    node->modelFilepath = path("hcl_la.fst");
    node->modelFilepath2 = path("g_root.fst");
    node->rawModelFilepath = "HCL.fst";
    node->rawModelFilepath2 = "G.fst";
    node->fstArcCacheSize = 1 << 20;
    node->dynamicDecodingConfig.precomputeMode = "no_precompute";
    node->dynamicDecodingConfig.lookaheadMatcherAccumulator = "tropical_plus";
    node->dynamicDecodingConfig.composeCacheMode = "no_hclg_cache";
    auto supplemental = boost::make_shared<SupplementalFstConfig>();
    // Only the name is given, with type and path left empty: the bytes of this FST come from the
    // client's archive.
    supplemental->lm_subfsts_config =
        boost::make_shared<const LmSubfstConfigList>(LmSubfstConfigList{{"sup.fst", "", "", 8}});
    supplemental->supplemental_model_ids = {"m1"};
    node->supplemental = supplemental;
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->decoderType = "kaldi-faster";
    decoder->beam = 50.0f;
    decoder->modelConfig = node;

    RescorerConfigProviderResources resources;
    resources.fstStore = boost::make_shared<FstElementsFileSource>();
    resources.storedModelResource = std::move(reconciliation);
    KaldiDecoderFactory::Inputs inputs;
    inputs.rescorers = boost::make_shared<RescorerConfigProvider>(RescorerConfigProvider::RescorerConfigList{},
                                                                  nullptr, VersioningInfo(), resources,
                                                                  SupplementalModelCompilerConfig(), nullptr, nullptr);
    inputs.decoderConfig = decoder;
    inputs.wordSymbolsPath = path("phones.txt");
    inputs.vocabularyPath = path("words.txt");
    inputs.transitionModel = model_;
    return boost::make_shared<KaldiDecoderFactory>(inputs);
  }

  // Two frames that favour phone 1 and then phone 2: "a b" when the
  // supplemental FST is there.
  static boost::shared_ptr<FramePayload> frame(int64_t index) {
    auto payload = boost::make_shared<FramePayload>(index, 1);
    // Taken unscaled, "a b" costs 1.0 in scores, 1.0 in HCL and 0.75 in the grammar, 2.75
    // together; "c" held for both frames costs 12 + 1.0 + 0.5 = 13.5. An index other than 0 gets
    // the second set.
    const std::vector<float> scores = index == 0 ? std::vector<float>{-0.5f, -6, -6} : std::vector<float>{-6, -0.5f, -6};
    payload->addScoreShelf(boost::make_shared<SimpleScoreShelf>(scores),
                           primitives::FeatureTypeT(primitives::FeatureKind::DEFAULT), 0, "");
    return payload;
  }

  std::vector<int32_t> decodeWords(KaldiDecoderFactory& made, DecoderCreationArgs args) const {
    auto decoder = boost::dynamic_pointer_cast<KaldiDecoder>(made.createDecoder(args));
    // No word has the label -1, so a decoder of another type fails the comparison instead of
    // crashing the test.
    if (!decoder) return {-1};
    decoder->setupComplete();
    decoder->receive(frame(0));
    decoder->receive(frame(1));
    return decoder->getOneBestInfo()->words;
  }

  DecoderCreationArgs argsOf(const std::shared_ptr<RecognitionContext>& context) const {
    DecoderCreationArgs args;
    args.context = context;
    return args;
  }

  port::testing::TempRoot dir_{"stored_supplemental"};
  // SetUp reads the transition ids from the same model that the factory gets, so the labels in HCL
  // and in the decoder agree.
  const boost::shared_ptr<const kaldi::TransitionModel> model_ = test_support::makeToyTransitionModel();
  std::map<int, int> relabel_;
  std::string commonSymbols_;
  const boost::shared_ptr<ModelClient> client_ = boost::make_shared<ModelClient>();
};

TEST_F(StoredSupplementalModelTest, TheClientsModelJoinsTheDecodingGraph) {
  const auto made = factory(reconciliationModel());
  const auto context = makeRecognitionContext("r", client_);
  EXPECT_EQ(decodeWords(*made, argsOf(context)), (std::vector<int32_t>{w(kWordA), w(kWordB)}));
  EXPECT_EQ(client_->requests, 1);
  EXPECT_EQ(client_->asked, std::vector<std::string>{"m1"});
  EXPECT_EQ(context->getSupplementalLoadFailures(), 0u);
  EXPECT_EQ(context->getSupplementalStatistics().discardedSupplementalModels, 0u);

  // A source the caller already holds is the one asked.
  auto args = argsOf(makeRecognitionContext("r2", client_));
  args.storedSmSource = boost::make_shared<CallbackStoredSmSource>(args.context);
  EXPECT_EQ(decodeWords(*made, args), (std::vector<int32_t>{w(kWordA), w(kWordB)}));
  EXPECT_EQ(client_->requests, 2);
}

TEST_F(StoredSupplementalModelTest, DecodersOfSeveralThreadsEachReconcileTheirOwn) {
  const auto made = factory(reconciliationModel());
  constexpr int kThreads = 4;
  std::vector<std::vector<int32_t>> words(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock; i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] {
      words[i] = decodeWords(*made, argsOf(makeRecognitionContext("r" + std::to_string(i), client_)));
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& found : words) EXPECT_EQ(found, (std::vector<int32_t>{w(kWordA), w(kWordB)}));
}

TEST_F(StoredSupplementalModelTest, WithoutTheModelOnlyTheStaticPathIsLeft) {
  client_->blob.clear();
  const auto made = factory(reconciliationModel());
  // Holding phone 1 for both frames would score better than "c" (6.5 against 12), but "a" cannot
  // complete a path through the grammar without the supplemental FST.
  EXPECT_EQ(decodeWords(*made, argsOf(makeRecognitionContext("r", client_))), std::vector<int32_t>{w(kWordC)});
  EXPECT_EQ(client_->requests, 1);

  // A broken blob is left out and counted; the decoder is still made.
  client_->blob = {1, 2, 3};
  const auto context = makeRecognitionContext("r", client_);
  EXPECT_EQ(decodeWords(*made, argsOf(context)), std::vector<int32_t>{w(kWordC)});
  EXPECT_EQ(context->getSupplementalLoadFailures(), 1u);
}

TEST_F(StoredSupplementalModelTest, AVettingRecognitionAsksNobody) {
  const auto made = factory(reconciliationModel());
  // Only the name given to the context sets this apart from the first test. The client still holds
  // a good archive, so "c" and a count of 0 show that it was not asked.
  EXPECT_EQ(decodeWords(*made, argsOf(makeRecognitionContext("dummy_for_vetting_Recognizer_1", client_))),
            std::vector<int32_t>{w(kWordC)});
  EXPECT_EQ(client_->requests, 0);
}

}  // namespace
}  // namespace ravix
