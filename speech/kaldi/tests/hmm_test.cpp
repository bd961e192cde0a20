// The transition model in its old tuple form: queries, file forms and bad
// input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/hmm/transition-model.h"
#include "kaldi_bytes.h"
#include "log_capture.h"

namespace {

using kaldi::HmmTopology;
using kaldi::TransitionModel;
using kaldi_test::Bytes;
using kaldi_test::ErrorOf;

// Builds one small transition model in three independent ways and requires them to agree: from a
// topology and tuples in code, from bytes spelled out by hand, and from a text fixture on disk.
// MakeTopology feeds MakeModel, whose answers are checked id by id against a table, and
// BinaryFixture must equal what that model writes. A change to the topology or the tuples
// therefore has to be carried into both fixtures and the table. The last test damages the good
// forms and expects each to be refused.
std::string ReadFile(const std::string &path) {
  std::ifstream is(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

// Phones 1 and 2: two emitting states; phone 3: one.
HmmTopology MakeTopology() {
  using State = HmmTopology::HmmState;
  // A state is a pdf class followed by its transitions, each a destination index and a
  // probability. The last state, with class -1 and no transitions, is the final one.
  HmmTopology::TopologyEntry three = {State{0, {{0, 0.5f}, {1, 0.5f}}}, State{1, {{1, 0.75f}, {2, 0.25f}}},
                                      State{-1, {}}};
  HmmTopology::TopologyEntry one = {State{0, {{0, 0.25f}, {1, 0.75f}}}, State{-1, {}}};
  // The last list gives each phone in turn its entry, so phones 1 and 2 share the first and phone
  // 3 takes the second.
  return HmmTopology({three, one}, {1, 2, 3}, {0, 0, 1});
}

TransitionModel MakeModel() {
  // Tuples are phone, HMM state, pdf. Phone 3 is put first on purpose: the written model must
  // still match the fixture, where the tuples are in ascending order.
  return TransitionModel(MakeTopology(), {{3, 0, 4}, {1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {2, 1, 3}});
}

// The same model as the binary form, byte by byte.
std::string BinaryFixture() {
  Bytes b;
  // The second vector is indexed by phone and gives its entry; slot 0 holds -1 because there is no
  // phone 0. The 2 after it is the number of entries.
  b.Token("<TransitionModel>").Token("<Topology>").IntVec({1, 2, 3}).IntVec({-1, 0, 0, 1}).I32(2);
  // Entry with three states; state 0 has pdf class 0 and two transitions, to 0 and to 1, at 0.5
  // each.
  b.I32(3).I32(0).I32(2).I32(0).F32(0.5f).I32(1).F32(0.5f);
  b.I32(1).I32(2).I32(1).F32(0.75f).I32(2).F32(0.25f);
  b.I32(-1).I32(0);
  b.I32(2).I32(0).I32(2).I32(0).F32(0.25f).I32(1).F32(0.75f);
  b.I32(-1).I32(0);
  b.Token("</Topology>").Token("<Triples>").I32(5);
  // Five tuples of three values, sorted and flattened, each value with its own size byte.
  for (int32_t v : {1, 0, 0, 1, 1, 1, 2, 0, 2, 2, 1, 3, 3, 0, 4}) b.I32(v);
  b.Token("</Triples>").Token("<LogProbs>");
  // Logs are taken in float so that their bits can equal those the library writes; a double log
  // narrowed later might differ in the last bit.
  const float h = std::log(0.5f), q = std::log(0.25f), tq = std::log(0.75f);
  // Slot 0 is a filler, since transition ids start at 1. Ten ids follow, two per tuple, self-loop
  // first: the closing q, tq are phone 3's 0.25 loop and 0.75 exit.
  b.FloatVec({0, h, h, tq, q, h, h, tq, q, q, tq});
  b.Token("</LogProbs>").Token("</TransitionModel>");
  return b.str();
}

class KaldiTransitionModel : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiTransitionModel, AnswersPerTransitionId) {
  const TransitionModel tm = MakeModel();
  ASSERT_EQ(tm.NumTransitionIds(), 10);
  EXPECT_EQ(tm.NumPdfs(), 5);
  EXPECT_EQ(tm.NumPhones(), 3);
  struct Row {
    int32_t tid, phone, hmm_state, pdf;
    bool self_loop, final;
  };
  // Ids run through the sorted tuples, two each, so odd ids are the self-loops. Id 8 is the second
  // transition of the fourth tuple (2, 1, 3); it leads to the last state and is therefore final,
  // while id 2 only moves on to state 1.
  const Row rows[] = {
      {1, 1, 0, 0, true, false},  {2, 1, 0, 0, false, false}, {3, 1, 1, 1, true, false},
      {4, 1, 1, 1, false, true},  {5, 2, 0, 2, true, false},  {6, 2, 0, 2, false, false},
      {7, 2, 1, 3, true, false},  {8, 2, 1, 3, false, true},  {9, 3, 0, 4, true, false},
      {10, 3, 0, 4, false, true},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(tm.TransitionIdToPhone(r.tid), r.phone) << r.tid;
    EXPECT_EQ(tm.TransitionIdToHmmState(r.tid), r.hmm_state) << r.tid;
    EXPECT_EQ(tm.TransitionIdToPdf(r.tid), r.pdf) << r.tid;
    EXPECT_EQ(tm.IsSelfLoop(r.tid), r.self_loop) << r.tid;
    EXPECT_EQ(tm.IsFinal(r.tid), r.final) << r.tid;
    // What engine code reads directly: tuple id2state[tid] - 1.
    const TransitionModel::Tuple &tuple = tm.tuples()[tm.id2state()[r.tid] - 1];
    EXPECT_EQ(tuple.phone, r.phone);
    EXPECT_EQ(tuple.pdf, r.pdf);
  }
  // Id 4 is the exit from phone 1's second state, which has probability 0.25.
  EXPECT_FLOAT_EQ(tm.GetTransitionLogProb(4), std::log(0.25f));
  // Transition states count from 1 in tuple order. The pdf must match as well, which is why the
  // next query, with pdf 4, finds nothing.
  EXPECT_EQ(tm.TupleToTransitionState(2, 1, 3), 4);
  EXPECT_EQ(tm.TupleToTransitionState(2, 1, 4), -1);
  // Here the transition index counts from 0: three states with two ids each come first, so index 1
  // of state 4 is id 3 * 2 + 1 + 1 = 8.
  EXPECT_EQ(tm.PairToTransitionId(4, 1), 8);
  // Valid ids are 1 to 10, so both neighbours of the range and a negative id must fail.
  for (int32_t bad : {0, 11, -1}) EXPECT_FALSE(ErrorOf([&] { tm.TransitionIdToPdf(bad); }).empty()) << bad;
}

TEST_F(KaldiTransitionModel, HandWrittenFixturesReadAndWriteBackByteForByte) {
  const std::string binary = BinaryFixture();
  const std::string text = ReadFile(std::string(KALDI_TEST_DIR) + "/fixtures/transition_model.txt");
  // ReadFile returns an empty string when the file cannot be opened, so a missing fixture stops
  // the test here.
  ASSERT_FALSE(text.empty());
  for (bool is_binary : {true, false}) {
    const std::string &fixture = is_binary ? binary : text;
    std::istringstream is(fixture);
    TransitionModel tm;
    tm.Read(is, is_binary);
    std::ostringstream os;
    kaldi::InitKaldiOutputStream(os, false);  // precision only; no header in text
    tm.Write(os, is_binary);
    EXPECT_EQ(os.str(), fixture) << (is_binary ? "binary" : "text");
    EXPECT_EQ(tm.TransitionIdToPdf(7), 3);
  }
  std::ostringstream built;
  // Ties the model built in code to the hand-made bytes, which also shows that the constructor
  // sorts its tuples.
  MakeModel().Write(built, true);
  EXPECT_EQ(built.str(), binary);
}

TEST_F(KaldiTransitionModel, TruncatedAndLyingModelsFailWithKaldiErrors) {
  const std::string good = BinaryFixture();
  for (size_t len = 0; len < good.size(); ++len) {
    std::istringstream is(good.substr(0, len));
    TransitionModel tm;
    EXPECT_FALSE(ErrorOf([&] { tm.Read(is, true); }).empty()) << "prefix " << len;
  }
  const std::string text = ReadFile(std::string(KALDI_TEST_DIR) + "/fixtures/transition_model.txt");
  struct Lie {
    const char *what, *from, *to;
  };
  // Each edit replaces the first match of its search text, so the texts carry enough of their
  // surroundings, such as a closing token, to hit the intended place. In the second, state 1 of
  // phone 3 is its final state; in the seventh, destination 3 lies past states 0 to 2.
  const Lie lies[] = {
      {"tuple of a phone without topology", "3 0 4 \n</Triples>", "4 0 4 \n</Triples>"},
      {"tuple on the final state", "3 0 4 \n</Triples>", "3 1 4 \n</Triples>"},
      {"tuples out of order", "1 0 0 \n1 1 1 \n", "1 1 1 \n1 0 0 \n"},
      {"negative pdf", "2 0 2 \n", "2 0 -2 \n"},
      {"too few log-probabilities", "-0.2876821 ]\n</LogProbs>", "]\n</LogProbs>"},
      {"positive log-probability", "[ 0 -0.6931472", "[ 0 0.6931472"},
      {"transition beyond the entry", "<Transition> 2 0.25", "<Transition> 3 0.25"},
      {"final state with a transition", "<State> 1 </State>", "<State> 1 <Transition> 0 1 </State>"},
      {"phone twice", "3 \n</ForPhones>", "2 \n</ForPhones>"},
      {"unknown token", "<Triples> 5", "<Tuples> 5"},
  };
  for (const Lie &lie : lies) {
    std::string bad = text;
    const size_t at = bad.find(lie.from);
    // If the fixture changes and an edit no longer applies, the case must stop here, because
    // replacing at npos would throw.
    ASSERT_NE(at, std::string::npos) << lie.what;
    bad.replace(at, std::strlen(lie.from), lie.to);
    std::istringstream is(bad);
    // The read starts from a filled model so that the id count below can show that a failed read
    // changes nothing.
    TransitionModel tm = MakeModel();
    EXPECT_FALSE(ErrorOf([&] { tm.Read(is, false); }).empty()) << lie.what;
    EXPECT_EQ(tm.NumTransitionIds(), 10) << "left as it was: " << lie.what;
  }
}

}  // namespace
