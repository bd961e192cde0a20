/*
 * Checks how speaker-ID elements are loaded, shared through a cache, and refused when their parts
 * disagree. The fixture writes small Kaldi files into a temporary directory and supplies fake
 * services, so a load runs from a config through getSpeakerIdElements without a real extractor or
 * network. The build counter shows whether the cache answered, and the last delta option shows
 * what the extraction type selected. Single files are then overwritten to break one rule at a
 * time.
 */
#include "ravix/models/speaker_id_elements.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "kaldi/util/kaldi-io.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

// The text "no error" contains none of the fragments searched for, so a find() check also fails
// when nothing is thrown. Exceptions outside std::exception pass through and fail the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

struct FakeExtractor : IVectorExtractorElements {
  explicit FakeExtractor(int32_t dim) : dim(dim) {}
  int32_t iVectorDim() const override { return dim; }
  int32_t dim;
};

class SpeakerIdElementsTest : public ::testing::Test {
 protected:
  // These sizes pass the loader's checks: the extractor gives 3, and an LDA matrix of 2 x 4 takes
  // 4 - 1 = 3 inputs and yields 2, the length of the mean.
  void SetUp() override {
    kaldi::Vector<double> mean(3), psi(3);
    kaldi::Matrix<double> transform(3, 3);
    for (int i = 0; i < 3; ++i) {
      mean(i) = i;
      psi(i) = 1 + i;
      transform(i, i) = 1;
    }
    kaldi::WriteKaldiObject(kaldi::Plda(mean, transform, psi), plda_, true);
    writeVector(mean_, 2);
    writeMatrix(lda_, 2, 4);
    writeVector(confidenceVector_, 5);
    // The lambda captures the fixture, so services_ must not be used beyond its life. Its checks
    // are EXPECT because gtest's ASSERT macros need a function returning void.
    services_.buildIVectorExtractorElements = [this](const std::string& ubm, const std::string& t,
                                                     const DeltaFeatureOption& option) {
      ++builds_;
      lastOption_ = option;
      EXPECT_EQ(ubm, "/m/ubm");
      EXPECT_EQ(t, "/m/t");
      return boost::make_shared<FakeExtractor>(3);
    };
    // The path itself comes back as the network, which lets a test see which file was asked for.
    services_.readDnnRtFile = [](const std::string& path) { return boost::make_shared<const std::string>(path); };
  }

  void writeVector(const std::string& path, int dim) { kaldi::WriteKaldiObject(kaldi::Vector<float>(dim), path, false); }
  void writeMatrix(const std::string& path, int rows, int cols) {
    kaldi::WriteKaldiObject(kaldi::Matrix<float>(rows, cols), path, true);
  }

  static boost::shared_ptr<IVectorExtractionConfig> extraction(int kind) {
    if (kind == IVectorExtractionConfig::UBM_MFCC) {
      return boost::make_shared<UbmIVectorExtractionConfig>("/m/ubm", "/m/t", 0, 0, nullptr, 9, 4);
    }
    return boost::make_shared<IVectorExtractionConfig>(kind, "/m/ubm", "/m/t", 0, 0, nullptr);
  }

  // Each call rewrites the same sid.json, so configs made in one test share a path whatever their
  // kind; an independent load needs another cache.
  SpeakerIdCommonConfig config(bool scoring, int kind = IVectorExtractionConfig::UBM_LFBE_LDA) {
    auto components = boost::make_shared<SpeakerIdCommonConfigComponents>();
    components->iVectorExtractionConfig = extraction(kind);
    if (scoring) {
      components->configType = SPEAKER_ID_RUNTIME;
      components->globalIvectorMeanFilePath = mean_;
      components->speakerIdScoringConfig = boost::make_shared<SpeakerIdScoringConfig>();
      components->speakerIdScoringConfig->pldaFilePath = plda_;
      components->ldaMatrixTransformConfig = boost::make_shared<LdaMatrixTransformConfig>();
      components->ldaMatrixTransformConfig->ldaTransformMatrixFilePath = lda_;
      auto confidence = boost::make_shared<SpeakerIdConfidenceConfig>();
      confidence->confidenceDnnFilePath = "/m/conf.onnx";
      confidence->confidenceCmvnFilePath = confidenceVector_;
      confidence->confidenceThresholdLow = 300;
      confidence->confidenceThresholdHigh = 700;
      confidence->confidenceModelVersion = 2;
      components->speakerIdConfidenceConfig = confidence;
    }
    SpeakerIdCommonConfig c;
    c.path = root_.writeFile("sid.json", scoring ? "{\"scoring\": true}" : "{}");
    c.common = components;
    return c;
  }

  // Must stay ahead of the path members, which are initialised from it in declaration order.
  port::testing::TempRoot root_;
  std::string plda_ = root_.at("plda.bin");
  std::string mean_ = root_.at("mean.txt");
  std::string lda_ = root_.at("lda.bin");
  std::string confidenceVector_ = root_.at("conf.vec");
  SpeakerIdServices services_;
  SpeakerIdStatsCache cache_;
  int builds_ = 0;
  DeltaFeatureOption lastOption_;
};

TEST_F(SpeakerIdElementsTest, ScoringElementsLoadOnceAndAreShared) {
  const auto c = config(true);
  // first stays alive through the second call, so equal pointers and a single build show sharing,
  // not a reload.
  const auto first = getSpeakerIdElements(cache_, c, services_);
  const auto second = getSpeakerIdElements(cache_, c, services_);
  EXPECT_EQ(first, second);
  EXPECT_EQ(builds_, 1);
  ASSERT_TRUE(first->scoring());
  EXPECT_EQ(first->plda()->plda()->Dim(), 3);
  EXPECT_TRUE(first->plda()->flag());
  EXPECT_EQ(first->meanIVector()->Dim(), 2);
  EXPECT_EQ(first->ldaTransform()->NumCols(), 4);
  EXPECT_EQ(first->confidenceModel()->vector().Dim(), 5);
  EXPECT_EQ(first->confidenceModel()->modelVersion(), 2u);
  EXPECT_EQ(first->confidenceModel()->thresholdLow(), 300u);
  EXPECT_EQ(first->confidenceModel()->thresholdHigh(), 700u);
  EXPECT_EQ(*boost::static_pointer_cast<const std::string>(first->confidenceModel()->network()), "/m/conf.onnx");
}

TEST_F(SpeakerIdElementsTest, ExtractionTypeChoosesTheDeltaOption) {
  // Kind 2 yields 0 and 2 although its config carries no delta values; kind 1 passes on the 9 and
  // 4 from its derived config.
  getSpeakerIdElements(cache_, config(false, 2), services_);
  EXPECT_EQ(lastOption_.order, 0);
  EXPECT_EQ(lastOption_.window, 2);
  SpeakerIdStatsCache other;
  const auto extractorOnly = getSpeakerIdElements(other, config(false, 1), services_);
  EXPECT_EQ(lastOption_.order, 9);
  EXPECT_EQ(lastOption_.window, 4);
  EXPECT_FALSE(extractorOnly->scoring());
  EXPECT_FALSE(extractorOnly->plda());
  SpeakerIdStatsCache third;
  EXPECT_EQ(errorOf([&]() { getSpeakerIdElements(third, config(false, 3), services_); }),
            "Delta Feature Option is not supported for this i-vector extraction type");
}

TEST_F(SpeakerIdElementsTest, InconsistentDimensionsAreRefusedEachTime) {
  // Three columns leave 3 - 1 = 2 inputs against the extractor's 3. The error text is matched
  // letter for letter, spelling included.
  writeMatrix(lda_, 2, 3);
  const auto c = config(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_NE(errorOf([&]() { getSpeakerIdElements(cache_, c, services_); })
                  .find("I-vector dimension mismatch between UBM : 3 and that from lda transfrom : 2"),
              std::string::npos);
  }
  EXPECT_EQ(builds_, 2);  // the failing call let the elements go
  // Four columns agree with the extractor again, 4 - 1 = 3, so the check gets as far as comparing
  // 3 rows with a mean of 2.
  writeMatrix(lda_, 3, 4);
  SpeakerIdStatsCache fresh;
  EXPECT_NE(errorOf([&]() { getSpeakerIdElements(fresh, c, services_); })
                .find("Dimension mismatch between i-vector mean dim : 2 and lda transfrom matrix row : 3"),
            std::string::npos);
}

TEST_F(SpeakerIdElementsTest, BrokenFilesFailAndAreRetried) {
  root_.writeFile("plda.bin", "<NotPlda> [ 1 2 ] </Plda>");
  const auto c = config(true);
  EXPECT_NE(errorOf([&]() { getSpeakerIdElements(cache_, c, services_); }), "no error");
  kaldi::Vector<double> mean(3), psi(3);
  kaldi::Matrix<double> transform(3, 3);
  psi.Set(1);
  transform.SetUnit();
  // Text mode here, binary in SetUp: Kaldi's readers tell them apart by the file header. The same
  // config and cache now succeed, so the earlier failure does not block a retry.
  kaldi::WriteKaldiObject(kaldi::Plda(mean, transform, psi), plda_, false);
  EXPECT_TRUE(getSpeakerIdElements(cache_, c, services_)->plda());

  SpeakerIdCommonConfig missing;
  missing.path = c.path;
  EXPECT_NE(errorOf([&]() { getSpeakerIdElements(cache_, missing, services_); })
                .find("assertion \"config.getComponents()\" failed"),
            std::string::npos);
}

TEST(SpeakerIdElementsPresenceTest, ScoringNeedsEveryPart) {
  auto extractor = boost::make_shared<FakeExtractor>(3);
  EXPECT_TRUE(static_cast<bool>(SpeakerIdElements(extractor)));
  EXPECT_FALSE(static_cast<bool>(SpeakerIdElements(nullptr)));
  // An extractor alone converts to true, yet adding a vector and a matrix while two arguments stay
  // null gives false, and validate() turns that into a thrown assertion.
  SpeakerIdElements partial(extractor, nullptr, boost::make_shared<kaldi::Vector<float>>(),
                            boost::make_shared<kaldi::Matrix<float>>(), nullptr);
  EXPECT_FALSE(static_cast<bool>(partial));
  EXPECT_NE(errorOf([&]() { partial.validate(); }).find("assertion \"static_cast<bool>(*this)\" failed"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
