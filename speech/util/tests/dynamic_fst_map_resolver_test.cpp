#include "ravix/util/dynamic_fst_map_resolver.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>

#include "ravix/util/logging.h"
#include "ravix/testing/recording_logger.h"

// The graph library defines the real maps; here a map names its model
// directly, or per context choice.
namespace ravix {
class DynamicFstMap {
 public:
  std::string defaultModel;
  std::map<std::string, std::string> byChoice;  // choice value -> model
};
}  // namespace ravix

namespace ravix {
namespace {

class MapSource : public DfmProvider {
 public:
  boost::shared_ptr<const DynamicFstMap> findDfm(const std::string& name) override {
    ++asked[name];
    const auto found = maps.find(name);
    return found == maps.end() ? nullptr : found->second;
  }
  void add(const std::string& name, const std::string& model) {
    auto map = boost::make_shared<DynamicFstMap>();
    map->defaultModel = model;
    maps[name] = map;
  }
  std::map<std::string, boost::shared_ptr<const DynamicFstMap>> maps;
  std::map<std::string, int> asked;
};

std::string lookup(const DynamicFstMap& map, const DfmContextChoices& choices, DynamicFstMapStats&) {
  const auto choice = choices.find("device");
  if (choice != choices.end()) {
    const auto model = map.byChoice.find(choice->second);
    if (model != map.byChoice.end()) return model->second;
  }
  return map.defaultModel;
}

struct Fixture {
  Fixture() {
    source = boost::make_shared<MapSource>();
    stats = boost::make_shared<DynamicFstMapStats>(nullptr);
    resolver = std::make_unique<DynamicFstMapResolver>(std::vector<boost::shared_ptr<DfmProvider>>{source},
                                                       DfmContextChoices{{"device", "tv"}}, stats, lookup);
  }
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
  auto choosing = boost::make_shared<DynamicFstMap>();
  choosing->defaultModel = "generic";
  choosing->byChoice["tv"] = "tv-model";
  f.source->maps["device.dfm"] = choosing;
  EXPECT_EQ(f.resolve("slot"), "contacts-model");
  EXPECT_EQ(f.resolve("device.dfm"), "tv-model");
  EXPECT_EQ(f.resolve("slot"), "contacts-model");
  EXPECT_EQ(f.source->asked["slot"], 1) << "a second resolve uses the memo";
  EXPECT_EQ(f.stats->resolutions().at("first.DFM"), "contacts-model");
  EXPECT_EQ(f.resolve("unknown"), "");
}

TEST(DynamicFstMapResolverTest, LoopsResolveToNothing) {
  Fixture f;
  f.source->add("a.dfm", "b.dfm");
  f.source->add("b.dfm", "a.dfm");
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  util::registerLogger(sink, "");
  const std::string result = f.resolve("a.dfm");
  util::registerLogger(nullptr, "");
  EXPECT_EQ(result, "");
  const std::vector<std::string> expected = {
      "DFM reference loop found starting at 'b.dfm'!|DFM reference loop found!",
      "DFM reference loop found starting at 'a.dfm'!|DFM reference loop found!"};
  EXPECT_EQ(sink->texts(), expected);
  EXPECT_EQ(f.stats->resolutions().at("a.dfm"), "");
  EXPECT_EQ(f.stats->resolutions().at("b.dfm"), "");
}

TEST(DynamicFstMapResolverTest, AuxiliaryMapsFillOnlyUnknownNames) {
  Fixture f;
  f.source->add("known", "provider-model");
  auto aux = boost::make_shared<DynamicFstMap>();
  aux->defaultModel = "aux-model";
  f.resolver->registerAuxiliary("known", aux);
  f.resolver->registerAuxiliary("extra", aux);
  f.resolver->registerAuxiliary("ignored", nullptr);
  EXPECT_EQ(f.stats->auxiliaryResolutions().size(), 1u);
  EXPECT_EQ(f.resolve("known"), "provider-model");
  EXPECT_EQ(f.resolve("extra"), "aux-model");
  EXPECT_EQ(f.resolve("ignored"), "");
}

}  // namespace
}  // namespace ravix
