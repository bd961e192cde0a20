// The decode-FST builder over configuration trees written in code:
// standard, union, concat, enrollment and transducer nodes, node indices,
// the combination FST sets, and the merged supplemental configuration of
// internal nodes.
#include <fst/vector-fst.h>
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "fst/adapt/state_description.h"
#include "port/testing/temp_root.h"
#include "ravix/decoder/decode_fst_construct.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/util/logging.h"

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

class FixedFigures : public DynamicFstsForDecoders {
 public:
  explicit FixedFigures(uint64_t base) : DynamicFstsForDecoders(nullptr, "fixed"), base_(base) {}
  uint64_t getPrecomputeLookups() const override { return base_; }
  uint64_t getPrecomputeHits() const override { return base_ + 1; }
  uint64_t getHclgCacheHits() const override { return base_ + 2; }
  uint64_t getHclgCacheLookups() const override { return base_ + 3; }

 private:
  uint64_t base_;
};

class BuilderTest : public ::testing::Test {
 protected:
  BuilderTest() {
    fst::StdVectorFst graph;
    graph.SetStart(graph.AddState());
    graph.SetFinal(0, fst::TropicalWeight::One());
    graph.Write(root_.path() + "/graph.fst");
  }

  boost::shared_ptr<StandardFstConfig> standard(int32_t index) const {
    auto node = boost::make_shared<StandardFstConfig>();
    node->exactMatchRescoringId = index;
    node->model = {"open-fst", root_.path() + "/graph.fst", "graph.fst"};
    return node;
  }

  template <class Node>
  boost::shared_ptr<Node> internal(int32_t index, std::vector<boost::shared_ptr<ModelConfigNode>> children) const {
    auto node = boost::make_shared<Node>();
    node->exactMatchRescoringId = index;
    node->children = std::move(children);
    return node;
  }

  boost::shared_ptr<DecodeFstConstruct> build(boost::shared_ptr<ModelConfigNode> node,
                                              const std::string& rescoringType = "none",
                                              bool withSource = true) const {
    auto decoder = boost::make_shared<SingleDecoderConfig>();
    decoder->rescoringType = rescoringType;
    decoder->modelConfig = std::move(node);
    const std::string symbols;
    DecodeFstConstructBuilder builder(decoder, 7, &decoder->modelConfig, &symbols, &symbols,
                                      withSource ? boost::make_shared<FstElementsFileSource>() : nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
    return builder.build();
  }

  port::testing::TempRoot root_{"builder"};
};

TEST_F(BuilderTest, StandardConstructHandsEveryRecognitionTheSameSet) {
  const auto construct = build(standard(-1));
  const auto first = construct->createFstsForDecoders(nullptr, nullptr);
  const auto second = construct->createFstsForDecoders(boost::make_shared<DecodeGraphMetricsHolder>(), nullptr);
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->mFst->Start(), 0);
  EXPECT_EQ(first->getPrecomputeLookups() + first->getPrecomputeHits() + first->getHclgCacheHits() +
                first->getHclgCacheLookups(),
            0u);
  fst::StateDescription description;
  first->mRootNameProvider->describeRoot(description);
  EXPECT_EQ(description.Name().value_or(""), "graph.fst");
  EXPECT_TRUE(construct->getPrecomputeSerializationMaps().empty());
  EXPECT_EQ(errorOf([&] { build(standard(-1), "none", false); }),
            "assertion \"fstElementsSource\" failed at decoder/decode_fst_construct:19");
}

TEST_F(BuilderTest, UnionNodeIndicesOnlyWhenTheDecoderRescoresNothing) {
  const auto node = internal<UnionFstConfig>(7, {standard(3), standard(-1)});
  const auto used = boost::dynamic_pointer_cast<UnionDecodeFstConstruct>(build(node, "none"));
  ASSERT_TRUE(used);
  EXPECT_EQ(used->mNodeIndices, (std::vector<int>{3, -1, 7}));
  EXPECT_TRUE(used->mHasNodeIndices);
  EXPECT_EQ(used->mSubConstructs.size(), 2u);
  EXPECT_TRUE(used->mFurtherConstructs.empty());
  const auto unused = boost::dynamic_pointer_cast<UnionDecodeFstConstruct>(build(node, "multi-pass-lm"));
  EXPECT_EQ(unused->mNodeIndices, (std::vector<int>{-1, -1, -1}));
  EXPECT_FALSE(unused->mHasNodeIndices);
  // No index anywhere: none used even where they could be.
  const auto none = boost::dynamic_pointer_cast<UnionDecodeFstConstruct>(
      build(internal<UnionFstConfig>(-1, {standard(-1)}), "none"));
  EXPECT_EQ(none->mNodeIndices, (std::vector<int>{-1, -1}));
  EXPECT_FALSE(none->mHasNodeIndices);
  // The union's set holds its parts' sets in order.
  const auto fsts = boost::dynamic_pointer_cast<CombinationFstsForDecoders>(used->createFstsForDecoders(nullptr, nullptr));
  ASSERT_TRUE(fsts);
  ASSERT_EQ(fsts->mElements.size(), 2u);
  EXPECT_EQ(fsts->mElements[0], used->mSubConstructs[0]->createFstsForDecoders(nullptr, nullptr));
}

TEST_F(BuilderTest, ConcatCopiesItsOptionalPartsAndNestsUnions) {
  auto node = internal<ConcatFstConfig>(
      -1, {standard(5), internal<UnionFstConfig>(-1, {standard(-1), standard(-1)})});
  node->optionalFlags = {false, true};
  const auto construct = boost::dynamic_pointer_cast<ConcatDecodeFstConstruct>(build(node));
  ASSERT_TRUE(construct);
  EXPECT_EQ(construct->mOptionalParts.size(), 2u);
  EXPECT_FALSE(construct->mOptionalParts[0]);
  EXPECT_TRUE(construct->mOptionalParts[1]);
  EXPECT_EQ(construct->mNodeIndices, (std::vector<int>{5, -1, -1}));
  EXPECT_TRUE(construct->mHasNodeIndices);
  EXPECT_TRUE(boost::dynamic_pointer_cast<UnionDecodeFstConstruct>(construct->mSubConstructs[1]));
}

TEST_F(BuilderTest, InternalNodesWithoutChildrenAreRefused) {
  for (const boost::shared_ptr<ModelConfigNode>& node :
       {boost::shared_ptr<ModelConfigNode>(internal<ConcatFstConfig>(-1, {})),
        boost::shared_ptr<ModelConfigNode>(internal<UnionFstConfig>(-1, {}))}) {
    test_support::ScopedLogSink log;
    EXPECT_EQ(errorOf([&] { build(node); }), node->modelType() + " config is invalid");
    EXPECT_THROW(build(node), std::invalid_argument);
    bool logged = false;
    for (const auto& line : log.sink->lines()) {
      logged |= line.first == util::LOG_ERROR && line.second == node->modelType() + " has no sub-configs";
    }
    EXPECT_TRUE(logged) << node->modelType();
  }
}

TEST_F(BuilderTest, TransducerAndEnrollmentNodes) {
  EXPECT_EQ(errorOf([&] { build(boost::make_shared<e2e_decoder::RnntModelConfig>()); }),
            "assertion \"!\\\"Rnnt model unsupported\\\"\" failed at config/decoder_config:190");
  auto enrollment = boost::make_shared<EnrollmentFstConfig>();
  enrollment->modelFilepath = root_.path() + "/graph.fst";
  EXPECT_EQ(errorOf([&] { build(enrollment, "none", false); }),
            "assertion \"fstSource\" failed at decoder/enrollment_decode_fst_construct:18");
  const auto construct = build(enrollment);
  ASSERT_TRUE(boost::dynamic_pointer_cast<EnrollmentDecodeFstConstruct>(construct));
  const auto enrolled = boost::dynamic_pointer_cast<EnrollmentDecodeFstConstruct>(construct);
  EXPECT_EQ(enrolled->enrollmentGraph()->Start(), 0);
  // Without its transcript the construct has no graph to give.
  EXPECT_THROW(construct->createFstsForDecoders(nullptr, nullptr), std::logic_error);
}

TEST(CombinationFstsTest, FiguresAreTheSumsOfTheElements) {
  const CombinationFstsForDecoders none({});
  EXPECT_EQ(none.getPrecomputeLookups(), 0u);
  EXPECT_EQ(none.getPrecomputeHits(), 0u);
  EXPECT_EQ(none.getHclgCacheHits(), 0u);
  EXPECT_EQ(none.getHclgCacheLookups(), 0u);
  CombinationFstsForDecoders two({boost::make_shared<FixedFigures>(10), boost::make_shared<FixedFigures>(100)});
  EXPECT_EQ(two.getPrecomputeLookups(), 110u);
  EXPECT_EQ(two.getPrecomputeHits(), 112u);
  EXPECT_EQ(two.getHclgCacheHits(), 114u);
  EXPECT_EQ(two.getHclgCacheLookups(), 116u);
  two.collectExpandedStates();
}

TEST(ModelConfigTest, InternalNodesMergeTheirChildrensSupplementalConfiguration) {
  const auto config = [](std::vector<std::string> ids, std::vector<std::string> namespaced,
                         std::vector<LmSubfstConfig> list) {
    auto made = boost::make_shared<SupplementalFstConfig>();
    made->supplemental_model_ids = std::move(ids);
    made->namespaced_supplemental_model_ids = std::move(namespaced);
    made->lm_subfsts_config = boost::make_shared<const LmSubfstConfigList>(std::move(list));
    return made;
  };
  const auto compose = [](boost::shared_ptr<const SupplementalFstConfig> supplemental) {
    auto node = boost::make_shared<ComposeFstConfig>();
    node->supplemental = std::move(supplemental);
    return node;
  };
  const LmSubfstConfig entry{"sub", "open-fst", "/sub.fst", 1};
  const auto first = config({"m"}, {"n"}, {entry});
  UnionFstConfig merged;
  merged.children = {boost::make_shared<StandardFstConfig>(), compose(first), compose(config({"m"}, {"n"}, {entry}))};
  EXPECT_EQ(merged.supplementalFstConfig(), first);
  const struct {
    boost::shared_ptr<SupplementalFstConfig> other;
    std::string error;
  } cases[] = {
      {config({"m"}, {"n"}, {}),
       "assertion \"*(c->lm_subfsts_config) == *(configs[i]->lm_subfsts_config)\" failed at config/decoder_config:533"},
      {config({"x"}, {"n"}, {entry}),
       "assertion \"c->supplemental_model_ids == configs[i]->supplemental_model_ids\" failed at "
       "config/decoder_config:534"},
      {config({"m"}, {}, {entry}),
       "assertion \"c->namespaced_supplemental_model_ids == configs[i]->namespaced_supplemental_model_ids\" failed at "
       "config/decoder_config:536"},
  };
  for (const auto& c : cases) {
    ConcatFstConfig node;
    node.children = {compose(first), compose(c.other)};
    EXPECT_EQ(errorOf([&] { node.supplementalFstConfig(); }), c.error);
  }
  EXPECT_FALSE(UnionFstConfig().supplementalFstConfig());
  EXPECT_EQ(lmSubfstProtocolName(6), "supplemental-fetched");
  EXPECT_EQ(lmSubfstProtocolName(11), "unknown");
  const std::vector<std::pair<boost::shared_ptr<ModelConfigNode>, std::string>> types = {
      {boost::make_shared<StandardFstConfig>(), "standard-fst"}, {boost::make_shared<ComposeFstConfig>(), "compose-fst"},
      {boost::make_shared<UnionFstConfig>(), "union-fst"},       {boost::make_shared<EnrollmentFstConfig>(), "enrollment-fst"},
      {boost::make_shared<ConcatFstConfig>(), "concat-fst"},     {boost::make_shared<e2e_decoder::RnntModelConfig>(), "rnnt"}};
  for (const auto& t : types) {
    EXPECT_EQ(t.first->modelType(), t.second);
    EXPECT_EQ(t.first->exactMatchRescoringId, -1);
  }
}

}  // namespace
}  // namespace ravix
