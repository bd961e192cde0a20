#include "ravix/primitives/feature_type.h"

#include <gtest/gtest.h>

#include <set>

namespace ravix {
namespace primitives {
namespace {

std::string thrown(const std::string& text) {
  try {
    getFeatureTypeFromAnyString(text);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(FeatureTypeTest, ParsesAnyString) {
  EXPECT_EQ(getFeatureTypeFromAnyString("lfbe_40_vad"), FeatureTypeT(FeatureKind::LFBE, 40, true));
  EXPECT_EQ(getFeatureTypeFromAnyString("LFBE"), FeatureTypeT(FeatureKind::LFBE, 20, false));
  EXPECT_EQ(getFeatureTypeFromAnyString("STFT").bins(), 0);
  EXPECT_EQ(getFeatureTypeFromAnyString("DCT").bins(), 256);
  EXPECT_EQ(getFeatureTypeFromAnyString("DCT_13").bins(), 13);
  EXPECT_EQ(getFeatureTypeFromAnyString("SPEAKER_ID_VAD"), FeatureTypeT(FeatureKind::SPEAKER_ID, 0, true));
  EXPECT_EQ(getFeatureTypeFromAnyString("LFBE_64_VAD_FEATURE"), FeatureTypeT(FeatureKind::LFBE, 64, true));
  EXPECT_EQ(getFeatureTypeFromAnyString("mfcc_feature"), FeatureTypeT(FeatureKind::MFCC));
  for (const char* unknown : {"", "FOO", "LFBE-40", "LFBE_40_VAD_X"}) {
    EXPECT_EQ(getFeatureTypeFromAnyString(unknown).kind(), FeatureKind::UNKNOWN) << unknown;
  }
  EXPECT_THROW(getFeatureTypeFromAnyString("LFBE_99999999999"), std::out_of_range);
}

TEST(FeatureTypeTest, PropertyViolations) {
  EXPECT_EQ(thrown("MFCC_13"), "MFCC cannot have bins set, but had 13!");
  EXPECT_EQ(thrown("FBE_VAD"), "FBE cannot have VAD set!");
  EXPECT_EQ(thrown("SPEAKER_ID_64"), "SPEAKER_ID cannot have bins set, but had 64!");
  EXPECT_EQ(thrown("UNKNOWN_VAD"), "UNKNOWN cannot have VAD set!");
  EXPECT_EQ(thrown("MFCC_13_VAD"), "MFCC cannot have VAD set!");
}

TEST(FeatureTypeTest, ExactTables) {
  EXPECT_EQ(parseFeatureType("SPLP"), FeatureTypeT(FeatureKind::PLP));
  EXPECT_EQ(parseFeatureType("LFBEVAD"), FeatureTypeT(FeatureKind::LFBE, 20, true));
  EXPECT_THROW(parseFeatureType("lfbe"), std::out_of_range);
  EXPECT_THROW(parseFeatureType("TD"), std::out_of_range);
  EXPECT_EQ(featureTypeFromFeatureName("STFTVAD_FEATURE"), FeatureTypeT(FeatureKind::STFT, 0, true));
  EXPECT_EQ(featureTypeFromFeatureName("DCT_FEATURE").bins(), 256);
  EXPECT_THROW(featureTypeFromFeatureName("dct_feature"), std::out_of_range);
}

TEST(FeatureTypeTest, PrintedFormParsesBack) {
  EXPECT_EQ(featureTypeToString(FeatureTypeT(FeatureKind::LFBE, 40, true)), "LFBE_40_VAD");
  EXPECT_EQ(featureTypeToString(FeatureTypeT(FeatureKind::MFCC)), "MFCC");
  for (int32_t i = 0; i < kFeatureKindCount; ++i) {
    const FeatureTypeT type(static_cast<FeatureKind>(i), 7, true);
    EXPECT_EQ(getFeatureTypeFromAnyString(featureTypeToString(type)), type) << featureTypeToString(type);
  }
}

TEST(FeatureTypeTest, OrderAndEqualityUseOnlyTheKindsProperties) {
  EXPECT_EQ(FeatureTypeT(FeatureKind::MFCC, 5, true), FeatureTypeT(FeatureKind::MFCC));
  EXPECT_NE(FeatureTypeT(FeatureKind::LFBE, 20, true), FeatureTypeT(FeatureKind::LFBE, 20, false));
  std::set<FeatureTypeT> set{FeatureTypeT(FeatureKind::DCT, 256), FeatureTypeT(FeatureKind::LFBE, 40),
                             FeatureTypeT(FeatureKind::LFBE, 20, true), FeatureTypeT(FeatureKind::DEFAULT)};
  std::vector<std::string> order;
  for (const auto& t : set) order.push_back(featureTypeToString(t));
  EXPECT_EQ(order, (std::vector<std::string>{"DEFAULT", "LFBE_20_VAD", "LFBE_40", "DCT_256"}));
}

}  // namespace
}  // namespace primitives
}  // namespace ravix
