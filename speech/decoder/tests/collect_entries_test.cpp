/*
 * Checks how supplemental models, which are sets of named blobs, are turned into FST entries,
 * symbol tables and unpacked FSTs. Blobs are built in memory from text or from a tiny serialized
 * FST, so no test needs files. The first tests look at one model at a time: which blobs are picked
 * up by name, and how common, input and output symbols are joined. The unpacking test then runs
 * several models through one call that shares its settings and targets, with one model that fails
 * and a stop before the last.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <sstream>

#include "ravix/decoder/supplemental_fst_unpacking.h"
#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The smallest FST that accepts something: a single state that is both start and final, in
// OpenFst's binary form. Tests that need a readable blob but do not care about its content use it.
Bytes fstBytes() {
  fst::StdVectorFst f;
  f.AddState();
  f.SetStart(0);
  f.SetFinal(0, fst::TropicalWeight::One());
  std::ostringstream out;
  f.Write(out, fst::FstWriteOptions("test"));
  return bytesOf(out.str());
}

TEST(CollectSupplementalFstEntriesTest, BlobsAreClassifiedByName) {
  SupplementalModel model(ModelCompatibilityInfo(0, 1));
  model.setBlob("a.fst", fstBytes());
  model.setBlob("a.fst.custom_prons.txt", bytesOf("hello k ae\n"));
  model.setBlob("oov/hello.fst", fstBytes());
  model.setBlob("oov/hello.fst.custom_prons.txt", bytesOf("hello k\n"));
  // The content is a valid FST, so leaving it out of the entries below can only be due to the
  // upper-case extension. The next blob is the opposite case, with the right name but unreadable
  // content, and it is dropped with a log line.
  model.setBlob("x.FST", fstBytes());
  model.setBlob("broken.fst", bytesOf("not an fst"));
  model.setBlob("slot.DFM", bytesOf(R"({"object_type_name": "DynamicFstMap", "object_type_version": 1,)"
                                    R"( "context_choice_name": "slot", "models": {"a": {"fst_path": "a.fst"}},)"
                                    R"( "default_model_name": "a"})"));
  model.setBlob("notes.txt", bytesOf("ignored"));
  auto inputs = boost::make_shared<fst::SymbolTable>("in");
  // Ids are handed out in order from 0, giving k 1 and ae 2, the numbers expected in the
  // pronunciation below.
  for (const char* phone : {"<eps>", "k", "ae"}) inputs->AddSymbol(phone);

  std::vector<std::string> dfms;
  test_support::ScopedLogSink log;
  const auto entries = collectSupplementalFstEntries(
      model, inputs, "", [&](const std::string& name, const boost::shared_ptr<DynamicFstMap>& map) {
        // A failed ASSERT leaves just this callback, not the test, and it compiles here because
        // the callback returns nothing.
        ASSERT_TRUE(map);
        dfms.push_back(name);
      });
  // Of the four blobs that end in .fst or .FST, the two readable lower-case ones remain. The
  // pronunciation texts and the map do not become entries of their own.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "a.fst");
  ASSERT_TRUE(entries[0].customProns);
  std::vector<srgs::Pronunciation> prons;
  EXPECT_TRUE(entries[0].customProns->getPronunciations("hello", prons));
  EXPECT_EQ(prons, (std::vector<srgs::Pronunciation>{{{"k", 1}, {"ae", 2}}}));
  EXPECT_EQ(entries[1].name, "oov/hello.fst");
  EXPECT_FALSE(entries[1].customProns) << "pronunciation FSTs get no custom pronunciations";
  EXPECT_EQ(dfms, std::vector<std::string>{"slot.DFM"});
  EXPECT_TRUE(log.sink->has("Discarding SM blob broken.fst that cannot be deserialized to an FST: "));
}

TEST(CollectSupplementalFstEntriesTest, ModelSymbolTables) {
  SupplementalModel common(ModelCompatibilityInfo(0, 1));
  common.setBlob("common_symbols.txt", bytesOf("<eps> 0\nhello 1\n$slot -5\n"));
  // There is no output blob here, yet both tables must exist, because the common symbols go into
  // each side. They are separate objects, so changing one cannot alter the other.
  common.setBlob("isymbols.txt", bytesOf("<eps> 0\n"));
  auto both = readModelSymbolTables(common);
  ASSERT_TRUE(both.first && both.second);
  EXPECT_NE(both.first.get(), both.second.get());
  EXPECT_EQ(both.second->Find("$slot"), -5);

  // What only one side names joins the common symbols on that side.
  SupplementalModel split(ModelCompatibilityInfo(0, 1));
  split.setBlob("common_symbols.txt", bytesOf("<eps> 0\nhello 1\n"));
  // Id -5 has a different name on each side. That is allowed because the two names end up in
  // different tables, while the common word keeps id 1 in both.
  split.setBlob("isymbols.txt", bytesOf("ba -5\n"));
  split.setBlob("osymbols.txt", bytesOf("oov/ba.fst -5\n"));
  auto sides = readModelSymbolTables(split);
  ASSERT_TRUE(sides.first && sides.second);
  EXPECT_EQ(sides.first->Find(-5), "ba");
  EXPECT_EQ(sides.second->Find(-5), "oov/ba.fst");
  EXPECT_EQ(sides.first->Find("hello"), 1);
  EXPECT_EQ(sides.second->Find("hello"), 1);
  // The first text gives a known word a second id, and the second gives a known id another word.
  // Each contradicts the common symbols and must be refused.
  for (const char* clash : {"hello 2\n", "other 1\n"}) {
    SupplementalModel contradicting(ModelCompatibilityInfo(0, 1));
    contradicting.setBlob("common_symbols.txt", bytesOf("<eps> 0\nhello 1\n"));
    contradicting.setBlob("osymbols.txt", bytesOf(clash));
    EXPECT_THROW(readModelSymbolTables(contradicting), std::runtime_error) << clash;
  }

  // Without common symbols a side that has no blob gets no table, so the second pointer is null.
  SupplementalModel inputOnly(ModelCompatibilityInfo(0, 1));
  inputOnly.setBlob("isymbols.txt", bytesOf("<eps> 0\nhello 1\n"));
  auto one = readModelSymbolTables(inputOnly);
  EXPECT_TRUE(one.first);
  EXPECT_FALSE(one.second);
}

}  // namespace
}  // namespace ravix

namespace ravix {
namespace {

// Says no as many times as it was told and yes from then on. With 3, the first three questions get
// no and the fourth gets yes. The counter is mutable because the question is a const method.
class StopAfter : public CancellationCheck {
 public:
  explicit StopAfter(int answers) : left_(answers) {}
  bool isCancelled() const override { return left_-- <= 0; }

 private:
  mutable int left_;
};

class LatencyNames : public MetricsSink {
 public:
  void add(const boost::shared_ptr<const MetricsEvent>& event) override {
    using Event = KeyValueMetricsEvent<MetricValueWrapper<unsigned long long, 2>>;
    // Events of other types give a null cast and are skipped. From a matching event the name of
    // its first entry is kept, in order of arrival.
    if (const auto* kv = dynamic_cast<const Event*>(event.get())) names.push_back(kv->getEntries().front().first);
  }
  std::vector<std::string> names;
};

boost::shared_ptr<const SupplementalModel> modelWith(const std::vector<std::pair<std::string, Bytes>>& blobs) {
  auto model = boost::make_shared<SupplementalModel>(ModelCompatibilityInfo(0, 1));
  for (const auto& blob : blobs) model->setBlob(blob.first, blob.second);
  return model;
}

TEST(UnpackFetchedModelsTest, AFailingModelIsDroppedAndTheNextUnpacked) {
  const std::set<std::string> alwaysNamespaced = {"m1"};
  const std::map<std::string, int32_t> merges;
  auto inputs = boost::make_shared<fst::SymbolTable>("in");
  inputs->AddSymbol("<eps>", 0);
  fst::SymbolTable runtime(*inputs);
  // The settings hold plain pointers to the sets, maps and tables above, so those locals must
  // outlive the unpacking call.
  SupplementalUnpackSettings settings{{"m1", "m2", "m3"}, &alwaysNamespaced, &merges, inputs, &runtime, "", false,
                                      nullptr, nullptr};
  fst::SymbolTable nonterminals;
  int64_t next = -10;
  NamespacesByFst namespaces;
  PronsAliasMap aliases;
  SupplementalFstMap fetched;
  PronsFstMap prons;
  const SupplementalUnpackTargets targets{&nonterminals, &next, &namespaces, &aliases, &fetched, &prons};
  // The second model has input symbols without output symbols and must fail alone. The leading
  // numbers come back as the aux values of the unpacked FSTs, 2 for the first model and 4 for the
  // third.
  const std::vector<SupplementalModelToUnpack> models = {
      {2, "n", "m1", modelWith({{"g.fst", fstBytes()}})},
      {3, "", "m2", modelWith({{"isymbols.txt", bytesOf("<eps> 0\n")}, {"h.fst", fstBytes()}})},
      {4, "", "m3", modelWith({{"k.fst", fstBytes()}})},
      {5, "", "m4", modelWith({{"late.fst", fstBytes()}})},
  };
  auto sink = std::make_shared<LatencyNames>();
  int64_t discarded = 0;
  // The stop check is asked once for each model, so three models are worked on, the failing one
  // included, and the fourth is not begun.
  const StopAfter stop(3);
  settings.stopCheck = &stop;
  test_support::ScopedLogSink log;
  {
    // The recorder is gone before the names are compared, so whatever it reports on its way out is
    // already in the sink.
    LatencyRecorder latency(sink);
    unpackFetchedModels(models, settings, targets, latency, discarded);
  }
  // The failed model counts as discarded, but the one skipped by the stop does not.
  EXPECT_EQ(discarded, 1);
  EXPECT_EQ(fetched.size(), 2u);
  ASSERT_TRUE(fetched.count("n:g.fst"));
  EXPECT_EQ(fetched.at("n:g.fst").auxValue, 2u);
  EXPECT_EQ(fetched.at("k.fst").auxValue, 4u);
  EXPECT_FALSE(fetched.count("late.fst")) << "stopped before the fourth model";
  // The message lists the model IDs from the settings, not just the one that failed.
  EXPECT_TRUE(log.sink->has("Discarding supplemental model from model IDs [m1, m2, m3] due to error: Supplemental "
                            "model has input symbols but not output symbols"));
  // The failed model still has its latency reported, so there are three names for two unpacked
  // FSTs.
  EXPECT_EQ(sink->names, (std::vector<std::string>{"unpack_supplemental_m1_latency_msec",
                                                   "unpack_supplemental_m2_latency_msec",
                                                   "unpack_supplemental_m3_latency_msec"}));
}

TEST(CollectSupplementalFstEntriesTest, ModelTablesInTheModelsNamespace) {
  // "g" is a nonterminal both tables share; "h" only the output table has.
  SupplementalModel model(ModelCompatibilityInfo(0, 1));
  model.setBlob("isymbols.txt", bytesOf("<eps> 0\nhi 1\ng -9\n"));
  model.setBlob("osymbols.txt", bytesOf("<eps> 0\nhi 1\ng -9\nh -10\n"));
  const std::map<std::string, int32_t> merges{{"g", -4}};
  const auto tables = readModelSymbolTables(model);
  ASSERT_TRUE(tables.first && tables.second);
  EXPECT_EQ(tables.second->Find(-9), "g");
  const auto qualified =
      adjustOutputSymbolsForNamespace(*tables.first, *tables.second, makeSupplementalNamespace("user", false, merges));
  ASSERT_TRUE(qualified);
  EXPECT_EQ(qualified->Find(-9), "user:g");
  EXPECT_EQ(qualified->Find(-10), "h");
  EXPECT_EQ(tables.first->Find(-9), "g") << "the input table keeps its names";
  EXPECT_EQ(qualified->Find("hi"), 1);
  SupplementalModel none(ModelCompatibilityInfo(0, 1));
  // The blob carries the name of a nonterminal but is not a symbol file, so neither table is made.
  none.setBlob("g", bytesOf("x"));
  const auto nothing = readModelSymbolTables(none);
  EXPECT_FALSE(nothing.first || nothing.second);
}

}  // namespace
}  // namespace ravix
