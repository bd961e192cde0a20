// Scorers that run a sliding window of feature frames through a network of
// the outside runtime. A network may have several named outputs; each gets
// its own score vector and, after every step, its own matrix shelf.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ravix/inference/inference.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/scorer/scorer.h"
#include "ravix/scorer/sliding_feature_window.h"
#include "ravix_export.h"

namespace ravix {
namespace inference {

// What the scorers read of a network's configuration.
struct NetworkConfig {
  struct InputSource {
    bool fromChannel = true;
    int32_t channelIndex = 0;
  };
  std::string inputComponent;
  // Listed outputs and, position by position, their posterior types.
  std::vector<std::string> outputComponents;
  std::vector<int32_t> posteriorTypes;
  std::string scoreOutputComponent;
  std::vector<std::string> recurrentInputs;
  std::vector<std::string> recurrentOutputs;
  bool initialiseRecurrentStates = true;
  // (state input, state output) pairs of the LSTM decoders.
  std::vector<std::pair<std::string, std::string>> lstmComponents;
  // Model input mapping; its names are the input components.
  std::map<std::string, InputSource> inputMapping;
  // The network file (absolute once read from a file) and its format.
  std::string modelFilepath;
  std::string fileFormat = "TENSIL";
  // True when the file listed both recurrent component lists.
  bool listsRecurrentComponents = false;
};

// Reads a network configuration JSON file: "model_filepath" (required,
// relative to the file's folder), "file_format", "input_component",
// "output_component", "recurrent_components_input" and
// "recurrent_components_output" (an array of strings or one string, both or
// neither, of one length), "recurrent_state_initialization" and
// "lstm_components". Faults throw std::runtime_error naming the key.
RAVIX_API boost::shared_ptr<NetworkConfig> readNetworkConfig(const std::string& path);
// The same for a document already read; `directory` resolves the model path.
RAVIX_API boost::shared_ptr<NetworkConfig> parseNetworkConfig(const std::string& text, const std::string& directory);
// A network component file: the same keys but the model's, which it has
// none of (the model path stays empty).
RAVIX_API boost::shared_ptr<NetworkConfig> readNetworkComponentConfig(const std::string& path);
RAVIX_API boost::shared_ptr<NetworkConfig> parseNetworkComponentConfig(const std::string& text);

}  // namespace inference

// What the scorers read of their configuration.
struct TensilRtScorerConfig {
  int32_t frameCount = 1;
  int32_t featureDimensions = 0;
  bool contextFlag = true;
  bool recurrent = false;
};

// A copied rows-by-columns block of scores, row after row: a row holds
// `cols` values, a column `rows`. The posteriors are the owned copy too
// (the source buffer moves on with its scorer).
class RAVIX_API MatrixScoreShelf : public ScoreShelfAbc {
 public:
  MatrixScoreShelf(const std::vector<float>& scores, int32_t rows, int32_t cols);
  int numScores() override { return static_cast<int>(scores_.size()); }
  // Element (index / cols, index % cols); "Score index <i> out of range
  // [0, <n>)".
  float getScore(int index) override;
  const float* data() override { return scores_.data(); }
  std::vector<float> getScoresAtRow(int row) override;
  std::vector<float> getScoresColumn(int index) override;
  const float* posteriorsData() override { return scores_.data(); }
  int getUpsamplingMode() override { return 1; }
  int getRowSize() override { return cols_; }
  int getColumnSize() override { return rows_; }
  float computeScore(int) override { return 0.0f; }

 private:
  std::vector<float> scores_;
  int32_t rows_;
  int32_t cols_;
};

// Scorers with named input and output components.
class RAVIX_API MultiComponentScorerAbc : public ScorerAbc {
 public:
  ~MultiComponentScorerAbc() override;
  // The single-component forms answer for the one component there is.
  int numScores() override;
  FeatureRowView getCurrentFeatures() override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override;

  virtual size_t numOutputComponents() { return mOutputComponents.size(); }
  virtual boost::shared_ptr<ScoreShelfAbc> getScores(const std::string& componentName) = 0;
  virtual uint32_t numClasses(const std::string& componentName) = 0;
  virtual FeatureRowView getFeature(const std::string& componentName) = 0;

  const std::set<std::string>& outputComponents() const { return mOutputComponents; }
  const std::set<std::string>& inputComponents() const { return mInputComponents; }

 protected:
  std::set<std::string> mOutputComponents;
  std::set<std::string> mInputComponents;
};

class RAVIX_API TensilRtFeatureScorer : public MultiComponentScorerAbc {
 public:
  using PosteriorComponents = std::set<std::pair<int32_t, std::string>>;

  TensilRtFeatureScorer(const TensilRtScorerConfig& config, boost::shared_ptr<SlidingFirstOrderFeatureWindow> window,
                        boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                        boost::shared_ptr<inference::Network> network, primitives::FeatureTypeT featureType);
  ~TensilRtFeatureScorer() override;

  int numScores() override;
  void computeScores() override;
  bool done() override { return false; }
  void reset() override;
  void setUpsamplingMode(int) override {}
  // The window's frame storage from its first value, one value per frame.
  FeatureRowView getCurrentFeatures() override;
  boost::shared_ptr<ScoreShelfAbc> getScoreShelf() override;
  boost::shared_ptr<ScoreShelfAbc> getScores(const std::string& componentName) override;
  uint32_t numClasses(const std::string& componentName) override;
  // "No multiple input components implemented."
  FeatureRowView getFeature(const std::string& componentName) override;

  const PosteriorComponents& posteriorComponents() const { return mPosteriorComponents; }
  const primitives::FeatureTypeT& featureType() const { return mFeatureType; }
  const std::vector<int32_t>& inputShape() const { return mInputShapes; }

 protected:
  void buildContext();
  void feedWindow();
  void readOutputs();
  std::vector<int32_t> outputShape(const std::string& name) const;

  TensilRtScorerConfig mConfig;
  boost::shared_ptr<SlidingFirstOrderFeatureWindow> mWindow;
  boost::shared_ptr<const inference::NetworkConfig> mNetworkConfig;
  boost::shared_ptr<inference::Network> mNetwork;
  boost::shared_ptr<inference::Context> mContext;
  std::vector<int32_t> mInputShapes;
  PosteriorComponents mPosteriorComponents;
  std::map<std::string, uint32_t> mScoreArraySizeMap;
  std::unordered_map<std::string, std::vector<float>> mScoresMap;
  std::unordered_map<std::string, boost::shared_ptr<ScoreShelfAbc>> mShelves;
  inference::Matrix mInputMatrix;
  primitives::FeatureTypeT mFeatureType;
  bool mBuildRecurrentContext;
};

// Staggered decoders per component: each step advances every decoder
// index, and a component's scores are read starting at its current decoder.
class RAVIX_API CrnnScorerInterface {
 public:
  virtual ~CrnnScorerInterface();
  void setDecoderCount(const std::string& name, uint32_t count);
  uint32_t decoderCount(const std::string& name) const { return mDecoderCounts.at(name); }
  uint32_t currentDecoder(const std::string& name) const { return mCurrentDecoders.at(name); }
  void advanceDecoders();
  void resetDecoders();
  // Block k of the result is block (current + k) mod count of the scores.
  std::vector<float> rotateScores(const std::string& name, const std::vector<float>& scores) const;

 private:
  std::map<std::string, uint32_t> mDecoderCounts;
  std::map<std::string, uint32_t> mCurrentDecoders;
};

// The recurrent form: several LSTM decoders side by side, each decoder's
// state row cleared in turn before it is fed back.
class RAVIX_API TensilRtCrnnFeatureScorer : public TensilRtFeatureScorer, public CrnnScorerInterface {
 public:
  TensilRtCrnnFeatureScorer(const TensilRtScorerConfig& config,
                            boost::shared_ptr<SlidingFirstOrderFeatureWindow> window,
                            boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                            boost::shared_ptr<inference::Network> network, primitives::FeatureTypeT featureType);
  void computeScores() override;
  void reset() override;
  virtual void propagateLstmState();

 private:
  void resetLstmState();
};

}  // namespace ravix
