/*
 * Tests the remote LM client against an in-process fake server. A query goes from RemoteLm, which
 * turns a label into its word and adds the current state, to FakeClient, which notes the request
 * in a shared Calls record and answers by a fixed formula. The tests hold that record themselves,
 * so they can still inspect it after the LM and its client are destroyed.
 */
#include "ravix/decoder/remote_lm.h"

#include <gtest/gtest.h>

#include <fst/symbol-table.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravix/util/recognition_context.h"

namespace {

// What the fake server saw, kept by the test beyond the client's life.
struct Calls {
  std::vector<int64_t> terminated;
  std::vector<std::pair<int32_t, std::string>> transitions;
  std::vector<int32_t> finals;
  bool failToTerminate = false;
  // Both flags are read at call time, so a test can turn failures on after the client has been
  // handed over.
  bool failQueries = false;
};

class FakeClient : public ravix::remote_lm::RemoteLmImplBase {
 public:
  explicit FakeClient(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}
  int64_t startSession(const ravix::RecognitionContext&) override { return 41; }
  void terminateSession(int64_t session) override {
    // Noted before the throw, so a failing termination still counts as an attempt.
    calls_->terminated.push_back(session);
    if (calls_->failToTerminate) throw std::runtime_error("connection reset");
  }
  std::pair<float, int32_t> getTransition(int32_t state, const std::string& word) override {
    if (calls_->failQueries) throw std::ios_base::failure("stream failed");
    calls_->transitions.emplace_back(state, word);
    // The cost depends on the word length and the next state on the query state: "lights" from
    // state 7 gives 0.25 * 6 = 1.5 and state 17.
    return {0.25f * static_cast<float>(word.size()), state + 10};
  }
  float getFinal(int32_t state) override {
    calls_->finals.push_back(state);
    return 1.5f;
  }
  int32_t getStartState() const override { return 0; }

 private:
  std::shared_ptr<Calls> calls_;
};

// The table holds only labels 0 and 12, so a test can use another label, such as 99, as an absent
// one.
std::unique_ptr<ravix::RemoteLm> makeLm(const std::shared_ptr<Calls>& calls) {
  auto lm = std::make_unique<ravix::RemoteLm>();
  lm->setImpl(std::make_unique<FakeClient>(calls));
  auto symbols = std::make_shared<fst::SymbolTable>("words");
  symbols->AddSymbol("<eps>", 0);
  symbols->AddSymbol("lights", 12);
  lm->setSymbols(symbols);
  return lm;
}

TEST(RemoteLm, FactoryMakesTheVersionOneClientOnly) {
  const auto calls = std::make_shared<Calls>();
  int made = 0;
  const ravix::RemoteLmClientFactory makeClient = [&] {
    ++made;
    return std::make_unique<FakeClient>(calls);
  };
  try {
    ravix::createRemoteLm("2.0", makeClient, nullptr);
    ADD_FAILURE() << "version 2.0 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported RemoteLm version 2.0");
  }
  // The version is checked before the client is made, so a rejected version creates no client.
  EXPECT_EQ(made, 0);
  auto symbols = std::make_shared<fst::SymbolTable>("words");
  symbols->AddSymbol("<eps>", 0);
  symbols->AddSymbol("on", 3);
  const auto lm = ravix::createRemoteLm("1.0", makeClient, symbols);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(lm->name(), "<RemoteLm>");
  EXPECT_EQ(lm->sessionId(), -1);
  EXPECT_EQ(lm->getState(), -1);
  lm->setState(2);
  EXPECT_EQ(lm->getTransition(3).nextState, 12);
  ASSERT_EQ(calls->transitions.size(), 1u);
  EXPECT_EQ(calls->transitions[0].second, "on");
}

TEST(RemoteLm, StartsWithoutSessionOrState) {
  ravix::RemoteLm lm;
  EXPECT_EQ(lm.name(), "<RemoteLm>");
  EXPECT_EQ(lm.sessionId(), -1);
  EXPECT_EQ(lm.getState(), -1);
  // No client has been set here, and asking for a final cost then throws.
  EXPECT_THROW(lm.getFinal(3), std::runtime_error);
}

// Words from the symbol table (an absent label asks with the table's empty
// text), the current state as the query state, answers unchanged.
TEST(RemoteLm, QueriesTheServerWithWordsAndTheCurrentState) {
  auto calls = std::make_shared<Calls>();
  auto lm = makeLm(calls);
  lm->setState(7);
  const ravix::LmTransition known = lm->getTransition(12);
  // The query runs from state 8 rather than the 7 set above. Label 99 has no word, so the empty
  // text goes out and costs 0.25 * 0 = 0.
  const ravix::LmTransition absent = ravix::transitionFrom(*lm, 8, 99);
  EXPECT_EQ(known.cost, 1.5f);
  EXPECT_EQ(known.nextState, 17);
  EXPECT_EQ(known.label, 12);
  EXPECT_EQ(absent.cost, 0.0f);
  EXPECT_EQ(absent.nextState, 18);
  EXPECT_EQ(absent.label, 99);
  EXPECT_EQ(lm->finalCost(5), 1.5f);
  EXPECT_EQ(calls->transitions, (std::vector<std::pair<int32_t, std::string>>{{7, "lights"}, {8, ""}}));
  EXPECT_EQ(calls->finals, std::vector<int32_t>{5});
  calls->failQueries = true;
  EXPECT_THROW(lm->getTransition(12), std::ios_base::failure);
}

TEST(RemoteLm, DestructionEndsAnOpenSessionOnceAndLetsNoFailurePass) {
  struct Case {
    bool open;
    bool failing;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    auto calls = std::make_shared<Calls>();
    calls->failToTerminate = c.failing;
    {
      auto lm = makeLm(calls);
      if (c.open) lm->startSession(*ravix::makeDefaultRecognitionContext());
      EXPECT_EQ(lm->sessionId(), c.open ? 41 : -1);
      // Resetting the pointer runs the destructor. Destructors are noexcept by default, so an
      // exception escaping one would end the whole test process.
      EXPECT_NO_THROW(lm.reset());
    }
    // One entry with session 41 shows a single termination, even when it threw; without a started
    // session the server is not called.
    EXPECT_EQ(calls->terminated, c.open ? std::vector<int64_t>{41} : std::vector<int64_t>{}) << c.failing;
  }
}

}  // namespace
