/*
 * Checks how FstFinder picks a sub-FST for a name and a protocol number, and how
 * CallbackStoredSmSource passes lookups on to a client callback. Sources are filled with tiny FSTs
 * whose single arc label is a mark, so markOf on a found record tells which source answered.
 * Further tests cover record contents, nonterminal symbol tables, DFM references and interpolated
 * FSTs. Log sinks are installed just before the lookups that should fail, so the captured lines
 * belong to those lookups.
 */
#include "ravix/decoder/fst_finder.h"

#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <set>

#include "ravix/decoder/callback_stored_sm_source.h"
#include "ravix/decoder/stored_fst_source.h"
#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

// Severity numbers as they appear in the first field of the recorded log lines compared below.
constexpr int kError = 2;
constexpr int kWarn = 3;

// One arc 0 -label-> 1, final.
boost::shared_ptr<fst::StdVectorFst> marked(int label) {
  auto fst = boost::make_shared<fst::StdVectorFst>();
  fst->AddState();
  fst->AddState();
  fst->SetStart(0);
  fst->SetFinal(1, fst::TropicalWeight::One());
  fst->AddArc(0, fst::StdArc(label, label, fst::TropicalWeight::One(), 1));
  return fst;
}

// Reads the label of the first arc leaving the start state. A missing model, an empty FST and a
// start state without arcs all give 0, which is why the marks begin at 1.
int markOf(const SupplementalFstAndVersionTpl& record) {
  if (!record.model || record.model->Start() == fst::kNoStateId) return 0;
  fst::ArcIterator<fst::StdFst> arc(*record.model, record.model->Start());
  return arc.Done() ? 0 : arc.Value().ilabel;
}

// The sources, each answering with an FST marked by its number.
enum Mark { kGeneratedOov = 1, kGeneratedContext, kFetchedProns, kCallbacks, kStore, kStatic, kUnlabeled };

class MarkedStore : public StoredFstSource {
 public:
  // A miss returns false and leaves the output record as it was.
  bool getFst(const std::string& name, SupplementalFstAndVersionTpl& out) const override {
    if (name != "oov/hello.fst") return false;
    out.model = marked(kStore);
    out.version = "stored";
    return true;
  }
};

fst::PronsFstInfo infoOf(int label) {
  fst::PronsFstInfo info;
  info.nonterminalLabel = -1;
  // PronsFstInfo takes a std::shared_ptr while marked() returns a boost one, so the FST is copied
  // into a new owner.
  info.fst = std::make_shared<fst::StdVectorFst>(*marked(label));
  return info;
}

// A finder whose enabled sources all know "oov/hello.fst" (token hello).
FstFinder finderWith(const std::set<int>& enabled, SupplementalFstMap& staticFsts) {
  // Pronunciation maps are keyed by the bare token "hello", the other sources by the full name. A
  // hit in a pronunciation map therefore also shows that the finder derived the token from
  // "oov/hello.fst".
  const std::string name = "oov/hello.fst";
  FstFinder finder;
  auto oov = boost::make_shared<PronsFstMap>();
  auto contexts = boost::make_shared<ContextFstMap>();
  auto fetchedProns = boost::make_shared<PronsFstMap>();
  auto fetched = boost::make_shared<SupplementalFstMap>();
  auto unlabeled = boost::make_shared<std::map<std::string, StaticSubfstInfo>>();
  // The finder keeps a plain pointer to this map, so the caller owns it and must keep it alive as
  // long as the finder. It is reused between calls, and clearing it drops the static entry of the
  // previous call.
  staticFsts.clear();
  if (enabled.count(kGeneratedOov)) (*oov)["hello"] = infoOf(kGeneratedOov);
  if (enabled.count(kGeneratedContext)) (*contexts)[name] = marked(kGeneratedContext);
  if (enabled.count(kFetchedProns)) (*fetchedProns)["hello"] = infoOf(kFetchedProns);
  if (enabled.count(kCallbacks)) (*fetched)[name].model = marked(kCallbacks);
  // A disabled store stays a null pointer, whereas the other disabled sources are present but
  // empty, or lack the entry in the case of staticFsts.
  if (enabled.count(kStore)) finder.store = boost::make_shared<MarkedStore>();
  if (enabled.count(kStatic)) staticFsts[name].model = marked(kStatic);
  if (enabled.count(kUnlabeled)) (*unlabeled)[name] = StaticSubfstInfo{name, marked(kUnlabeled)};
  finder.generatedOovProns = oov;
  finder.generatedContextFsts = contexts;
  finder.fetchedPronsFsts = fetchedProns;
  finder.fetchedSupplementalFsts = fetched;
  finder.staticFsts = &staticFsts;
  finder.unlabeledStaticFsts = unlabeled;
  return finder;
}

TEST(FstFinderTest, SourceOrderOfEveryProtocol) {
  // Maps each protocol number to the sources it consults, first choice first. An empty list means
  // that nothing may be found even with all sources enabled.
  const std::map<int, std::vector<int>> orders = {
      {0, {kGeneratedOov, kGeneratedContext, kFetchedProns, kCallbacks, kStore, kStatic}},
      {1, {kStatic}},
      {2, {}},
      {3, {kUnlabeled}},
      {4, {kFetchedProns, kCallbacks, kStore}},
      {5, {kFetchedProns, kCallbacks, kStore}},
      {6, {kFetchedProns, kCallbacks}},
      {7, {kFetchedProns, kCallbacks}},
      {8, {kFetchedProns, kCallbacks, kStore}},
      {9, {kGeneratedContext, kGeneratedOov}},
      {10, {kGeneratedContext, kGeneratedOov}},
      {11, {}},
      {-1, {}},
  };
  SupplementalFstMap staticFsts;
  for (const auto& order : orders) {
    SCOPED_TRACE("protocol " + std::to_string(order.first));
    // Each source answers once those before it are gone; then nothing.
    std::set<int> enabled = {kGeneratedOov, kGeneratedContext, kFetchedProns, kCallbacks, kStore, kStatic, kUnlabeled};
    // Removing the source that just answered exposes the next one. For protocol 9 the first lookup
    // must give kGeneratedContext, the second kGeneratedOov.
    for (const int expected : order.second) {
      EXPECT_EQ(markOf(finderWith(enabled, staticFsts).find("oov/hello.fst", order.first)), expected);
      enabled.erase(expected);
    }
    test_support::ScopedLogSink log;
    // Sources outside the protocol's list are still enabled here, so a miss proves that the
    // protocol does not fall through to them. For protocol 9 the store and the static map still
    // hold the name.
    const auto miss = finderWith(enabled, staticFsts).find("oov/hello.fst", order.first);
    EXPECT_FALSE(miss.model);
    EXPECT_EQ(miss.version, "NO_VERSION");
    EXPECT_TRUE(log.sink->has("Could not find subfst: oov/hello.fst|Could not find subfst"));
    // Protocols 2, 11 and -1 log the unknown-protocol message as well as the ordinary miss; a
    // known protocol that runs out of sources logs just the miss.
    const bool unknown = order.first == 2 || order.first == 11 || order.first == -1;
    EXPECT_EQ(log.sink->has("Unknown LM subfst protocol: " + std::to_string(order.first)), unknown);
  }
}

TEST(FstFinderTest, RecordsComeWholeWithTheFinderFlag) {
  SupplementalFstMap staticFsts;
  FstFinder finder = finderWith({kCallbacks}, staticFsts);
  auto fetched = boost::make_shared<SupplementalFstMap>();
  SupplementalFstAndVersionTpl& record = (*fetched)["ns:g.fst"];
  record.model = marked(9);
  record.version = "v7";
  record.auxValue = 5;
  record.customProns = boost::make_shared<srgs::PronsDict>();
  record.symbols.reset(new fst::SymbolTable());
  record.symbols->AddSymbol("$x", -3);
  finder.fetchedSupplementalFsts = fetched;
  // The flag is set on the finder and not on the record, so a true value in the result must come
  // from the finder.
  finder.rnnt = true;
  const auto found = finder.find("ns:g.fst", 4);
  EXPECT_EQ(markOf(found), 9);
  EXPECT_EQ(found.version, "v7");
  EXPECT_EQ(found.auxValue, 5u);
  // Pronunciations are shared by pointer, in contrast to the symbol table, which is duplicated for
  // the result.
  EXPECT_EQ(found.customProns, record.customProns);
  ASSERT_TRUE(found.symbols);
  EXPECT_NE(found.symbols.get(), record.symbols.get()) << "its own copy";
  EXPECT_EQ(found.symbols->Find(-3), "$x");
  EXPECT_TRUE(found.rnnt);
  EXPECT_TRUE(finder.find("ns:other.fst", 4).rnnt) << "a miss carries the flag too";
}

TEST(FstFinderTest, GeneratedContextsNameTheirNonterminals) {
  // The output labels cover four cases: 3 is an ordinary positive label, -5 is named in both
  // tables, -6 just in the nonterminal table, and -7 in neither.
  auto context = boost::make_shared<fst::StdVectorFst>(*marked(3));
  context->AddArc(1, fst::StdArc(0, -5, fst::TropicalWeight::One(), 0));
  context->AddArc(1, fst::StdArc(0, -6, fst::TropicalWeight::One(), 0));
  context->AddArc(0, fst::StdArc(0, -7, fst::TropicalWeight::One(), 1));
  fst::SymbolTable model;
  model.AddSymbol("$model", -5);
  auto nonterminals = boost::make_shared<fst::SymbolTable>();
  nonterminals->AddSymbol("$made", -6);
  // The same key as "$model" under another text, to show that the model's table takes precedence.
  nonterminals->AddSymbol("$shadowed", -5);
  FstFinder finder;
  finder.generatedContextFsts = boost::make_shared<ContextFstMap>(ContextFstMap{{"ctx", context}});
  finder.modelSymbols = &model;
  finder.nonterminalSymbols = nonterminals;
  const auto found = finder.find("ctx", 9);
  // Pointer equality: the generated FST is handed out as it is, without a copy.
  EXPECT_EQ(found.model, context);
  ASSERT_TRUE(found.symbols);
  // Two entries remain, for -5 and -6. The unnamed -7 is dropped rather than given an invented
  // text, and the positive label 3 is not listed.
  EXPECT_EQ(found.symbols->NumSymbols(), 2u);
  EXPECT_EQ(found.symbols->Find(-5), "$model");
  EXPECT_EQ(found.symbols->Find(-6), "$made");
  finder.generatedContextFsts = boost::make_shared<ContextFstMap>(ContextFstMap{{"ctx", marked(3)}});
  EXPECT_FALSE(finder.find("ctx", 9).symbols) << "no nonterminal, no table";
}

class ChoiceSource : public DfmProvider {
 public:
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    // The comparison is case-sensitive, so callers of this source must use the upper-case
    // extension.
    if (name != "slot.DFM") return nullptr;
    return boost::make_shared<DynamicFstMap>(
        "device", std::unordered_map<std::string, std::string>{{"tv", "tv-contacts"}, {"car", "car-contacts"}},
        "car-contacts", "tv-contacts");
  }
};

TEST(FstFinderTest, DfmReferencesBecomeOneNonterminalArc) {
  FstFinder finder;
  // The context choice sets "device" to "tv", which the map from ChoiceSource pairs with
  // "tv-contacts"; that text is expected as the nonterminal's name below.
  finder.dfmResolver = boost::make_shared<DynamicFstMapResolver>(
      boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "tv"}}),
      boost::make_shared<DynamicFstMapStats>(nullptr),
      std::vector<boost::shared_ptr<DfmProvider>>{boost::make_shared<ChoiceSource>()});
  const auto found = finder.find("slot.DFM", 1);
  ASSERT_TRUE(found.model);
  ASSERT_EQ(found.model->Start(), 0);
  // The resolved map is not loaded here. The model is one arc 0 -> 1 carrying the reserved label,
  // and the target's name travels in the symbol tables.
  EXPECT_EQ(markOf(found), kDfmReferenceLabel);
  EXPECT_EQ(found.model->Final(1), fst::TropicalWeight::One());
  ASSERT_TRUE(found.symbols);
  EXPECT_EQ(found.symbols->Find(kDfmReferenceLabel), "tv-contacts");
  // The name is attached to the FST itself as well as to the record, so either can be used to read
  // the reference.
  ASSERT_TRUE(found.model->InputSymbols());
  EXPECT_EQ(found.model->OutputSymbols()->Find(kDfmReferenceLabel), "tv-contacts");

  test_support::ScopedLogSink log;
  // A reference that no provider knows yields a model that exists but has no start state. Callers
  // must therefore test Start() and not just the pointer, and no miss is logged.
  const auto unresolved = finder.find("other.dfm", 1);
  ASSERT_TRUE(unresolved.model);
  EXPECT_EQ(unresolved.model->Start(), fst::kNoStateId);
  EXPECT_FALSE(unresolved.symbols);
  EXPECT_FALSE(log.sink->has("Could not find subfst"));
}

class ScaledFst : public InterpolatedFst {
 public:
  // The mark is 100 plus the number of weights, so two weights give 102. The weights are also
  // kept, which needs a mutable member because the method is const.
  std::shared_ptr<const fst::StdFst> interpolate(const std::vector<float>& weights) const override {
    asked.push_back(weights);
    return std::make_shared<fst::StdVectorFst>(*marked(static_cast<int>(weights.size()) + 100));
  }
  void validate() const override {}
  void collectNegativeOutputLabels(std::set<int64_t>*) const override {}
  mutable std::vector<std::vector<float>> asked;
};

TEST(FstFinderTest, InterpolatedStaticSubfsts) {
  auto scaled = std::make_shared<ScaledFst>();
  FstFinder finder;
  finder.interpolatedStaticFsts = boost::make_shared<std::map<std::string, InterpolatedSubfstInfo>>(
      std::map<std::string, InterpolatedSubfstInfo>{{"mix", {"mix", scaled}}});
  SupplementalFstMap staticFsts;
  // The plain static map holds the same name with a different mark, so the result shows whether
  // the presence of weights chose the path.
  staticFsts["mix"].model = marked(kStatic);
  finder.staticFsts = &staticFsts;
  EXPECT_EQ(markOf(finder.find("mix", 1, {0.25f, 0.75f})), 102);
  EXPECT_EQ(markOf(finder.find("mix", 0, {1.0f})), 101);
  EXPECT_EQ(scaled->asked, (std::vector<std::vector<float>>{{0.25f, 0.75f}, {1.0f}}));
  EXPECT_EQ(markOf(finder.find("mix", 1)), kStatic) << "without weights the plain path";

  test_support::ScopedLogSink log;
  // Protocol 4 does not support interpolation, so it logs an error before the miss. The unknown
  // name under protocol 1 logs just the miss, which is why three lines are expected for two
  // lookups.
  EXPECT_FALSE(finder.find("mix", 4, {1.0f}).model);
  EXPECT_FALSE(finder.find("none", 1, {1.0f}).model);
  EXPECT_EQ(log.sink->lines(),
            (std::vector<test_support::RecordingLogger::Line>{
                {kError, "Bad LM subfst protocol 4 for interpolated FST"},
                {5, "Could not find interpolated subfst: mix|Could not find interpolated subfst"},
                {5, "Could not find interpolated subfst: none|Could not find interpolated subfst"}}));
  // Still the two calls from the successful lookups: neither failing lookup reached the
  // interpolation.
  EXPECT_EQ(scaled->asked.size(), 2u);
}

// Stands in for a client that knows one FST, one word and one DFM; other names give none, an empty
// list or null.
class StoredCallback : public EmptyRecognizerCallback {
 public:
  boost::optional<SupplementalFstAndVersionTpl> storedFst(const std::string& name) override {
    if (name != "contacts") return boost::none;
    SupplementalFstAndVersionTpl record;
    record.model = marked(kStore);
    record.version = "client-1";
    return record;
  }
  std::vector<Pronunciation> storedPron(const std::string& name) override {
    if (name != "hello") return {};
    return {{{"h", 1}, {"ow", 2}}};
  }
  boost::shared_ptr<const DynamicFstMap> storedDfm(const std::string& name) override {
    // The client-side name is lower-case, but ChoiceSource answers just to "slot.DFM", so the name
    // is translated here.
    return name == "slot.dfm" ? ChoiceSource().findDfm("slot.DFM") : nullptr;
  }
};

TEST(CallbackStoredSmSourceTest, TheThreeStoredSourcesWithTheContextAliveAndGone) {
  // This pointer is what keeps the context alive. Resetting it later makes the source fail, which
  // shows that the source does not own the context.
  auto context = makeRecognitionContext("r", boost::make_shared<StoredCallback>());
  CallbackStoredSmSource source(context);
  SupplementalFstAndVersionTpl record;
  EXPECT_TRUE(source.getFst("contacts", record));
  EXPECT_EQ(record.version, "client-1");
  EXPECT_EQ(markOf(record), kStore);
  // The preset version makes a write during a failed lookup visible.
  SupplementalFstAndVersionTpl untouched;
  untouched.version = "kept";
  EXPECT_FALSE(source.getFst("other", untouched));
  EXPECT_EQ(untouched.version, "kept");

  // Starts with an unrelated entry, so the comparison below shows that the answer replaces the
  // list instead of being appended to it.
  std::vector<srgs::Pronunciation> prons = {{{"x", 9}}};
  EXPECT_TRUE(source.getPronunciations("hello", prons));
  EXPECT_EQ(prons, (std::vector<srgs::Pronunciation>{{{"h", 1}, {"ow", 2}}}));
  // True with an empty list means that the client was asked and had nothing. False is the answer
  // when the context is gone, and then the list is left alone.
  EXPECT_TRUE(source.getPronunciations("unknown", prons)) << "the client could be asked";
  EXPECT_TRUE(prons.empty());
  EXPECT_TRUE(source.findDfm("slot.dfm"));
  EXPECT_FALSE(source.findDfm("none.dfm"));

  context.reset();
  test_support::ScopedLogSink log;
  EXPECT_FALSE(source.getFst("contacts", record));
  // Refilled because the previous lookup emptied it; the size check after the failed call needs
  // something that could have been lost.
  prons = {{{"x", 9}}};
  EXPECT_FALSE(source.getPronunciations("hello", prons));
  EXPECT_EQ(prons.size(), 1u);
  EXPECT_FALSE(source.findDfm("slot.dfm"));
  EXPECT_EQ(log.sink->lines(),
            (std::vector<test_support::RecordingLogger::Line>{
                {kWarn, "Could not get RecognitionContext, failed to fetch FST: contacts|Could not get "
                        "RecognitionContext, failed to fetch FST"},
                {kWarn, "Could not get RecognitionContext, failed to fetch pronunciation: hello|Could not get "
                        "RecognitionContext, failed to fetch pronunciation"},
                {kWarn, "Could not get RecognitionContext, failed to fetch DFM: slot.dfm|Could not get "
                        "RecognitionContext, failed to fetch DFM"}}));

  try {
    // The null check belongs to the constructor, so building a temporary is enough to trigger it.
    // The message is matched as a substring, leaving room for text around it.
    CallbackStoredSmSource(nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("RecognitionContext can not be null at decoder/callback_stored_sm_source"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace ravix
