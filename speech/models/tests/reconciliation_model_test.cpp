/*
 * Checks how a reconciliation model gets its symbol tables and its pronunciation provider from a
 * configuration, and how the providers answer bad, empty or failing input. The fixture writes the
 * symbol files, builds the model with a table cache that its builds share, and passes in a factory
 * that records the G2P configuration it receives and returns a fake engine. No real engine is
 * loaded, so the model paths in the settings need not exist. The remaining tests call the
 * providers and the symbol splitter directly.
 */
#include "ravix/models/reconciliation_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>

#include "port/testing/temp_root.h"
#include "ravix/models/fst_symbol_caches.h"

namespace ravix {
namespace {

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Returns exactly nbest pronunciations, so the size of an answer shows which nbest value reached
// the engine: "x" with 2 gives x0 and x1.
struct FakeG2p : ravix_g2p::G2PBase {
  std::vector<srgs::Pronunciation> generate(const std::string& word, int nbest) override {
    std::vector<srgs::Pronunciation> prons;
    for (int i = 0; i < nbest; ++i) prons.push_back({{word + std::to_string(i), i}});
    return prons;
  }
};

class ReconciliationModelTest : public ::testing::Test {
 protected:
  // Every call rewrites the same two file names. With an unchanged cache_ the tables of an earlier
  // call may be returned, so a test that changes the contents needs a new cache.
  boost::shared_ptr<ReconciliationModel> build(std::map<std::string, std::string> settings,
                                                const std::string& words = "<eps> 0\nhi 1\n",
                                                const std::string& phones = "<eps> 0\nh 1\n") {
    auto config = boost::make_shared<ReconciliationConfig>();
    config->outputSymbolsPath = root_.writeFile("words.txt", words);
    config->inputSymbolsPath = root_.writeFile("phones.txt", phones);
    config->settings = std::move(settings);
    return boost::make_shared<ReconciliationModel>(config, cache_, [this](const G2pConfig& g2p) {
      seen_ = g2p;
      return boost::make_shared<FakeG2p>();
    });
  }
  port::testing::TempRoot root_;
  boost::shared_ptr<SymbolTableCache> cache_ = boost::make_shared<SymbolTableCache>();
  // Holds the configuration of the latest factory call. A build that creates no engine leaves the
  // old value in place.
  G2pConfig seen_;
};

TEST_F(ReconciliationModelTest, SymbolTablesComeFromTheCache) {
  const auto first = build({});
  const auto second = build({});
  ASSERT_TRUE(first->outputSymbols);
  EXPECT_EQ(first->outputSymbols->Find("hi"), 1);
  EXPECT_EQ(first->inputSymbols->Find("h"), 1);
  EXPECT_FALSE(first->pronsSymbols);
  // Compares pointers, not contents: both models hold the very same table.
  EXPECT_EQ(first->outputSymbols, second->outputSymbols);
  EXPECT_FALSE(first->pronProvider);
}

TEST_F(ReconciliationModelTest, OnlyTheOutputTableMayHoldNegativeKeys) {
  const auto model = build({}, "<eps> 0\nhi 1\n#nt -5\n");
  ASSERT_TRUE(model->outputSymbols);
  EXPECT_EQ(model->outputSymbols->Find("#nt"), -5);
  // The cache knows each file name by its first identity: a fresh cache
  // reads the rewritten files.
  cache_ = boost::make_shared<SymbolTableCache>();
  // The words table is valid here, so the error can come only from the -2 in the phones table.
  const std::string error = errorOf([this]() { build({}, "<eps> 0\n", "<eps> 0\nh -2\n"); });
  EXPECT_NE(error.find("illegal negative value found"), std::string::npos) << error;
}

TEST_F(ReconciliationModelTest, EngineChoiceFollowsTheModelPath) {
  const std::string type = "supplemental_model_reconciler.g2p_type";
  // With "engine-choice" and no model path there is nothing to choose from, and the model is built
  // without a provider instead of failing.
  EXPECT_FALSE(build({{type, "engine-choice"}})->pronProvider);
  const auto model = build({{type, "engine-choice"},
                            {"supplemental_model_compiler.g2p_model", "/models/g2p.fst"},
                            {"supplemental_model_compiler.g2p_model_read_mode", "map"},
                            {"supplemental_model_reconciler.g2p_nbest", "2"}});
  ASSERT_TRUE(model->pronProvider);
  EXPECT_EQ(seen_.type, "phonetisaurus-decoder");
  EXPECT_EQ(seen_.modelPath, "/models/g2p.fst");
  EXPECT_EQ(seen_.readMode, "map");
  // The two results match the g2p_nbest setting of 2, which shows that the setting gets through to
  // the engine.
  EXPECT_EQ(model->pronProvider->getPronunciations("x").size(), 2u);
  // The reconciler's own model wins over the compiler's.
  build({{type, "phonetisaurus"},
         {"supplemental_model_reconciler.g2p_model", "/own.fst"},
         {"supplemental_model_compiler.g2p_model", "/other.fst"}});
  EXPECT_EQ(seen_.modelPath, "/own.fst");
  EXPECT_EQ(seen_.type, "phonetisaurus");
  // Zero is refused while the model is being built, not at the first question.
  EXPECT_EQ(errorOf([&]() { build({{type, "phonetisaurus"}, {"supplemental_model_reconciler.g2p_nbest", "0"}}); }),
            "nbest must be a positive value");
}

TEST(PronProviderTest, G2pProviderChecksItsArguments) {
  // The other argument is valid in each call, so each message belongs to one check.
  EXPECT_EQ(errorOf([]() { srgs::G2pPronProvider(nullptr, 1); }), "G2PBase cannot be null");
  EXPECT_EQ(errorOf([]() { srgs::G2pPronProvider(boost::make_shared<FakeG2p>(), -1); }),
            "nbest must be a positive value");
}

TEST(PronProviderTest, LazyProviderLoadsOnce) {
  std::atomic<int> loads{0};
  srgs::LazyBatchPronProvider lazy([&loads]() {
    ++loads;
    return srgs::LazyBatchPronProvider::Map{{"a", {{{"x", 1}}}}};
  });
  // Constructing the provider must not load anything; the first question does.
  EXPECT_EQ(loads, 0);
  std::vector<std::thread> threads;
  // All four threads may ask before the map is there, yet the loader has to run just once.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&lazy]() { lazy.getPronunciations("a"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(lazy.getPronunciations("a").size(), 1u);
  EXPECT_TRUE(lazy.getPronunciations("b").empty());

  srgs::LazyBatchPronProvider empty([]() { return srgs::LazyBatchPronProvider::Map{}; });
  EXPECT_TRUE(empty.getPronunciations("a").empty());
  // A null loader is accepted by the constructor, and the failure shows only when the first
  // question tries to call it.
  srgs::LazyBatchPronProvider none(nullptr);
  EXPECT_THROW(none.getPronunciations("a"), std::bad_function_call);
}

TEST(PronProviderTest, LazyProviderNeverRepeatsAFailedLoad) {
  int loads = 0;
  srgs::LazyBatchPronProvider failing([&loads]() -> srgs::LazyBatchPronProvider::Map {
    ++loads;
    throw std::runtime_error("client failed");
  });
  // The first question passes the loader's own exception on to the caller. The load then counts as
  // done, so later questions find an empty map.
  EXPECT_EQ(errorOf([&]() { failing.getPronunciations("a"); }), "client failed");
  EXPECT_TRUE(failing.getPronunciations("a").empty()) << "later questions answer from the empty map";
  EXPECT_TRUE(failing.provide("b").empty());
  EXPECT_EQ(loads, 1);
}

TEST(SplitSymbolsTest, MalformedWordsGiveNothing) {
  // Starts with an old entry to show that the output is replaced and not appended to.
  std::vector<std::string> out{"stale"};
  // An empty separator splits by UTF-8 character, so the two bytes of the last letter stay
  // together.
  srgs::splitSymbolsSafely("caf\xc3\xa9", "", out);
  EXPECT_EQ(out, (std::vector<std::string>{"c", "a", "f", "\xc3\xa9"}));
  // Two separators in a row give no empty symbol between them.
  srgs::splitSymbolsSafely("ab_cd__e", "_", out);
  EXPECT_EQ(out, (std::vector<std::string>{"ab", "cd", "e"}));
  // A stray byte, a character cut short, an overlong form and a three-byte character with only two
  // bytes. Valid letters before the bad byte are dropped as well, so no partial result is left.
  for (const char* bad : {"bad\xff", "cut\xc3", "\xc0\xaf", "x\xe2\x82"}) {
    srgs::splitSymbolsSafely(bad, "", out);
    EXPECT_TRUE(out.empty()) << bad;
  }
}

}  // namespace
}  // namespace ravix
