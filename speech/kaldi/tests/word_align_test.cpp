// The lexicon word aligner: the lexicon info's queries, and alignments of
// hand-built compact lattices whose word alignment is known.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kaldi/hmm/transition-model.h"
#include "kaldi/lat/word-align-lattice-lexicon.h"
#include "log_capture.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using kaldi::HmmTopology;
using kaldi::LatticeWeight;
using kaldi::TransitionModel;
using kaldi::WordAlignLatticeLexicon;
using kaldi::WordAlignLatticeLexiconInfo;
using kaldi::WordAlignLatticeLexiconOpts;
using kaldi_test::ErrorOf;
using Ids = std::vector<int32_t>;

// Phones 1 and 2: two emitting states; phone 3 (silence) and phone 4
// (blank): one. Transition ids, reordered (forward, then self-loops):
//   phone 1: 2 1.. 4 3..   phone 2: 6 5.. 8 7..
//   phone 3: 10 9..        phone 4: 12 11..
// (4, 8, 10 and 12 end their phones.)
TransitionModel MakeModel() {
  using State = HmmTopology::HmmState;
  // The self-loop is listed before the forward transition, so in a state's pair of transition ids
  // the odd one is the loop and the even one goes forward. Swapping the two would renumber the ids
  // that the tests below write out by hand.
  const HmmTopology::TopologyEntry two = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{1, {{1, 0.5f}, {2, 0.5f}}},
                                          State{-1, {}}};
  const HmmTopology::TopologyEntry one = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{-1, {}}};
  // The last two lists run in parallel: phones 1 and 2 take entry 0, the two-state topology, and
  // phones 3 and 4 take entry 1.
  const HmmTopology topo({two, one}, {1, 2, 3, 4}, {0, 0, 1, 1});
  // A triple is phone, HMM state and pdf. The order here fixes the numbering: counting from 0,
  // triple k owns ids 2k+1 (self-loop) and 2k+2 (forward). Phone 3 is triple 4, hence 9 and 10. A
  // triple inserted in the middle would shift the ids after it.
  return TransitionModel(topo, {{1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {2, 1, 3}, {3, 0, 4}, {4, 0, 5}});
}

const int32_t kBlank = 4;

// Word 10 = phones 1 2; lattice word 11 = phone 2, put out as word 12;
// word 13 = phone 1 (a prefix of word 10); silence = phone 3; word 14 has
// no phones.
std::vector<std::vector<int32_t>> Lexicon() {
  // An entry is the word in the lattice, the word to put out, then the phones. Phone 4 is in no
  // pronunciation, so blank frames can be aligned only through the skip phone.
  return {{10, 10, 1, 2}, {11, 12, 2}, {13, 13, 1}, {0, 0, 3}, {14, 14}};
}

// One input arc: its label, its transition ids (one per frame) and its cost, which Linear puts in
// the first of the two lattice costs.
struct ArcSpec {
  int32_t word;
  Ids ids;
  float cost;
};

// A linear compact lattice of the given arcs.
CompactLattice Linear(const std::vector<ArcSpec> &arcs) {
  // n arcs give n + 1 states in a chain. The final weight is One, so it adds neither ids nor cost,
  // and a path's total is the plain sum of the arc costs.
  CompactLattice lat;
  auto s = lat.AddState();
  lat.SetStart(s);
  for (const ArcSpec &a : arcs) {
    const auto next = lat.AddState();
    lat.AddArc(s, CompactLatticeArc(a.word, a.word, CompactLatticeWeight(LatticeWeight(a.cost, 0), a.ids), next));
    s = next;
  }
  lat.SetFinal(s, CompactLatticeWeight::One());
  return lat;
}

struct Path {
  std::vector<std::pair<int32_t, Ids>> arcs;
  float cost = 0;
  // Cost is left out, so sorted paths are ordered by labels and then ids. Tests that index the
  // result of AllPaths rely on this.
  bool operator<(const Path &o) const { return arcs < o.arcs; }
};

// Every path of an acyclic compact lattice: its arcs (label, ids) and its
// total cost; a final weight's string shows as an arc with label -1.
void Paths(const CompactLattice &lat, CompactLattice::StateId s, Path cur, std::vector<Path> *out) {
  // Depth-first walk in which each call owns its copy of the path so far, so branches don't
  // disturb one another. Nothing marks visited states, so a cycle would recurse without end.
  const CompactLatticeWeight final_weight = lat.Final(s);
  // A final state may also have outgoing arcs, so the finished path is stored as a copy and the
  // walk goes on below with cur unchanged.
  if (final_weight != CompactLatticeWeight::Zero()) {
    Path done = cur;
    // Showing leftover final ids as an extra arc makes a comparison with the expected arcs fail if
    // the aligner leaves frames on the final weight instead of moving them into the last word.
    if (!final_weight.String().empty()) done.arcs.emplace_back(-1, final_weight.String());
    done.cost += final_weight.Weight().Value1() + final_weight.Weight().Value2();
    out->push_back(done);
  }
  for (fst::ArcIterator<CompactLattice> aiter(lat, s); !aiter.Done(); aiter.Next()) {
    const CompactLatticeArc &arc = aiter.Value();
    Path next = cur;
    next.arcs.emplace_back(arc.ilabel, arc.weight.String());
    next.cost += arc.weight.Weight().Value1() + arc.weight.Weight().Value2();
    Paths(lat, arc.nextstate, next, out);
  }
}

std::vector<Path> AllPaths(const CompactLattice &lat) {
  std::vector<Path> out;
  // A lattice without a start state gives an empty list, which is how a failed alignment looks
  // here.
  if (lat.Start() != fst::kNoStateId) Paths(lat, lat.Start(), Path(), &out);
  std::sort(out.begin(), out.end());
  return out;
}

// (word, first frame, end frame) of each arc of a single-path alignment.
std::vector<std::tuple<int32_t, int, int>> WordTimes(const Path &path) {
  std::vector<std::tuple<int32_t, int, int>> times;
  int frame = 0;
  for (const auto &arc : path.arcs) {
    // One transition id stands for one frame, so the length of an arc's string is its duration.
    // Strings of 3, 10 and 4 ids give 0-3, 3-13 and 13-17; an arc without ids starts and ends on
    // the same frame.
    const int end = frame + static_cast<int>(arc.second.size());
    times.emplace_back(arc.first, frame, end);
    frame = end;
  }
  return times;
}

class KaldiWordAlign : public kaldi_test::KaldiLogTest {
 protected:
  // Gtest constructs a new fixture for each test, so the model and the lexicon are rebuilt each
  // time. Both are const, and the aligner calls below share them.
  const TransitionModel tm_ = MakeModel();
  const WordAlignLatticeLexiconInfo lexicon_{Lexicon()};
};

TEST_F(KaldiWordAlign, ModelEndsPhonesWhereTheTestsExpect) {
  // The hand-written ids in this file depend on this numbering. If the topology or the triples
  // change, this test points at the cause, where the alignment tests would show only wrong words.
  for (int32_t tid : {4, 8, 10, 12}) EXPECT_TRUE(tm_.IsFinal(tid)) << tid;
  for (int32_t tid : {1, 3, 5, 7, 9, 11}) EXPECT_TRUE(tm_.IsSelfLoop(tid)) << tid;
  EXPECT_EQ(tm_.TransitionIdToPhone(12), kBlank);
}

TEST_F(KaldiWordAlign, LexiconInfoAnswersItsQueries) {
  // A full entry must match in lattice word, output word and the whole pronunciation; {10, 10, 1}
  // is refused because phone 1 is just the start of word 10.
  EXPECT_TRUE(lexicon_.IsValidEntry({10, 10, 1, 2}));
  EXPECT_TRUE(lexicon_.IsValidEntry({11, 12, 2}));
  EXPECT_FALSE(lexicon_.IsValidEntry({11, 11, 2}));  // wrong output word
  EXPECT_FALSE(lexicon_.IsValidEntry({10, 10, 1}));
  EXPECT_TRUE(lexicon_.IsValidEntry({14, 14}));

  // Entry {11, 12, 2} ties output word 12 to lattice word 11, and the class is named by the
  // lattice word.
  EXPECT_EQ(lexicon_.EquivalenceClassOf(12), 11);
  EXPECT_EQ(lexicon_.EquivalenceClassOf(11), 11);
  EXPECT_EQ(lexicon_.EquivalenceClassOf(10), 10);

  // Partial entries leave out the output word: the word comes first, then the phones seen so far.
  // A complete pronunciation still counts as viable.
  EXPECT_TRUE(lexicon_.IsViablePartialEntry({10, 1}));
  EXPECT_TRUE(lexicon_.IsViablePartialEntry({10, 1, 2}));
  EXPECT_FALSE(lexicon_.IsViablePartialEntry({10, 2}));
  // kAnyWord stands in while the word is not known. Phone 2 is viable because word 11 starts with
  // it, and phone 4 is not because no entry has it.
  EXPECT_TRUE(lexicon_.IsViablePartialEntry({WordAlignLatticeLexiconInfo::kAnyWord, 2}));
  EXPECT_FALSE(lexicon_.IsViablePartialEntry({WordAlignLatticeLexiconInfo::kAnyWord, 4}));

  // The odd starting value shows that the lookup writes its result. The 0 for silence is checked
  // after a 12, so that write is visible too.
  int32_t out = -5;
  EXPECT_TRUE(lexicon_.LookupWordAndPhones({11, 2}, &out));
  EXPECT_EQ(out, 12);
  EXPECT_TRUE(lexicon_.LookupWordAndPhones({0, 3}, &out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(lexicon_.LookupWordAndPhones({10, 1}, &out));

  int32_t lo = 0, hi = 0;
  // The pronunciations have 2, 1 and 3 phones, so neither the shortest nor the longest comes
  // first, and a range taken from the first entry alone would fail.
  const WordAlignLatticeLexiconInfo two_prons({{10, 10, 1, 2}, {10, 10, 1}, {10, 10, 2, 2, 1}});
  ASSERT_TRUE(two_prons.NumPhonesRange(10, &lo, &hi));
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  EXPECT_FALSE(two_prons.NumPhonesRange(11, &lo, &hi));

  // The empty lexicon answers no to everything.
  const WordAlignLatticeLexiconInfo empty({});
  EXPECT_FALSE(empty.LookupWordAndPhones({0, 3}, &out));
  EXPECT_FALSE(empty.IsViablePartialEntry({WordAlignLatticeLexiconInfo::kAnyWord}));
}

TEST_F(KaldiWordAlign, EquivalenceClassesFollowEarlierPairs) {
  // 5 -> 7 and 7 -> 9: both 7 and 9 join 5's class.
  const WordAlignLatticeLexiconInfo chain({{7, 9, 1}, {5, 7, 2}});
  EXPECT_EQ(chain.EquivalenceClassOf(7), 5);
  EXPECT_EQ(chain.EquivalenceClassOf(9), 5);
  EXPECT_EQ(chain.EquivalenceClassOf(5), 5);
}

TEST_F(KaldiWordAlign, BadLexiconEntriesFailWithKaldiErrors) {
  struct Case {
    std::vector<std::vector<int32_t>> lexicon;
    std::string text;
  };
  // In the last case both entries have word 10 and phone 1 but put out 10 and 11, so a lookup by
  // word and phones would have two answers. The message quotes the entry that brought the
  // conflict, the second one.
  const Case cases[] = {
      {{{10}}, "Lexicon entry has fewer than two numbers: 10"},
      {{{-2, 3, 1}}, "Lexicon entry has a negative word: -2 3 1"},
      {{{10, 10, 1, 0}}, "Lexicon entry has an invalid phone: 10 10 1 0"},
      {{{10, 10, 1}, {10, 11, 1}}, "Lexicon gives two output words for one word and pronunciation: 10 11 1"},
  };
  for (const Case &c : cases) {
    const std::string error = ErrorOf([&] { WordAlignLatticeLexiconInfo info(c.lexicon); });
    // Only the end of the message is compared, so whatever the error puts ahead of the text does
    // not matter.
    EXPECT_TRUE(kaldi_test::EndsWith(error, c.text)) << error;
  }
  // The same entry twice is fine.
  EXPECT_EQ(ErrorOf([] { WordAlignLatticeLexiconInfo info({{10, 10, 1}, {10, 10, 1}}); }), "");
}

// Single-path lattices whose alignment is known: the aligned arcs, and so
// each word's first and end frame.
TEST_F(KaldiWordAlign, LinearLatticesAlignToTheirWords) {
  // reorder tells whether a state's forward id comes before its self-loops in arcs; skip_phone is
  // -1 when no phone is skipped. Expected arcs carry output words, so lattice word 11 shows up as
  // 12.
  struct Case {
    const char *name;
    std::vector<ArcSpec> arcs;
    bool reorder;
    int32_t skip_phone;
    bool has_blank;
    std::vector<std::pair<int32_t, Ids>> expected;
  };
  // In the first case the third arc holds 4 3 3 6 5 8 7 6. Its first seven ids finish word 10, and
  // the last 6 is already the first frame of word 12, whose label 11 comes on the next arc. The 7
  // after 8 stays with word 10, because in reordered form the self-loops follow the id that ends
  // the phone.
  const Case cases[] = {
      {"silence, a two-phone word split over arcs, a word whose label comes mid-phone",
       {{0, {10, 9, 9}, 1}, {10, {2, 1, 1}, 2}, {0, {4, 3, 3, 6, 5, 8, 7, 6}, 0}, {11, {5, 8, 7}, 0}},
       true, -1, false,
       {{0, {10, 9, 9}}, {10, {2, 1, 1, 4, 3, 3, 6, 5, 8, 7}}, {12, {6, 5, 8, 7}}}},
      {"without reorder self-loops come first",
       {{10, {1, 2, 3, 4, 5, 6, 8}, 0}, {13, {2, 3, 4}, 0}},
       false, -1, false,
       {{10, {1, 2, 3, 4, 5, 6, 8}}, {13, {2, 3, 4}}}},
      {"a word without phones",
       {{14, {}, 0}, {10, {2, 4, 6, 8}, 0}},
       true, -1, false,
       {{14, {}}, {10, {2, 4, 6, 8}}}},
      {"skipped blank frames join the next word",
       {{10, {2, 4, 6, 8}, 0}, {0, {12, 11, 11}, 0}, {13, {2, 4}, 0}},
       true, kBlank, false,
       {{10, {2, 4, 6, 8}}, {13, {12, 11, 11, 2, 4}}}},
      {"with has_blank_phone blank frames between words stand alone",
       {{10, {2, 4, 6, 8}, 0}, {0, {12, 11, 11}, 0}, {13, {2, 4}, 0}},
       true, kBlank, true,
       {{10, {2, 4, 6, 8}}, {0, {12, 11, 11}}, {13, {2, 4}}}},
      {"a blank inside a word stays in it",
       {{10, {2, 4, 12, 6, 8}, 0}},
       true, kBlank, true,
       {{10, {2, 4, 12, 6, 8}}}},
  };
  for (const Case &c : cases) {
    WordAlignLatticeLexiconOpts opts;
    opts.reorder = c.reorder;
    opts.has_blank_phone = c.has_blank;
    // With this option the aligner also compares its result with the input and returns false if
    // they differ, so the check on the return value below covers more than the arcs listed.
    opts.test = true;
    CompactLattice out;
    EXPECT_TRUE(WordAlignLatticeLexicon(Linear(c.arcs), tm_, lexicon_, opts, true, &out, c.skip_phone)) << c.name;
    const std::vector<Path> paths = AllPaths(out);
    ASSERT_EQ(paths.size(), 1u) << c.name;
    EXPECT_EQ(paths[0].arcs, c.expected) << c.name;
    // Alignment may move cost from one arc to another, but the total along the path has to stay
    // the same. The first case must still add up to 1 + 2 = 3.
    float cost = 0;
    for (const ArcSpec &a : c.arcs) cost += a.cost;
    EXPECT_FLOAT_EQ(paths[0].cost, cost) << c.name;
  }
  // Gtest evaluates the streamed message only on failure, so front() is called only when there is
  // a line to show.
  EXPECT_TRUE(Lines().empty()) << Lines().front();
}

TEST_F(KaldiWordAlign, WordTimesOfAnAlignedLattice) {
  const CompactLattice lat =
      Linear({{0, {10, 9, 9}, 0}, {10, {2, 1, 1}, 0}, {0, {4, 3, 3, 6, 5, 8, 7, 6}, 0}, {11, {5, 8, 7}, 0}, {0, {10}, 0}});
  CompactLattice out;
  // The ids are in reordered form, so this call depends on the default options having reorder on.
  ASSERT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out, -1));
  const std::vector<Path> paths = AllPaths(out);
  ASSERT_EQ(paths.size(), 1u);
  // The third input arc covers frames 6 to 14, and its last id, at frame 13, opens word 12. The
  // boundary at 13 thus falls inside an input arc and cannot be copied from the input.
  const std::vector<std::tuple<int32_t, int, int>> expected = {
      {0, 0, 3}, {10, 3, 13}, {12, 13, 17}, {0, 17, 18}};
  EXPECT_EQ(WordTimes(paths[0]), expected);
}

TEST_F(KaldiWordAlign, EveryPathOfABranchingLatticeIsAligned) {
  // Two readings of phones 1 2: word 10, or word 13 then word 11 (put out
  // as 12); a third branch has a word the lexicon lacks and is dropped.
  CompactLattice lat;
  for (int i = 0; i < 4; ++i) lat.AddState();
  lat.SetStart(0);
  // Each arc also gets a second cost of 1, so the totals checked below need both parts of the
  // weight.
  auto add = [&](int from, int32_t word, Ids ids, float cost, int to) {
    lat.AddArc(from, CompactLatticeArc(word, word, CompactLatticeWeight(LatticeWeight(cost, 1), ids), to));
  };
  add(0, 10, {2, 1, 4, 6, 8}, 5, 3);
  add(0, 13, {2, 1, 4}, 1, 1);
  add(1, 11, {6, 8}, 1, 3);
  add(0, 15, {2, 1, 4}, 9, 2);
  add(2, 11, {6, 8}, 0, 3);
  // Id 7 is a self-loop of the phone that ends on 8, so it belongs to the last word. On both
  // surviving paths it must move from the final weight onto that word's arc.
  lat.SetFinal(3, CompactLatticeWeight(LatticeWeight(0, 0.5f), Ids{7}));

  WordAlignLatticeLexiconOpts opts;
  opts.test = true;
  CompactLattice out;
  // The branch with word 15 costs 9 + 1 + 0 + 1 + 0.5 = 11.5, the worst of the three, so losing it
  // does not trip the equivalence test.
  ASSERT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, opts, false, &out, -1));
  const std::vector<Path> paths = AllPaths(out);
  ASSERT_EQ(paths.size(), 2u);
  const std::vector<std::pair<int32_t, Ids>> word10 = {{10, {2, 1, 4, 6, 8, 7}}};
  const std::vector<std::pair<int32_t, Ids>> word13_12 = {{13, {2, 1, 4}}, {12, {6, 8, 7}}};
  // AllPaths sorts by first label, so word 10 is at index 0 though it is the dearer path: 5 + 1 +
  // 0.5 = 6.5, against 1 + 1 + 1 + 1 + 0.5 = 4.5.
  EXPECT_EQ(paths[0].arcs, word10);
  EXPECT_FLOAT_EQ(paths[0].cost, 6.5f);
  EXPECT_EQ(paths[1].arcs, word13_12);
  EXPECT_FLOAT_EQ(paths[1].cost, 4.5f);

  // When the dropped branch is the input's best path, the test option
  // notices that the result is not equivalent.
  lat.DeleteArcs(0);
  // DeleteArcs cleared state 0 alone; the arcs out of states 1 and 2 and the final weight are
  // still there, so only the first step is rebuilt.
  add(0, 10, {2, 1, 4, 6, 8}, 5, 3);
  add(0, 13, {2, 1, 4}, 1, 1);
  // At -9 this branch totals -6.5, below 4.5, and becomes the input's best path.
  add(0, 15, {2, 1, 4}, -9, 2);
  EXPECT_FALSE(WordAlignLatticeLexicon(lat, tm_, lexicon_, opts, false, &out, -1));
  EXPECT_TRUE(Logged("WordAlignLatticeLexicon: the aligned lattice is not equivalent to its input."));
  // A failed equivalence test still leaves the aligned lattice in out, unlike the failures that
  // give no start state.
  EXPECT_EQ(AllPaths(out).size(), 2u);
  opts.test = false;
  // Without this the warning from the call above would make the check for an empty log fail.
  Lines().clear();
  EXPECT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, opts, false, &out, -1));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(KaldiWordAlign, UnalignableLatticesGiveNoStartState) {
  struct Case {
    const char *name;
    std::vector<ArcSpec> arcs;
    int32_t skip_phone;
  };
  // The blank case has the same ids that align when phone 4 is skipped; here 12 comes between
  // phones 1 and 2 and breaks word 10. In the last case phones 1 2 carry labels 10 and 13: word 10
  // needs both phones, which leaves none for 13.
  const Case cases[] = {
      {"a word missing from the lexicon", {{15, {2, 4}, 0}}, -1},
      {"a word with a pronunciation the lexicon lacks", {{13, {6, 8}, 0}}, -1},
      {"a blank phone that is not skipped", {{10, {2, 4, 12, 6, 8}, 0}}, -1},
      {"two words on one phone", {{10, {2, 4}, 0}, {13, {6, 8}, 0}}, -1},
  };
  for (const Case &c : cases) {
    CompactLattice out;
    out.AddState();  // replaced
    EXPECT_FALSE(WordAlignLatticeLexicon(Linear(c.arcs), tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out,
                                         c.skip_phone))
        << c.name;
    EXPECT_EQ(out.Start(), fst::kNoStateId) << c.name;
  }
  CompactLattice empty, out;
  EXPECT_FALSE(WordAlignLatticeLexicon(empty, tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out, -1));
  EXPECT_EQ(out.Start(), fst::kNoStateId);
}

TEST_F(KaldiWordAlign, ALatticeEndingInsideAWordKeepsAPartialWord) {
  // Ids 2 1 4 complete phone 1, but word 10 still needs phone 2. Word 13 is exactly phone 1, yet
  // it cannot be chosen because the label seen is 10.
  const CompactLattice lat = Linear({{10, {2, 1, 4}, 0}});
  WordAlignLatticeLexiconOpts opts;
  // The partial word is put out under this label instead of 10, and keeps its ids.
  opts.partial_word_label = 99;
  CompactLattice out;
  ASSERT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, opts, false, &out, -1));
  const std::vector<std::pair<int32_t, Ids>> partial = {{99, {2, 1, 4}}};
  ASSERT_EQ(AllPaths(out).size(), 1u);
  EXPECT_EQ(AllPaths(out)[0].arcs, partial);

  // The first call succeeded without setting this, so partial words are allowed by default;
  // switching them off turns the same lattice into a failure.
  opts.allow_partial_word = false;
  EXPECT_FALSE(WordAlignLatticeLexicon(lat, tm_, lexicon_, opts, false, &out, -1));
  EXPECT_EQ(out.Start(), fst::kNoStateId);
}

TEST_F(KaldiWordAlign, WarningsAndErrors) {
  // Two arcs of one word from a state: a warning, and both are aligned.
  CompactLattice lat;
  for (int i = 0; i < 2; ++i) lat.AddState();
  lat.SetStart(0);
  lat.SetFinal(1, CompactLatticeWeight::One());
  // Both arcs leave state 0 with label 13 and reach state 1; they differ in ids and cost, so the
  // output must keep two paths.
  lat.AddArc(0, CompactLatticeArc(13, 13, CompactLatticeWeight(LatticeWeight(1, 0), Ids{2, 4}), 1));
  lat.AddArc(0, CompactLatticeArc(13, 13, CompactLatticeWeight(LatticeWeight(2, 0), Ids{2, 1, 4}), 1));
  CompactLattice out;
  EXPECT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, WordAlignLatticeLexiconOpts(), true, &out, -1));
  EXPECT_TRUE(Logged("WordAlignLatticeLexicon: the lattice is not input-deterministic"));
  EXPECT_EQ(AllPaths(out).size(), 2u);
  Lines().clear();
  // The fifth argument controls the warning about repeated labels: with false the same lattice
  // aligns and nothing is logged.
  EXPECT_TRUE(WordAlignLatticeLexicon(lat, tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out, -1));
  EXPECT_TRUE(Lines().empty());

  // Size limits.
  const CompactLattice long_lat = Linear({{10, {2, 4, 6, 8}, 0}, {13, {2, 4}, 0}, {0, {10}, 0}});
  WordAlignLatticeLexiconOpts limited;
  limited.max_states = 3;
  EXPECT_FALSE(WordAlignLatticeLexicon(long_lat, tm_, lexicon_, limited, false, &out, -1));
  EXPECT_EQ(out.Start(), fst::kNoStateId);
  EXPECT_TRUE(Logged("WordAlignLatticeLexicon: the aligned lattice reached its size limit of 3 states"));
  // -1 switches the state limit off, so the next failure comes from max_expand. The call with
  // max_expand at 10 then shows that the lattice itself can be aligned.
  limited.max_states = -1;
  limited.max_expand = 0.5f;
  EXPECT_FALSE(WordAlignLatticeLexicon(long_lat, tm_, lexicon_, limited, false, &out, -1));
  limited.max_expand = 10;
  EXPECT_TRUE(WordAlignLatticeLexicon(long_lat, tm_, lexicon_, limited, false, &out, -1));

  // A cycle: a warning, no alignment.
  Lines().clear();
  CompactLattice cyclic = Linear({{13, {2, 4}, 0}});
  // This arc leads back from the final state 1 to state 0 and closes the cycle.
  cyclic.AddArc(1, CompactLatticeArc(13, 13, CompactLatticeWeight(LatticeWeight::One(), Ids{2, 4}), 0));
  EXPECT_FALSE(WordAlignLatticeLexicon(cyclic, tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out, -1));
  EXPECT_TRUE(Logged("WordAlignLatticeLexicon: the lattice has cycles; not aligning it."));
  EXPECT_EQ(out.Start(), fst::kNoStateId);

  // A transition id the model lacks is a Kaldi error.
  EXPECT_FALSE(ErrorOf([&] {
                 // The model has ids 1 to 12, so 99 is out of range. This must raise an error
                 // rather than return false as an unalignable lattice does.
                 WordAlignLatticeLexicon(Linear({{13, {2, 99}, 0}}), tm_, lexicon_, WordAlignLatticeLexiconOpts(),
                                         false, &out, -1);
               }).empty());
}

// The transition ids of one phone with `loops` self-loops on each state.
Ids PhoneIds(int32_t phone, bool reorder, int loops0, int loops1) {
  // For phone 1 with two loops on the first state and one on the second, the result is 2 1 1 4 3
  // when reordered and 1 1 2 3 4 otherwise.
  struct Hmm {
    int32_t forward0, loop0, final1, loop1;
  };
  const std::map<int32_t, Hmm> hmms = {{1, {2, 1, 4, 3}}, {2, {6, 5, 8, 7}}};
  Ids ids;
  auto repeat = [&](int32_t id, int n) { ids.insert(ids.end(), n, id); };
  // Phone 3 has a single state, so loops1 is not used.
  if (phone == 3) {  // one state: final 10, self-loop 9
    if (!reorder) repeat(9, loops0);
    ids.push_back(10);
    if (reorder) repeat(9, loops0);
    return ids;
  }
  // at() throws for a phone outside the table, so the blank phone 4 cannot be asked for here.
  const Hmm &h = hmms.at(phone);
  if (reorder) {
    ids.push_back(h.forward0);
    repeat(h.loop0, loops0);
    ids.push_back(h.final1);
    repeat(h.loop1, loops1);
  } else {
    repeat(h.loop0, loops0);
    ids.push_back(h.forward0);
    repeat(h.loop1, loops1);
    ids.push_back(h.final1);
  }
  return ids;
}

// Random word sequences of the lexicon, their transition ids cut into arcs
// at random places, each word label on the arc that holds the word's first
// id (so often on an arc that starts inside the word before): the
// alignment is the sequence itself.
TEST_F(KaldiWordAlign, RandomlyCutLatticesAlignToTheWordsTheyWereMadeFrom) {
  struct Word {
    int32_t label, output;
    std::vector<int32_t> phones;
  };
  // This table has to match Lexicon(): expected is built from it, while the aligner works from
  // lexicon_.
  const std::vector<Word> words = {{10, 10, {1, 2}}, {11, 12, {2}}, {13, 13, {1}}, {0, 0, {3}}, {14, 14, {}}};
  // The fixed seed makes a failing trial come back on the next run of the same build.
  std::mt19937 rng(7);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (bool reorder : {true, false}) {
    for (int trial = 0; trial < 150; ++trial) {
      std::vector<std::pair<int32_t, Ids>> expected;
      Ids ids;
      std::vector<std::pair<size_t, int32_t>> starts;  // (first id position, label)
      const int n = 1 + below(5);
      for (int i = 0; i < n; ++i) {
        const Word &w = words[below(static_cast<int>(words.size()))];
        // A word without phones adds no ids, so the word after it is recorded at the same
        // position. Positions therefore never decrease, but they can repeat.
        starts.emplace_back(ids.size(), w.label);
        Ids word_ids;
        for (int32_t phone : w.phones) {
          const Ids p = PhoneIds(phone, reorder, below(3), below(3));
          word_ids.insert(word_ids.end(), p.begin(), p.end());
        }
        ids.insert(ids.end(), word_ids.begin(), word_ids.end());
        expected.emplace_back(w.output, word_ids);
      }
      // Arcs: cut at random, and always between two word labels; a word
      // without phones gets an empty arc of its own.
      std::vector<ArcSpec> arcs(1, ArcSpec{0, {}, 0});
      size_t next_start = 0;
      // The loop runs one step past the last id so that phoneless words at the end still get their
      // arcs; the break further down leaves before ids[pos] would be read out of range.
      for (size_t pos = 0; pos <= ids.size(); ++pos) {
        if (pos < ids.size() && !arcs.back().ids.empty() && below(3) == 0) arcs.push_back({0, {}, 0});
        // Take words 13, 14 and 11 with ids 2 4 and 6 8 and no random cuts. At position 2 label 14
        // finds the arc of 13 taken and opens a new one, then opens another behind it, where 11
        // lands: 13[2 4] 14[] 11[6 8].
        for (; next_start < starts.size() && starts[next_start].first == pos; ++next_start) {
          const int32_t label = starts[next_start].second;
          // Silence has label 0, the same as no label, so it forces no cut. The next word's label
          // can then land on the arc holding the silence, as in 13[10 9 2 4].
          if (label == 0) continue;
          const bool no_phones = label == 14;
          if (arcs.back().word != 0 || (no_phones && !arcs.back().ids.empty())) arcs.push_back({0, {}, 0});
          arcs.back().word = label;
          // A new arc keeps the ids that follow off the phoneless word's arc.
          if (no_phones) arcs.push_back({0, {}, 0});
        }
        if (pos == ids.size()) break;
        arcs.back().ids.push_back(ids[pos]);
        // 0.25 is exact in binary, so the total is exactly a quarter of the frame count however
        // the arcs are cut.
        arcs.back().cost += 0.25f;
      }
      WordAlignLatticeLexiconOpts opts;
      opts.reorder = reorder;
      opts.test = true;
      CompactLattice out;
      // The arcs are spelled out in the failure message, so a failing trial can be copied into a
      // hand-written case.
      std::string name = "reorder " + std::to_string(reorder) + " arcs:";
      for (const ArcSpec &a : arcs) {
        name += " " + std::to_string(a.word) + "[";
        for (int32_t id : a.ids) name += std::to_string(id) + " ";
        name += "]";
      }
      ASSERT_TRUE(WordAlignLatticeLexicon(Linear(arcs), tm_, lexicon_, opts, true, &out, -1)) << name;
      const std::vector<Path> paths = AllPaths(out);
      ASSERT_EQ(paths.size(), 1u) << name;
      EXPECT_EQ(paths[0].arcs, expected) << name;
      EXPECT_FLOAT_EQ(paths[0].cost, 0.25f * ids.size()) << name;
    }
  }
}

// A lexicon built at run time in front of the static one: the aligner asks
// it through the virtual queries.
class ExtraWordLexicon : public WordAlignLatticeLexiconInfo {
 public:
  // The inherited part is built from the extra entries alone, and base is kept by reference, so it
  // must outlive this object. In the test below it is a member of the fixture.
  ExtraWordLexicon(const WordAlignLatticeLexiconInfo &base, std::vector<std::vector<int32_t>> extra)
      : WordAlignLatticeLexiconInfo(extra), base_(base) {}
  bool IsValidEntry(const std::vector<int32_t> &entry) const override {
    return base_.IsValidEntry(entry) || WordAlignLatticeLexiconInfo::IsValidEntry(entry);
  }
  int32_t EquivalenceClassOf(int32_t word) const override { return base_.EquivalenceClassOf(word); }
  bool IsViablePartialEntry(const std::vector<int32_t> &partial) const override {
    return base_.IsViablePartialEntry(partial) || WordAlignLatticeLexiconInfo::IsViablePartialEntry(partial);
  }
  bool LookupWordAndPhones(const std::vector<int32_t> &key, int32_t *output) const override {
    // The base is asked first, so its output word wins if both lexicons know the key.
    return base_.LookupWordAndPhones(key, output) || WordAlignLatticeLexiconInfo::LookupWordAndPhones(key, output);
  }
  bool NumPhonesRange(int32_t word, int32_t *lo, int32_t *hi) const override {
    return base_.NumPhonesRange(word, lo, hi) || WordAlignLatticeLexiconInfo::NumPhonesRange(word, lo, hi);
  }

 private:
  const WordAlignLatticeLexiconInfo &base_;
};

TEST_F(KaldiWordAlign, ADerivedLexiconAnswersForTheAligner) {
  // Ids 6 8 2 4 are phones 2 1, which only the extra entry for word 15 allows. Word 10 comes from
  // the base, so the one path needs both lexicons.
  const CompactLattice lat = Linear({{10, {2, 4, 6, 8}, 0}, {15, {6, 8, 2, 4}, 0}});
  CompactLattice out;
  EXPECT_FALSE(WordAlignLatticeLexicon(lat, tm_, lexicon_, WordAlignLatticeLexiconOpts(), false, &out, -1));
  const ExtraWordLexicon extended(lexicon_, {{15, 15, 2, 1}});
  ASSERT_TRUE(WordAlignLatticeLexicon(lat, tm_, extended, WordAlignLatticeLexiconOpts(), false, &out, -1));
  const std::vector<std::pair<int32_t, Ids>> expected = {{10, {2, 4, 6, 8}}, {15, {6, 8, 2, 4}}};
  ASSERT_EQ(AllPaths(out).size(), 1u);
  EXPECT_EQ(AllPaths(out)[0].arcs, expected);
}

}  // namespace
