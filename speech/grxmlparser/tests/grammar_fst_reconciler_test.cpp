/*
 * Checks how a grammar FST's own word keys are replaced by the keys of a static model, with new
 * negative labels for words the model lacks and for nonterminals. The fixture builds a tiny
 * vocabulary and the parts a reconciler works with; reconciler() hands out one that points into
 * them, grammar() makes a one-step FST with its symbol tables, and labels() reads the arcs back
 * after reconcile(). The unknown-word cache, the symbol tables and the nonterminal counter belong
 * to the fixture, so they carry over from one reconcile() call to the next within a test.
 */
#include <gtest/gtest.h>

#include <fst/symbol-table.h>
#include <fst/vector-fst.h>

#include <boost/make_shared.hpp>

#include <memory>
#include <string>
#include <vector>

#include "srgs/grammar_fst_reconciler.h"

namespace {

// A static model knowing "play" (1), "music" (2) and "<eps>" (0) only
// when asked to; no pronunciation provider, so unknown words get empty
// pronunciation FSTs.
class ReconcilerTest : public ::testing::Test {
 protected:
  // The label provider and the token checker are both built over vocabulary_, which therefore has
  // to be filled for the test's case here, with or without <eps>.
  explicit ReconcilerTest(bool knowsEpsilon = true) {
    if (knowsEpsilon) vocabulary_.AddSymbol("<eps>", 0);
    vocabulary_.AddSymbol("play", 1);
    vocabulary_.AddSymbol("music", 2);
    labels_ = boost::make_shared<srgs::SymbolTableLabelProvider>(&vocabulary_);
    checker_ = boost::make_shared<srgs::SymbolTableTokenChecker>(&vocabulary_);
    converter_ = std::make_unique<ravix::TokenToFst>(srgs::OovOptions(), labels_, labels_, checker_, checker_,
                                                     &tables_.phonemes, &tables_.graphemes);
  }

  // The reconciler gets the addresses of fixture members and the raw converter pointer, so it must
  // not outlive the fixture.
  srgs::GrammarFstReconciler reconciler(bool removeCasing = false) {
    return srgs::GrammarFstReconciler(srgs::ReconcilerParts{ravix::TokenNormalizer(removeCasing, 2), &oovFsts_,
                                                            converter_.get(), labels_, checker_, nullptr, &nonterminals_,
                                                            &tables_});
  }

  // One arc per word, both sides, from state 0 to a final state 1; the
  // grammar's tables hold exactly the words with their keys.
  static std::unique_ptr<fst::StdVectorFst> grammar(const std::vector<std::pair<std::string, int64_t>>& words) {
    // The keys given are the grammar's private ones. Reconciling must replace them wherever they
    // differ from the model's, as with "Music" 5 becoming 2.
    auto fst = std::make_unique<fst::StdVectorFst>();
    fst::SymbolTable table;
    fst->AddState();
    fst->AddState();
    fst->SetStart(0);
    fst->SetFinal(1, 0);
    for (const auto& word : words) {
      table.AddSymbol(word.first, word.second);
      fst->AddArc(0, fst::StdArc(word.second, word.second, 0, 1));
    }
    // The FST keeps its own copy of the table, so the local one may go out of scope.
    fst->SetInputSymbols(&table);
    fst->SetOutputSymbols(&table);
    return fst;
  }
  // Returns the labels of state 0 in arc order, which is the order of the words given to
  // grammar(). It also checks on each arc that both sides carry the same label.
  static std::vector<int64_t> labels(const fst::StdVectorFst& fst) {
    std::vector<int64_t> out;
    for (fst::ArcIterator<fst::StdVectorFst> arc(fst, 0); !arc.Done(); arc.Next()) {
      EXPECT_EQ(arc.Value().ilabel, arc.Value().olabel);
      out.push_back(arc.Value().ilabel);
    }
    return out;
  }

  fst::SymbolTable vocabulary_;
  boost::shared_ptr<srgs::LabelProvider> labels_;
  boost::shared_ptr<srgs::TokenChecker> checker_;
  // Declared ahead of converter_, which is given pointers to its phoneme and grapheme tables;
  // members are destroyed in reverse order, so the tables outlive the converter.
  srgs::CompileSymbolTables tables_;
  std::unique_ptr<ravix::TokenToFst> converter_;
  ravix::PronsFstCache oovFsts_;
  fst::SymbolTable nonterminalTable_;
  // The first key for a new nonterminal; keys go down from here, which is why the tests expect
  // labels of at most -4. It and the table must be declared before nonterminals_, which takes
  // their addresses.
  int64_t next_ = -4;
  fst::NonterminalKeyAssigner nonterminals_{&nonterminalTable_, &next_};
};

TEST_F(ReconcilerTest, KnownNormalisedWordsUnknownWordsAndNonterminals) {
  auto rec = reconciler(true);
  // One word of each kind: <eps> keeps 0, "Music" 5 becomes the model's 2, "zebra" 6 is unknown
  // and gets a new label, and "$room" -7 gets a new nonterminal key in place of the grammar's own.
  auto fst = grammar({{"<eps>", 0}, {"Music", 5}, {"zebra", 6}, {"$room", -7}});
  EXPECT_TRUE(rec.reconcile(*fst, nullptr, "g.fst").empty()) << "no custom pronunciations";
  EXPECT_EQ(fst->InputSymbols(), nullptr);
  EXPECT_EQ(fst->OutputSymbols(), nullptr);

  ASSERT_EQ(oovFsts_.count("zebra"), 1u);
  const int64_t zebra = oovFsts_.at("zebra").nonterminalLabel;
  const int64_t room = nonterminalTable_.Find("$room");
  EXPECT_LE(zebra, -4);
  EXPECT_LE(room, -4);
  EXPECT_EQ(labels(*fst), (std::vector<int64_t>{0, 2, zebra, room})) << "Music lower-cased to the model's music";
  EXPECT_EQ(tables_.common.Find("music"), 2);
  EXPECT_EQ(tables_.common.Find("$room"), room);
  EXPECT_EQ(tables_.inputSymbols.Find("zebra"), zebra);
  EXPECT_EQ(tables_.outputSymbols.Find("oov/zebra.fst"), zebra);
  EXPECT_EQ(rec.maxPronFstsReferenced(), 1);
  // Only zebra counts as unknown, and its five letters put it under oov_length_5. <eps>, the
  // lower-cased Music and the nonterminal do not count.
  EXPECT_EQ(rec.metrics().at("total_number_of_oov"), 1);
  EXPECT_EQ(rec.metrics().at("oov_length_5"), 1);
  EXPECT_EQ(rec.metrics().at("num_of_empty_oov_fsts_generated"), 1);

  // The same word again: counted, but the entry and its label are reused.
  auto again = grammar({{"zebra", 1}});
  rec.reconcile(*again, nullptr, "h.fst");
  EXPECT_EQ(labels(*again), std::vector<int64_t>{zebra});
  EXPECT_EQ(oovFsts_.size(), 1u);
  EXPECT_EQ(rec.metrics().at("total_number_of_oov"), 2);
  EXPECT_EQ(rec.maxPronFstsReferenced(), 1) << "the most of one FST, not the sum";
}

class ReconcilerWithoutEpsilonTest : public ReconcilerTest {
 protected:
  ReconcilerWithoutEpsilonTest() : ReconcilerTest(false) {}
};

TEST_F(ReconcilerWithoutEpsilonTest, AnUnknownEpsilonIsANonterminal) {
  auto rec = reconciler();
  auto fst = grammar({{"<eps>", 0}, {"play", 1}});
  rec.reconcile(*fst, nullptr, "g.fst");
  const int64_t epsilon = nonterminalTable_.Find("<eps>");
  EXPECT_LE(epsilon, -4);
  // The arc that carried 0 now carries a negative label, so it is no longer an epsilon to OpenFst;
  // "play" keeps 1.
  EXPECT_EQ(labels(*fst), (std::vector<int64_t>{epsilon, 1}));
  EXPECT_EQ(rec.metrics().at("total_number_of_oov"), 0) << "named, not counted";
  EXPECT_EQ(rec.metrics().at("total_number_of_oov_chars"), 0);
}

TEST_F(ReconcilerTest, RefusedFstsKeepTheirTablesAndLabels) {
  auto rec = reconciler();
  auto noOutputs = grammar({{"zebra", 3}});
  noOutputs->SetOutputSymbols(nullptr);
  // The inner try checks the message and rethrows, so that EXPECT_THROW can check the type.
  EXPECT_THROW(
      {
        try {
          rec.reconcile(*noOutputs, nullptr, "g.fst");
        } catch (const std::runtime_error& error) {
          EXPECT_NE(std::string(error.what()).find("assertion \"oldTable\" failed"), std::string::npos);
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(oovFsts_.count("zebra"), 1u) << "the input side was processed first";
  EXPECT_NE(noOutputs->InputSymbols(), nullptr);
  // The arcs still hold the grammar's key 3, so relabelling had not begun when the output side
  // failed, although the unknown word was already cached.
  EXPECT_EQ(labels(*noOutputs), std::vector<int64_t>{3});

  // An output word the input side never saw, with a word's key.
  auto ghost = grammar({{"play", 1}});
  fst::SymbolTable outputs;
  // The key 1 is that of "play" on the input side. Since "play" is known, nothing entered "ghost"
  // among the unknown words, and the output side cannot resolve it.
  outputs.AddSymbol("ghost", 1);
  ghost->SetOutputSymbols(&outputs);
  try {
    rec.reconcile(*ghost, nullptr, "g.fst");
    FAIL() << "an output word that is neither known nor unknown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(),
                 "Token - ghost exists in static model input table and is not in oovs, this should not happen.");
  }
  EXPECT_NE(ghost->InputSymbols(), nullptr);

  // A negative key that is no nonterminal's.
  auto low = grammar({{"$x", -2}});
  // This failure has its own exception type, unlike the two above, which are plain runtime errors.
  EXPECT_THROW(rec.reconcile(*low, nullptr, "g.fst"), fst::ReconcileSymbolsException);
}

}  // namespace
