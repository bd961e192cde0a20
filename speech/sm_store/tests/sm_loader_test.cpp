/*
 * Exercises SmLoader on archives built in memory, from relabelling against a base model to the
 * errors that end a load. A bad entry inside a readable archive is mostly logged and left out,
 * while a broken archive, sub-grammar or symbol table throws. The last test covers
 * buildPronunciationFsts, which turns pronunciations and an overlay table into one FST.
 */
#include "ravix/sm_store/sm_loader.h"

#include <gtest/gtest.h>

#include "sm_test_support.h"

namespace srgs {
namespace {

using namespace testing;

// The model's own words: "world" is known to the base, "newword" is not.
const char* kModelWords = "<eps> 0\nworld 1\nnewword 2\n";

// Follows two sub-grammars through the load. Their arcs use the labels of kModelWords and must
// come out with base or overlay labels, so the numbers differ before and after: "world" goes from
// 1 to 2 and "newword" from 2 to 3.
TEST(SmLoaderTest, SubGrammarsAreReconciledAndKeyedBelowTheBaseLabels) {
  port::testing::TempRoot root;
  const auto base = baseModel(root, true);
  SmLoader loader(base);
  const Bytes blob = SmBlob()
                         .add("osymbols.txt", kModelWords)
                         .add("graphemes.txt", "<eps> 0\na 1\n")
                         .add("a_first", fstBytes(chain({1, 2})))
                         .add("b_second", fstBytes(chain({1})))
                         .bytes();
  const auto loaded = loader.load("sm1", blob, "v7");
  ASSERT_EQ(loaded.fsts.size(), 3u);  // two sub-grammars and the new words' pronunciations
  // Metadata and grapheme entries are read as side data and must not appear as sub-grammars.
  EXPECT_EQ(loaded.fsts.count("_meta.txt"), 0u);
  EXPECT_EQ(loaded.fsts.count("graphemes.txt"), 0u);
  // The smallest base label is -7: keys go on from -8, one down each.
  EXPECT_EQ(loaded.nonterminals.at("a_first"), -8);
  EXPECT_EQ(loaded.nonterminals.at("b_second"), -9);

  const auto& first = loaded.fsts.at("a_first");
  EXPECT_EQ(first.version, "v7");
  fst::ArcIterator<fst::StdFst> arcs(*first.model, first.model->Start());
  EXPECT_EQ(arcs.Value().olabel, 2);  // "world" takes the base label
  ASSERT_TRUE(first.symbols);
  EXPECT_EQ(first.symbols->Find("newword"), 3);  // new words go above the base table
  const auto& prons = loaded.fsts.at(kStoredPronsFstKey);
  // The total covers the generated pronunciation FST as well as the two sub-grammars.
  EXPECT_EQ(loaded.totalBytes, first.sizeBytes + loaded.fsts.at("b_second").sizeBytes + prons.sizeBytes);
  // The pronunciation FST is stored beside the sub-grammars but takes no nonterminal key.
  EXPECT_EQ(loaded.nonterminals.count(kStoredPronsFstKey), 0u);
  fst::ArcIterator<fst::StdFst> pronArc(*prons.model, prons.model->Start());
  EXPECT_EQ(pronArc.Value().ilabel, 9);  // the provider's phone
  EXPECT_EQ(pronArc.Value().olabel, 3);  // the new word's overlay label
  EXPECT_EQ(first.sizeBytes, serializedFstSize(*first.model));
  ASSERT_EQ(loaded.prons.count("newword"), 1u);
  EXPECT_EQ(loaded.prons.at("newword")[0][0].first, "p_newword");
  // Only words the base does not know are given pronunciations.
  EXPECT_EQ(loaded.prons.count("world"), 0u);
}

// One archive mixes good and bad entries of several kinds to show that a bad one does not stop its
// neighbours. Label 5 in "unknown_label" lies beyond the model's own words, which end at 2, so
// reconciliation fails for that entry alone.
TEST(SmLoaderTest, BadEntriesAreLoggedAndLeftOut) {
  port::testing::TempRoot root;
  // Must exist before the load, whose messages are checked below.
  LogSink log;
  const auto base = baseModel(root);
  SmLoader loader(base);
  fst::StdVectorFst empty;
  const Bytes blob = SmBlob()
                         .add("osymbols.txt", kModelWords)
                         .add("good", fstBytes(chain({1})))
                         .add("empty", fstBytes(empty))
                         .add("zero", Bytes())
                         .add("unknown_label", fstBytes(chain({5})))
                         .add("rank5.npy", npyBytes(root, "np.zeros((1,1,1,1,1), dtype=np.float32)"))
                         .add("weights.npy", npyBytes(root, "np.arange(6, dtype=np.float32).reshape(2,3)"))
                         .add("bad.dfm", "{not json")
                         .add("choices.dfm", R"({"object_type_name": "DynamicFstMap", "object_type_version": 1,)"
                                             R"( "context_choice_name": "device", "models": {}})")
                         .add("x.custom_prons.txt", "word p")
                         .bytes();
  const auto loaded = loader.load("sm2", blob, "v");
  ASSERT_EQ(loaded.fsts.size(), 1u);
  EXPECT_EQ(loaded.fsts.count("good"), 1u);
  EXPECT_EQ(loaded.totalBytes, loaded.fsts.at("good").sizeBytes);
  EXPECT_TRUE(log.sink->has("Discarding empty subfst empty"));
  EXPECT_TRUE(log.sink->has("Blob with key=\"zero\" in smId=\"sm2\" has zero size, skipping"));
  EXPECT_TRUE(log.sink->has("Discarding subfst unknown_label due to symbol reconciliation error: "));
  EXPECT_TRUE(log.sink->has("Exception thrown while reading tensor rank5.npy:Tensors of rank 5 are not supported"));
  EXPECT_TRUE(log.sink->has("Problem parsing DFM JSON: "));
  ASSERT_EQ(loaded.tensors.size(), 1u);
  // The 2 by 3 tensor comes back as one flat list, row after row.
  EXPECT_EQ(loaded.tensors.at("weights.npy")->values(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  ASSERT_EQ(loaded.dfms.size(), 1u);
  EXPECT_EQ(loaded.dfms.count("choices.dfm"), 1u);
}

// The token is the key without its "oov/" folder and ".fst" ending, and it must be among the
// model's words: "newword" is, "stranger" is not.
TEST(SmLoaderTest, PronunciationFstsNeedTheirToken) {
  port::testing::TempRoot root;
  LogSink log;
  const auto base = baseModel(root);
  SmLoader loader(base);
  const Bytes blob = SmBlob()
                         .add("osymbols.txt", kModelWords)
                         .add("oov/newword.fst", fstBytes(chain({1})))
                         .add("oov/stranger.fst", fstBytes(chain({1})))
                         .add("custom_prons/world", Bytes())
                         .bytes();
  const auto loaded = loader.load("sm3", blob, "v");
  EXPECT_EQ(loaded.pronFsts.count("newword"), 1u);
  EXPECT_TRUE(log.sink->has("Prons FST with key=\"oov/stranger.fst\" in smId=\"sm3\" has no corresponding token"));
  EXPECT_TRUE(log.sink->has("Blob with key=\"custom_prons/world\" in smId=\"sm3\" has zero size, skipping"));
  // Supplied pronunciation FSTs go to pronFsts and are kept apart from the sub-grammars.
  EXPECT_TRUE(loaded.fsts.empty());
}

// Unlike the entries that are logged and skipped, each of these makes load throw.
TEST(SmLoaderTest, BrokenBlobsFailTheWholeLoad) {
  port::testing::TempRoot root;
  const auto base = baseModel(root);
  SmLoader loader(base);
  // The error is matched as a substring, so an empty one accepts any message.
  struct Case {
    const char* name;
    Bytes blob;
    std::string error;
  };
  // Built from the base template because SupplementalModel fixes its own content type and engine
  // version, which would rule out these two cases.
  ravix::VersionedModel<5, 2> wrongType(ravix::ModelCompatibilityInfo(0, 1), SmBlob::engine(5, "enrollment_profile"));
  Bytes wrongTypeBytes;
  wrongType.write(wrongTypeBytes);
  // Engine version 6 is just above the 5 that the loader accepts; the wider bounds here take it
  // in.
  ravix::VersionedModel<9, 1> tooNew(ravix::ModelCompatibilityInfo(0, 1), SmBlob::engine(6));
  Bytes tooNewBytes;
  tooNew.write(tooNewBytes);
  const Case cases[] = {
      {"not an archive", bytesOf("plain text"), ""},
      {"wrong type", wrongTypeBytes, "Invalid content type.  Expected 'supplemental_model' got 'enrollment_profile'"},
      {"engine too new", tooNewBytes, "Unsupported engine version. Expected version between 2 and 5, but got 6"},
      {"corrupt sub-grammar", SmBlob().add("g", "not an fst").bytes(), "assertion \"subFst\" failed"},
      {"corrupt symbols", SmBlob().add("osymbols.txt", "one two three\n").bytes(), "assertion \"ret\" failed"},
  };
  for (const auto& c : cases) {
    const std::string error = errorOf([&]() { loader.load("bad", c.blob, "v"); });
    // Needed besides the substring check, since an empty expected text would also be found in "no
    // error".
    EXPECT_NE(error, "no error") << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

// The model is checked at construction and again at each load, because the loader does not keep it
// alive.
TEST(SmLoaderTest, LoaderNeedsALiveReconciliationModel) {
  EXPECT_NE(errorOf([]() { SmLoader loader(nullptr); }).find("assertion \"reconciliationModel\" failed"),
            std::string::npos);
  port::testing::TempRoot root;
  auto base = baseModel(root);
  SmLoader loader(base);
  // Drops the test's reference; the failure below shows that the loader held no owning one.
  base.reset();
  EXPECT_NE(errorOf([&]() { loader.load("x", SmBlob().bytes(), "v"); }).find("assertion \"reconciliationModel\" failed"),
            std::string::npos);
}

// The first key is one below the smallest label, but never above -4. Labels 0 and 5 give -4, as
// does a null table, and adding -20 gives -21.
TEST(SmLoaderTest, FirstKeyIsBelowMinusThree) {
  fst::SymbolTable positive;
  positive.AddSymbol("<eps>", 0);
  positive.AddSymbol("a", 5);
  EXPECT_EQ(SmLoader::firstNonterminalKey(&positive), -4);
  EXPECT_EQ(SmLoader::firstNonterminalKey(nullptr), -4);
  positive.AddSymbol("#low", -20);
  EXPECT_EQ(SmLoader::firstNonterminalKey(&positive), -21);
}

}  // namespace
}  // namespace srgs

namespace srgs {
namespace {

// Each pronunciation is a path from the shared start state to a shared final state, with the
// word's label on its first arc.
TEST(PronunciationFstsTest, OnePathPerPronunciation) {
  fst::SymbolTable words("overlay");
  words.AddSymbol("alpha", 10);
  words.AddSymbol("beta", 11);
  const std::unordered_map<std::string, std::vector<Pronunciation>> prons = {
      {"alpha", {{{"a", 1}, {"l", 2}}}},
      {"beta", {{{"b", 3}}, {}}},
      {"gamma", {{{"g", 4}}}},  // no label: left out
  };
  const auto f = buildPronunciationFsts(prons, words);
  ASSERT_EQ(f->Start(), 0);
  std::vector<std::pair<int, int>> firstArcs;
  for (fst::ArcIterator<fst::StdVectorFst> arc(*f, 0); !arc.Done(); arc.Next()) {
    firstArcs.emplace_back(arc.Value().ilabel, arc.Value().olabel);
  }
  // Sorting by input label fixes this order, whatever order the unordered map is walked in: 0 and
  // 3 come from "beta", 1 from "alpha".
  EXPECT_EQ(firstArcs, (std::vector<std::pair<int, int>>{{0, 11}, {1, 10}, {3, 11}}));
  EXPECT_EQ(f->NumStates(), 3);  // start, final and the middle of "a l"
  EXPECT_TRUE(f->Properties(fst::kILabelSorted, true));
}

}  // namespace
}  // namespace srgs
