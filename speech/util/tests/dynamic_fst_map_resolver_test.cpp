/*
 * Exercises the resolver that turns a name into a model name by asking a source of maps and
 * following the answer when it names another map. The fixture joins an in-memory source, a set of
 * context choices and a statistics object to one resolver; a test fills the source, resolves
 * names, then compares the answers and what the statistics recorded. Resolving is done with the
 * resolver's mutex held by the caller. Unknown names and reference loops give an empty answer, not
 * an exception.
 */
#include "ravix/util/dynamic_fst_map_resolver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>

#include "ravix/fstext/dynamic_fst_map.h"
#include "ravix/util/logging.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

// A map that names `model` whatever the context choices say.
boost::shared_ptr<const DynamicFstMap> fixedMap(const std::string& model) {
  return boost::make_shared<DynamicFstMap>("device", std::unordered_map<std::string, std::string>{{"any", model}},
                                           model, model);
}

std::string resolutionOf(const DynamicFstMapStats::Pairs& pairs, const std::string& name) {
  for (const auto& pair : pairs) {
    if (pair.first == name) return pair.second;
  }
  return "<none>";
}

// Counts the lookups for each name, so that a test can tell a remembered answer from a fresh
// search. Unknown names are counted too and give null.
class MapSource : public DfmProvider {
 public:
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    ++asked[name];
    const auto found = maps.find(name);
    return found == maps.end() ? nullptr : found->second;
  }
  void add(const std::string& name, const std::string& model) { maps[name] = fixedMap(model); }
  std::map<std::string, boost::shared_ptr<const DynamicFstMap>> maps;
  std::map<std::string, int> asked;
};

// Passed to the resolver as its optional lookup argument; it only forwards to the map, so results
// match those of a resolver built without it.
std::string lookup(const DynamicFstMap& map, const DfmContextChoices& choices, DynamicFstMapStats& stats) {
  return map.lookup(choices, stats);
}

struct Fixture {
  Fixture() {
    source = boost::make_shared<MapSource>();
    stats = boost::make_shared<DynamicFstMapStats>(nullptr);
    resolver = std::make_unique<DynamicFstMapResolver>(
        boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "tv"}}), stats,
        std::vector<boost::shared_ptr<DfmProvider>>{source}, lookup);
  }
  // Holds the mutex for this one call. It is a plain std::mutex, so a caller that already holds it
  // must call the resolver directly or it would lock twice.
  std::string resolve(const std::string& name) {
    std::lock_guard<std::mutex> lock(resolver->mutex());
    return resolver->resolve(name);
  }
  boost::shared_ptr<MapSource> source;
  boost::shared_ptr<DynamicFstMapStats> stats;
  std::unique_ptr<DynamicFstMapResolver> resolver;
};

TEST(DynamicFstMapResolverTest, ChainsAreFollowedAndRemembered) {
  Fixture f;
  f.source->add("slot", "first.DFM");
  f.source->add("first.DFM", "contacts-model");
  // The fixture's choice device=tv picks tv-model here; the default would have been generic, so
  // the context must have been used.
  f.source->maps["device.dfm"] = boost::make_shared<DynamicFstMap>(
      "device", std::unordered_map<std::string, std::string>{{"tv", "tv-model"}, {"car", "generic"}}, "generic",
      "generic");
  EXPECT_EQ(f.resolve("slot"), "contacts-model");
  EXPECT_EQ(f.resolve("device.dfm"), "tv-model");
  EXPECT_EQ(f.resolve("slot"), "contacts-model");
  // "slot" leads to first.DFM and from there to contacts-model. Two resolves with a single
  // question to the source show that the end of the chain is remembered.
  EXPECT_EQ(f.source->asked["slot"], 1) << "a second resolve uses the memo";
  EXPECT_EQ(resolutionOf(f.stats->resolutions(), "first.DFM"), "contacts-model");
  EXPECT_EQ(f.resolve("unknown"), "");
}

TEST(DynamicFstMapResolverTest, LoopsResolveToNothing) {
  Fixture f;
  // Each map names the other. The inner name is reported before the one that was asked for, so the
  // expected errors start with b.dfm, and both names end up recorded with an empty resolution.
  f.source->add("a.dfm", "b.dfm");
  f.source->add("b.dfm", "a.dfm");
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  util::registerLogger(sink, "");
  const std::string result = f.resolve("a.dfm");
  // Taken off before the first check, so the sink is no longer registered when this test ends,
  // whatever the checks find.
  util::registerLogger(nullptr, "");
  EXPECT_EQ(result, "");
  const std::vector<std::string> expected = {
      "DFM reference loop found starting at 'b.dfm'!|DFM reference loop found!",
      "DFM reference loop found starting at 'a.dfm'!|DFM reference loop found!"};
  std::vector<std::string> errors;
  for (const auto& line : sink->lines()) {
    if (line.first == util::LOG_ERROR) errors.push_back(line.second);
  }
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(resolutionOf(f.stats->resolutions(), "a.dfm"), "");
  EXPECT_EQ(resolutionOf(f.stats->resolutions(), "b.dfm"), "");
}

TEST(DynamicFstMapResolverTest, ContextChoicesAreRegisteredWithTheStatistics) {
  const auto deviceMap = boost::make_shared<DynamicFstMap>(
      "device", std::unordered_map<std::string, std::string>{{"tv", "tv-model"}, {"car", "car-model"}, {"other", "generic-model"}},
      "generic-model",
      "generic-model");
  auto source = boost::make_shared<MapSource>();
  source->maps["device.dfm"] = deviceMap;
  const std::vector<boost::shared_ptr<DfmProvider>> sources{source};

  auto stats = boost::make_shared<DynamicFstMapStats>(nullptr);
  const auto choices = boost::make_shared<const DfmContextChoices>(DfmContextChoices{{"device", "car"}, {"room", "k"}});
  DynamicFstMapResolver chosen(choices, stats, sources);  // the map's own lookup
  EXPECT_EQ(chosen.contextChoices(), choices);
  EXPECT_EQ(stats->contextChoices(), (DynamicFstMapStats::Pairs{{"device", "car"}, {"room", "k"}}));
  std::lock_guard<std::mutex> lock(chosen.mutex());
  EXPECT_EQ(chosen.resolve("device.dfm"), "car-model");

  auto bareStats = boost::make_shared<DynamicFstMapStats>(nullptr);
  // Null choices become an empty set and are not kept as null, so callers can read them without a
  // check. With no device to match, the map falls back to generic-model.
  DynamicFstMapResolver bare(nullptr, bareStats, sources);
  ASSERT_TRUE(bare.contextChoices());
  EXPECT_TRUE(bare.contextChoices()->empty());
  EXPECT_TRUE(bareStats->contextChoices().empty());
  std::lock_guard<std::mutex> bareLock(bare.mutex());
  EXPECT_EQ(bare.resolve("device.dfm"), "generic-model");
}

TEST(DynamicFstMapResolverTest, AuxiliaryMapsFillOnlyUnknownNames) {
  Fixture f;
  f.source->add("known", "provider-model");
  const auto aux = fixedMap("aux-model");
  f.resolver->registerAuxiliary("known", aux);
  f.resolver->registerAuxiliary("extra", aux);
  f.resolver->registerAuxiliary("ignored", nullptr);
  // One of the three registrations is counted: "known" is already served by the source, and the
  // null map is passed over. Only "extra" therefore resolves to the auxiliary model.
  EXPECT_EQ(f.stats->auxiliaryResolutions().size(), 1u);
  EXPECT_EQ(f.resolve("known"), "provider-model");
  EXPECT_EQ(f.resolve("extra"), "aux-model");
  EXPECT_EQ(f.resolve("ignored"), "");
}

}  // namespace
}  // namespace ravix
