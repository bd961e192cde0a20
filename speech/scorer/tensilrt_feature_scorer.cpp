/*
 * Scores a window of feature frames with a neural network and hands out each output component as a
 * shelf of rows and columns. Construction fixes the component names, the score buffer sizes and
 * the input shape. Each computeScores call then copies the window into the input matrix, sets it
 * on the context, propagates, and copies the outputs into the buffers and new shelves. The
 * recurrent variant runs the same step, then rotates the decoder blocks and feeds the LSTM outputs
 * back as inputs. A reset clears the shelves, so getScores gives null until the next
 * computeScores.
 */
#include "ravix/scorer/tensilrt_feature_scorer.h"

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ravix/util/located_error.h"

namespace ravix {
namespace {

constexpr const char* kScorerName = "TensilRtFeatureScorer";
constexpr uint32_t kVariadicValue = 1;
constexpr size_t kMaxRank = 4;

// A -1 dimension counts as a factor, so the result can be negative: {-1, 5} gives -5. Callers that
// need a size take the absolute value, which treats the open dimension as 1.
int64_t shapeProduct(const std::vector<int32_t>& shape) {
  int64_t product = 1;
  for (int32_t d : shape) product *= d;
  return product;
}

// One -1 dimension takes what the window holds beyond the known ones.
std::vector<int32_t> resolveInputShape(std::vector<int32_t> shape, int64_t windowValues) {
  size_t open = 0;
  for (int32_t d : shape) open += d == -1 ? 1 : 0;
  // A shape without an open dimension is returned as it is, with no check against the window size.
  if (open == 0) return shape;
  if (open > 1) RAVIX_THROW_AT("Multiple dimensions of TensilRt model are set to -1 when only one is allowed");
  int64_t known = 1;
  // The open dimension counts as 1 here. With 21 frames of 40 features and the shape {1, -1, 40},
  // known is 40 and the open dimension becomes 840 / 40 = 21.
  for (int32_t d : shape) known *= d == -1 ? 1 : d;
  // A window smaller than the known part would turn the open dimension into 0, so it is refused
  // before the division.
  if (known < 0 || windowValues < known) {
    RAVIX_THROW_AT("Could not deduce dynamic TensilRt shape value because feature window size " +
                   std::to_string(windowValues) + " is smaller than known input size " + std::to_string(known));
  }
  for (int32_t& d : shape) {
    if (d == -1) d = static_cast<int32_t>(windowValues / known);
  }
  return shape;
}

}  // namespace

// The scores are one flat array, row after row. The row and column getters check their argument
// only against these counts, so rows times cols must not exceed the number of scores.
MatrixScoreShelf::MatrixScoreShelf(const std::vector<float>& scores, int32_t rows, int32_t cols)
    : scores_(scores), rows_(rows), cols_(cols) {}

float MatrixScoreShelf::getScore(int index) {
  // The index runs over the whole flat array, not within a row. The sign is tested first because a
  // negative value cast to size_t would become a huge one.
  if (index < 0 || static_cast<size_t>(index) >= scores_.size()) {
    throw std::out_of_range("Score index " + std::to_string(index) + " out of range [0, " +
                            std::to_string(scores_.size()) + ")");
  }
  return scores_[static_cast<size_t>(index)];
}

std::vector<float> MatrixScoreShelf::getScoresAtRow(int row) {
  if (row < 0 || row >= rows_) throw std::out_of_range("Score row " + std::to_string(row) + " out of range");
  // A row is contiguous: in a shelf of 2 rows and 3 columns, row 1 covers elements 3 to 5.
  const auto first = scores_.begin() + static_cast<ptrdiff_t>(row) * cols_;
  return std::vector<float>(first, first + cols_);
}

std::vector<float> MatrixScoreShelf::getScoresColumn(int index) {
  if (index < 0 || index >= cols_) throw std::out_of_range("Score column " + std::to_string(index) + " out of range");
  std::vector<float> column;
  column.reserve(static_cast<size_t>(rows_));
  // A column takes one element from each row: column 2 of a 2 by 3 shelf is elements 2 and 5.
  for (int32_t r = 0; r < rows_; ++r) column.push_back(scores_[static_cast<size_t>(r * cols_ + index)]);
  return column;
}

MultiComponentScorerAbc::~MultiComponentScorerAbc() = default;

// This short form needs exactly one output component. With several, the answer would depend on
// which name the set yields first, so the caller has to name one.
int MultiComponentScorerAbc::numScores() {
  if (mOutputComponents.empty()) throw std::logic_error("The output component in scorer is not initialized.");
  if (mOutputComponents.size() > 1) {
    throw std::logic_error("The scorer has multiple output components. Need to use numClasses(componentName)");
  }
  return static_cast<int>(numClasses(*mOutputComponents.begin()));
}

FeatureRowView MultiComponentScorerAbc::getCurrentFeatures() {
  if (mInputComponents.empty()) throw std::logic_error("The input component in scorer is not initialized.");
  if (mInputComponents.size() > 1) {
    throw std::logic_error("The scorer has multiple input components. Need to use getFeature(componentName)");
  }
  return getFeature(*mInputComponents.begin());
}

boost::shared_ptr<ScoreShelfAbc> MultiComponentScorerAbc::getScoreShelf() {
  if (mOutputComponents.empty()) throw std::logic_error("The output component in scorer is not initialized.");
  if (mOutputComponents.size() > 1) {
    throw std::logic_error("The scorer has multiple output components. Need to use getScores(componentName)");
  }
  return getScores(*mOutputComponents.begin());
}

TensilRtFeatureScorer::TensilRtFeatureScorer(const TensilRtScorerConfig& config,
                                             boost::shared_ptr<SlidingFirstOrderFeatureWindow> window,
                                             boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                                             boost::shared_ptr<inference::Network> network,
                                             primitives::FeatureTypeT featureType)
    : mConfig(config), mWindow(std::move(window)), mNetworkConfig(std::move(networkConfig)),
      mNetwork(std::move(network)), mFeatureType(std::move(featureType)), mBuildRecurrentContext(config.recurrent) {
  RAVIX_ASSERT(mNetwork);
  RAVIX_ASSERT(mWindow);
  RAVIX_ASSERT(mNetworkConfig);
  // The flag is stored on the network before buildContext passes that network on to create the
  // context.
  mNetwork->contextFlag = config.contextFlag;
  buildContext();
  // The configured mapping decides the input names; the names the network reports are used only
  // when the mapping is empty.
  for (const auto& input : mNetworkConfig->inputMapping) mInputComponents.insert(input.first);
  if (mInputComponents.empty()) mInputComponents = mNetwork->dnnRt.GetInputNames();
  if (!mNetworkConfig->outputComponents.empty()) {
    const auto& names = mNetworkConfig->outputComponents;
    const auto& types = mNetworkConfig->posteriorTypes;
    for (size_t i = 0; i < names.size(); ++i) {
      mOutputComponents.insert(names[i]);
      // A name beyond the end of posteriorTypes gets type 0. Two names with the types {1} give the
      // pairs (1, first name) and (0, second name).
      mPosteriorComponents.emplace(i < types.size() ? types[i] : 0, names[i]);
    }
  } else {
    mOutputComponents = mNetwork->dnnRt.GetOutputNames();
    for (const auto& name : mOutputComponents) mPosteriorComponents.emplace(0, name);
  }
  for (const auto& component : mOutputComponents) {
    const std::vector<int32_t> shape = outputShape(component);
    // An open output dimension counts as 1: {-1, 40} has the product -40, so the buffer holds 40
    // values and the first shelf is 1 by 40.
    mScoreArraySizeMap[component] = static_cast<uint32_t>(std::llabs(shapeProduct(shape)));
    // A last dimension of 0 makes the whole product 0 and stops here, before count is divided by
    // cols.
    RAVIX_ASSERT(mScoreArraySizeMap[component] != 0);
    const uint32_t count = mScoreArraySizeMap[component];
    mScoresMap[component].assign(count, 0.0f);
    const int32_t cols = std::abs(shape.back());
    mShelves[component] = boost::make_shared<MatrixScoreShelf>(mScoresMap[component], count / cols, cols);
  }
  mInputMatrix.Resize(config.frameCount, config.featureDimensions);
  // The shape comes from one input component and stays fixed afterwards. computeScores sets the
  // window under that same component name.
  mInputShapes = resolveInputShape(mNetwork->dnnRt.InputShape(*mInputComponents.begin()),
                                   static_cast<int64_t>(config.frameCount) * config.featureDimensions);
}

TensilRtFeatureScorer::~TensilRtFeatureScorer() = default;

// Replaces mContext, so inputs set on the earlier context do not carry over. State inputs
// therefore have to be seeded after this call, both at construction and in reset.
void TensilRtFeatureScorer::buildContext() {
  mContext = inference::mapRecurrentComponents(*mNetwork, kScorerName, mBuildRecurrentContext,
                                               mNetworkConfig->recurrentInputs, mNetworkConfig->recurrentOutputs,
                                               kVariadicValue, mNetworkConfig->initialiseRecurrentStates);
}

std::vector<int32_t> TensilRtFeatureScorer::outputShape(const std::string& name) const {
  return mNetwork->dnnRt.OutputShape(name);
}

// Uses the configured score component instead of requiring a single output, so it also works when
// the network has several outputs.
int TensilRtFeatureScorer::numScores() {
  return static_cast<int>(mScoreArraySizeMap.at(mNetworkConfig->scoreOutputComponent));
}

boost::shared_ptr<ScoreShelfAbc> TensilRtFeatureScorer::getScoreShelf() {
  return getScores(mNetworkConfig->scoreOutputComponent);
}

boost::shared_ptr<ScoreShelfAbc> TensilRtFeatureScorer::getScores(const std::string& componentName) {
  // An unknown name throws. A known name gives null between a reset and the next computeScores.
  return mShelves.at(componentName);
}

uint32_t TensilRtFeatureScorer::numClasses(const std::string& componentName) {
  return mScoreArraySizeMap.at(componentName);
}

FeatureRowView TensilRtFeatureScorer::getFeature(const std::string&) {
  // The base class's getCurrentFeatures would end up here, so this class has its own version that
  // reads the window directly.
  throw std::logic_error("No multiple input components implemented.");
}

FeatureRowView TensilRtFeatureScorer::getCurrentFeatures() {
  const auto& frames = mWindow->getFeatureMatrix();
  return FeatureRowView{static_cast<size_t>(frames.numRows()), frames.data()};
}

void TensilRtFeatureScorer::feedWindow() {
  const auto& srcMatrix = mWindow->getFeatureMatrix();
  inference::Matrix& dstMatrix = mInputMatrix;
  // The input matrix was sized once from the configuration, so the window's matrix must keep
  // exactly that frame count and feature dimension.
  RAVIX_ASSERT(dstMatrix.NumCols() == srcMatrix.numCols());
  RAVIX_ASSERT(dstMatrix.NumRows() == srcMatrix.numRows());
  const size_t rowBytes = sizeof(float) * static_cast<size_t>(srcMatrix.numCols());
  if (dstMatrix.Stride() == srcMatrix.stride()) {
    std::memcpy(dstMatrix.Data(), srcMatrix.data(), rowBytes * static_cast<size_t>(srcMatrix.numRows()));
  } else {
    // With different strides the rows begin at different offsets in the two matrices, so each row
    // is copied to its own start.
    for (int32_t r = 0; r < srcMatrix.numRows(); ++r) std::memcpy(dstMatrix.RowData(r), srcMatrix.row(r), rowBytes);
  }
}

void TensilRtFeatureScorer::computeScores() {
  feedWindow();
  RAVIX_ASSERT(mInputShapes.size() > 0);
  const std::string& input = *mInputComponents.begin();
  const auto& s = mInputShapes;
  // The rank of the resolved shape picks the call. {1, 21, 40} goes to setInput3D with those three
  // sizes, while mInputMatrix itself stays 21 by 40.
  switch (s.size()) {
    case 1: mContext->setInputCopy(input, mInputMatrix); break;
    case 2: mContext->setInput2D(input, mInputMatrix, s[0], s[1]); break;
    case 3: mContext->setInput3D(input, mInputMatrix, s[0], s[1], s[2]); break;
    case 4: mContext->setInput4D(input, mInputMatrix, s[0], s[1], s[2], s[3]); break;
    default: throw std::logic_error("TensilRt Scorer only supports an Input Shape between 1 and 4 dimensions");
  }
  mContext->propagate();
  readOutputs();
}

// Every output is read before any shelf changes, so a failed step leaves
// the previous step's shelves in place.
void TensilRtFeatureScorer::readOutputs() {
  // Holds the row and column counts seen in the checking pass for the shelves built in the second
  // pass.
  std::unordered_map<std::string, std::pair<int32_t, int32_t>> blocks;
  for (const auto& componentName : mOutputComponents) {
    const size_t rank = outputShape(componentName).size();
    if (rank == 0 || rank > kMaxRank) {
      throw std::logic_error("TensilRt Scorer only supports an Output Shape between 1 and 4 dimensions");
    }
    const inference::Matrix& output = mContext->getOutput(componentName);
    // The buffers keep their size from construction. An output of 80 values where the network
    // reported 40 fails here instead of being written past the end of the buffer below.
    RAVIX_ASSERT(mScoresMap[componentName].size() == static_cast<size_t>(output.NumRows() * output.NumCols()));
    blocks[componentName] = {output.NumRows(), output.NumCols()};
  }
  for (const auto& componentName : mOutputComponents) {
    const inference::Matrix& output = mContext->getOutput(componentName);
    std::vector<float>& scores = mScoresMap[componentName];
    for (int32_t r = 0; r < output.NumRows(); ++r) {
      // The target is packed without gaps: row 2 of an output with 5 columns starts at element 10.
      // The source is addressed through RowData because its rows may be padded.
      std::memcpy(scores.data() + static_cast<size_t>(r) * output.NumCols(), output.RowData(r),
                  sizeof(float) * static_cast<size_t>(output.NumCols()));
    }
    const auto& block = blocks[componentName];
    // Each step installs a new shelf object, so a caller still holding the previous pointer keeps
    // the old object alive.
    mShelves[componentName] = boost::make_shared<MatrixScoreShelf>(scores, block.first, block.second);
  }
}

void TensilRtFeatureScorer::reset() {
  mContext->resetState();
  // For this format the context is built again after its state was reset, which also discards the
  // inputs set on it.
  if (mNetwork->format == TensilRt::kaldi::kFormatOnnx) buildContext();
  for (const auto& component : mOutputComponents) {
    mScoresMap[component].assign(mScoreArraySizeMap[component], 0.0f);
    mShelves[component].reset();
  }
}

CrnnScorerInterface::~CrnnScorerInterface() = default;

void CrnnScorerInterface::setDecoderCount(const std::string& name, uint32_t count) {
  // The count later serves as a divisor in rotateScores and as a modulus in advanceDecoders, so
  // zero is refused here.
  if (count == 0) RAVIX_THROW_AT("The LSTM decoder count cannot be zero");
  mDecoderCounts[name] = count;
  mCurrentDecoders[name] = 0;
}

void CrnnScorerInterface::advanceDecoders() {
  // Each index wraps at its own count: with 4 decoders it runs 0, 1, 2, 3, 0. The lookup finds a
  // count because setDecoderCount writes both maps together.
  for (auto& entry : mCurrentDecoders) entry.second = (entry.second + 1) % mDecoderCounts.at(entry.first);
}

void CrnnScorerInterface::resetDecoders() {
  for (auto& entry : mCurrentDecoders) entry.second = 0;
}

// Moves the current decoder's block to the front and keeps the cyclic order. With 3 decoders,
// blocks A, B, C and current index 1, the result is B, C, A.
std::vector<float> CrnnScorerInterface::rotateScores(const std::string& name, const std::vector<float>& scores) const {
  const uint32_t count = decoderCount(name);
  const uint32_t current = currentDecoder(name);
  const size_t block = scores.size() / count;
  std::vector<float> rotated;
  rotated.reserve(scores.size());
  for (uint32_t k = 0; k < count; ++k) {
    const auto first = scores.begin() + static_cast<ptrdiff_t>(((current + k) % count) * block);
    rotated.insert(rotated.end(), first, first + static_cast<ptrdiff_t>(block));
  }
  return rotated;
}

TensilRtCrnnFeatureScorer::TensilRtCrnnFeatureScorer(const TensilRtScorerConfig& config,
                                                     boost::shared_ptr<SlidingFirstOrderFeatureWindow> window,
                                                     boost::shared_ptr<const inference::NetworkConfig> networkConfig,
                                                     boost::shared_ptr<inference::Network> network,
                                                     primitives::FeatureTypeT featureType)
    : TensilRtFeatureScorer(config, std::move(window), std::move(networkConfig), std::move(network),
                            std::move(featureType)) {
  for (const auto& component : mOutputComponents) {
    // Each row of an output belongs to one decoder: 40 scores with a last dimension of 10 make 4
    // decoders.
    setDecoderCount(component, mScoreArraySizeMap[component] / static_cast<uint32_t>(std::abs(outputShape(component).back())));
  }
  for (const auto& pair : mNetworkConfig->lstmComponents) {
    const std::vector<int32_t> shape = outputShape(pair.second);
    // The LSTM output is counted the same way: {4, 256} gives 1024 / 256 = 4, and {-1, 256} gives
    // 1 through the absolute value.
    setDecoderCount(pair.second, static_cast<uint32_t>(std::llabs(shapeProduct(shape) / shape.back())));
  }
  resetLstmState();
}

// The state inputs' zero rows take the input's own shape: the runtime
// reports no output shape under an input's name.
void TensilRtCrnnFeatureScorer::resetLstmState() {
  for (const auto& pair : mNetworkConfig->lstmComponents) {
    const std::vector<int32_t> shape = mNetwork->dnnRt.InputShape(pair.first);
    // The zero matrix takes its rows and columns from the first two dimensions, so a shape of
    // lower rank cannot be used.
    RAVIX_ASSERT(shape.size() >= 2);
    inference::Matrix zeros(shape[0], shape[1]);
    mContext->setInput(pair.first, zeros);
  }
}

void TensilRtCrnnFeatureScorer::computeScores() {
  TensilRtFeatureScorer::computeScores();
  // The index moves on before the rotation, and propagateLstmState then clears the state of that
  // same decoder. When outputs and states have equal counts, row 0 thus comes from the decoder
  // that has run longest since it was cleared, and the last row from the one cleared a step ago.
  advanceDecoders();
  for (const auto& component : mOutputComponents) {
    std::vector<float>& scores = mScoresMap[component];
    scores = rotateScores(component, scores);
    const uint32_t count = decoderCount(component);
    mShelves[component] = boost::make_shared<MatrixScoreShelf>(scores, static_cast<int32_t>(count),
                                                               static_cast<int32_t>(scores.size() / count));
  }
  propagateLstmState();
}

void TensilRtCrnnFeatureScorer::propagateLstmState() {
  for (const auto& pair : mNetworkConfig->lstmComponents) {
    const uint32_t index = currentDecoder(pair.second);
    inference::Matrix state = mContext->getOutput(pair.second);
    RAVIX_ASSERT(static_cast<int32_t>(index) < state.NumRows());
    // Only the current decoder starts afresh on the next step; the other rows carry their state
    // over. With 4 decoders each row is cleared once in 4 steps.
    for (int32_t c = 0; c < state.NumCols(); ++c) state(static_cast<int32_t>(index), c) = 0.0f;
    mContext->setInput(pair.first, state);
  }
}

void TensilRtCrnnFeatureScorer::reset() {
  // The base reset comes first because it may replace the context; zero states set before it would
  // be lost with the old one.
  TensilRtFeatureScorer::reset();
  resetDecoders();
  resetLstmState();
}

}  // namespace ravix
