/*
 * Checks how supplemental FSTs are unpacked into caller-owned maps and symbol tables, together
 * with the namespace, label-pair and latency helpers around that step. Tests build tiny one-arc
 * FSTs and explicit symbol tables, so a label can be followed by number from its source table to
 * its destination. The fixture tests send entries through one wrapper and then inspect the targets
 * it filled. The remaining tests call the helpers directly and need no shared state. Captured log
 * lines and metric names cover the effects that leave no trace in the maps.
 */
#include "ravix/decoder/supplemental_fst_unpacking.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

// AddState numbers states from 0, so the two calls create the start state 0 and final state 1 that
// the later lines refer to. The single arc makes the label pair the only thing that differs
// between FSTs, and labelsOf can read it back.
std::shared_ptr<fst::StdVectorFst> oneArc(int ilabel, int olabel) {
  auto fst = std::make_shared<fst::StdVectorFst>();
  fst->AddState();
  fst->AddState();
  fst->SetStart(0);
  fst->SetFinal(1, fst::TropicalWeight::One());
  fst->AddArc(0, fst::StdArc(ilabel, olabel, fst::TropicalWeight::One(), 1));
  return fst;
}

// Reads only the first arc leaving the start state. The FST must have a start state with at least
// one arc, because the iterator is not checked for Done before Value is called.
std::pair<int, int> labelsOf(const fst::StdFst& fst) {
  fst::ArcIterator<fst::StdFst> arc(fst, fst.Start());
  return {arc.Value().ilabel, arc.Value().olabel};
}

// Keys are given explicitly rather than assigned by the table, which lets tests place nonterminals
// at negative keys and make two tables disagree on a key.
std::unique_ptr<fst::SymbolTable> table(const std::vector<std::pair<std::string, int64_t>>& symbols) {
  std::unique_ptr<fst::SymbolTable> t(new fst::SymbolTable());
  for (const auto& s : symbols) t->AddSymbol(s.first, s.second);
  return t;
}

// Each test gets a new fixture, so the targets start out empty. Within one test they persist, and
// a second unpack call sees what the first one filed.
class UnpackingTest : public ::testing::Test {
 protected:
  UnpackingTest() {
    // The two tables agree on hello and world but not beyond: k and ae exist only here, c only in
    // the runtime table. A relabelled arc therefore shows which table its new label came from.
    modelInputs_ = table({{"<eps>", 0}, {"hello", 1}, {"world", 2}, {"k", 11}, {"ae", 12}});
    runtime_ = table({{"<eps>", 0}, {"hello", 1}, {"world", 2}, {"c", 30}});
    // The addresses are matched to the struct by position, so their order must follow its
    // declaration. They point at members of this fixture and stay valid for as long as it does.
    targets_ = {&nonterminals_, &nextKey_, &namespacesByFst_, &aliases_, &fetched_, &prons_};
  }
  // The defaults describe a model without tables of its own. Ownership of inputs and outputs
  // passes to the call, so a test cannot use those tables afterwards, while phonemes and graphemes
  // are only borrowed.
  void unpack(const std::vector<SupplementalFstEntry>& entries, const boost::optional<SupplementalNamespace>& ns,
              std::unique_ptr<fst::SymbolTable> inputs = nullptr, std::unique_ptr<fst::SymbolTable> outputs = nullptr,
              int64_t version = 3, const fst::SymbolTable* phonemes = nullptr,
              const fst::SymbolTable* graphemes = nullptr) {
    unpackSupplementalFsts(version, std::move(inputs), std::move(outputs), ns, phonemes, graphemes, "model-7",
                           entries, *modelInputs_, runtime_.get(), targets_, true);
  }

  std::unique_ptr<fst::SymbolTable> modelInputs_, runtime_;
  fst::SymbolTable nonterminals_;
  int64_t nextKey_ = -10;
  NamespacesByFst namespacesByFst_;
  PronsAliasMap aliases_;
  SupplementalFstMap fetched_;
  PronsFstMap prons_;
  SupplementalUnpackTargets targets_;
};

TEST(SupplementalNamespaceTest, NamesAreQualifiedAsTheRecordSays) {
  const std::map<std::string, int32_t> merges = {{"g.fst", -20}};
  const std::map<std::string, int32_t> noMerges;
  struct Case {
    std::string ns;
    bool allFsts;
    const std::map<std::string, int32_t>* merges;
    bool engaged;
    std::string g, h;
  };
  // A record needs a non-empty namespace and either the all-FSTs flag or at least one merge. The
  // second row has a record, yet h.fst is absent from the merges and so gets the empty namespace.
  const std::vector<Case> cases = {{"n", true, &noMerges, true, "n", "n"},
                                   {"n", false, &merges, true, "n", ""},
                                   {"n", false, &noMerges, false, "", ""},
                                   {"", true, &merges, false, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns + (c.allFsts ? " all" : " merges"));
    const auto record = makeSupplementalNamespace(c.ns, c.allFsts, *c.merges);
    ASSERT_EQ(static_cast<bool>(record), c.engaged);
    // A disengaged record must not be dereferenced, and its row has nothing more to check.
    if (!record) continue;
    EXPECT_EQ(record->namespaceOf("g.fst"), c.g);
    EXPECT_EQ(record->namespaceOf("h.fst"), c.h);
  }
  EXPECT_EQ(qualifyName("n", "g.fst"), "n:g.fst");
  EXPECT_EQ(qualifyName("", "g.fst"), "g.fst");
}

TEST_F(UnpackingTest, OwnTablesNonterminalsAndNamespaces) {
  const std::map<std::string, int32_t> merges = {{"g.fst", -20}};
  const auto ns = makeSupplementalNamespace("n", true, merges);
  // Key -5 has the same name in both tables, while -6 is $other on one side and $else on the
  // other. Only the first can count as a nonterminal of the model.
  auto inputs = table({{"<eps>", 0}, {"hello", 1}, {"$slot", -5}, {"$other", -6}});
  auto outputs = table({{"<eps>", 0}, {"hello", 1}, {"$slot", -5}, {"$else", -6}});
  unpack({{"g.fst", oneArc(1, -5), nullptr}, {"h.fst", oneArc(1, 1), nullptr}, {"empty.fst", nullptr, nullptr}}, ns,
         std::move(inputs), std::move(outputs), 9);
  // Three entries go in, but the one with a null FST produces no record.
  ASSERT_EQ(fetched_.size(), 2u);
  const SupplementalFstAndVersionTpl& g = fetched_.at("n:g.fst");
  EXPECT_EQ(g.auxValue, 9u);
  EXPECT_TRUE(g.rnnt);
  EXPECT_EQ(g.version, "NO_VERSION") << "unpacking leaves the version text";
  ASSERT_TRUE(g.symbols);
  // The count of one shows that hello, an ordinary word, and both names at -6 were left out.
  EXPECT_EQ(g.symbols->NumSymbols(), 1u);
  EXPECT_EQ(g.symbols->Find("$slot"), -5);
  EXPECT_NE(nonterminals_.Find("$slot"), fst::kNoSymbol);
  EXPECT_EQ(nonterminals_.Find("$other"), fst::kNoSymbol) << "the tables disagree at -6";
  ASSERT_TRUE(g.model->OutputSymbols());
  // Only the output table attached to the FST carries the qualified name; the record's symbols and
  // the shared nonterminal table keep plain $slot.
  EXPECT_EQ(g.model->OutputSymbols()->Find(-5), "n:$slot") << "the own nonterminal lives in the namespace";
  EXPECT_EQ(g.model->OutputSymbols()->Find(-6), "$else");
  EXPECT_TRUE(fetched_.count("n:h.fst"));
}

TEST_F(UnpackingTest, OneTableAloneIsRefused) {
  // The entry list is empty in both calls, so the mismatch is refused even when there is no FST to
  // unpack.
  EXPECT_THROW(unpack({}, boost::none, table({{"a", 1}}), nullptr), std::runtime_error);
  try {
    unpack({}, boost::none, nullptr, table({{"a", 1}}));
    // Without this line the test would pass silently if unpack returned normally.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The rest of the message is left unchecked.
    EXPECT_EQ(std::string(e.what()).rfind("Supplemental model has output symbols but not input symbols at ", 0), 0u);
  }
}

TEST_F(UnpackingTest, FstsWithoutModelTablesAreRelabelled) {
  const auto ownInputs = table({{"<eps>", 0}, {"world", 7}});
  const auto ownOutputs = table({{"<eps>", 0}, {"world", 7}, {"$newrule", 8}});
  // Input 7 is world, which the model table holds at 2, so the arc's input must become 2. Output 8
  // is $newrule, unknown to the runtime table, so it must receive a nonterminal key.
  auto g = oneArc(7, 8);
  g->SetInputSymbols(ownInputs.get());
  g->SetOutputSymbols(ownOutputs.get());
  test_support::ScopedLogSink log;
  unpack({{"g.fst", g, nullptr}, {"a:b.fst", oneArc(1, 1), nullptr}}, boost::none);
  const SupplementalFstAndVersionTpl& record = fetched_.at("g.fst");
  EXPECT_FALSE(record.rnnt);
  const auto labels = labelsOf(*record.model);
  EXPECT_EQ(labels.first, 2);
  // The exact key is left open; what matters is that it lies in the nonterminal range and that the
  // record and the shared table agree on it.
  EXPECT_LE(labels.second, fst::kLargestNonterminalKey);
  ASSERT_TRUE(record.symbols);
  EXPECT_EQ(record.symbols->Find(labels.second), "$newrule");
  EXPECT_EQ(nonterminals_.Find("$newrule"), labels.second);
  EXPECT_TRUE(fetched_.count("a:b.fst")) << "filed despite the delimiter";
  EXPECT_TRUE(log.sink->has("Provided FST name \"a:b.fst\" contains a supplemental namespace delimiter"));

  // The same name again: the later model wins.
  unpack({{"g.fst", oneArc(1, 1), nullptr}}, boost::none, nullptr, nullptr, 4);
  // The version and the labels are both checked, so a replacement that updated only one of them
  // would fail.
  EXPECT_EQ(fetched_.at("g.fst").auxValue, 4u);
  EXPECT_EQ(labelsOf(*fetched_.at("g.fst").model), std::make_pair(1, 1));
  EXPECT_TRUE(log.sink->has("Found multiple occurrences of FST \"g.fst\" in namespace \"\" when unpacking "
                            "supplemental models, current artifact is now from model-7"));
}

TEST_F(UnpackingTest, PronunciationFstsAreRelabelledAndAliased) {
  const auto phonemes = table({{"<eps>", 0}, {"k", 1}, {"ae", 2}});
  const auto graphemes = table({{"<eps>", 0}, {"c", 5}, {"q", 6}});
  const std::map<std::string, int32_t> merges = {{"oov/cat.fst", -20}};
  // The merge is keyed by the full entry name, so only cat falls into the namespace; dog is filed
  // under its bare word.
  const auto ns = makeSupplementalNamespace("n", false, merges);
  auto prons = boost::make_shared<srgs::PronsDict>();
  test_support::ScopedLogSink log;
  unpack({{"oov/cat.fst", oneArc(1, 5), prons}, {"oov/dog.fst", oneArc(2, 6), nullptr},
          {"oov/.fst", oneArc(1, 5), nullptr}},
         ns, nullptr, nullptr, 3, phonemes.get(), graphemes.get());
  EXPECT_TRUE(fetched_.empty()) << "pronunciation FSTs are filed apart";
  ASSERT_TRUE(prons_.count("n:cat"));
  // The map key drops the oov/ prefix and the .fst suffix, while the path keeps the entry name
  // whole. For oov/.fst nothing remains between the two, hence the discard checked below.
  EXPECT_EQ(prons_.at("n:cat").path, "oov/cat.fst");
  EXPECT_EQ(prons_.at("n:cat").nonterminalLabel, -1);
  // Phoneme k moves from 1 to the model's 11, and grapheme c from 5 to the runtime table's 30.
  EXPECT_EQ(labelsOf(*prons_.at("n:cat").fst), std::make_pair(11, 30));
  // The key is chosen during unpacking, so it is looked up here instead of being written as a
  // number.
  const int q = static_cast<int>(runtime_->Find("q"));
  EXPECT_NE(q, fst::kNoSymbol) << "a new grapheme joins the runtime table";
  EXPECT_EQ(labelsOf(*prons_.at("dog").fst), std::make_pair(12, q));
  // Aliases lead from the plain word to the names it was filed under, so a word outside the
  // namespace lists itself.
  EXPECT_EQ(aliases_, (PronsAliasMap{{"cat", {"n:cat"}}, {"dog", {"dog"}}}));
  EXPECT_TRUE(log.sink->has("Discarding prons FST due to invalid name (oov/.fst)"));
}

TEST(SupplementalNamespaceTest, WhereFstsAreFiled) {
  const std::map<std::string, int32_t> merges{{"contacts", -20}};
  const std::map<std::string, int32_t> none;
  EXPECT_FALSE(makeSupplementalNamespace("", true, merges));
  EXPECT_FALSE(makeSupplementalNamespace("user", false, none));
  struct Case {
    bool allFsts;
    const std::map<std::string, int32_t>* merges;
    std::string fst;
    std::string want;
  };
  const std::vector<Case> cases = {
      {true, &none, "apps", "user"},      {true, &merges, "apps", "user"},
      {false, &merges, "contacts", "user"}, {false, &merges, "apps", ""},
      {false, &merges, "oov/anna.fst", ""},
  };
  for (const Case& c : cases) {
    const auto record = makeSupplementalNamespace("user", c.allFsts, *c.merges);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->namespaceOf(c.fst), c.want) << c.fst << " " << c.allFsts;
  }
}

TEST(SupplementalNamespaceTest, OutputNonterminalsAreQualified) {
  const auto input = table({{"<eps>", 0}, {"a", 1}, {"contacts", -20}, {"apps", -21}, {"oov/anna.fst", -22}});
  const auto output =
      table({{"<eps>", 0}, {"a", 1}, {"contacts", -20}, {"apps", -21}, {"oov/anna.fst", -22}, {"only_out", -23}});
  // The merge label -5 differs from the table key -20 on purpose: contacts is still qualified
  // below, so the match goes by name and not by number.
  const std::map<std::string, int32_t> merges{{"contacts", -5}};
  const auto all = adjustOutputSymbolsForNamespace(*input, *output, makeSupplementalNamespace("u", true, merges));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Find(-20), "u:contacts");
  EXPECT_EQ(all->Find(-21), "u:apps");
  EXPECT_EQ(all->Find(-22), "u:oov/anna.fst");
  EXPECT_EQ(all->Find(-23), "only_out") << "not a nonterminal of the input table";
  EXPECT_EQ(all->Find(1), "a");
  // Qualifying renames symbols in place of their keys, so none may be lost or added.
  EXPECT_EQ(all->NumSymbols(), output->NumSymbols());
  const auto merged =
      adjustOutputSymbolsForNamespace(*input, *output, makeSupplementalNamespace("u", false, merges));
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->Find(-20), "u:contacts");
  EXPECT_EQ(merged->Find(-21), "apps");
  EXPECT_FALSE(adjustOutputSymbolsForNamespace(*input, *output, boost::none));
  const auto unrelated = table({{"<eps>", 0}, {"x", -30}});
  EXPECT_FALSE(adjustOutputSymbolsForNamespace(*input, *unrelated, makeSupplementalNamespace("u", false, merges)))
      << "nothing to qualify";
  // A name that qualification would make equal to another is refused
  // rather than losing a key.
  const auto clashing = table({{"contacts", -20}, {"u:contacts", -21}});
  // Qualifying contacts at -20 gives u:contacts, which -21 already holds, and a symbol table
  // cannot keep one name under two keys.
  EXPECT_THROW(adjustOutputSymbolsForNamespace(*input, *clashing, makeSupplementalNamespace("u", true, merges)),
               std::runtime_error);
}

TEST(PronsLabelPairsTest, PhonemesOntoTheModelGraphemesOntoTheRuntimeTable) {
  const auto phonemes = table({{"<eps>", 0}, {"a", 1}, {"n", 2}});
  const auto graphemes = table({{"<eps>", 0}, {"A", 1}, {"N", 2}, {"Q", 3}});
  const auto modelInput = table({{"<eps>", 0}, {"n", 2}, {"a", 5}});
  auto runtime = table({{"<eps>", 0}, {"N", 10}, {"A", 1}});
  const auto pairs = makePronsLabelPairs(phonemes.get(), graphemes.get(), *modelInput, runtime.get());
  // Phoneme a moves from 1 to 5. Phoneme n is 2 in both tables, so it needs no pair; grapheme A,
  // at 1 on both sides, is left out likewise.
  EXPECT_EQ(pairs.input, (LabelPairs{{1, 5}}));
  ASSERT_EQ(pairs.output.size(), 2u);
  EXPECT_EQ(pairs.output[0], (std::pair<int, int>{2, 10}));
  EXPECT_EQ(pairs.output[1].first, 3);
  EXPECT_EQ(runtime->Find("Q"), pairs.output[1].second) << "a missing grapheme is added";
  const auto none = makePronsLabelPairs(nullptr, nullptr, *modelInput, runtime.get());
  EXPECT_TRUE(none.input.empty() && none.output.empty());
  const auto unknown = table({{"z", 1}});
  // Unlike a missing grapheme, a phoneme the model lacks is an error, since the model's input
  // table is fixed.
  EXPECT_THROW(makePronsLabelPairs(unknown.get(), nullptr, *modelInput, runtime.get()), std::runtime_error);
}

// Keeps only the name of the first entry of each matching event. Events of another type fail the
// cast and are ignored, so the template arguments must match the emitted type exactly.
class EventRecorder : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    using Event = KeyValueMetricsEvent<MetricValueWrapper<unsigned long long, 2>>;
    if (const auto* kv = dynamic_cast<const Event*>(event.get())) names.push_back(kv->getEntries().front().first);
  }
  std::vector<std::string> names;
};

// The recorder reports when it is destroyed, so the inner scopes decide when events appear. Name b
// is added first and twice, yet the sink sees a and then b, once each.
TEST(LatencyRecorderTest, OneValuePerNameWhenItGoes) {
  auto sink = std::make_shared<EventRecorder>();
  {
    LatencyRecorder recorder(sink);
    recorder.addElapsed("unpack_supplemental_b_latency_msec");
    recorder.addElapsed("unpack_supplemental_a_latency_msec");
    recorder.addElapsed("unpack_supplemental_b_latency_msec");
    EXPECT_TRUE(sink->names.empty());
  }
  EXPECT_EQ(sink->names,
            (std::vector<std::string>{"unpack_supplemental_a_latency_msec", "unpack_supplemental_b_latency_msec"}));
  {
    // No addElapsed call is needed here: a recorder given a name reports it on leaving the scope.
    // The sink still holds the two earlier names, so only the last is compared.
    LatencyRecorder named(sink, "total");
  }
  EXPECT_EQ(sink->names.back(), "total");
}

}  // namespace
}  // namespace ravix
