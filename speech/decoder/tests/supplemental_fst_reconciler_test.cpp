// The reconciler over a toy static model (static FSTs and sub-FSTs, listed
// and dynamic rule references, a labelled name, namespace merge names) and
// supplemental models fetched for the recognition.
#include "ravix/decoder/supplemental_fst_reconciler.h"
#include "ravix/decoder/universal_fst_source.h"
#include "ravix/decoder/listed_fsts_static_model.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <functional>
#include <set>
#include <boost/make_shared.hpp>
#include <sstream>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/fstext/label_providers.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/models/fst_symbol_caches.h"
#include "ravix/testing/recording_logger.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/config/recognizer_config.h"
#include "ravix/fstext/g_replace_fst.h"
#include "ravix/sm_store/supplemental_model_loading.h"
#include "ravix/util/json.h"
#include "ravix/util/recognition_context.h"
#include "ravix/util/tensor_provider.h"

namespace ravix {
namespace {

using Bytes = std::vector<unsigned char>;
// How a name came into the reconciler's tables. In these tests 1 goes with references to static
// FSTs and with labelled names, 3 with static sub-FSTs, 6 with references that supplemental models
// are to fill, and 8 with namespace merge names. 0 is what a name gets when a stop keeps it from
// being resolved.
constexpr int32_t kUnspecified = 0;
constexpr int32_t kStatic = 1;
constexpr int32_t kStaticUnlabeled = 3;
constexpr int32_t kFetched = 6;
constexpr int32_t kMerge = 8;

// A linear acceptor of the labels in order, with one state more than there are labels: {1, 2} runs
// from state 0 over 1 to the final state 2. An empty list gives a single state that is both start
// and final, so it accepts the empty string.
boost::shared_ptr<fst::StdVectorFst> chain(const std::vector<int>& labels) {
  auto made = boost::make_shared<fst::StdVectorFst>();
  made->SetStart(made->AddState());
  for (const int label : labels) {
    const int next = made->AddState();
    made->AddArc(next - 1, fst::StdArc(label, label, fst::TropicalWeight::One(), next));
  }
  made->SetFinal(made->NumStates() - 1, fst::TropicalWeight::One());
  // No state has more than one arc, so nothing moves. The sort leaves the input-sorted property
  // known to be true, which checkRegisteredFst asks for without computing it.
  fst::ArcSort(made.get(), fst::StdILabelCompare());
  return made;
}

// The input labels (epsilons left out) of every path of an acyclic FST.
std::set<std::string> inputPaths(const fst::StdFst& f) {
  std::set<std::string> out;
  // A std::function because the lambda has to call itself by name. The path text is passed by
  // value, so each branch extends its own copy; a cycle would make the recursion endless.
  std::function<void(int, std::string)> walk = [&](int s, std::string in) {
    // A final state records the path so far and the walk still goes on, so a path that is a prefix
    // of another is listed too.
    if (f.Final(s) != fst::TropicalWeight::Zero()) out.insert(in);
    for (fst::ArcIterator<fst::StdFst> it(f, s); !it.Done(); it.Next()) {
      const int label = it.Value().ilabel;
      // Each label is followed by a space, the last one included, which is why the expected sets
      // hold texts such as "1 2 ".
      walk(it.Value().nextstate, label ? in + std::to_string(label) + " " : in);
    }
  };
  if (f.Start() != fst::kNoStateId) walk(f.Start(), "");
  return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes fstBytes(const fst::StdVectorFst& f) {
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions("test"));
  return bytesOf(out.str());
}

// Answers stop from its `stopAt`-th question on (counting from 0).
class CountingStop : public CancellationCheck {
 public:
  explicit CountingStop(int stopAt) : stopAt_(stopAt) {}
  // The value before the increment is compared, so a stopAt of 0 already stops the first question.
  // Once it has answered stop it keeps doing so, and asked() counts the stopped questions as well.
  bool isCancelled() const override { return asked_++ >= stopAt_; }
  int asked() const { return asked_; }

 private:
  int stopAt_;
  // Mutable because isCancelled is const and still has to count.
  mutable std::atomic<int> asked_{0};
};

class LatencySink : public MetricsSink {
 public:
  // Events of another value type fail the cast and are ignored. Of a matching event just the key
  // of the first entry is kept, since the times themselves vary from run to run.
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    using Event = KeyValueMetricsEvent<MetricValueWrapper<unsigned long long, 2>>;
    if (const auto* kv = dynamic_cast<const Event*>(event.get())) names.push_back(kv->getEntries().front().first);
  }
  std::vector<std::string> names;
};

// A recognition of the client's with a tensor provider of its own.
std::shared_ptr<RecognitionContext> contextWithProvider(const boost::shared_ptr<RecognizerCallbackAbc>& client) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  channels.beamformedChannelIndex = -1;
  // The last argument hands over a provider that starts without tensors, so whatever a test finds
  // in it was put there by the reconciler.
  return std::make_shared<RecognitionContext>(
      "r", makeDefaultFrameModel(), channels, client, boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 0,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(), true,
      std::unique_ptr<TensorProvider>(new TensorProvider(nullptr, {}, nullptr)));
}

// Fixture of the reconciler tests. The members are the reconciler's inputs: a test changes them
// first and then calls reconcile(), which gathers them as they stand at that moment. The model,
// the recognition and the pronunciation holder are ready after construction; the fetched models,
// context, interpreter and map source start out empty or null.
class ReconcilerTest : public ::testing::Test {
 protected:
  ReconcilerTest() {
    model_ = buildModel();
    // The sink must be in place before reconcile() runs, because the latency events are published
    // when construction ends.
    recognition_->setMetricsSink(latency_);
    // Fills the tables inside the shared holder, which reconcile() passes on. They point at the
    // symbol tables of the model built just above, so the model has to come first.
    srgs::PronsReader::Tables& tables = holder_->tables;
    auto phones = boost::make_shared<fst::SymbolTable>("phones");
    phones->AddSymbol("<eps>", 0);
    tables.phones = phones;
    tables.inputSymbols = model_->inputSymbols;
    tables.outputSymbols = model_->outputSymbols;
    tables.options = boost::make_shared<const srgs::OovOptions>();
  }

  static boost::shared_ptr<ReconciliationModel> buildModel() {
    auto words = boost::make_shared<fst::SymbolTable>("words");
    // Keys are given in order of insertion: 0 for epsilon, then a = 1, b = 2 and c = 3. The
    // numbers in chain() and in the expected paths refer to these.
    for (const char* word : {"<eps>", "a", "b", "c"}) words->AddSymbol(word);
    // The negative key makes the name usable as a nonterminal. As static_g is also in
    // labelledNames, its FST is expected under label -12.
    words->AddSymbol("static_g", -12);
    auto model = boost::make_shared<ReconciliationModel>(boost::make_shared<ReconciliationConfig>(),
                                                         boost::make_shared<SymbolTableCache>(), G2pFactory());
    model->inputSymbols = words;
    model->outputSymbols = words;
    model->modelIds = {"m1", "m2"};
    // Must be the smallest label in use, here that of "none.fst". Nonterminals made during
    // reconciliation are numbered below it, from -23 down, and would collide with listed labels if
    // it were too high.
    model->lowestLabel = -22;
    // Each static FST accepts one different word, static_g "a", sub "b" and the replace list entry
    // "c", so a mix-up shows in the accepted paths.
    model->staticFsts["static_g"].model = chain({1});
    model->staticSubfsts["sub"] = {"sub", chain({2})};
    // Two listed references to one FST, and one nothing resolves.
    model->listedRuleReferences[-11] = {"first", kStatic, srgs::DynamicRuleref(std::string("static_g"))};
    model->listedRuleReferences[-10] = {"second", kStatic, srgs::DynamicRuleref(std::string("static_g"))};
    model->listedRuleReferences[-9] = {"missing", kFetched, srgs::DynamicRuleref(std::string("missing"))};
    model->labelledNames = {"static_g"};
    // Dynamic references are known by name and have no label, unlike the listed ones above.
    model->dynamicRuleReferences["dyn"] = {kStatic, srgs::DynamicRuleref(std::string("static_g"))};
    model->namespaceMergeFstNames = {{"merged.fst", -20}, {"single.fst", -21}, {"none.fst", -22}};
    model->staticReplaceList = {{-5, chain({3})}};
    return model;
  }

  // A model of the namespace with the FSTs named, over the static words.
  boost::shared_ptr<SupplementalModel> fetched(const std::string& id, const std::string& ns,
                                               const std::vector<std::string>& fsts,
                                               const std::vector<int>& labels = {1, 2}) {
    auto made = boost::make_shared<SupplementalModel>(ModelCompatibilityInfo(0, 1));
    made->setId(id);
    made->setNamespace(ns);
    // The same keys as in the static words, so labels mean the same on both sides and the default
    // chain {1, 2} reads "a b".
    made->setBlob("common_symbols.txt", bytesOf("<eps> 0\na 1\nb 2\nc 3\n"));
    // All the names of one model get the same chain; tests that need to tell FSTs apart give each
    // model its own labels.
    for (const std::string& name : fsts) made->setBlob(name, fstBytes(*chain(labels)));
    return made;
  }

  // A self-describing model as a client sends it, carrying `artifacts`
  // (each in an archive file of its own, listed by the manifest).
  static Bytes selfDescribingBlob(const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts) {
    VersionedModel<99, 0> model(ModelCompatibilityInfo(0, 1),
                                EngineCompatibilityInfo{1, SelfDescSupplementalModel::MODEL_TYPE});
    const auto manifest = Json::newObject();
    manifest->addString("schema-version", "1.0");
    const auto list = manifest->addArray("artifacts");
    for (size_t i = 0; i < artifacts.size(); ++i) {
      const SupplementalArtifact& artifact = *artifacts[i];
      // The location ties a manifest entry to the archive file that holds the contents, so both
      // uses below must agree.
      const std::string location = "artifact" + std::to_string(i);
      const auto entry = list->appendObject();
      entry->addString("name", artifact.name());
      entry->addString("type", artifact.type());
      entry->addString("format", artifact.format());
      entry->addString("location", location);
      // Left out altogether when the artifact has none, so the reader meets an artifact without
      // properties rather than one with an empty object.
      if (artifact.properties()) entry->addMember("properties", artifact.properties()->deepCopy());
      model.setBlob(location, bytesOf(artifact.contents()));
    }
    // Written after the loop, when the manifest lists each artifact with its location.
    model.setBlob(SelfDescSupplementalModel::MANIFEST_NAME, bytesOf(manifest->toString()));
    Bytes bytes;
    model.write(bytes);
    return bytes;
  }
  static boost::shared_ptr<const SelfDescSupplementalModel> selfDescribing(
      const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts) {
    // Goes through the written bytes instead of building the object directly, so the tests also
    // cover the archive and manifest being read back.
    const Bytes bytes = selfDescribingBlob(artifacts);
    return boost::make_shared<SelfDescSupplementalModel>(PdcArchive(bytes.data(), static_cast<int>(bytes.size()), ""),
                                                         ModelCompatibilityInfo(1, 1));
  }

  // Three namespaces provide "merged.fst", one "single.fst"; the last
  // model cannot be unpacked (an input table without an output table).
  void fetchModels() {
    auto broken = boost::make_shared<SupplementalModel>(ModelCompatibilityInfo(0, 1));
    broken->setId("broken");
    broken->setBlob("isymbols.txt", bytesOf("<eps> 0\n"));
    // The three versions of "merged.fst" accept "a b", "b" and "c", so the merged result shows
    // which namespaces went into it. The broken model comes last and must not disturb the ones
    // before it.
    models_ = {fetched("m1", "n1", {"merged.fst", "single.fst"}), fetched("m2", "n2", {"merged.fst"}, {2}),
               fetched("m3", "n3", {"merged.fst"}, {3}), broken};
  }

  static void listInterpolation(const boost::shared_ptr<ReconciliationModel>& model, int32_t label,
                                     const std::string& name) {
    // The reference is an interpolation over "nowhere", which no model provides. A name listed
    // this way can thus be resolved just by a path that ignores the stored reference.
    model->listedRuleReferences[label] = {name, kFetched,
                                          srgs::DynamicRuleref(srgs::InterpolationRuleref{"nowhere", {0.5f}})};
  }

  // Builds a reconciler from the members as they are now. It can be called several times in a
  // test, and each call gets a new container of fetched models, while the static model, the
  // recognition and the pronunciation holder are shared between the calls.
  std::unique_ptr<SupplementalFstReconciler> reconcile(boost::shared_ptr<CancellationCheck> stop = nullptr) {
    SupplementalFstReconcilerInputs inputs;
    // Without a table from the test, the reconciler gets a copy of the static words. Words may be
    // added to the runtime table, and those additions must not reach the static model's own table.
    inputs.runtimeSymbols = runtime_ ? runtime_ : boost::make_shared<fst::SymbolTable>(*model_->inputSymbols);
    inputs.context = context_;
    inputs.interpreter = interpreter_;
    inputs.oovOptions = oovOptions_;
    inputs.model = model_;
    inputs.fetchedModels.reset(new LoadedSupplementalModels());
    inputs.fetchedModels->supplementalModels.assign(models_.begin(), models_.end());
    inputs.fetchedModels->selfDescSupplementalModels = withArtifacts_;
    inputs.stopCheck = std::move(stop);
    inputs.dfmSource = dfmSource_;
    inputs.pronsReader = holder_;
    inputs.recognition = recognition_;
    return std::unique_ptr<SupplementalFstReconciler>(new SupplementalFstReconciler(std::move(inputs)));
  }

  // Tests alter this model, or replace it, before they call reconcile().
  boost::shared_ptr<ReconciliationModel> model_;
  std::vector<boost::shared_ptr<SupplementalModel>> models_;
  std::vector<boost::shared_ptr<const SelfDescSupplementalModel>> withArtifacts_;
  // Null unless a test sets it, so by default there is no stored map to ask for.
  boost::shared_ptr<DfmProvider> dfmSource_;
  // Set by tests that want to look at the table afterwards; when null, reconcile() makes a copy
  // that the test cannot see.
  boost::shared_ptr<fst::SymbolTable> runtime_;
  boost::shared_ptr<const InputContext> context_;
  boost::shared_ptr<const InputContextInterpreterInterface> interpreter_;
  srgs::OovOptions oovOptions_;
  const boost::shared_ptr<PronsReaderHolder> holder_ =
      boost::make_shared<PronsReaderHolder>(PronsReaderHolder{boost::make_shared<srgs::PronsReader>(), {}});
  std::shared_ptr<RecognitionContext> recognition_ =
      makeRecognitionContext("r", boost::make_shared<EmptyRecognizerCallback>());
  const boost::shared_ptr<LatencySink> latency_ = boost::make_shared<LatencySink>();
};

TEST(NonterminalKeysTest, FirstKeyIsOneBelowTheLowestLabelAndNeverAboveMinusFour) {
  // The key is the smaller of -4 and one below the lowest label. The limit lies between the middle
  // cases: -3 gives exactly -4, and from -4 downwards the label decides, so -10 gives -11.
  const std::vector<std::pair<int64_t, int64_t>> cases = {{5, -4}, {0, -4}, {-2, -4}, {-3, -4}, {-4, -5}, {-10, -11}};
  for (const auto& c : cases) EXPECT_EQ(firstNonterminalKey(c.first), c.second) << c.first;
}

TEST(MergeFstTest, OneArcPerNamespaceWithKeysDownwardsFromMinusFour) {
  // The result is a pair: the FST from state 0 to the final state 1, and the symbol table that
  // names its nonterminals as namespace, colon and FST name.
  const auto three = makeMergeFst("g.fst", {"a", "b", "c"});
  ASSERT_EQ(three.first->NumStates(), 2);
  EXPECT_EQ(three.first->Start(), 0);
  EXPECT_EQ(three.first->Final(1), fst::TropicalWeight::One());
  std::vector<std::pair<int, std::string>> arcs;
  for (fst::ArcIterator<fst::StdFst> arc(*three.first, 0); !arc.Done(); arc.Next()) {
    EXPECT_EQ(arc.Value().ilabel, arc.Value().olabel);
    EXPECT_EQ(arc.Value().nextstate, 1);
    arcs.emplace_back(arc.Value().ilabel, three.second->Find(arc.Value().ilabel));
  }
  // The arcs stand in the order of the namespaces while the keys fall, so "a" gets -4 and "c" gets
  // -6.
  EXPECT_EQ(arcs, (std::vector<std::pair<int, std::string>>{{-4, "a:g.fst"}, {-5, "b:g.fst"}, {-6, "c:g.fst"}}));
  const auto one = makeMergeFst("g.fst", {"a"});
  EXPECT_EQ(one.first->NumArcs(0), 1u);
  const auto none = makeMergeFst("g.fst", {});
  // Without namespaces there is no way from the start to the final state, so the FST accepts
  // nothing.
  EXPECT_EQ(none.first->NumArcs(0), 0u);
  EXPECT_EQ(none.second->NumSymbols(), 0u);
}

TEST(PlaceholderFstTest, OneStartStateThatAcceptsNothing) {
  const ConstStdFstPtr& placeholder = placeholderFst();
  ASSERT_TRUE(placeholder);
  // The address matters: other tests tell an unresolved name by comparing its FST pointer with
  // this one, which works because the process has a single placeholder.
  EXPECT_EQ(placeholder.get(), placeholderFst().get()) << "one for the process";
  EXPECT_EQ(placeholder->Start(), 0);
  // A final weight of Zero means that the state is not final, and with no arcs either not even the
  // empty string is accepted.
  EXPECT_EQ(placeholder->Final(0), fst::TropicalWeight::Zero());
  EXPECT_EQ(placeholder->NumArcs(0), 0u);
}

TEST_F(ReconcilerTest, NamesLabelsAndProtocolsWithoutFetchedModels) {
  const auto reconciler = reconcile();
  const auto& names = reconciler->nameToFst();
  const auto protocolOf = [&](const std::string& name) { return names.at(name).protocol; };
  // Pointers are compared, not contents: the static FST is shared with the model and not copied.
  EXPECT_EQ(names.at("static_g").fst, model_->staticFsts.at("static_g").model);
  EXPECT_EQ(protocolOf("static_g"), kStatic) << "static FST and labelled name";
  EXPECT_EQ(names.at("sub").fst, model_->staticSubfsts.at("sub").fst);
  EXPECT_EQ(protocolOf("sub"), kStaticUnlabeled);
  EXPECT_EQ(protocolOf("first"), kStatic);
  // A name that nothing resolves keeps the protocol it was listed with. The placeholder as its FST
  // is the one sign that it is missing.
  EXPECT_EQ(protocolOf("missing"), kFetched);
  EXPECT_EQ(names.at("missing").fst, placeholderFst());
  EXPECT_EQ(protocolOf("dyn"), kStatic);
  EXPECT_EQ(names.at("dyn").fst, model_->staticFsts.at("static_g").model);
  for (const char* merge : {"merged.fst", "single.fst", "none.fst"}) {
    EXPECT_EQ(protocolOf(merge), kMerge) << merge;
    EXPECT_EQ(names.at(merge).fst, placeholderFst()) << merge << ": no namespace provides it";
  }

  // Both listed references of one text: one reconciliation, one FST.
  const auto& labels = reconciler->labelToFst();
  // Labels -11 and -10 both refer to static_g, so they end at one and the same object.
  EXPECT_EQ(labels.at(-11), labels.at(-10));
  EXPECT_EQ(labels.at(-11), model_->staticFsts.at("static_g").model);
  EXPECT_EQ(labels.at(-12), labels.at(-11)) << "the labelled name under its key in the output table";
  // Four listed or labelled names (-9 to -12) and three merge names (-20 to -22). "sub" and "dyn"
  // are reachable by name alone.
  EXPECT_EQ(labels.size(), 7u) << "dynamic references carry no label";

  // The static replace list first, then every label in ascending order.
  std::vector<int32_t> order;
  // The order of the list is part of what is tested. -5 comes first although it is the largest
  // label, because it is from the static replace list; the rest run from -22 up to -9.
  for (const auto& entry : reconciler->lmSubfstLabels()) order.push_back(entry.first);
  EXPECT_EQ(order, (std::vector<int32_t>{-5, -22, -21, -20, -12, -11, -10, -9}));
  // The list holds plain pointers, so the FSTs have to be kept alive elsewhere, by the model or
  // the reconciler's own maps.
  EXPECT_EQ(reconciler->lmSubfstLabels().front().second, model_->staticReplaceList.front().fst.get());
  EXPECT_EQ(reconciler->lmSubfstLabels().back().second, placeholderFst().get());
  ASSERT_EQ(reconciler->staticSubfstLabels().size(), 1u);
  EXPECT_EQ(reconciler->staticSubfstLabels().front().first, -5);

  // A count of 1 is the fixture's own reference. A reconciler that kept the recognition could form
  // a cycle with an owner that holds both.
  EXPECT_EQ(recognition_.use_count(), 1) << "the reconciler keeps no hold on the recognition";

  const SupplementalStatistics figures = reconciler->statistics();
  EXPECT_EQ(figures.discardedSupplementalModels, 0u);
  EXPECT_EQ(figures.generatedOovPronFsts, 0u);
  EXPECT_EQ(figures.contextFsts, 0u);
  // Three sources are registered on the shared holder even though no model was fetched and no word
  // needed a pronunciation.
  EXPECT_EQ(holder_->reader->numSources(), 3u) << "the generated and fetched pronunciation FSTs and generation";
}

TEST_F(ReconcilerTest, MergeFstsWithOneThreeAndNoNamespacesAndADroppedModel) {
  fetchModels();
  // Has to exist before reconcile(), since the messages are written during construction.
  test_support::ScopedLogSink log;
  const auto reconciler = reconcile();
  const auto& names = reconciler->nameToFst();
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"merged.fst\" has 3 namespaces that were built into a "
                            "merge FST"));
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"single.fst\" has a single namespace \"n1\" so it "
                            "will take the place of the merge FST"));
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"none.fst\" found no FSTs of the same name so it will "
                            "remain a dead end"));
  EXPECT_NE(names.at("merged.fst").fst, placeholderFst());
  EXPECT_NE(names.at("single.fst").fst, placeholderFst());
  EXPECT_EQ(names.at("none.fst").fst, placeholderFst());
  // The name and its label lead to the same FST, so the merge result has also taken the
  // placeholder's position in the label map.
  EXPECT_EQ(reconciler->labelToFst().at(-20), names.at("merged.fst").fst);

  // The broken model alone is dropped, with its line and its count.
  EXPECT_EQ(reconciler->statistics().discardedSupplementalModels, 1u);
  EXPECT_TRUE(log.sink->has("Discarding supplemental model from model IDs [m1, m2] due to error: Supplemental model "
                            "has input symbols but not output symbols"));

  // The merge FST's arcs name new nonterminals, keyed downwards from one
  // below the static model's lowest label (-22).
  const fst::SymbolTable& nonterminals = reconciler->nonterminalSymbols();
  // Three keys and no more: "single.fst" is used directly for its one namespace and needs no
  // nonterminal. Numbering starts at -23, one below the model's lowest label -22, and follows the
  // order of the namespaces.
  std::vector<std::pair<std::string, int64_t>> keys;
  for (const auto& item : nonterminals) keys.emplace_back(item.Symbol(), item.Label());
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, int64_t>>{
                      {"n1:merged.fst", -23}, {"n2:merged.fst", -24}, {"n3:merged.fst", -25}}));

  // Expanded, the merge FST is the union of the namespaces' FSTs.
  EXPECT_EQ(inputPaths(*names.at("merged.fst").fst), (std::set<std::string>{"1 2 ", "2 ", "3 "}));
  EXPECT_EQ(inputPaths(*names.at("single.fst").fst), std::set<std::string>{"1 2 "});

  // One latency figure per model, published once, when construction ends.
  EXPECT_EQ(latency_->names,
            (std::vector<std::string>{"unpack_supplemental_broken_latency_msec", "unpack_supplemental_m1_latency_msec",
                                      "unpack_supplemental_m2_latency_msec", "unpack_supplemental_m3_latency_msec"}));
}

// The reconciled replace list under the decoding graph's replace FST, beside
// fstreplace over references that fstcompile makes of the same grammars
// (nonterminals under labels of their own): after both are projected onto
// their words and minimised, fstequivalent finds them equal.
TEST_F(ReconcilerTest, ReplaceListExpandsLikeFstreplaceOverTheSameGrammars) {
  fetchModels();
  // The root: "c", then the listed reference at -10 (static_g: "a"), then
  // the merge FST at -20 ("a b" | "b" | "c").
  auto root = boost::make_shared<fst::StdVectorFst>();
  // Four states in a row, so each accepted phrase is "c", then static_g, then one path of the
  // merge: "c a a b", "c a b" and "c a c".
  for (int s = 0; s < 4; ++s) root->AddState();
  root->SetStart(0);
  root->AddArc(0, fst::StdArc(3, 3, fst::TropicalWeight::One(), 1));
  // The nonterminal is on the output side and the input is epsilon, so projecting onto the input
  // side below leaves the words alone.
  root->AddArc(1, fst::StdArc(0, -10, fst::TropicalWeight::One(), 2));
  root->AddArc(2, fst::StdArc(0, -20, fst::TropicalWeight::One(), 3));
  root->SetFinal(3, fst::TropicalWeight::One());
  constexpr int kRoot = -5;
  // Replaces the model's own list, so -5 is now this root and is the entry the replace FST starts
  // from. It has to be set before reconcile() reads the model.
  model_->staticReplaceList = {{kRoot, root}};
  const auto reconciler = reconcile();

  const auto& tuples = reconciler->lmSubfstLabels();
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), kRoot);
  // The state table and the FST are made from the same list and the same root label.
  options.state_table = new fst::GReplaceStateTable(tuples, kRoot);
  const fst::GReplaceFst g(tuples, options);
  port::testing::TempRoot dir;
  const auto at = [&](const std::string& name) { return dir.path() + "/" + name; };
  // The replace FST is expanded as it is copied into a vector FST, which is what can be written
  // for the command line tools.
  ASSERT_TRUE(fst::StdVectorFst(g).Write(at("g.fst")));

  // The same grammars written by hand, with 1010 and 1020 in place of -10 and -20. "merged" is the
  // union of the three namespaces' chains: 1 2, or 2, or 3.
  const std::vector<std::pair<std::string, std::string>> references = {
      {"root", "0 1 3 3\n1 2 0 1010\n2 3 0 1020\n3\n"},
      {"static_g", "0 1 1 1\n1\n"},
      {"merged", "0 1 1 1\n1 2 2 2\n0 2 2 2\n0 2 3 3\n2\n"}};
  const auto run = [&](const std::string& tool, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram("/usr/bin/" + tool, args, "", true);
    EXPECT_EQ(result.code, 0) << tool << ": " << result.output;
    return result.output;
  };
  for (const auto& reference : references) {
    dir.writeFile(reference.first + ".txt", reference.second);
    run("fstcompile", {at(reference.first + ".txt"), at(reference.first + ".fst")});
  }
  // Each file is followed by the label it is known under, and the root comes first. 1000 is not
  // used on an arc, as nothing refers back to the root.
  run("fstreplace", {at("root.fst"), "1000", at("static_g.fst"), "1010", at("merged.fst"), "1020", at("ref.fst")});
  for (const std::string name : {"g", "ref"}) {
    // The order counts: determinization treats epsilon as an ordinary symbol, so epsilons go
    // first, and minimization expects a deterministic input.
    run("fstproject", {at(name + ".fst"), at(name + "_p.fst")});
    run("fstrmepsilon", {at(name + "_p.fst"), at(name + "_e.fst")});
    run("fstdeterminize", {at(name + "_e.fst"), at(name + "_d.fst")});
    run("fstminimize", {at(name + "_d.fst"), at(name + "_m.fst")});
  }
  // The tool reports equality through its exit code. On a difference both machines are printed
  // into the failure message.
  EXPECT_EQ(port::testing::runProgram("/usr/bin/fstequivalent", {at("g_m.fst"), at("ref_m.fst")}, "", true).code, 0)
      << run("fstprint", {at("g_m.fst")}) << "against\n" << run("fstprint", {at("ref_m.fst")});
}

TEST_F(ReconcilerTest, MergeFstProvidedByAModelIsKept) {
  // m1 brings "merged.fst" without a namespace, so the FST is taken as it is and no merge is built
  // over n2. The empty namespace counts towards the 2 in the message.
  models_ = {fetched("m1", "", {"merged.fst"}), fetched("m2", "n2", {"merged.fst"})};
  test_support::ScopedLogSink log;
  const auto reconciler = reconcile();
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"merged.fst\" was provided, there were 2 namespaces "
                            "total"));
  EXPECT_NE(reconciler->nameToFst().at("merged.fst").fst, placeholderFst());
}

// Maps of one choice, "slot", whose default model is "a.fst".
class OneMapSource : public DfmProvider {
 public:
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    // Any name gets the same map as an answer, so the recorded names are what tells a test which
    // lookups reached this source.
    asked.push_back(name);
    return DynamicFstMap::read(bytesOf(R"({"object_type_name": "DynamicFstMap", "object_type_version": 1,)"
                                       R"( "context_choice_name": "slot", "models": {"a": {"fst_path": "a.fst"}},)"
                                       R"( "default_model_name": "a"})"));
  }
  std::vector<std::string> asked;
};

TEST_F(ReconcilerTest, ListedMapReferencesAreResolvedAsPlainNamesWhateverTheirCase) {
  // Stored as an interpolation of a name nothing provides: only the map
  // path resolves it.
  listInterpolation(model_, -8, "Slots.DFM");
  listInterpolation(model_, -7, "slots.fst");
  const auto maps = boost::make_shared<OneMapSource>();
  dfmSource_ = maps;
  const auto reconciler = reconcile();
  const auto& names = reconciler->nameToFst();
  ASSERT_NE(names.at("Slots.DFM").fst, placeholderFst());
  // The map was found through a stored source, yet the protocol is the one the reference was
  // listed with.
  EXPECT_EQ(names.at("Slots.DFM").protocol, kFetched) << "registered under the stored protocol";
  EXPECT_EQ(maps->asked, std::vector<std::string>{"Slots.DFM"});
  EXPECT_EQ(names.at("slots.fst").fst, placeholderFst());
}

// The static model's own maps are asked first, with the choices of the
// request's context; the recognition's stored maps only for the others.
TEST_F(ReconcilerTest, StaticModelMapsComeFirstAndFollowTheContextChoices) {
  listInterpolation(model_, -8, "slots.dfm");
  listInterpolation(model_, -7, "other.dfm");
  // The map chooses by "device": tv leads to static_g and car to sub. The context below says tv,
  // so static_g is expected. If the choice were ignored, static_g would not be recorded for this
  // name.
  model_->staticDfms["slots.dfm"] = boost::make_shared<DynamicFstMap>(
      "device", std::unordered_map<std::string, std::string>{{"tv", "static_g"}, {"car", "sub"}}, "sub", "sub");
  const auto maps = boost::make_shared<OneMapSource>();
  dfmSource_ = maps;
  auto context = boost::make_shared<InputContext>();
  context->dfmChoices = boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "tv"}});
  context_ = context;
  const auto reconciler = reconcile();
  // One question reached the stored maps. The other name was settled by the static model before
  // they came into play.
  EXPECT_EQ(maps->asked, std::vector<std::string>{"other.dfm"}) << "the static model knows slots.dfm";
  const auto resolutions = recognition_->getDfmStats()->resolutions();
  // Copied into a set because the order in which the two references are resolved is not what this
  // test is about.
  const std::set<std::pair<std::string, std::string>> resolved(resolutions.begin(), resolutions.end());
  EXPECT_EQ(resolved, (std::set<std::pair<std::string, std::string>>{{"slots.dfm", "static_g"},
                                                                       {"other.dfm", "a.fst"}}));
  EXPECT_EQ(recognition_->getDfmStats()->contextChoices(),
            (DynamicFstMapStats::Pairs{{"device", "tv"}}));
  EXPECT_NE(reconciler->nameToFst().at("slots.dfm").fst, placeholderFst());
}

// The maps a loaded static model lists reach the reconciler through the
// model it reads, and are resolved before the recognition's stored ones.
TEST_F(ReconcilerTest, ALoadedStaticModelsMapIsResolvedFirst) {
  port::testing::TempRoot root("static_dfms");
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(root.path() + "/" + name, std::ios::binary) << text;
    return root.path() + "/" + name;
  };
  // The map's name has a key in the word table, -8, the same label it is listed under further
  // down.
  const std::string words = write("words.txt", "<eps> 0\na 1\nb 2\nc 3\nstatic_g -12\nslots.dfm -8\n");
  const std::string phones = write("phones.txt", "<eps> 0\np 1\n");
  LmSubfstConfig map;
  map.name = "slots.dfm";
  map.protocol = kStatic;
  // Written from a map object, so the file has the form that DynamicFstMap itself writes. Loading
  // the static model reads it back from this location.
  map.location = write("map.json", DynamicFstMap("device", {{"tv", "static_g"}}, "", "").write()->toString());
  map.fst_type = "dynamic-fst-map";
  auto config = boost::make_shared<SupplementalFstConfig>();
  config->lm_subfsts_config = boost::make_shared<const LmSubfstConfigList>(LmSubfstConfigList{map});
  const ListedFstsStaticModel staticModel(config, phones, words, boost::make_shared<FstElementsFileSource>(),
                                          boost::make_shared<SymbolTableElementsFileSource>());
  // Moves the maps of the loaded static model into the one the reconciler reads. It has to happen
  // before reconcile(), and the count below shows that the map arrived under its listed name.
  adoptStaticModelDfms(*model_, staticModel);
  ASSERT_EQ(model_->staticDfms.count("slots.dfm"), 1u);

  // Both names are listed as references that cannot be resolved as stored. "slots.dfm" must
  // therefore come from the adopted map and "other.dfm" from the stored ones.
  listInterpolation(model_, -8, "slots.dfm");
  listInterpolation(model_, -7, "other.dfm");
  const auto maps = boost::make_shared<OneMapSource>();
  dfmSource_ = maps;
  auto context = boost::make_shared<InputContext>();
  context->dfmChoices = boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "tv"}});
  context_ = context;
  const auto reconciler = reconcile();
  EXPECT_EQ(maps->asked, std::vector<std::string>{"other.dfm"}) << "the static model knows slots.dfm";
  const auto resolutions = recognition_->getDfmStats()->resolutions();
  const std::set<std::pair<std::string, std::string>> resolved(resolutions.begin(), resolutions.end());
  EXPECT_EQ(resolved, (std::set<std::pair<std::string, std::string>>{{"slots.dfm", "static_g"},
                                                                       {"other.dfm", "a.fst"}}));
  EXPECT_NE(reconciler->nameToFst().at("slots.dfm").fst, placeholderFst());
}

class ContextualTensorTest : public ReconcilerTest {
 protected:
  // The base constructor has already made a recognition, and this one takes its place because the
  // tests need its tensor provider. The metrics sink was attached to the earlier object, so no
  // latency names are recorded here.
  ContextualTensorTest() { recognition_ = contextWithProvider(boost::make_shared<EmptyRecognizerCallback>()); }

  // An empty properties text means an artifact with no properties at all, not one with an empty
  // object.
  static boost::shared_ptr<SupplementalArtifact> tensor(const std::string& format, const std::string& properties,
                                                        const std::string& contents) {
    return boost::make_shared<SupplementalArtifact>("blob", "ContextualTensor", format, contents,
                                                    properties.empty() ? nullptr : Json::parse(properties));
  }

  std::unique_ptr<SupplementalFstReconciler> reconcileArtifacts(
      const std::vector<boost::shared_ptr<SupplementalArtifact>>& artifacts,
      boost::shared_ptr<CancellationCheck> stop = nullptr) {
    // Replaces what an earlier call in the same test left, so each call sees just the artifacts it
    // is given.
    withArtifacts_ = {selfDescribing(artifacts)};
    return reconcile(std::move(stop));
  }

  TensorProvider& provider() { return *recognition_->getTensorProvider(); }
};

TEST_F(ContextualTensorTest, ArtifactsNamedInTheirPropertiesReachTheProvider) {
  // The first artifact alone is taken. The second has no properties, the third has no
  // "artifact_name" among them, and the fourth is of another type. The reconciler itself is
  // dropped at once, since the result is in the recognition's provider.
  reconcileArtifacts({
      tensor("json-array", R"({"artifact_name": "bias"})", R"({"bias": [1.5, 2.5]})"),
      tensor("json-array", "", R"({"unnamed": [1]})"),
      tensor("json-array", R"({"other": "x"})", R"({"x": [1]})"),
      boost::make_shared<SupplementalArtifact>("b", "ContextLiterals", "json-array", R"({"lit": [1]})",
                                               Json::parse(R"({"artifact_name": "lit"})")),
  });
  const auto spec = provider().findArtifactSpec("bias");
  ASSERT_TRUE(spec);
  EXPECT_EQ(TensorArtifact::nameOf(spec->format), "in-memory");
  // The values come from the member of the contents that has the artifact's name.
  const auto data = provider().getTensor("bias", 0, 1);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->values(), (std::vector<float>{1.5f, 2.5f}));
  for (const char* skipped : {"unnamed", "x", "lit"}) EXPECT_FALSE(provider().findArtifactSpec(skipped)) << skipped;
}

TEST_F(ContextualTensorTest, UnknownFormatsFailAndAStopLeavesThemUnread) {
  try {
    // An unknown format ends the construction with an error, whereas an artifact without a name is
    // passed over.
    reconcileArtifacts({tensor("Numpy", R"({"artifact_name": "bias"})", "")});
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unexpected format Numpy found when parsing the tensor artifacts config.");
  }
  // A stopAt of 0 stops the first question, so a well-formed artifact is left unread and no error
  // is raised.
  reconcileArtifacts({tensor("json-array", R"({"artifact_name": "bias"})", R"({"bias": [1]})")},
                     boost::make_shared<CountingStop>(0));
  EXPECT_FALSE(provider().findArtifactSpec("bias"));
}

// Records the literal sets it is given and makes one FST of each set's
// phrase labels; a phrase "oov:" + word also leaves a generated
// pronunciation FST under the word.
class RecordingLiterals : public ContextLiteralsInterpreter {
 public:
  // settingsOf is static because it runs before the base class exists, as an argument to its
  // constructor.
  explicit RecordingLiterals(srgs::OovHandlingMethod method) : ContextLiteralsInterpreter(settingsOf(method)) {}
  // Mutable because build is const and this is how the test sees what it was given. Each build
  // replaces the earlier sets.
  mutable std::vector<ContextLiteralSet> given;

 private:
  static ContextInterpreterModelSettings settingsOf(srgs::OovHandlingMethod method) {
    ContextInterpreterModelSettings settings;
    settings.oovOptions.oovHandlingMethod = method;
    return settings;
  }
  void build(const std::vector<ContextLiteralSet>& sets, const PronsFstPassThrough& passThrough, ContextFstMap& fsts,
             const boost::shared_ptr<CancellationCheck>&, const Resources& resources) const override {
    given = sets;
    for (const ContextLiteralSet& set : sets) {
      auto made = boost::make_shared<ContextFst>();
      // State 0 is the start and the state added next is 1, so the phrase arcs below run from 0 to
      // 1 side by side.
      made->SetStart(made->AddState());
      made->SetFinal(made->AddState(), fst::TropicalWeight::One());
      for (const std::string& phrase : set.phrases) {
        if (phrase.rfind("oov:", 0) == 0) {
          // The cache belongs to the caller, so the entry outlives this method and is what the
          // reconciler counts as a generated pronunciation.
          passThrough.cache[phrase.substr(4)].fst = std::make_shared<fst::StdVectorFst>();
          // Such a phrase gives no arc, so a set made up of nothing else ends up without an FST.
          continue;
        }
        // The lookup goes through the resources' output labels and not a table of the
        // interpreter's own. That is how a new word such as "zed" reaches the runtime table when
        // the method adds words.
        const int label = static_cast<int>(resources.outputLabels->getLabel(phrase));
        made->AddArc(0, fst::StdArc(0, label, fst::TropicalWeight::One(), 1));
      }
      // A set without arcs leaves no entry in the map. The reconciler refuses pronunciations
      // without any context FST, and this is how a test brings that about.
      if (made->NumArcs(0) > 0) fsts[set.name] = made;
    }
  }
};

// Offers the literals interpreter and no attributes interpreter, so the context FSTs in these
// tests come from literals alone.
class Interpreters : public InputContextInterpreterInterface {
 public:
  explicit Interpreters(boost::shared_ptr<ContextLiteralsInterpreter> literals) : literals_(std::move(literals)) {}
  boost::shared_ptr<ContextLiteralsInterpreter> getContextLiteralsInterpreter() const override { return literals_; }
  boost::shared_ptr<ContextAttributesInterpreter> getContextAttributesInterpreter() const override { return nullptr; }

 private:
  boost::shared_ptr<ContextLiteralsInterpreter> literals_;
};

class InterpretationTest : public ReconcilerTest {
 protected:
  // Runs a reconciliation with the client's literals and an interpreter set to the given method.
  // The method goes into both the interpreter's settings and the reconciler's own options so that
  // the two agree. Artifacts set in withArtifacts_ beforehand take part as well.
  std::unique_ptr<SupplementalFstReconciler> interpret(srgs::OovHandlingMethod method,
                                                       std::vector<ContextLiteralSet> clientLiterals) {
    // A new recorder for each call, kept in a member so that the test can read the sets after
    // reconcile() has returned.
    literals_ = boost::make_shared<RecordingLiterals>(method);
    interpreter_ = boost::make_shared<Interpreters>(literals_);
    auto context = boost::make_shared<InputContext>();
    context->literals = std::move(clientLiterals);
    context_ = context;
    oovOptions_.oovHandlingMethod = method;
    return reconcile();
  }
  boost::shared_ptr<RecordingLiterals> literals_;
};

TEST_F(InterpretationTest, ClientAndArtifactLiteralsMergedIntoContextFsts) {
  // The first artifact adds "b" and "a" to the type "contact", which the client fills too, and
  // brings a type "app" of its own. The second has a format that is not read, so it is skipped
  // with a message instead of failing.
  withArtifacts_ = {selfDescribing(
      {boost::make_shared<SupplementalArtifact>(
           "names", "ContextLiterals", "json",
           R"({"object_type_name": "context-literals", "object_type_version": 1,)"
           R"( "literals": [{"type": "contact", "values": ["b", "a"]}, {"type": "app", "values": ["c"]}]})"),
       boost::make_shared<SupplementalArtifact>("other", "ContextLiterals", "text", "ignored")})};
  test_support::ScopedLogSink log;
  const auto reconciler = interpret(srgs::OovHandlingMethod::BUILD_OOV_FSTS, {{"contact", {"c", "a"}}});
  ASSERT_EQ(literals_->given.size(), 2u) << "one set per literal type, in type order";
  EXPECT_EQ(literals_->given[0].name, "app");
  EXPECT_EQ(literals_->given[1].name, "contact");
  // "c" and "a" from the client meet "b" and "a" from the artifact: the double "a" appears once
  // and the phrases are sorted.
  EXPECT_EQ(literals_->given[1].phrases, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(log.sink->has("Skipped literals in supplemental artifact with name [other]."));
  EXPECT_EQ(reconciler->statistics().contextFsts, 2u);
  EXPECT_EQ(reconciler->statistics().literalFsts, 0u);
}

TEST_F(InterpretationTest, AddedWordsJoinTheRuntimeTableAndOovPronsAreCounted) {
  // Held by the test, because the copy reconcile() would make otherwise is out of reach once it
  // returns.
  runtime_ = boost::make_shared<fst::SymbolTable>(*model_->inputSymbols);
  const auto reconciler =
      interpret(srgs::OovHandlingMethod::ADD_OOV_WORDS_TO_SYMBOL_TABLE, {{"contact", {"zed", "a", "oov:q"}}});
  EXPECT_NE(runtime_->Find("zed"), fst::kNoSymbol) << "a new word of the literals";
  // A word the table already has keeps its key and is not added a second time.
  EXPECT_EQ(runtime_->Find("a"), 1);
  EXPECT_EQ(reconciler->statistics().generatedOovPronFsts, 1u);

  // Pronunciation FSTs without any context FST are refused.
  try {
    // The single phrase leaves a pronunciation but no arc, hence no context FST, and the
    // reconciler refuses that combination.
    interpret(srgs::OovHandlingMethod::BUILD_OOV_FSTS, {{"contact", {"oov:q"}}});
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"!contextFsts->empty() || contextOovs->empty()\" failed", 0), 0u)
        << e.what();
  }
}

TEST_F(InterpretationTest, BrokenLiteralArtifactsAndUnknownMethods) {
  // "literals" has to be a list, and a number there makes the reading fail. The artifact's name
  // must appear in the message so that the sender can find it.
  withArtifacts_ = {
      selfDescribing({boost::make_shared<SupplementalArtifact>("bad", "ContextLiterals", "json", "{\"literals\": 1}")})};
  try {
    interpret(srgs::OovHandlingMethod::BUILD_OOV_FSTS, {});
    ADD_FAILURE() << "built";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error reading artifact with name [bad]: ", 0), 0u) << e.what();
  }
  // Without this the broken artifact would fail the second run too, before the method is looked
  // at.
  withArtifacts_.clear();
  test_support::ScopedLogSink log;
  // 7 lies outside the methods the reconciler handles. It logs a warning and goes on, so no
  // exception is expected.
  interpret(static_cast<srgs::OovHandlingMethod>(7), {});
  EXPECT_TRUE(log.sink->has("unsupported OOV Handling Method defined in the OOV Options config. Defaulting to "
                            "pronning OOV words"));
}

TEST_F(ReconcilerTest, StopAtEachPoint) {
  fetchModels();
  // Questions in order: 0 before the context, 1-4 before each model,
  // 5-7 before the listed references (labels -11, -10, -9), 8 before the
  // labelled name, 9 before the dynamic reference, 10-12 before the merge
  // FSTs ("merged.fst", "none.fst", "single.fst").
  for (int stopAt = 0; stopAt <= 13; ++stopAt) {
    SCOPED_TRACE(stopAt);
    const auto stop = boost::make_shared<CountingStop>(stopAt);
    const auto reconciler = reconcile(stop);
    const auto& names = reconciler->nameToFst();
    // Expects the outcome for a name whose question has the given number. From stopAt on the name
    // is stopped: it then has the placeholder and its second protocol, otherwise the first. With
    // stopAt 6, "first" (question 5) is resolved and "second" (question 6) is not.
    const auto stoppedAt = [&](int question, const std::string& name, int32_t protocol, int32_t stoppedProtocol) {
      const bool stopped = question >= stopAt;
      EXPECT_EQ(names.at(name).protocol, stopped ? stoppedProtocol : protocol) << name;
      if (stopped) EXPECT_EQ(names.at(name).fst, placeholderFst()) << name;
    };
    // The broken model is the fourth and is asked about in question 4. It counts as discarded once
    // unpacking was tried, so a stop at 4 or earlier leaves the count at 0.
    EXPECT_EQ(reconciler->statistics().discardedSupplementalModels, stopAt > 4 ? 1u : 0u);
    stoppedAt(5, "first", kStatic, kUnspecified);
    stoppedAt(6, "second", kStatic, kUnspecified);
    stoppedAt(7, "missing", kFetched, kUnspecified);
    // Stopped, a labelled name loses its FST but keeps the static protocol, unlike the listed
    // references above.
    stoppedAt(8, "static_g", kStatic, kStatic);
    // A stopped dynamic reference is missing from the map altogether, so a lookup has to allow for
    // the name not being there.
    EXPECT_EQ(names.count("dyn"), stopAt > 9 ? 1u : 0u);
    stoppedAt(10, "merged.fst", kMerge, kUnspecified);
    stoppedAt(11, "none.fst", kMerge, kUnspecified);
    stoppedAt(12, "single.fst", kMerge, kUnspecified);
    EXPECT_EQ(names.at("sub").protocol, kStaticUnlabeled) << "static FSTs are registered whatever happens";
    // Past question 10 the models have been unpacked as well, so the merge has its namespaces to
    // work with.
    if (stopAt > 10) EXPECT_NE(names.at("merged.fst").fst, placeholderFst());
    // The total shows that the list of questions above is complete: another point that asked for a
    // stop would raise it.
    if (stopAt == 13) EXPECT_EQ(stop->asked(), 13);
  }
}

TEST_F(ReconcilerTest, RefusedStaticModelsBuildNoReconciler) {
  struct Case {
    std::string what;
    std::function<void(ReconciliationModel&)> change;
    std::string error;
  };
  // A reference with a parameter bound, x to static_g. Such a reference has to be instantiated,
  // while the static model may list plain names only.
  const auto parametric = srgs::parseDynamicRuleref("p[x=static_g]");
  const std::vector<Case> cases = {
      {"parametric listed reference",
       [&](ReconciliationModel& m) { m.listedRuleReferences[-8] = {"p", kStatic, parametric}; },
       "Parametric ruleref p cannot be listed in the static model (only base rulerefs may be listed)"},
      {"parametric dynamic reference", [&](ReconciliationModel& m) { m.dynamicRuleReferences["q"] = {kStatic, parametric}; },
       "Parametric ruleref q cannot be listed in the static model (only base rulerefs may be listed)"},
      {"labelled name without a key", [](ReconciliationModel& m) { m.labelledNames.insert("unknown"); },
       "assertion \"label != fst::SymbolTable::kNoSymbol\" failed"},
      {"merge name that is no base reference",
       [](ReconciliationModel& m) { m.namespaceMergeFstNames["n(0.5)"] = -30; },
       "Unable to process rulerefs other than base for supplemental merge FSTs, n(0.5) is an invalid FST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh model for each case, so that the change of one does not carry over to the next.
    model_ = buildModel();
    c.change(*model_);
    try {
      reconcile();
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      // Compares the start of the message, because assertions add further text after it.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// A client that hands over the archives the test compiled, each under its
// id and namespace.
class ArchiveClient : public EmptyRecognizerCallback {
 public:
  int supplementalModelRequest(const std::vector<std::string>& ids, const SupplementalModelCompatibilityInfo&,
                               std::vector<std::string>& outIds, std::vector<std::string>& outNamespaces,
                               std::vector<std::vector<uint8_t>>& outBlobs) override {
    // The three output lists run in parallel: entry i of each belongs to the same model, so they
    // are extended together. An id without an archive is left out of all three, and the call still
    // returns 0.
    for (const std::string& id : ids) {
      const auto found = archives.find(id);
      if (found == archives.end()) continue;
      outIds.push_back(id);
      outNamespaces.push_back(found->second.first);
      outBlobs.push_back(found->second.second);
    }
    return 0;
  }
  // id -> (namespace, archive bytes)
  std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> archives;
};

// A static model set as its owner writes it (manifest and configuration by
// python, the G2P model spelling a and b as AH and B by fstcompile), and
// three supplemental models the grammar compiler makes against it: m1 and
// m2 both bring "contacts.fst" (namespaces n1 and n2), m1 with a custom
// pronunciation ("ab"), a word the G2P spells ("ba") and a map "slot.dfm"
// choosing by "device"; m3 brings, without a namespace, "songs.fst",
// "names.fst" ("music" and a free nonterminal "slot") and "mix.fst", whose
// one arc is the parametric reference names.fst[slot=songs.fst].
constexpr const char* kCompiledModels = R"SH(mkdir -p m
python3 - <<'PY'
import json
json.dump({"object_type_name": "ModelSetManifest", "object_type_version": 1, "default_model_name": "asr",
           "models": {"asr": {"config_file_path": "model.conf"}}}, open("m/manifest.json", "w"))
conf = {"search.vocabulary_filepath": '"words.txt"', "id2word.mapping_filepath": '"id2word.txt"',
        "supplemental_model_compiler.g2p_type": '"phonetisaurus"', "supplemental_model_compiler.g2p_model": '"g2p.fst"',
        "supplemental_model_compiler.g2p_nbest": "1", "supplemental_model_compiler.auto_add_word_boundary_markers": "0"}
open("m/model.conf", "w").write("".join("%s = %s\n" % item for item in conf.items()))
def table(path, symbols):
    open(path, "w").write("".join("%s %d\n" % (s, i) for i, s in enumerate(symbols)))
table("m/words.txt", ["<eps>", "play", "music", "AH[monophone]", "B[monophone]"])
table("m/id2word.txt", ["<eps>", "play", "music", "<oov>", "</oov>", "a", "b"])
table("m/letters.txt", ["<eps>", "|", "<s>", "</s>", "a", "b"])
table("m/phones.txt", ["<eps>", "|", "<s>", "</s>", "AH", "B"])
open("m/g2p.txt", "w").write("0 1 <s> <s>\n1 1 a AH 0.5\n1 1 b B 0.5\n1 2 </s> </s>\n2\n")
def grammar(path, items):
    open(path, "w").write('<?xml version="1.0"?>\n<grammar root="r" xmlns="http://www.w3.org/2001/06/grammar" '
                          'version="1.0"><rule id="r"><one-of>' + "".join("<item>%s</item>" % i for i in items) +
                          "</one-of></rule></grammar>")
grammar("contacts1.grxml", ["play music", "ab", "ba"])
grammar("contacts2.grxml", ["music"])
grammar("songs.grxml", ["play"])
grammar("names.grxml", ['music <ruleref uri="slot" dynamic="true"/>'])
grammar("mix.grxml", ['<ruleref uri="names.fst[slot=songs.fst]" dynamic="true"/>'])
open("contacts1.prons", "w").write("ab AH B\n")
json.dump({"object_type_name": "DynamicFstMap", "object_type_version": 1, "context_choice_name": "device",
           "models": {"tv": {"fst_path": "songs.fst"}, "car": {"fst_path": "contacts.fst"}},
           "default_model_name": "car"}, open("slot.dfm", "w"))
toy = [{"id": "toy", "model_id": "asr", "manifest": "m/manifest.json"}]
def request(name, grammars, dfms=[]):
    json.dump({"compilation_id": name, "model_set": "toy", "model_sets": toy, "grammars": grammars, "dfms": dfms,
               "output": name + ".tgz"}, open(name + ".json", "w"))
request("m1", [{"file": "contacts1.grxml", "fst_name": "contacts.fst", "custom_prons": "contacts1.prons"}],
        [{"name": "slot.dfm", "file": "slot.dfm"}])
request("m2", [{"file": "contacts2.grxml", "fst_name": "contacts.fst"}])
request("m3", [{"file": "songs.grxml", "fst_name": "songs.fst"}, {"file": "names.grxml", "fst_name": "names.fst"},
               {"file": "mix.grxml", "fst_name": "mix.fst"}])
PY
fstcompile --isymbols=m/letters.txt --osymbols=m/phones.txt --keep_isymbols --keep_osymbols m/g2p.txt |
  fstarcsort --sort_type=ilabel > m/g2p.fst
for model in m1 m2 m3; do "$SMC_COMPILE" $model.json > $model.out 2>&1 || { cat $model.out; exit 1; }; done
)SH";

// Runs the reconciler on models made by the real grammar compiler in a temporary directory,
// instead of the hand-made ones of the base fixture. SetUp compiles them and loads the archives
// into the client. A test then either calls fetch() and reconcile(), or has the reconciler created
// with the client's callbacks.
class CompiledModelsTest : public ReconcilerTest {
 protected:
  void SetUp() override {
    const auto made = shell(std::string("export SMC_COMPILE=") + SMC_COMPILE + "; " + kCompiledModels);
    // A fatal failure here keeps the test body from running, and the compiler's output goes into
    // the message.
    ASSERT_EQ(made.code, 0) << made.output;
    for (const char* id : {"m1", "m2", "m3"}) {
      std::ifstream in(dir_.path() + "/" + id + ".tgz", std::ios::binary);
      // The extra parentheses around the first iterator keep the line from being read as a
      // function declaration.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The second character of the id numbers the namespace: m1 gives n1 and m2 gives n2. m3 gets
      // the empty namespace, so its FSTs are found under their own names.
      client_->archives[id] = {std::string(id) == "m3" ? "" : std::string("n") + id[1],
                               std::vector<uint8_t>(bytes.begin(), bytes.end())};
    }
    // Follows the script because it reads the word tables the script writes.
    model_ = staticModel();
    recognition_ = contextWithProvider(client_);
    // The base constructor attached the sink to the recognition replaced just above, so the new
    // one needs it too.
    recognition_->setMetricsSink(latency_);
  }

  // Runs in the temporary directory. With -e and pipefail a failure at any stage of a pipe gives a
  // failing exit code, not just one in its last command.
  port::testing::ProgramResult shell(const std::string& script) {
    return port::testing::runProgram("/bin/bash", {"-c", "set -eo pipefail; cd " + dir_.path() + "; " + script}, "", false);
  }

  // Over the model set's tables: the root reads "songs.fst" (-10) then the
  // merge of "contacts.fst" (-20), or the map "slot.dfm" (-11) alone, or
  // "mix.fst" (-12) alone; "dyn" is a dynamic reference to "mix.fst", the
  // output table names "names.fst" (a labelled name, -30), and "mix.fst"
  // is a merge name too (-21), which one model provides without a
  // namespace.
  boost::shared_ptr<ReconciliationModel> staticModel() {
    auto model = boost::make_shared<ReconciliationModel>(boost::make_shared<ReconciliationConfig>(),
                                                         boost::make_shared<SymbolTableCache>(), G2pFactory());
    // ReadText returns a new table, and the pointer takes it over.
    model->inputSymbols.reset(fst::SymbolTable::ReadText(dir_.path() + "/m/words.txt"));
    boost::shared_ptr<fst::SymbolTable> outputs(fst::SymbolTable::ReadText(dir_.path() + "/m/id2word.txt"));
    // The file has no nonterminals, so the key of the labelled name is added here. It has to match
    // lowestLabel below, which puts new nonterminals from -31 down.
    outputs->AddSymbol("names.fst", -30);
    model->outputSymbols = outputs;
    model->labelledNames = {"names.fst"};
    model->modelIds = {"m1", "m2", "m3"};
    model->lowestLabel = -30;
    model->listedRuleReferences[-10] = {"songs.fst", kFetched, srgs::DynamicRuleref(std::string("songs.fst"))};
    model->listedRuleReferences[-11] = {"slot.dfm", kFetched, srgs::DynamicRuleref(std::string("slot.dfm"))};
    model->listedRuleReferences[-12] = {"mix.fst", kFetched, srgs::DynamicRuleref(std::string("mix.fst"))};
    model->dynamicRuleReferences["dyn"] = {kFetched, srgs::DynamicRuleref(std::string("mix.fst"))};
    // "mix.fst" is listed under -12 and is a merge name under -21 as well, so one name is reached
    // by two routes.
    model->namespaceMergeFstNames = {{"contacts.fst", -20}, {"mix.fst", -21}};
    auto root = boost::make_shared<fst::StdVectorFst>();
    for (int s = 0; s < 3; ++s) root->AddState();
    root->SetStart(0);
    // The nonterminals are on the output side with epsilon as input. Three phrases types result:
    // the map alone, "mix.fst" alone, or "songs.fst" followed by a contact.
    root->AddArc(0, fst::StdArc(0, -11, fst::TropicalWeight::One(), 2));
    root->AddArc(0, fst::StdArc(0, -12, fst::TropicalWeight::One(), 2));
    root->AddArc(0, fst::StdArc(0, -10, fst::TropicalWeight::One(), 1));
    root->AddArc(1, fst::StdArc(0, -20, fst::TropicalWeight::One(), 2));
    root->SetFinal(2, fst::TropicalWeight::One());
    fst::ArcSort(root.get(), fst::StdILabelCompare());
    model->staticReplaceList = {{kRoot, root}};
    return model;
  }

  // Asks the client through the recognition for the ids the static model names, then splits the
  // answer into the members that reconcile() reads. It has to run before reconcile(), and after
  // any change to the ids or archives.
  void fetch() {
    const auto fetched = loadSupplementalModels(recognition_, model_->modelIds, compatibility_);
    models_.clear();
    // The loader returns pointers to const models while the member holds plain ones, hence the
    // cast.
    for (const auto& model : fetched->supplementalModels) models_.push_back(boost::const_pointer_cast<SupplementalModel>(model));
    withArtifacts_ = fetched->selfDescSupplementalModels;
  }

  static constexpr int kRoot = -5;
  // The compatibility ids the grammar compiler writes into its models.
  const SupplementalModelCompatibility compatibility_{ModelCompatibilityInfo(2, 1), ModelCompatibilityInfo(1, 1)};
  port::testing::TempRoot dir_;
  const boost::shared_ptr<ArchiveClient> client_ = boost::make_shared<ArchiveClient>();
};

TEST_F(CompiledModelsTest, ReplaceListExpandsLikeFstreplaceOverReferences) {
  fetch();
  ASSERT_EQ(models_.size(), 3u);
  auto context = boost::make_shared<InputContext>();
  // The map offers songs.fst for tv and contacts.fst for car, with car as the default. Choosing tv
  // shows that the context is followed and not the default.
  context->dfmChoices = boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "tv"}});
  context_ = context;
  // Kept by the test because the words it holds after reconciliation are needed to write the table
  // out.
  runtime_ = boost::make_shared<fst::SymbolTable>(*model_->inputSymbols);
  test_support::ScopedLogSink log;
  const auto reconciler = reconcile();
  EXPECT_EQ(reconciler->statistics().discardedSupplementalModels, 0u);
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"contacts.fst\" has 2 namespaces that were built into "
                            "a merge FST"));
  const auto& names = reconciler->nameToFst();
  for (const char* name : {"songs.fst", "slot.dfm", "contacts.fst", "mix.fst", "dyn"}) {
    ASSERT_TRUE(names.count(name)) << name;
    EXPECT_NE(names.at(name).fst, placeholderFst()) << name;
  }
  EXPECT_EQ(names.at("songs.fst").protocol, kFetched);
  EXPECT_EQ(names.at("slot.dfm").protocol, kFetched);
  EXPECT_EQ(names.at("contacts.fst").protocol, kMerge);
  EXPECT_EQ(names.at("dyn").protocol, kFetched);
  // The FST comes from a fetched model, m3, yet a labelled name is registered as static.
  EXPECT_EQ(names.at("names.fst").protocol, kStatic);
  EXPECT_EQ(reconciler->labelToFst().at(-30), names.at("names.fst").fst);
  EXPECT_NE(names.at("names.fst").fst, placeholderFst());
  // m3 brings the FST without a namespace, so it is used directly; the empty namespace is the 1 in
  // the message.
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"mix.fst\" was provided, there were 1 namespaces "
                            "total"));

  // G written out with the labels of the recognition's table.
  const auto& tuples = reconciler->lmSubfstLabels();
  fst::GReplaceFstOptions options(fst::CacheOptions(true, 0), kRoot);
  options.state_table = new fst::GReplaceStateTable(tuples, kRoot);
  const fst::GReplaceFst g(tuples, options);
  // Copying into a vector FST walks the whole grammar, which is when the parametric reference
  // inside "mix.fst" is expanded.
  ASSERT_TRUE(fst::StdVectorFst(g).Write(dir_.path() + "/g.fst"));
  // Written after the expansion, so the table includes what was added on the way. The script takes
  // the keys of the words from this file, as they differ from those in its own reference table.
  ASSERT_TRUE(runtime_->WriteText(dir_.path() + "/runtime.txt"));
  // Has to follow the copy above, which is what brings the message about: names.fst with its free
  // nonterminal "slot" filled by songs.fst.
  EXPECT_TRUE(log.sink->has("Instantiated subfst: names.fst[slot=songs.fst]")) << "when mix.fst was expanded";

  // The references: the root calls songs (1010) then contacts (1020), or
  // the map's choice (songs again), or mix (1030: "music" then songs);
  // contacts is both namespaces' phrases, the custom pronunciation and the
  // spelt word as their graphemes.
  const auto compared = shell(R"SH(
    printf '<eps> 0\nplay 1\nmusic 2\n<oov> 3\n</oov> 4\na 5\nb 6\n' > ref.syms
    printf '0 1 0 1010\n1 2 0 1020\n0 2 0 1010\n0 2 0 1030\n2\n' | fstcompile > root.fst
    printf '0 1 music\n1 2 play\n2\n' | fstcompile --acceptor --isymbols=ref.syms > mix.fst
    printf '0 1 play\n1\n' | fstcompile --acceptor --isymbols=ref.syms > songs.fst
    printf '0 1 play\n1 2 music\n0 2 music\n0 3 <oov>\n3 4 a\n4 5 b\n5 2 </oov>\n0 6 <oov>\n6 7 b\n7 8 a\n8 2 </oov>\n2\n' |
      fstcompile --acceptor --isymbols=ref.syms > contacts.fst
    fstreplace root.fst 1000 songs.fst 1010 contacts.fst 1020 mix.fst 1030 | fstproject --project_type=output > ref_own.fst
    key() { awk -v s="$1" '$1 == s { print $2 }' runtime.txt; }
    for word in play music '<oov>' '</oov>' a b; do
      printf '%s %s\n' "$(awk -v s="$word" '$1 == s { print $2 }' ref.syms)" "$(key "$word")"
    done > pairs.txt
    fstrelabel --relabel_ipairs=pairs.txt --relabel_opairs=pairs.txt ref_own.fst | fstrmepsilon | fstdeterminize |
      fstminimize > ref.fst
    fstproject --project_type=output g.fst | fstrmepsilon | fstdeterminize | fstminimize > g_m.fst
    fstequivalent ref.fst g_m.fst && echo equivalent || { fstprint --isymbols=runtime.txt g_m.fst; echo against;
      fstprint --isymbols=runtime.txt ref.fst; })SH");
  // The script maps its reference onto the runtime keys, reduces both sides to minimal
  // deterministic acceptors and compares them. On a difference it prints both machines, so the
  // output here shows what is wrong.
  EXPECT_EQ(compared.output, "equivalent\n");
}

// The client's artifacts ride in a self-describing model fetched beside
// the compiled ones: its literals join the request's, its tensor reaches
// the recognition's provider; each compiled model's unpacking time is
// published once.
TEST_F(CompiledModelsTest, ArtifactsBesideTheCompiledFsts) {
  // The loader requests the ids listed in the model, so without this entry the client would not be
  // asked for the archive.
  model_->modelIds.push_back("context");
  client_->archives["context"] = {
      "", selfDescribingBlob({boost::make_shared<SupplementalArtifact>(
                                  "names", "ContextLiterals", "json",
                                  R"({"object_type_name": "context-literals", "object_type_version": 1,)"
                                  R"( "literals": [{"type": "contact", "values": ["music", "ba"]}]})"),
                              boost::make_shared<SupplementalArtifact>("bias", "ContextualTensor", "json-array",
                                                                       R"({"bias": [0.5, 1.5]})",
                                                                       Json::parse(R"({"artifact_name": "bias"})"))})};
  fetch();
  // The self-describing model is kept apart from the compiled ones: the count here stays at three,
  // and the fourth archive arrives in the list of models with artifacts.
  ASSERT_EQ(models_.size(), 3u);
  ASSERT_EQ(withArtifacts_.size(), 1u);
  EXPECT_EQ(withArtifacts_[0]->getArtifacts().size(), 2u);
  const auto literals = boost::make_shared<RecordingLiterals>(srgs::OovHandlingMethod::BUILD_OOV_FSTS);
  interpreter_ = boost::make_shared<Interpreters>(literals);
  auto context = boost::make_shared<InputContext>();
  context->literals = std::vector<ContextLiteralSet>{{"contact", {"play"}}};
  context_ = context;
  const auto reconciler = reconcile();

  ASSERT_EQ(literals->given.size(), 1u);
  // "play" is from the request and "ba" and "music" from the artifact, joined under the type they
  // share and sorted.
  EXPECT_EQ(literals->given[0].phrases, (std::vector<std::string>{"ba", "music", "play"}));
  EXPECT_EQ(reconciler->statistics().contextFsts, 1u);
  const auto data = recognition_->getTensorProvider()->getTensor("bias", 0, 1);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->values(), (std::vector<float>{0.5f, 1.5f}));
  // Three names for four archives: the self-describing model is not unpacked as an FST model and
  // has no figure of its own.
  EXPECT_EQ(latency_->names,
            (std::vector<std::string>{"unpack_supplemental_m1_latency_msec", "unpack_supplemental_m2_latency_msec",
                                      "unpack_supplemental_m3_latency_msec"}));
  EXPECT_EQ(reconciler->statistics().discardedSupplementalModels, 0u);
}

// Made for a recognition: the models fetched through its callbacks, its
// statistics summed or replaced as each reconciler is made.
TEST_F(CompiledModelsTest, CreatedForTheRecognitionOverItsCallbacks) {
  // The table goes straight to the factory here, so the copy that reconcile() would make has to be
  // made by the test.
  runtime_ = boost::make_shared<fst::SymbolTable>(*model_->inputSymbols);
  // Differs from reconcile() in that the factory is given no models: it fetches them itself
  // through the recognition's callbacks and records its statistics there.
  const auto make = [&](std::shared_ptr<RecognitionContext> recognition) {
    return createSupplementalFstReconciler(recognition, runtime_, model_, compatibility_, oovOptions_,
                                           nullptr, nullptr, nullptr, nullptr, holder_, false);
  };
  client_->archives["m2"].second = {1, 2, 3};  // not an archive: left out and logged
  test_support::ScopedLogSink log;
  const auto reconciler = make(recognition_);
  ASSERT_TRUE(reconciler);
  EXPECT_NE(reconciler->nameToFst().at("songs.fst").fst, placeholderFst());
  // m1 and m3. The blob that cannot be opened is dropped while loading and does not hold up the
  // others.
  EXPECT_EQ(reconciler->fetchedModels()->supplementalModels.size(), 2u);
  EXPECT_EQ(recognition_->getSupplementalLoadFailures(), 1u) << "the blob that is no archive";
  // With m2 gone, n1 is the one namespace left for "contacts.fst", so it is used without a merge.
  EXPECT_TRUE(log.sink->has("Supplemental namespace merge FST \"contacts.fst\" has a single namespace \"n1\" so it "
                            "will take the place of the merge FST"));
  const SupplementalStatistics figures = recognition_->getSupplementalStatistics();
  // A blob that fails to load is counted as a load failure on the recognition. The discarded
  // figure counts models that loaded but could not be unpacked, so it stays 0.
  EXPECT_EQ(figures.discardedSupplementalModels, 0u);
  EXPECT_EQ(figures.reconciliationMsec, reconciler->statistics().reconciliationMsec);

  // A second reconciler of the recognition adds its sums.
  const auto again = make(recognition_);
  // The time is added up over the recognition's reconcilers, so the second one must not overwrite
  // the first.
  EXPECT_EQ(recognition_->getSupplementalStatistics().reconciliationMsec,
            reconciler->statistics().reconciliationMsec + again->statistics().reconciliationMsec);

  try {
    make(nullptr);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("RecognitionContext can not be null at ", 0), 0u) << e.what();
  }
}

TEST_F(ReconcilerTest, UniversalSourceAnswersFromTheReconcilerOrEmpty) {
  // The source wants a shared pointer to a const reconciler, so ownership is released from the
  // unique one.
  const boost::shared_ptr<const SupplementalFstReconciler> reconciler(reconcile().release());
  const auto owner = boost::make_shared<int>(7);
  const UniversalFstSource source(owner, reconciler);
  // One reference is the local variable and the other is held by the source, which keeps the owner
  // alive for as long as the source exists.
  EXPECT_EQ(owner.use_count(), 2) << "the owner is kept";
  const auto found = source.lookupFst("static_g");
  EXPECT_EQ(found.first, model_->staticFsts.at("static_g").model);
  EXPECT_EQ(found.second, kStatic);
  EXPECT_EQ(source.lookupFst("missing").first, placeholderFst());
  EXPECT_EQ(source.lookupFst("missing").second, kFetched);
  // lookupFst passes the placeholder on with the listed protocol. This variant turns it into a
  // null FST of kind 0, the same answer as for an unknown name, so a caller can tell that nothing
  // usable is there.
  EXPECT_EQ(source.lookupFstWithoutPlaceholder("missing"), UniversalFstSource::FstAndKind(nullptr, 0));
  EXPECT_EQ(source.lookupFstWithoutPlaceholder("static_g").first, found.first);
  EXPECT_EQ(source.lookupFst("nowhere"), UniversalFstSource::FstAndKind(nullptr, 0));
  // Equal addresses show that the lists are returned by reference. They are the reconciler's own,
  // so they must not be used after it is gone.
  EXPECT_EQ(&source.getLmSubfstLabels(), &reconciler->lmSubfstLabels());
  EXPECT_EQ(&source.getStaticSubfstLabels(), &reconciler->staticSubfstLabels());

  test_support::ScopedLogSink log;
  // Without a reconciler each query still has an answer, an empty one, and leaves a message in the
  // log instead of failing.
  const UniversalFstSource empty(nullptr, nullptr);
  EXPECT_EQ(empty.lookupFst("static_g"), UniversalFstSource::FstAndKind(nullptr, 0));
  EXPECT_TRUE(empty.getLmSubfstLabels().empty());
  EXPECT_TRUE(empty.getStaticSubfstLabels().empty());
  EXPECT_TRUE(log.sink->has("The fst static_g is not found!"));
  EXPECT_TRUE(log.sink->has("Supplemental fst reconciler hasn't been set, use empty lm subfst label vector."));
  EXPECT_TRUE(log.sink->has("Supplemental fst reconciler hasn't been set, use empty static subfst label vector."));
}

TEST(RegisteredFstTest, TablesOnlyOnRareWordFstsAndNeverErrorsOrUnsortedArcs) {
  const auto words = boost::make_shared<fst::SymbolTable>("w");
  // Attaches symbol tables to a chain that is acceptable otherwise, so a refusal can be due to the
  // tables alone.
  const auto withTables = [&](bool input, bool output) {
    auto made = chain({1});
    if (input) made->SetInputSymbols(words.get());
    if (output) made->SetOutputSymbols(words.get());
    return made;
  };
  auto unsorted = boost::make_shared<fst::StdVectorFst>();
  unsorted->SetStart(unsorted->AddState());
  // Both arcs leave state 0 with label 2 ahead of 1, so the FST loses its input-sorted property.
  unsorted->AddArc(0, fst::StdArc(2, 2, fst::TropicalWeight::One(), 0));
  unsorted->AddArc(0, fst::StdArc(1, 1, fst::TropicalWeight::One(), 0));
  auto broken = chain({1});
  // Sets the error bit by hand on an FST that is fine in every other way.
  broken->SetProperties(fst::kError, fst::kError);
  struct Case {
    std::string name;
    boost::shared_ptr<fst::StdVectorFst> fst;
    std::string error;  // empty: accepted
  };
  // Labels 2 and 1 in the first case are on different states, so the FST counts as sorted. Tables
  // are accepted under the two prefixes "personal-rare-words/" and "global-rare-words/", while
  // plain "rare-words/" is refused like "g". When both tables are present, the input table is
  // reported first.
  const std::vector<Case> cases = {
      {"g", chain({2, 1}), ""},
      {"personal-rare-words/x", withTables(true, true), ""},
      {"global-rare-words/x", withTables(false, true), ""},
      {"g", withTables(true, true), "assertion \"!fst->InputSymbols()\" failed"},
      {"g", withTables(false, true), "assertion \"!fst->OutputSymbols()\" failed"},
      {"rare-words/x", withTables(true, false), "assertion \"!fst->InputSymbols()\" failed"},
      {"g", unsorted, "assertion \"fst->Properties(fst::kILabelSorted, false)\" failed"},
      {"personal-rare-words/x", broken, "assertion \"!fst->Properties(fst::kError, false)\" failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.error);
    if (c.error.empty()) {
      EXPECT_NO_THROW(checkRegisteredFst(c.name, *c.fst));
      continue;
    }
    try {
      checkRegisteredFst(c.name, *c.fst);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      // The failed condition is followed by " at " and a position, so the comparison stops there.
      EXPECT_EQ(std::string(e.what()).rfind(c.error + " at ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace ravix
