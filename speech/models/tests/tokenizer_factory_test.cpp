/*
 * Checks that the tokenizer factory forwards to the factory it wraps, and that model loading
 * builds a factory from a path, takes one tokenizer and lets the factory go. A fake inner factory
 * hands out tokenizers that remember the flag they were created with, so the tests can read back
 * what was forwarded.
 */
#include "ravix/models/tokenizer_factory.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "ravix/testing/thrown_text.h"

namespace zarn {
namespace {

using ravix::test_support::ThrownText;

struct FlaggedTokenizer : Tokenizer {
  explicit FlaggedTokenizer(bool flag) : flag(flag) {}
  void tokenizeText(const std::string&, std::vector<zarn::ScoredSpans>*) override {}
  void tokenizeSpans(const std::vector<zarn::Span>&, std::vector<zarn::ScoredSpans>*) override {}
  bool flag;
};

// Stands in for the FST-based factory.
struct FakeNonMecab : NonMecabTokenizerFactory {
  // Passes the base a ready pointer and a name instead of a path, so no configuration file is
  // read.
  FakeNonMecab() : NonMecabTokenizerFactory(boost::make_shared<const int>(1), "non-mecab") {}
  boost::shared_ptr<Tokenizer> createTokenizer(bool flag) override {
    ++created;
    return boost::make_shared<FlaggedTokenizer>(flag);
  }
  int created = 0;
};

TEST(TokenizerFactoryTest, ForwardsToTheInnerFactory) {
  auto inner = boost::make_shared<FakeNonMecab>();
  TokenizerFactory factory(inner);
  // The static cast holds because the fake creates nothing but FlaggedTokenizer.
  EXPECT_FALSE(boost::static_pointer_cast<FlaggedTokenizer>(factory.createTokenizer(false))->flag);
  EXPECT_EQ(factory.getName(), "non-mecab");
  EXPECT_EQ(inner->created, 1);
  EXPECT_THROW(TokenizerFactory(nullptr), std::invalid_argument);
}

TEST(TokenizerFactoryTest, ModelLoadingKeepsOnlyTheTokenizer) {
  // A weak pointer watches the factory without keeping it alive; a shared one would make the
  // expiry check below fail.
  boost::weak_ptr<FakeNonMecab> built;
  std::string seenPath;
  const auto tokenizer = createModelTokenizer(
      [&](const std::string& path) {
        seenPath = path;
        auto factory = boost::make_shared<FakeNonMecab>();
        built = factory;
        return factory;
      },
      "/models/tokenizer.json");
  EXPECT_EQ(seenPath, "/models/tokenizer.json");
  EXPECT_TRUE(boost::static_pointer_cast<FlaggedTokenizer>(tokenizer)->flag);
  EXPECT_TRUE(built.expired());
}

// The engine's own builder reads the configuration file: its faults reach
// model loading.
TEST(TokenizerFactoryTest, TheFstFactoryBuilderReadsTheFile) {
  // The path does not exist, so the exception comes from building the factory, before a tokenizer
  // is requested.
  EXPECT_EQ(ThrownText<std::runtime_error>([] { createModelTokenizer(nonMecabFactoryBuilder(), "/nonexistent/tok.json"); }),
            "Error accessing config file content [/nonexistent/tok.json].");
}

}  // namespace
}  // namespace zarn
