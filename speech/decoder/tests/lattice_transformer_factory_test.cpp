/*
 * Checks how lattice transformers are configured, ordered, built and applied. Small helpers
 * produce configuration objects, and the factory picks its action from the type each one reports.
 * Its two operations are checked separately: create() returns a transformer, while prepare() loads
 * what an attender needs into the factory itself, where later calls can find it. The reweighter is
 * also run directly on a tiny lattice to check its arithmetic. Failures are compared by exception
 * type and full message, so rewording a message breaks these tests.
 */
#include "ravix/decoder/lattice_transformer_factory.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/temp_root.h"
#include "ravix/decoder/lattice_reweighter.h"
#include "ravix/testing/thrown_text.h"

namespace {

using kaldi::CompactLattice;
using kaldi::CompactLatticeArc;
using kaldi::CompactLatticeWeight;
using ravix::LatticeTransformerProcessorsConfig;
using ravix::test_support::ThrownText;

using Config = boost::shared_ptr<const LatticeTransformerProcessorsConfig>;

// Returns the concrete, non-const type, which converts to Config where a list or the factory wants
// one.
boost::shared_ptr<ravix::ReweighterLatticeTransformerProcessorsConfig> reweighter(float lm, float am) {
  auto config = boost::make_shared<ravix::ReweighterLatticeTransformerProcessorsConfig>();
  config->lmWeight = lm;
  config->amWeight = am;
  return config;
}

// Each call makes a new object with default settings, so two attenders can be told apart by
// pointer, and neither names a network or a symbol table.
Config attender() { return boost::make_shared<ravix::AttenderLatticeTransformerProcessorsConfig>(); }
Config augmenter() { return boost::make_shared<ravix::AugmenterLatticeTransformerProcessorsConfig>(); }

// Reports a type that the factory does not support, to reach its refusal branch.
class UnknownConfig : public LatticeTransformerProcessorsConfig {
 public:
  Type getType() const override { return static_cast<Type>(7); }
};

// All five dependencies are null. That is enough for a reweighter, and it exposes what the other
// kinds do when theirs are absent.
ravix::LatticeTransformerFactory bareFactory() { return {nullptr, nullptr, nullptr, nullptr, nullptr}; }

// Types of a list, in order.
std::vector<int> types(const ravix::LatticeTransformerProcessorsConfigs& list) {
  std::vector<int> out;
  for (const auto& config : list) out.push_back(config->getType());
  return out;
}

TEST(LatticeTransformerConfigTest, DefaultsAreTheDocumentedOnes) {
  const ravix::LatticeTransformerConfig config;
  EXPECT_TRUE(config.processorsByClass.empty());
  EXPECT_EQ(config.defaultClassName, "default");
  // 1.0 is the standard default of unordered containers, so this holds as long as nobody tunes the
  // map.
  EXPECT_EQ(config.processorsByClass.max_load_factor(), 1.0f);
  const ravix::AugmenterLatticeTransformerProcessorsConfig augment;
  EXPECT_EQ(augment.scaleFactor, 1.0f);
  EXPECT_TRUE(augment.doMinimization);
  EXPECT_FALSE(augment.debugMode);
  EXPECT_FALSE(augment.matcher);
  const ravix::AttenderLatticeTransformerProcessorsConfig attend;
  EXPECT_EQ(attend.lmScale, 1.0f);
  EXPECT_EQ(attend.amScale, 0.0f);
  EXPECT_EQ(attend.contextWindowSize, 5);
  EXPECT_EQ(attend.batchSize, 1);
  EXPECT_EQ(attend.componentNameMap.max_load_factor(), 1.0f);
  EXPECT_EQ(reweighter(0, 0)->getType(), LatticeTransformerProcessorsConfig::REWEIGHTER);
  EXPECT_EQ(augment.getType(), LatticeTransformerProcessorsConfig::AUGMENTER);
  EXPECT_EQ(attend.getType(), LatticeTransformerProcessorsConfig::ATTENDER);
}

// The attender is added second, yet the augmenter added after it is placed in front of it.
TEST(LatticeTransformerConfigTest, AnAttenderStaysLastOfItsList) {
  constexpr int kAug = LatticeTransformerProcessorsConfig::AUGMENTER;
  constexpr int kRew = LatticeTransformerProcessorsConfig::REWEIGHTER;
  constexpr int kAtt = LatticeTransformerProcessorsConfig::ATTENDER;
  ravix::LatticeTransformerProcessorsConfigs list;
  // The explicit Config around the first element gives the braced list one common element type;
  // the helpers return different pointer types.
  for (const Config& config : {Config(reweighter(1, 1)), attender(), augmenter()}) {
    ravix::addKeepingAttenderLast(list, config);
  }
  EXPECT_EQ(types(list), (std::vector<int>{kRew, kAug, kAtt}));

  const Config first = attender();
  const Config second = attender();
  ravix::LatticeTransformerProcessorsConfigs two;
  ravix::addKeepingAttenderLast(two, first);
  ravix::addKeepingAttenderLast(two, second);
  // A second attender also goes in front, so the one added first keeps the last place. The
  // comparison is by pointer, which is why both objects are held by name.
  EXPECT_EQ(two, (ravix::LatticeTransformerProcessorsConfigs{second, first}));
}

// One arc with costs (4, 10) into a state of final weight (1, 3).
CompactLattice oneArc() {
  CompactLattice lattice;
  lattice.AddState();
  lattice.AddState();
  lattice.SetStart(0);
  // The string {1, 2} rides along with the costs, to show that scaling leaves it alone.
  lattice.AddArc(0, CompactLatticeArc(5, 5, CompactLatticeWeight(kaldi::LatticeWeight(4, 10), {1, 2}), 1));
  lattice.SetFinal(1, CompactLatticeWeight(kaldi::LatticeWeight(1, 3), {}));
  return lattice;
}

// The lm weight multiplies the first cost and the am weight the second. With 0.5 and 2, the arc
// (4, 10) becomes (2, 20) and the final weight (1, 3) becomes (0.5, 6). These values are exact in
// binary, so plain equality is enough.
TEST(LatticeReweighterTest, ScalesTheGraphAndAcousticPartsApart) {
  struct Case {
    float lm, am;
    kaldi::LatticeWeight arc, final;
  };
  const std::vector<Case> cases = {
      {0.5f, 2.0f, {2, 20}, {0.5f, 6}},
      {1.0f, 1.0f, {4, 10}, {1, 3}},
      {0.0f, 0.0f, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    ravix::LatticeReweighter transformer(reweighter(c.lm, c.am));
    CompactLattice out;
    transformer.transform(oneArc(), &out, 0);
    ASSERT_EQ(out.NumStates(), 2);
    fst::ArcIterator<CompactLattice> arc(out, 0);
    EXPECT_EQ(arc.Value().weight.Weight(), c.arc) << c.lm << " " << c.am;
    EXPECT_EQ(arc.Value().weight.String(), (std::vector<int>{1, 2}));
    EXPECT_EQ(out.Final(1).Weight(), c.final);
    // Zero has infinite costs, and infinity times 0 is NaN, so the row with both weights at 0
    // would fail here if a missing final weight were scaled like the others.
    EXPECT_EQ(out.Final(0), CompactLatticeWeight::Zero()) << "no final weight stays none";
  }
}

TEST(LatticeTransformerFactoryTest, MakesAReweighterOverItsConfiguration) {
  auto factory = bareFactory();
  const auto made = factory.create(reweighter(0.5f, 2.0f));
  ASSERT_TRUE(made);
  ASSERT_TRUE(dynamic_cast<ravix::LatticeReweighter*>(made.get()));
  // The first transformer is still held, so the second cannot reuse its address and the pointers
  // must differ.
  EXPECT_NE(made, factory.create(reweighter(0.5f, 2.0f))) << "every creation is its own transformer";
  EXPECT_FALSE(factory.create(nullptr));
  // An absent G2G FST yields null, whereas an absent attention network throws, as the next test
  // shows. Callers have to handle both.
  EXPECT_FALSE(factory.create(augmenter())) << "an augmenter without a G2G FST cannot be made";
}

TEST(LatticeTransformerFactoryTest, AnAttenderWithoutANetworkIsAConfigurationError) {
  auto factory = bareFactory();
  EXPECT_EQ(ThrownText<std::invalid_argument>([&] { factory.create(attender()); }),
            "A lattice attender is configured but no attention network was loaded for it (the decoder passes none)");
  // The configuration that create() refuses passes through prepare() without an exception and
  // leaves both members null.
  factory.prepare(attender());
  EXPECT_FALSE(factory.attentionNetwork()) << "nothing to load without a network configuration";
  EXPECT_FALSE(factory.attenderSymbolTable());
}

TEST(LatticeTransformerFactoryTest, AnUnknownTypeIsRefusedByBothOperations) {
  auto factory = bareFactory();
  const Config unknown = boost::make_shared<UnknownConfig>();
  const std::string text = "Error! LatticeTransformerConfig type is not supported";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory.create(unknown); }), text);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory.prepare(unknown); }), text);
  // These two kinds pass through prepare() even with a bare factory.
  EXPECT_NO_THROW(factory.prepare(reweighter(1, 1)));
  EXPECT_NO_THROW(factory.prepare(augmenter()));
}

// The configuration stays non-const here, so its path can be changed between two calls to
// prepare() on the same factory.
TEST(LatticeTransformerFactoryTest, PreparesTheAttendersSymbolTable) {
  port::testing::TempRoot root;
  const std::string path = root.path() + "/attender_words.txt";
  std::ofstream(path) << "<eps> 0\nplay 1\njazz 2\n";
  auto config = boost::make_shared<ravix::AttenderLatticeTransformerProcessorsConfig>();
  config->symbolTable = path;
  auto factory = bareFactory();
  factory.prepare(config);
  ASSERT_TRUE(factory.attenderSymbolTable());
  EXPECT_EQ(factory.attenderSymbolTable()->Find("jazz"), 2);

  // A table is already loaded at this point, yet the new path is still read, and a missing file is
  // an error that names the path.
  config->symbolTable = root.path() + "/missing.txt";
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { factory.prepare(config); }),
            "Could not read the attender's symbol table " + config->symbolTable);
}

}  // namespace
