// The listed static model over toy files: every LM sub-FST protocol and
// its refusals, interpolations over their bases, dynamic FST maps,
// nonterminal checks and the lowest label; the model array of 4-byte
// elements.
#include "ravix/decoder/listed_fsts_static_model.h"

#include <fst/arcsort.h>
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <fstream>
#include <functional>
#include <new>
#include <thread>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/util/aligned_array.h"

namespace ravix {
namespace {

// The protocol numbers that entry() puts into a config. The refusal texts further down print
// several of them as words: 0 is unspecified, 1 static, 2 static-interpolated, 3 static-unlabeled,
// 6 supplemental-fetched and 8 supplemental-namespace-merge.
constexpr int32_t kUnspecified = 0;
constexpr int32_t kStatic = 1;
constexpr int32_t kStaticInterpolated = 2;
constexpr int32_t kStaticUnlabeled = 3;
constexpr int32_t kSupplemental = 4;
constexpr int32_t kSupplementalUnlabeled = 5;
constexpr int32_t kFetched = 6;
constexpr int32_t kFetchedUnlabeled = 7;
constexpr int32_t kNamespaceMerge = 8;
constexpr int32_t kInputContext = 9;
constexpr int32_t kInputContextUnlabeled = 10;

// Ordinary words have positive labels and sub-FST names negative ones. Whether a listed name
// appears here decides if it is treated as labelled. Labels -20 and -21 are absent on purpose, as
// unknown_nt.fst needs nonterminals that cannot be found.
const char kWords[] =
    "<eps> 0\na 1\nb 2\nc 3\nsub_a -5\nsub_b -6\nlow -7\nmerged -9\nsupp -10\nfetched -11\nctx -12\n"
    "base(0.25,0.75) -13\nmap -14\n";
const char kPhones[] = "<eps> 0\np 1\n";

// A body that does not throw gives a text that matches no expected message, so a missing refusal
// shows up as a readable difference.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class StaticModelTest : public ::testing::Test {
 protected:
  // Writes the files that the tests name in their entries. b.fst has output label -5, which is
  // sub_a in the word table, so it is a valid reference to another sub-FST; unknown_nt.fst has
  // labels the table does not know.
  StaticModelTest() {
    writeText("words.txt", kWords);
    writeText("phones.txt", kPhones);
    writeChain("a.fst", {1}, {1});
    writeChain("b.fst", {2}, {-5});
    writeChain("unknown_nt.fst", {3, 3}, {-20, -21});
    writeChain("unsorted.fst", {2, 1}, {2, 1}, false);
    writeBase("base.fst");
    writeText("map.json", mapJson({{"x", "sub_a"}, {"y", "sub_b"}}));
    writeText("bad_map.json", mapJson({{"x", "nowhere"}}));
    writeText("not_a_map.json", "[1, 2]");
  }

  std::string path(const std::string& name) const { return root_.path() + "/" + name; }
  void writeText(const std::string& name, const std::string& text) const {
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a model reads it.
    std::ofstream(path(name), std::ios::binary) << text;
  }

  // Two-state-per-label chain; `sorted` arc-sorts it by input label.
  void writeChain(const std::string& name, const std::vector<int>& ilabels, const std::vector<int>& olabels,
                  bool sorted = true) const {
    fst::StdVectorFst chain;
    // The first state added gets number 0, which AddArc below relies on.
    chain.SetStart(chain.AddState());
    const int last = chain.AddState();
    for (size_t i = 0; i < ilabels.size(); ++i) {
      // All arcs run side by side from state 0 to the same last state, with weights growing by a
      // half: labels {3, 3} give two arcs of weight 0.5 and 1.0.
      chain.AddArc(0, fst::StdArc(ilabels[i], olabels[i], fst::TropicalWeight(0.5f * (i + 1)), last));
    }
    chain.SetFinal(last, fst::TropicalWeight::One());
    if (sorted) {
      fst::ArcSort(&chain, fst::StdILabelCompare());
    } else {
      // Clears the stored mark for sorted input labels. The loader asks for it without having it
      // computed, so the file has to lack the mark for the refusal to be reached.
      chain.SetProperties(0, fst::kILabelSorted);
    }
    ASSERT_TRUE(chain.Write(path(name)));
  }

  // One arc with two component probabilities.
  void writeBase(const std::string& name) const {
    using Weight = fst::RealSparsePowerArc::Weight;
    // Component 0 has probability 0.5 and component 1 has 0.25, plain probabilities and not
    // negative logarithms. Components that are not listed count as 0.
    Weight weight;
    weight.SetDefaultValue(fst::RealWeight(0));
    weight.PushBack(0, fst::RealWeight(0.5f));
    weight.PushBack(1, fst::RealWeight(0.25f));
    // With no entry of its own and a default of 1, this final weight is 1 for every component, so
    // finishing does not change an interpolated cost.
    Weight one;
    one.SetDefaultValue(fst::RealWeight(1));
    fst::VectorFst<fst::RealSparsePowerArc> base;
    base.SetStart(base.AddState());
    base.AddState();
    base.AddArc(0, fst::RealSparsePowerArc(1, 1, weight, 1));
    base.SetFinal(1, one);
    ASSERT_TRUE(base.Write(path(name)));
  }

  // The text comes from the map class's own writer, so the files follow the format its reader
  // expects.
  static std::string mapJson(const std::unordered_map<std::string, std::string>& targets) {
    return DynamicFstMap("choice", targets, "", "").write()->toString();
  }

  static LmSubfstConfig entry(const std::string& name, int32_t protocol, const std::string& location = "",
                              const std::string& type = "open-fst") {
    LmSubfstConfig made;
    made.name = name;
    made.protocol = protocol;
    made.location = location;
    made.fst_type = type;
    return made;
  }

  // Builds a model the way a configuration would, from listed entries and optional requested ids.
  std::unique_ptr<ListedFstsStaticModel> load(std::vector<LmSubfstConfig> entries,
                                              std::vector<std::string> requested = {}) {
    for (auto& e : entries) {
      // Only relative names with a dot become files under the temporary root. Absolute paths such
      // as /x/a.fst and bare words such as f stay as written, so the expected messages can quote
      // them. An empty location has no dot, so its first character is not read.
      if (e.location.find('.') != std::string::npos && e.location[0] != '/') e.location = path(e.location);
    }
    auto config = boost::make_shared<SupplementalFstConfig>();
    config->lm_subfsts_config = boost::make_shared<const LmSubfstConfigList>(std::move(entries));
    config->supplemental_model_ids = std::move(requested);
    // Given in reverse order; names() returns them as a set.
    config->namespaced_supplemental_model_ids = {"n2", "n1"};
    return std::make_unique<ListedFstsStaticModel>(config, path("phones.txt"), path("words.txt"), fstSource_,
                                                   symbolSource_);
  }
  std::string loadError(std::vector<LmSubfstConfig> entries) {
    return errorOf([&] { load(std::move(entries)); });
  }

  port::testing::TempRoot root_{"static_model"};
  boost::shared_ptr<FstElementsSource> fstSource_ = boost::make_shared<FstElementsFileSource>();
  boost::shared_ptr<SymbolTableElementsSource> symbolSource_ = boost::make_shared<SymbolTableElementsFileSource>();
};

// One entry for nearly every protocol, and then a look at which index each one reached. The symbol
// table counts as well as the protocol: sub_b is listed as unlabeled but has label -6, so it joins
// the labelled list, while loose has no label and stays outside it.
TEST_F(StaticModelTest, EveryProtocolLandsInItsIndex) {
  const auto model = load({entry("sub_a", kStatic, "a.fst"), entry("loose", kStaticUnlabeled, "a.fst"),
                           entry("sub_b", kStaticUnlabeled, "b.fst"), entry("supp", kSupplemental),
                           entry("supp_u", kSupplementalUnlabeled), entry("fetched", kFetched),
                           entry("fetched_u", kFetchedUnlabeled), entry("merged", kNamespaceMerge),
                           entry("ctx", kInputContext), entry("ctx_u", kInputContextUnlabeled),
                           entry("supp_u", kFetchedUnlabeled)},
                          {"model1"});
  EXPECT_EQ(model->requestedDynamicSubfsts(), std::vector<std::string>{"model1"});
  EXPECT_EQ(model->names(), (std::set<std::string>{"n1", "n2"}));
  ASSERT_EQ(model->listedSubfsts().size(), 2u);
  EXPECT_EQ(model->listedSubfsts()[0].name, "sub_a");
  EXPECT_EQ(model->listedSubfsts()[1].name, "sub_b");
  EXPECT_FALSE(model->listedSubfsts()[0].checksum.empty());
  EXPECT_EQ(model->staticSubfsts().size(), 2u);
  EXPECT_EQ(model->staticSubfsts().count({-5, "sub_a"}), 1u);
  // The index is the position in listedSubfsts(), so it must follow the order of the entries:
  // sub_a is 0 and sub_b is 1.
  EXPECT_EQ(model->labelledIndex().at("sub_b"), 1u);
  EXPECT_EQ(model->labelledByName().at("sub_a"), model->listedSubfsts()[0].fst);
  EXPECT_EQ(model->unlabeledStatic().count("loose"), 1u);
  // These are supp, fetched and ctx, the supplemental, fetched and input-context names that have a
  // label. The key joins label and name.
  EXPECT_EQ(model->supplemental().size(), 3u);
  EXPECT_EQ(model->supplemental().count({-11, "fetched"}), 1u);
  // The first entry of a name wins.
  EXPECT_EQ(model->unlabeledSupplemental().at("supp_u").protocol, kSupplementalUnlabeled);
  // supp_u, fetched_u and ctx_u; the second supp_u entry adds nothing.
  EXPECT_EQ(model->unlabeledSupplemental().size(), 3u);
  EXPECT_EQ(model->namespaceMerges().at("merged"), -9);
  // The label of ctx. The table goes down to -14, but labels of names that are not listed do not
  // count.
  EXPECT_EQ(model->lowestLabel(), -12);
  ASSERT_EQ(model->staticSubfstLabels().size(), 2u);
  EXPECT_EQ(model->staticSubfstLabels()[0].first, -5);
  EXPECT_EQ(model->staticSubfstLabels()[1].first, -6);

  ListedFstsStaticModel::ReplaceList shared;
  // With false the list receives pointers to the model's own FSTs, which the caller must not
  // delete.
  model->appendStaticSubfsts(shared, false);
  ASSERT_EQ(shared.size(), 2u);
  EXPECT_EQ(shared[1].second, model->staticSubfstLabels()[1].second.get());
  ListedFstsStaticModel::ReplaceList copied;
  // With true each pointer is a new copy that belongs to the caller, hence the delete loop below.
  model->appendStaticSubfsts(copied, true);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_NE(copied[0].second, shared[0].second);
  EXPECT_EQ(copied[0].second->Start(), shared[0].second->Start());
  for (auto& e : copied) delete e.second;

  // A copy shares the loaded FSTs.
  const ListedFstsStaticModel copy(*model);
  // The pointers are equal, so copying a model does not copy or reload its FSTs.
  EXPECT_EQ(copy.staticSubfstLabels()[0].second, model->staticSubfstLabels()[0].second);
}

// The search starts at -3 and only goes down. low gives -7; a name without a label changes
// nothing; a has the positive label 1, so the last case stays at -3.
TEST_F(StaticModelTest, LowestLabelFollowsTheListedLabelsBelowMinusThree) {
  EXPECT_EQ(load({entry("low", kSupplemental)})->lowestLabel(), -7);
  EXPECT_EQ(load({entry("supp", kSupplemental), entry("absent", kSupplementalUnlabeled)})->lowestLabel(), -10);
  EXPECT_EQ(load({entry("a", kSupplementalUnlabeled), entry("absent", kSupplementalUnlabeled)})->lowestLabel(), -3);
}

TEST_F(StaticModelTest, RefusedEntries) {
  // Every case is refused while the model is being built, and the whole message is compared. Some
  // messages end in a source position such as :260, so moving that assertion in the model's source
  // means changing the number here.
  const struct {
    std::vector<LmSubfstConfig> entries;
    std::string error;
  } cases[] = {
      {{entry("nowhere", kStatic, "/x/a.fst")},
       "Sub-FST not found in static model output symbol table. name: nowhere location: /x/a.fst protocol: static"},
      {{entry("nowhere", kFetched, "f")},
       "Sub-FST not found in static model output symbol table. name: nowhere location: f protocol: "
       "supplemental-fetched"},
      {{entry("nowhere", kNamespaceMerge)},
       "Sub-FST not found in static model output symbol table. name: nowhere location:  protocol: "
       "supplemental-namespace-merge"},
      // Refused before the file is looked at.
      {{entry("sub_a", kStaticInterpolated, "/missing.fst")},
       "Static interpolated LM subfst \"sub_a\" has a symbol table entry (-5)!"},
      {{entry("a", kUnspecified)}, "Unknown LM subfst protocol unspecified"},
      {{entry("p[x=y]", kStaticUnlabeled, "a.fst")}, "Parametric sub-FST p[x=y] cannot use protocol static-unlabeled"},
      {{entry("base(0.25,0.75)", kStatic, "", "open-fst")},
       "Static interpolation base(0.25,0.75) has type open-fst instead of <interpolation>!"},
      {{entry("base", kStaticInterpolated, "base.fst", "ravix-interpolated-g-fst"),
        entry("base(0.25,0.75)", kStatic, "", "<interpolation>"),
        entry("base(0.25,0.75)", kStatic, "", "<interpolation>")},
       "Static interpolation base(0.25,0.75) listed more than once!"},
      {{entry("base(0.25,0.75)", kStatic, "", "<interpolation>")},
       "Base model for interpolation ruleref base(0.25,0.75) not found in static model!"},
      {{entry("base(0.5)", kStaticInterpolated, "base.fst", "ravix-interpolated-g-fst")},
       "Protocol static-interpolated is for the base FSTs of interpolations; it can't be used for dynamic rulerefs "
       "such as base(0.5)"},
      {{entry("sub_a", kStatic, "unknown_nt.fst")},
       "Static model sub-FST sub_a contains nonterminal labels not found in static model output symbol table: -21, "
       "-20"},
      {{entry("sub_a", kStatic, "unsorted.fst")},
       "assertion \"fst->Properties(fst::kILabelSorted, false)\" failed at decoder/listed_fsts_static_model:260"},
      {{entry("", kStatic)}, "name cannot be empty at decoder/listed_fsts_static_model:117"},
      {{entry("map", kStatic, "not_a_map.json", "dynamic-fst-map")},
       "Couldn't load static DFM 'map'! at decoder/listed_fsts_static_model:184"},
      {{entry("map", kStatic, "bad_map.json", "dynamic-fst-map")},
       "Static model DFM map has a value missing from the static model's symbol table!"},
  };
  // Unknown nonterminals are reported in ascending order, -21 before -20, although the file holds
  // them the other way round. The name of the first entry tells which case failed.
  for (const auto& c : cases) EXPECT_EQ(loadError(c.entries), c.error) << c.entries.front().name;
}

// The checks run in a fixed order: the two paths, requests without a sub-FST list, the sources,
// then the two loaded tables. Each step below has to pass the earlier ones to reach its own
// message.
TEST_F(StaticModelTest, SymbolPathsAndRequestsAreChecked) {
  const auto config = boost::make_shared<SupplementalFstConfig>();
  const auto make = [&](const std::string& isyms, const std::string& osyms) {
    return errorOf([&] { ListedFstsStaticModel(config, isyms, osyms, fstSource_, symbolSource_); });
  };
  EXPECT_EQ(make("", path("words.txt")), "isymsFilepath cannot be empty at decoder/listed_fsts_static_model:51");
  EXPECT_EQ(make(path("phones.txt"), ""), "osymsFilepath cannot be empty at decoder/listed_fsts_static_model:52");
  // A requested id makes no sense without a list that could describe it, so the model refuses it
  // even when both symbol files are good.
  config->supplemental_model_ids = {"m"};
  EXPECT_EQ(make(path("phones.txt"), path("words.txt")),
            "Static model is requesting dynamic subfsts without setting lm_subfsts_config");
  // The config is shared by all the steps, so the request must be taken out again or it would hide
  // the later messages.
  config->supplemental_model_ids.clear();
  EXPECT_EQ(errorOf([&] { ListedFstsStaticModel(config, path("phones.txt"), path("words.txt"), nullptr, symbolSource_); }),
            "assertion \"fstSource\" failed at decoder/listed_fsts_static_model:77");
  EXPECT_EQ(errorOf([&] { ListedFstsStaticModel(config, path("phones.txt"), path("words.txt"), fstSource_, nullptr); }),
            "assertion \"symsSource\" failed at decoder/listed_fsts_static_model:78");
  // A source that gives no table for the named file.
  class Missing : public SymbolTableElementsFileSource {
   public:
    // Returns no table for one path and loads the others normally, which lets the test fail the
    // input table and the output table separately.
    explicit Missing(std::string path) : path_(std::move(path)) {}
    using SymbolTableElementsFileSource::load;
    std::shared_ptr<fst::SymbolTable> load(const std::string& name, const std::string& vocabulary,
                                           bool allowNegative) override {
      if (name == path_) return nullptr;
      return SymbolTableElementsFileSource::load(name, vocabulary, allowNegative);
    }

   private:
    std::string path_;
  };
  EXPECT_EQ(errorOf([&] {
              ListedFstsStaticModel(config, path("phones.txt"), path("words.txt"), fstSource_,
                                    boost::make_shared<Missing>(path("phones.txt")));
            }),
            "assertion \"inputSymbolTable\" failed at decoder/listed_fsts_static_model:79");
  // The phone table loads here, so the input check passes and the output check is the one that
  // fails.
  EXPECT_EQ(errorOf([&] {
              ListedFstsStaticModel(config, path("phones.txt"), path("words.txt"), fstSource_,
                                    boost::make_shared<Missing>(path("words.txt")));
            }),
            "assertion \"outputSymbolTable\" failed at decoder/listed_fsts_static_model:80");
  // Neither a list nor requests is a valid model: the symbol tables are loaded and the static list
  // is empty. The lookup of sub_a also shows that negative labels are accepted in the word table.
  const ListedFstsStaticModel empty(config, path("phones.txt"), path("words.txt"), fstSource_, symbolSource_);
  EXPECT_EQ(empty.outputSymbols()->Find("sub_a"), -5);
  EXPECT_EQ(empty.inputSymbols()->Find("p"), 1);
  EXPECT_TRUE(empty.staticSubfstLabels().empty());
}

// The interpolations are listed before the base they need, so the model cannot depend on the base
// coming first. The name holds the base and one weight per component: base(0.25,0.75) weighs
// component 0 by 0.25 and component 1 by 0.75.
TEST_F(StaticModelTest, InterpolationsOverTheirBaseLabelledOrNot) {
  const auto model = load({entry("sub_a", kStatic, "a.fst"), entry("base(0.25,0.75)", kStatic, "", "<interpolation>"),
                           entry("base(0.5,0.5)", kStaticUnlabeled, "", "<interpolation>"),
                           entry("base", kStaticInterpolated, "base.fst", "ravix-interpolated-g-fst"),
                           entry("base", kStaticInterpolated, "a.fst", "ravix-interpolated-g-fst")});
  // base is listed twice and the first entry is kept.
  EXPECT_EQ(model->interpolationBases().size(), 1u);
  EXPECT_EQ(model->interpolationBases().at("base").version, "NO_VERSION");
  // The labelled interpolation keeps its place in the list.
  ASSERT_EQ(model->staticSubfstLabels().size(), 2u);
  EXPECT_EQ(model->staticSubfstLabels()[1].first, -13);
  EXPECT_EQ(model->labelledIndex().at("base(0.25,0.75)"), 1u);
  const fst::StdFst& labelled = *model->staticSubfstLabels()[1].second;
  fst::ArcIterator<fst::StdFst> arcs(labelled, labelled.Start());
  // -ln(0.25 * 0.5 + 0.75 * 0.25)
  EXPECT_NEAR(arcs.Value().weight.Value(), -std::log(0.3125f), 1e-5);
  const fst::StdFst& unlabeled = *model->unlabeledStatic().at("base(0.5,0.5)");
  fst::ArcIterator<fst::StdFst> other(unlabeled, unlabeled.Start());
  // -ln(0.5 x 0.5 + 0.5 x 0.25) = -ln(0.375), from the same base arc. This name has no label, so
  // it is found by name and not in the labelled list.
  EXPECT_NEAR(other.Value().weight.Value(), -std::log(0.375f), 1e-5);
  // A lazy FST is copied for each recognition with a cache of its own.
  EXPECT_FALSE(labelled.Properties(fst::kExpanded, false));
  // Two rounds over two static FSTs give four copies, so the lazy one is present twice and is read
  // by two threads at once.
  ListedFstsStaticModel::ReplaceList copies;
  model->appendStaticSubfsts(copies, true);
  model->appendStaticSubfsts(copies, true);
  std::vector<std::thread> readers;
  for (const auto& copy : copies) {
    // Building a vector FST visits every state and so fills the cache of a lazy copy. The lambda
    // refers to an element of copies, so the list must not change until the threads have ended.
    readers.emplace_back([&copy] { fst::StdVectorFst expanded(*copy.second); });
  }
  // All threads must have ended before the copies are deleted, since they read through those
  // pointers.
  for (auto& reader : readers) reader.join();
  for (auto& copy : copies) delete copy.second;
}

// The targets sub_a and sub_b are not listed as entries here. It is enough that the symbol table
// knows them, which is what bad_map.json fails.
TEST_F(StaticModelTest, DynamicFstMapsByName) {
  const auto model = load({entry("map", kStatic, "map.json", "dynamic-fst-map")});
  boost::shared_ptr<DynamicFstMap> found;
  ASSERT_TRUE(model->getDfm("map", found));
  EXPECT_EQ(found->contextChoiceName(), "choice");
  EXPECT_FALSE(model->getDfm("other", found));
  // The map has a label and the static protocol, but it is a choice between FSTs and not an FST,
  // so it takes no place in the static list.
  EXPECT_TRUE(model->staticSubfstLabels().empty());
}

// The array sets the two lowest flag bits itself on top of what the caller passes: 0x110 becomes
// 0x113.
TEST(AlignedArrayTest, AlignedZeroedStorageAndOwnershipFlags) {
  AlignedArray<float> array(5, 0x110);
  EXPECT_EQ(array.flags(), 0x113u);
  EXPECT_EQ(array.size(), 5u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(array.data()) % 16, 0u);
  for (uint64_t i = 0; i < 5; ++i) EXPECT_EQ(array[i], 0.0f);
  // Allocating again replaces the flags instead of adding to them: 0x110 is gone and only the
  // array's own 0x3 remains.
  array.allocate(3, 0);
  EXPECT_EQ(array.flags(), 0x3u);
  EXPECT_EQ(array.size(), 3u);
  // 0x40000000 elements of 4 bytes are 2^32 bytes, a size that would become 0 if cut to 32 bits.
  // The next case does the same with the element count itself. Both must throw instead of giving a
  // tiny block with a huge size.
  EXPECT_THROW(AlignedArray<int32_t>(0x40000000, 0), std::bad_alloc);
  EXPECT_THROW(AlignedArray<int32_t>(uint64_t{1} << 32, 0x10), std::bad_alloc);
}

}  // namespace
}  // namespace ravix
