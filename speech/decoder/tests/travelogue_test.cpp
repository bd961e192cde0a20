#include "ravix/decoder/travelogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <stdexcept>

#include "ravix/models/metadata_redactor.h"
#include "ravix/pipelines/transition_describer.h"
#include "ravix/testing/recording_logger.h"

namespace {


TEST(TravelogueText, ColumnSafeTextsAreAsciiOrLatinOneTwoByteCharacters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"lights on", true},
      {"caf\xC3\xA9", true},          // U+00E9
      {"\xC2\xA0", true},             // U+00A0, the last of the 0xC2 range
      {"\xC3\xBF", true},             // U+00FF
      {"12\xC2\xB0", false},          // U+00B0
      {"\xE2\x82\xAC", false},        // a three-byte character
      {"a\xC3", false},               // a lead byte at the end
      {"\xC3\x41", false},            // a lead byte before ASCII
      {"\xA9", false},                // a lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(ravix::isColumnSafe(c.first), c.second) << c.first;
}

TEST(TravelogueText, PaddingFillsToTheWidthAndKeepsLongerTexts) {
  EXPECT_EQ(ravix::padRight("on", 5), "on   ");
  EXPECT_EQ(ravix::padRight("", 3), "   ");
  EXPECT_EQ(ravix::padRight("lights", 6), "lights");
  EXPECT_EQ(ravix::padRight("lights", 2), "lights");
}

// Arc types of the tests' descriptions: a call into a sub-FST, a part that
// stays out of the collection, and a plain operand.
class CallSDAT : public fst::SDArcType {
 public:
  static const CallSDAT& instance() {
    static const CallSDAT type;
    return type;
  }
  const std::string& name() const override { return text_; }
  const std::string& separator() const override { return text_; }
  bool isSubFstCall() const override { return true; }

 private:
  std::string text_ = "[Call]";
};

class ExcludedSDAT : public fst::SDArcType {
 public:
  static const ExcludedSDAT& instance() {
    static const ExcludedSDAT type;
    return type;
  }
  const std::string& name() const override { return text_; }
  const std::string& separator() const override { return text_; }
  bool isExcludedFromSubFsts() const override { return true; }

 private:
  std::string text_ = "[Set]";
};

class PlainSDAT : public fst::SDArcType {
 public:
  static const PlainSDAT& instance() {
    static const PlainSDAT type;
    return type;
  }
  const std::string& name() const override { return text_; }
  const std::string& separator() const override { return text_; }

 private:
  std::string text_ = "[SG]";
};

fst::StateDescription& call(fst::StateDescription& parent, const char* name) {
  fst::StateDescription& node = parent.AddChild(CallSDAT::instance());
  if (name != nullptr) node.SetName(std::string(name));
  return node;
}

// Final-state and step descriptions depth first, excluded subtrees passed
// over with their children, each sub-FST once however often entered, names
// sorted; a call without a name is warned about.
TEST(TravelogueVisitedSubfsts, EachCalledSubfstOnceSortedByName) {
  for (const bool named : {false, true}) {
    ravix::Travelogue travelogue([](int32_t) { return std::string(); },
                                 named ? ravix::Travelogue::SubfstNamer([](const std::string& n) { return "<" + n + ">"; })
                                       : ravix::Travelogue::SubfstNamer());
    fst::StateDescription& plain = travelogue.finalState().AddChild(PlainSDAT::instance());
    call(plain, "weather");
    call(plain, nullptr);
    call(travelogue.finalState().AddChild(ExcludedSDAT::instance()), "hidden");
    fst::StateDescription first, second;
    call(call(first, "contacts"), "weather");
    call(second, "alarms");
    call(second, "contacts");
    travelogue.addStep(0, first);
    travelogue.addStep(5, second);
    ravix::test_support::ScopedLogSink log;
    std::vector<std::string> visited;
    travelogue.collectVisitedSubfsts(visited);
    const std::vector<std::string> expected =
        named ? std::vector<std::string>{"<alarms>", "<contacts>", "<weather>"}
              : std::vector<std::string>{"alarms", "contacts", "weather"};
    EXPECT_EQ(visited, expected);
    EXPECT_TRUE(log.sink->has("Missing label for replaced FST in travelogue!"));
    EXPECT_EQ(log.sink->lines().front().first, ravix::util::LOG_WARN);
  }
}

std::string tokenOf(int32_t label) {
  static const std::map<int32_t, std::string> tokens = {
      {1, "turn"}, {2, "caf\xC3\xA9"}, {3, "12\xC2\xB0"}, {4, "a-rather-long-token!"}, {6, "start"}};
  const auto found = tokens.find(label);
  return found == tokens.end() ? std::string() : found->second;
}

fst::StateDescription weights(float graph) {
  fst::StateDescription state;
  state.AddChild(PlainSDAT::instance()).Weight() = fst::OptionalWeight::Value(graph);
  return state;
}

// The start state's tree first; then per step its label beside the weights
// of the state it leaves and, when the next state looks different, that
// state's tree; last the final weights. The first step's label is never
// printed.
TEST(SearchGraphTravelogue, ShortTokensGiveAnEighteenByteColumn) {
  ravix::SearchGraphTravelogue travelogue(tokenOf);
  travelogue.addStep(6, weights(0));
  travelogue.addStep(1, weights(1.5));
  travelogue.addStep(2, fst::StateDescription());
  travelogue.addStep(7, weights(-3));
  travelogue.finalState().FinalWeight() = fst::OptionalWeight::Value(4.25f);
  travelogue.finalState().AddChild(PlainSDAT::instance()).Weight() = fst::OptionalWeight::Conflict();
  std::vector<std::string> out, visited;
  travelogue.printSearchGraphTravelogue(out, visited);
  const std::vector<std::string> expected = {
      "* [SG]",
      "<unknown token>   [SG]  -3",
      "*",
      "caf\xC3\xA9             (no weights)",
      "* [SG]",
      "turn              [SG]  +1.5",
      "Final weight(s):  *  F+4.25 [SG]  X",
  };
  EXPECT_EQ(out, expected);
  EXPECT_TRUE(visited.empty());
}

// A long printable token widens the column; an unprintable one is written
// on its own line before its weights under an empty cell; the first step's
// label (here the long token) is never printed but still counts for the
// width; an epsilon step is printed only while the state it leaves has a
// non-zero weight; a state like the one before is not written again.
TEST(SearchGraphTravelogue, LongAndUnprintableTokens) {
  ravix::SearchGraphTravelogue travelogue(tokenOf);
  travelogue.addStep(4, weights(0));
  travelogue.addStep(3, weights(1));
  travelogue.addStep(0, weights(2));
  travelogue.addStep(0, weights(0));
  travelogue.addStep(1, weights(2));
  std::vector<std::string> out, visited;
  travelogue.printSearchGraphTravelogue(out, visited);
  const size_t width = 22;
  const std::vector<std::string> expected = {
      "* [SG]",
      ravix::padRight("turn", width) + "[SG]  +2",
      ravix::padRight("<unknown token>", width) + "[SG]  +2",
      "12\xC2\xB0",
      std::string(width, ' ') + "[SG]  +1",
      ravix::padRight("Final weight(s):", width) + "(no weights)",
  };
  EXPECT_EQ(out, expected);
}

// Sub-FST names are file names; the redactor hides the part of a personal
// grammar's name that identifies its user.
class InitialRedactor : public ravix::MetadataRedactor {
 public:
  std::string redactFilename(const std::string& filename) const override {
    return filename.rfind("user-", 0) == 0 ? "user-*" : filename;
  }
  const std::string& redactContextChoiceName(const std::string&, const std::string& shown) const override {
    return shown;
  }
};

class StillLm : public ravix::TrivialTransitionDescriber {
 public:
  StillLm() : TrivialTransitionDescriber("still") {}
  void setState(int32_t state) override { state_ = state; }
  int32_t getState() const override { return state_; }
  ravix::LmTransition transition(int32_t label) override { return {0.5f, state_, label}; }
  float finalCost(int32_t) override { return 0; }

 private:
  int32_t state_ = 0;
};

boost::shared_ptr<const fst::SymbolTable> wordSymbols() {
  auto words = boost::make_shared<fst::SymbolTable>("words");
  words->AddSymbol("<eps>", 0);
  words->AddSymbol("lights", 1);
  words->AddSymbol("on", 2);
  return words;
}

// A path that called a personal grammar twice and a shared one once.
void describeCalls(ravix::Travelogue& travelogue) {
  call(travelogue.finalState(), "user-anna-contacts");
  fst::StateDescription step;
  call(call(step, "weather"), "user-anna-contacts");
  travelogue.addStep(2, step);
}

// A factory's travelogues name tokens through its word symbols and
// sub-FSTs through its text mapper, and keep the factory's components.
TEST(SearchGraphTravelogueFactory, TraveloguesAreNamedThroughTheFactorysTables) {
  auto decodingFst = boost::make_shared<fst::StdVectorFst>();
  auto lm = boost::make_shared<StillLm>();
  auto factory = boost::make_shared<const ravix::SearchGraphTravelogueFactory>(
      3, decodingFst, nullptr, lm, nullptr, boost::make_shared<InitialRedactor>(), wordSymbols());
  const auto travelogue = ravix::SearchGraphTravelogueFactory::create(factory, 7, 2);
  EXPECT_EQ(travelogue->factory(), factory);
  EXPECT_EQ(travelogue->utteranceIndex(), 7);
  EXPECT_EQ(travelogue->resultIndex(), 2);
  EXPECT_EQ(factory->subunitIndex(), 3);
  EXPECT_EQ(factory->decodingFst(), decodingFst);
  EXPECT_EQ(factory->rescorerDescriber(), lm);
  EXPECT_FALSE(factory->extraDescriber());
  EXPECT_EQ(travelogue->tokenText(1), "lights");
  EXPECT_EQ(travelogue->tokenText(9), "<unknown token>");
  describeCalls(*travelogue);
  std::vector<std::string> visited;
  travelogue->collectVisitedSubfsts(visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"user-*", "weather"}));

  // Without tables every label is unknown and names are printed as they are.
  auto bare = boost::make_shared<const ravix::SearchGraphTravelogueFactory>(0, decodingFst, nullptr, nullptr, nullptr,
                                                                            nullptr, nullptr);
  const auto plain = ravix::SearchGraphTravelogueFactory::create(bare, 0, 0);
  EXPECT_EQ(plain->tokenText(1), "<unknown token>");
  describeCalls(*plain);
  visited.clear();
  plain->collectVisitedSubfsts(visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"user-anna-contacts", "weather"}));
}

// The factory is the one owner of its components besides the decoder: the
// last travelogue gone, they are released with it.
TEST(SearchGraphTravelogueFactory, ReleasesItsComponentsWithTheLastTravelogue) {
  auto decodingFst = boost::make_shared<fst::StdVectorFst>();
  auto words = wordSymbols();
  boost::weak_ptr<const ravix::SearchGraphTravelogueFactory> watched;
  {
    auto factory = boost::make_shared<const ravix::SearchGraphTravelogueFactory>(0, decodingFst, nullptr, nullptr,
                                                                                 nullptr, nullptr, words);
    watched = factory;
    auto travelogue = ravix::SearchGraphTravelogueFactory::create(factory, 1, 1);
    factory.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(travelogue->tokenText(2), "on");
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(decodingFst.use_count(), 1);
  EXPECT_EQ(words.use_count(), 1);
}

TEST(SecondPassTravelogue, NeedsALanguageModel) {
  auto factory = boost::make_shared<ravix::SecondPassTravelogueFactory>(1, boost::make_shared<InitialRedactor>(),
                                                                        wordSymbols());
  try {
    ravix::SecondPassTravelogue travelogue(factory, nullptr);
    ADD_FAILURE() << "built without a language model";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No language model!");
  }
  auto lm = boost::make_shared<StillLm>();
  ravix::SecondPassTravelogue travelogue(factory, lm);
  EXPECT_EQ(travelogue.languageModel(), lm);
  EXPECT_EQ(travelogue.tokenText(2), "on");
  describeCalls(travelogue);
  std::vector<std::string> visited;
  travelogue.collectVisitedSubfsts(visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"user-*", "weather"}));
}

TEST(RNNTTravelogue, ReportsTheVisitedSubfstsThroughTheTextMapper) {
  ravix::RNNTTravelogue travelogue(nullptr, boost::make_shared<InitialRedactor>(), 4, 0);
  EXPECT_EQ(travelogue.utteranceIndex(), 4);
  describeCalls(travelogue);
  std::vector<std::string> visited;
  travelogue.collectVisitedSubfsts(visited);
  EXPECT_EQ(visited, (std::vector<std::string>{"user-*", "weather"}));
}

}  // namespace
