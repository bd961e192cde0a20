#include "ravix/decoder/ngram_lms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

const std::string kTool = std::string(DECODER_TEST_DIR) + "/ngram_lm_tool.py";

struct Answer {
  bool transition;
  int32_t state;
  int32_t label;
  float cost;
  int32_t next;
};

float parseCost(const std::string& text) { return text == "inf" ? INFINITY : std::stof(text); }

class NgramLmsTest : public ::testing::Test {
 protected:
  // Writes a model with the tool and returns the walk's answers for it.
  std::vector<Answer> write(const std::vector<std::string>& args, const std::string& file) {
    std::vector<std::string> all{kTool};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.begin() + 3, file);
    const auto result = port::testing::runProgram("/usr/bin/python3", all, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
    std::vector<Answer> answers;
    std::istringstream lines(result.output);
    std::string kind, cost;
    while (lines >> kind) {
      Answer a{kind == "t", 0, 0, 0, 0};
      if (a.transition) {
        lines >> a.state >> a.label >> cost >> a.next;
      } else {
        lines >> a.state >> cost;
      }
      a.cost = parseCost(cost);
      answers.push_back(a);
    }
    EXPECT_GT(answers.size(), 20u);
    return answers;
  }
  std::string path(const std::string& name) const { return root_.path() + "/" + name; }

  port::testing::TempRoot root_{"ngramlm"};
};

// Every (state, label) of the model, each from a model standing elsewhere:
// the same cost and next state as the walk, the model's state unmoved by the
// transition itself.
void expectAnswers(ravix::TrivialTransitionDescriber& lm, const std::vector<Answer>& answers,
                   const std::string& what) {
  int32_t previous = lm.getState();
  for (const Answer& a : answers) {
    const std::string where = what + " state " + std::to_string(a.state) + " label " + std::to_string(a.label);
    if (!a.transition) {
      EXPECT_EQ(lm.finalCost(a.state), a.cost) << where;
      continue;
    }
    if (a.state != previous) lm.setState(previous);
    const ravix::LmTransition t = ravix::transitionFrom(lm, a.state, a.label);
    EXPECT_EQ(t.cost, a.cost) << where;
    EXPECT_EQ(t.nextState, a.next) << where;
    EXPECT_EQ(t.label, a.label) << where;
    EXPECT_EQ(lm.getState(), a.state) << where;
    previous = a.state;
  }
}

TEST_F(NgramLmsTest, NgramFstTransitionsFollowTheBackoffWalk) {
  struct Case {
    int seed;
    const char* root;
  };
  for (const Case c : {Case{1, "self"}, Case{2, "none"}, Case{3, "self"}, Case{4, "none"}, Case{5, "self"}}) {
    const std::string file = path("lm" + std::to_string(c.seed) + ".fst");
    const auto answers = write({"ngram", std::to_string(c.seed), "--root", c.root}, file);
    std::shared_ptr<const fst::RavixNgramFst> fst(fst::RavixNgramFst::Read(file));
    ASSERT_TRUE(fst);
    ravix::RavixNgramLm lm("ngram", fst);
    EXPECT_EQ(lm.getState(), fst->Start());
    EXPECT_EQ(lm.name(), "ngram");
    expectAnswers(lm, answers, std::string("seed ") + std::to_string(c.seed));
  }
}

// Sorted states (bisected above eight arcs, scanned below), hashed states
// (full one-slot tables included), labels below the first label value and
// beyond the label width, the end-of-sentence label that only gives final
// costs, roots backing off to themselves or nowhere.
TEST_F(NgramLmsTest, HashQuantTransitionsAndFinalCostsFollowTheBackoffWalk) {
  struct Case {
    int seed;
    const char* root;
    const char* hashed;
  };
  const std::vector<Case> cases = {{1, "self", "0.5"}, {2, "none", "0.5"}, {3, "self", "0"},
                                   {4, "none", "1"},   {5, "self", "1"},   {6, "none", "0"}};
  for (const Case& c : cases) {
    const std::string file = path("lm" + std::to_string(c.seed) + ".hq");
    const auto answers = write({"hash", std::to_string(c.seed), "--root", c.root, "--hashed", c.hashed}, file);
    const auto model = ravix::HashNgramQuantLmReader(file)().first;
    ravix::RavixHashQuantLm lm("big", model);
    EXPECT_EQ(lm.getState(), 0);
    const std::string what = std::string("seed ") + std::to_string(c.seed);
    expectAnswers(lm, answers, what);
    for (const Answer& a : answers) {
      if (!a.transition) EXPECT_EQ(ravix::transitionFrom(lm, a.state, model->versionFields[1]).nextState, -1) << what;
    }
  }
}

// States of up to 23 arcs over 24 labels, sorted ones bisected twice before
// their scan, hashed ones with long probe runs, and more states than the
// table of located states has slots for one of them each.
TEST_F(NgramLmsTest, HashQuantTransitionsOfLongStatesFollowTheBackoffWalk) {
  for (const char* hashed : {"0", "0.5", "1"}) {
    const std::string file = path(std::string("long") + hashed + ".hq");
    const auto answers =
        write({"hash", "8", "--hashed", hashed, "--states", "2100", "--labels", "24", "--max-arcs", "23"}, file);
    ravix::RavixHashQuantLm lm("big", ravix::HashNgramQuantLmReader(file)().first);
    expectAnswers(lm, answers, std::string("hashed ") + hashed);
  }
}

TEST_F(NgramLmsTest, HashQuantModelsWithUnusableHeadersAreRefused) {
  const std::string file = path("narrow.hq");
  write({"hash", "1", "--record-width", "4"}, file);
  const auto model = ravix::HashNgramQuantLmReader(file)().first;
  try {
    ravix::RavixHashQuantLm lm("big", model);
    FAIL() << "a record narrower than its fields was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("state record width 4 too small"), std::string::npos) << e.what();
  }
}

// A state beyond the model's records is refused rather than read outside
// the arrays.
TEST_F(NgramLmsTest, HashQuantStatesBeyondTheRecordsAreRefused) {
  const std::string file = path("lm.hq");
  write({"hash", "2"}, file);
  ravix::RavixHashQuantLm lm("big", ravix::HashNgramQuantLmReader(file)().first);
  for (const int32_t state : {5000, -1, -3}) EXPECT_THROW(lm.setState(state), std::runtime_error) << state;
  EXPECT_EQ(lm.getState(), 0);
}

TEST(NgramArcRange, HashedRangesWithoutEmptySlotsEndTheirProbes) {
  const fst::NgramArcRecord full[4] = {{4, 1, 0.5f}, {1, 2, 1.5f}, {2, 3, 2.5f}, {7, 4, 3.5f}};
  const ravix::NgramArcRange range{full, nullptr, 3, true};
  EXPECT_EQ(ravix::findArcInRange(range, 7).nextState, 4);
  EXPECT_EQ(ravix::findArcInRange(range, 1).nextState, 2);
  EXPECT_EQ(ravix::findArcInRange(range, 9).label, -1);
  const ravix::NgramArcRange sorted{full + 1, full + 3, 0, false};
  EXPECT_EQ(ravix::findArcInRange(sorted, 2).weight, 2.5f);
  EXPECT_EQ(ravix::findArcInRange(sorted, 3).label, -1);
  EXPECT_EQ(ravix::findArcInRange(sorted, 9).label, -1);
}

}  // namespace
