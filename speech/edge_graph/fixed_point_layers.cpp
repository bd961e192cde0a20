/*
 * Runs the layers of a fixed-point network on 16-bit vectors that share one exponent. Layers with
 * weight matrices form 32-bit sums, give each the input's exponent plus its row's, add the bias
 * and pass the block to convertAndActivate, which sets the output format. Window layers collect
 * frames and give a result once per time stride, while the LSTM carries its output and cell
 * between frames. The operations at the end wrap a layer in a record, which must be sized, then
 * initialised, before it is run; reset clears what was carried over.
 */
#include "ravix/edge_graph/fixed_point_layers.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

namespace ravix {
namespace edge_graph {
namespace {

constexpr int kSigmoidInputExponent = 22;
constexpr int kSoftmaxInputExponent = 10;
constexpr int kActivationExponent = 14;
constexpr int kCellExponent = 13;
constexpr size_t kBlockAlignment = 4;
constexpr int kNormHeadroom = 16;

int8_t clampExponent(int e) { return static_cast<int8_t>(std::max(-128, std::min(127, e))); }

// Kernel results with their rows' exponents and the bias added entry by
// entry.
BlockVector biasedBlock(const std::vector<int32_t>& sums, int inputExponent, const std::vector<int8_t>& rowExponents,
                        const BlockVector& bias) {
  BlockVector block(sums.size());
  for (size_t i = 0; i < sums.size(); ++i) {
    // Multiplying mantissas adds their exponents, so a sum from input exponent 10 and row exponent
    // 7 has exponent 17.
    block[i] = {sums[i], clampExponent(inputExponent + rowExponents[i])};
    // The bias may be shorter than the rows or empty; rows past its end go without.
    if (i < bias.size()) block[i] = blockAdd(block[i], bias[i]);
  }
  return block;
}

}  // namespace

FixedVector convertAndActivate(BlockVector block, size_t count, int activation, std::vector<int32_t>* softmaxInput) {
  // Rounds the block up to a multiple of four entries, so 5 become 8. Only the first count results
  // reach the caller, and count must not exceed the padded size.
  block.resize((block.size() + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment);
  FixedVector out;
  std::vector<int32_t> converted;
  switch (activation) {
    case kFixedSigmoid:
      converted = normaliseTo(block, kSigmoidInputExponent);
      for (size_t i = 0; i < count; ++i) out.values.push_back(sigmoid14(converted[i]));
      out.exponent = kActivationExponent;
      return out;
    case kFixedSoftmax:
      // No softmax is computed here: the 32-bit Q10 inputs to it go to softmaxInput, out.values
      // stays empty, and with a null softmaxInput the numbers are dropped.
      converted = normaliseTo(block, kSoftmaxInputExponent);
      converted.resize(count);
      if (softmaxInput) *softmaxInput = std::move(converted);
      out.exponent = kSoftmaxInputExponent;
      return out;
    default:
      // The exponent depends on the data and changes from call to call, so readers must take it
      // from the result. Any activation code other than sigmoid, softmax and ReLU passes the
      // values through unchanged.
      converted = normaliseAuto(block, &out.exponent);
      converted.resize(count);
      out.values = saturateTo16(converted);
      if (activation == kFixedRelu) {
        for (auto& v : out.values) v = std::max<int16_t>(v, 0);
      }
      return out;
  }
}

namespace {

std::vector<int32_t> runKernel(bool eightBit, const std::vector<int8_t>& w8, const std::vector<int16_t>& w16, int rows,
                               int cols, const std::vector<int16_t>& x) {
  std::vector<int32_t> out(static_cast<size_t>(rows));
  if (eightBit) {
    dotRows8(w8.data(), rows, cols, x.data(), out.data());
  } else {
    dotRows16(w16.data(), rows, cols, x.data(), out.data());
  }
  return out;
}

// Counts only the weight array that the kernel will read; the other may have any size. The kernels
// take raw pointers and check no bounds, so a mismatch has to be stopped here.
void checkWeights(bool eightBit, size_t w8, size_t w16, size_t rows, size_t cols, size_t rowExponents) {
  if ((eightBit ? w8 : w16) != rows * cols || rowExponents != rows)
    throw std::invalid_argument("Fixed-point layer weights do not match its sizes");
}

}  // namespace

FixedTimeWindow::FixedTimeWindow(int length, int width) : width_(width) {
  if (length <= 0 || width <= 0) throw std::invalid_argument("A time window needs a positive length and width");
  frames_.resize(static_cast<size_t>(length));
  reset();
}

void FixedTimeWindow::reset() {
  // The window holds its full number of frames from the start, so results before it fills are
  // computed over zeros.
  for (auto& f : frames_) f = FixedVector{std::vector<int16_t>(static_cast<size_t>(width_)), 0};
}

void FixedTimeWindow::push(const FixedVector& frame) {
  if (static_cast<int>(frame.values.size()) != width_) throw std::invalid_argument("Frame of another width");
  frames_.pop_front();
  frames_.push_back(frame);
}

std::vector<int16_t> FixedTimeWindow::aligned(int* exponent) const {
  int target = 0;
  bool found = false;
  for (const auto& f : frames_) {
    // Frames with exponent 0, as reset leaves them, have no say in the shared exponent; their
    // zeros stay zero at any shift.
    if (f.exponent == 0) continue;
    target = found ? std::min(target, f.exponent) : f.exponent;
    found = true;
  }
  std::vector<int16_t> rows;
  rows.reserve(frames_.size() * static_cast<size_t>(width_));
  for (const auto& f : frames_) {
    const int shift = f.exponent - target;
    // The target is the smallest exponent considered, so other frames lose low bits with rounding
    // rather than overflow. With exponents 12 and 14 the target is 12, and a 10 from the second
    // frame becomes (10 + 2) >> 2 = 3.
    for (int16_t v : f.values) rows.push_back(shift > 0 ? roundingShift16(v, shift) : saturate16(int64_t{v} << -shift));
  }
  *exponent = target;
  return rows;
}

FixedVector FixedDenseLayer::forward(const FixedVector& input, std::vector<int32_t>* softmaxInput) const {
  if (static_cast<int>(input.values.size()) != inputs) throw std::invalid_argument("Dense layer input of another size");
  // Kind 0 selects the 8-bit weights and any other value the 16-bit ones. Sizes are checked on
  // each call, before the kernel runs.
  const bool eightBit = weightKind == 0;
  checkWeights(eightBit, weights8.size(), weights16.size(), static_cast<size_t>(outputs), static_cast<size_t>(inputs),
               rowExponents.size());
  return convertAndActivate(biasedBlock(runKernel(eightBit, weights8, weights16, outputs, inputs, input.values),
                                        input.exponent, rowExponents, bias),
                            static_cast<size_t>(outputs), activation, softmaxInput);
}

FixedLstmLayer::FixedLstmLayer(int inputs, int cells, int weightKind, std::vector<int8_t> weights8,
                               std::vector<int16_t> weights16, std::vector<int8_t> rowExponents, BlockVector bias)
    : inputs_(inputs),
      cells_(cells),
      weightKind_(weightKind),
      weights8_(std::move(weights8)),
      weights16_(std::move(weights16)),
      rowExponents_(std::move(rowExponents)),
      bias_(std::move(bias)) {
  // Kind 1 reads the 8-bit weights and kind 5 the 16-bit ones.
  if (weightKind_ != 1 && weightKind_ != 5) throw std::invalid_argument("LSTM weights are of kind 1 or 5");
  // Four rows per cell and one column per input and per fed-back output. The members are measured
  // because the parameters have already been moved from.
  checkWeights(weightKind_ == 1, weights8_.size(), weights16_.size(), 4 * static_cast<size_t>(cells_),
               static_cast<size_t>(inputs_ + cells_), rowExponents_.size());
  reset();
}

void FixedLstmLayer::reset() {
  output_.assign(static_cast<size_t>(cells_), 0);
  cell_.assign(static_cast<size_t>(cells_), 0);
  cellExponent_ = kCellExponent;
}

FixedVector FixedLstmLayer::forward(const FixedVector& input) {
  if (static_cast<int>(input.values.size()) != inputs_) throw std::invalid_argument("LSTM input of another size");
  std::vector<int16_t> x = input.values;
  // The previous output is in Q14 and must take the input's exponent, since the kernel's sums
  // carry a single one. With input exponent 12 the shift is -2, and 16384 becomes 4096, which is
  // 1.0 in both formats.
  const int hShift = input.exponent - kActivationExponent;
  // Fed-back outputs follow the inputs, so the weight columns must be in that order. This copy
  // also lets the loop below overwrite output_ in place.
  for (int16_t h : output_) x.push_back(saturate16(shiftSaturating(h, hShift)));
  const BlockVector block = biasedBlock(
      runKernel(weightKind_ == 1, weights8_, weights16_, 4 * cells_, inputs_ + cells_, x), input.exponent,
      rowExponents_, bias_);
  const std::vector<int32_t> gates = normaliseTo(block, kSigmoidInputExponent);
  const auto n = static_cast<size_t>(cells_);
  // Q14 x Q14 is Q28 and Q14 x Q13 is Q27: both products land in Q22.
  constexpr int kCandidateShift = 2 * kActivationExponent - kSigmoidInputExponent;
  constexpr int kCellShift = kActivationExponent + kCellExponent - kSigmoidInputExponent;
  for (size_t k = 0; k < n; ++k) {
    // Rows lie in four groups of n: the candidate, then the input, forget and output gates.
    // Weights, row exponents and bias must all keep this order.
    const int32_t g = tanh14(gates[k]);
    const int32_t i = sigmoid14(gates[n + k]);
    const int32_t f = sigmoid14(gates[2 * n + k]);
    const int32_t o = sigmoid14(gates[3 * n + k]);
    // New cell value in Q22: the candidate scaled by the input gate, plus the old cell scaled by
    // the forget gate.
    const int32_t c = saturate32(int64_t{qMultiply(i, g, kCandidateShift)} + qMultiply(f, cell_[k], kCellShift));
    // From Q22 to Q13, adding the highest dropped bit to round: 768 is 1.5 steps of 512 and gives
    // 1 + 1 = 2. In 16 bits the stored cell saturates just under 4.0.
    cell_[k] = saturate16((c >> 9) + ((c >> 8) & 1));
    // Uses the full Q22 value, not the rounded cell just stored. The Q28 product is cut to Q14
    // without rounding.
    output_[k] = saturate16((int64_t{o} * tanh14(c)) >> kActivationExponent);
  }
  return FixedVector{output_, kActivationExponent};
}

// Reports true when a result is due and then reloads the count, so after one true a stride of 2
// answers false, true, false, true.
bool FixedWindowCountdown::tick() {
  if (--left_ > 0) return false;
  left_ = shape_.timeStride;
  return true;
}

namespace {

void checkShape(const FixedWindowShape& s) {
  // Checks that a patch fits in a frame and that strides are positive, so that windows move
  // forward.
  if (s.frames <= 0 || s.bins <= 0 || s.channels <= 0 || s.patchBins <= 0 || s.patchBins > s.bins ||
      s.binStride <= 0 || s.timeStride <= 0)
    throw std::invalid_argument("Window layer of an impossible shape");
}

// The frames x patchBins x channels values of output bin `bin`.
std::vector<int16_t> patchAt(const std::vector<int16_t>& rows, const FixedWindowShape& s, int bin) {
  std::vector<int16_t> patch;
  const size_t frameWidth = static_cast<size_t>(s.bins) * s.channels;
  const size_t patchWidth = static_cast<size_t>(s.patchBins) * s.channels;
  for (int t = 0; t < s.frames; ++t) {
    // Channels are adjacent within a bin, so offsets scale by the channel count. With 40 bins, 2
    // channels and bin stride 2, output bin 3 of frame 1 starts at 80 + 3 * 2 * 2 = 92.
    const auto start = rows.begin() + static_cast<std::ptrdiff_t>(t * frameWidth + static_cast<size_t>(bin) * s.binStride * s.channels);
    patch.insert(patch.end(), start, start + static_cast<std::ptrdiff_t>(patchWidth));
  }
  return patch;
}

}  // namespace

// The comma expression in the initialiser of shape_ runs checkShape and then yields the shape, so
// a bad one throws before the body is reached.
FixedConvLayer::FixedConvLayer(FixedWindowShape shape, int outputChannels, int kernelKind, std::vector<int8_t> weights,
                               std::vector<int8_t> rowExponents, BlockVector bias, int activation)
    : shape_((checkShape(shape), shape)),
      outputChannels_(outputChannels),
      kernelKind_(kernelKind),
      weights_(std::move(weights)),
      rowExponents_(std::move(rowExponents)),
      bias_(std::move(bias)),
      activation_(activation),
      window_(shape.frames, shape.bins * shape.channels),
      countdown_(shape) {
  if (kernelKind_ < 2 || kernelKind_ > 4) throw std::invalid_argument("Convolution kernels are of kind 2, 3 or 4");
  checkWeights(true, weights_.size(), 0, static_cast<size_t>(outputChannels_),
               static_cast<size_t>(shape_.frames) * shape_.patchBins * shape_.channels, rowExponents_.size());
}

void FixedConvLayer::reset() {
  window_.reset();
  countdown_.reset();
}

// Takes in the frame every time but writes out and returns true only when the countdown is due; on
// false, *out is left as it was. Results are laid out bin by bin with the output channels
// adjacent, the layout that a following window layer reads.
bool FixedConvLayer::push(const FixedVector& frame, FixedVector* out, std::vector<int32_t>* softmaxInput) {
  window_.push(frame);
  if (!countdown_.tick()) return false;
  int exponent = 0;
  const std::vector<int16_t> rows = window_.aligned(&exponent);
  const int cols = shape_.frames * shape_.patchBins * shape_.channels;
  BlockVector block;
  for (int bin = 0; bin < shape_.outputBins(); ++bin) {
    const std::vector<int16_t> patch = patchAt(rows, shape_, bin);
    std::vector<int32_t> sums(static_cast<size_t>(outputChannels_));
    // Kinds 2 and 3 differ only in the order of the kernel's loops and give equal sums.
    if (kernelKind_ == 2) dotRows8(weights_.data(), outputChannels_, cols, patch.data(), sums.data());
    if (kernelKind_ == 3) dotRows8x8(weights_.data(), outputChannels_, cols, patch.data(), sums.data());
    for (int o = 0; o < outputChannels_; ++o) {
      // Exponents and biases belong to output channels, so the same ones serve each bin.
      BlockEntry e{sums[static_cast<size_t>(o)], clampExponent(exponent + rowExponents_[static_cast<size_t>(o)])};
      if (static_cast<size_t>(o) < bias_.size()) e = blockAdd(e, bias_[static_cast<size_t>(o)]);
      block.push_back(e);
    }
  }
  // Read before the block is moved into the call, after which its size can't be relied on.
  const size_t count = block.size();
  *out = convertAndActivate(std::move(block), count, activation_, softmaxInput);
  return true;
}

FixedMaxPoolLayer::FixedMaxPoolLayer(FixedWindowShape shape)
    : shape_((checkShape(shape), shape)), window_(shape.frames, shape.bins * shape.channels), countdown_(shape) {}

void FixedMaxPoolLayer::reset() {
  window_.reset();
  countdown_.reset();
}

bool FixedMaxPoolLayer::push(const FixedVector& frame, FixedVector* out) {
  window_.push(frame);
  if (!countdown_.tick()) return false;
  FixedVector result;
  // Mantissas can be compared only under one exponent, so the frames are aligned before the
  // maximum is taken, and the result keeps that exponent.
  const std::vector<int16_t> rows = window_.aligned(&result.exponent);
  const auto channels = static_cast<size_t>(shape_.channels);
  for (int bin = 0; bin < shape_.outputBins(); ++bin) {
    const std::vector<int16_t> patch = patchAt(rows, shape_, bin);
    // Starts from the lowest 16-bit value so that negative inputs win too. Channels alternate
    // within the patch: with two, the values 3, 9, 7, 4 give 7 and 9.
    std::vector<int16_t> best(channels, -32768);
    for (size_t i = 0; i < patch.size(); ++i) best[i % channels] = std::max(best[i % channels], patch[i]);
    result.values.insert(result.values.end(), best.begin(), best.end());
  }
  *out = std::move(result);
  return true;
}

// Chooses the exponent at which input and mean are subtracted. A 16-bit input can move up 16 bits;
// a lower non-zero mean exponent caps that, and a positive result drops by one to leave room for
// the difference. Input exponent 10 and mean exponent 20 give min(26, 20) - 1 = 19.
int FixedNormLayer::commonExponent(int inputExponent, int meanExponent) {
  int d = inputExponent + kNormHeadroom;
  if ((meanExponent != 0 && meanExponent < d) || inputExponent == -kNormHeadroom) d = meanExponent;
  if (d > 0) --d;
  return d;
}

FixedVector FixedNormLayer::forward(const FixedVector& input, std::vector<int32_t>* softmaxInput) const {
  const size_t n = input.values.size();
  if (n != means.size() || n != scales.size()) throw std::invalid_argument("Normalisation layer input of another size");
  const int d = commonExponent(input.exponent, meanExponent);
  BlockVector block(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = shiftSaturating(input.values[i], d - input.exponent);
    const int32_t mean = shiftSaturating(means[i], d - meanExponent);
    const int32_t diff = saturate32(int64_t{x} - mean);
    // scaleShift takes out the scale's own fraction bits, so the product keeps exponent d.
    block[i] = {qMultiply(diff, scales[i], scaleShift), clampExponent(d)};
  }
  return convertAndActivate(std::move(block), n, activation, softmaxInput);
}

// Brings a finished output to the Q10 format that softmaxInput uses. From Q14 the shift is -4, so
// 8192 becomes 512, still one half.
std::vector<int32_t> outputInQ10(const FixedVector& output) {
  std::vector<int32_t> q10;
  q10.reserve(output.values.size());
  for (int16_t v : output.values) q10.push_back(shiftSaturating(v, kSoftmaxInputExponent - output.exponent));
  return q10;
}

FixedTransposedConvLayer::FixedTransposedConvLayer(FixedWindowShape shape, FixedTransposedKernel kernel,
                                                   int outputChannels, std::vector<int8_t> weights,
                                                   std::vector<int8_t> rowExponents, BlockVector bias, int activation)
    : shape_((checkShape(shape), shape)),
      kernel_(kernel),
      outputChannels_(outputChannels),
      weights_(std::move(weights)),
      rowExponents_(std::move(rowExponents)),
      bias_(std::move(bias)),
      activation_(activation),
      window_(shape.frames, shape.bins * shape.channels),
      countdown_(shape) {
  if (kernel_.kernelFrames <= 0 || kernel_.kernelBins <= 0 || kernel_.frameStride <= 0 || kernel_.binStride <= 0 ||
      outputChannels_ <= 0) {
    throw std::invalid_argument("Transposed convolution of an impossible shape");
  }
  checkWeights(true, weights_.size(), 0, static_cast<size_t>(outputChannels_),
               static_cast<size_t>(kernel_.kernelFrames) * kernel_.kernelBins * shape_.channels, rowExponents_.size());
  // Allocated once and used again by each push.
  sums_.resize(static_cast<size_t>(outputFrames()) * static_cast<size_t>(outputBins()) *
               static_cast<size_t>(outputChannels_));
}

void FixedTransposedConvLayer::reset() {
  window_.reset();
  countdown_.reset();
}

bool FixedTransposedConvLayer::push(const FixedVector& frame, FixedVector* out,
                                    std::vector<int32_t>* softmaxInput) {
  window_.push(frame);
  if (!countdown_.tick()) return false;
  int exponent = 0;
  const std::vector<int16_t> rows = window_.aligned(&exponent);
  // The sums outlive a push, so the previous result must be cleared before adding.
  std::fill(sums_.begin(), sums_.end(), 0);
  const int channels = shape_.channels;
  const int outBins = outputBins();
  const size_t rowLength = static_cast<size_t>(kernel_.kernelFrames) * kernel_.kernelBins * channels;
  for (int t = 0; t < shape_.frames; ++t) {
    for (int b = 0; b < shape_.bins; ++b) {
      const int16_t* x = &rows[(static_cast<size_t>(t) * shape_.bins + b) * channels];
      for (int i = 0; i < kernel_.kernelFrames; ++i) {
        for (int j = 0; j < kernel_.kernelBins; ++j) {
          // Each input cell spreads a whole kernel over the output, and overlapping kernels add up
          // in the same sums. With frame stride 2, input frame 0 at kernel frame 2 and input frame
          // 1 at kernel frame 0 both land on output frame 2.
          const size_t at = (static_cast<size_t>(t * kernel_.frameStride + i) * outBins + b * kernel_.binStride + j) *
                            outputChannels_;
          for (int o = 0; o < outputChannels_; ++o) {
            // Weights are ordered by output channel, kernel frame, kernel bin and input channel.
            const int8_t* w = &weights_[o * rowLength + (static_cast<size_t>(i) * kernel_.kernelBins + j) * channels];
            int32_t& sum = sums_[at + o];
            // Saturates after each product, unlike dotRow, which does so once at the end. When a
            // sum clips, the result therefore depends on the loop order, and reordering the loops
            // can change outputs.
            for (int c = 0; c < channels; ++c) sum = saturate32(int64_t{sum} + int64_t{w[c]} * x[c]);
          }
        }
      }
    }
  }
  BlockVector block;
  block.reserve(sums_.size());
  for (size_t k = 0; k < sums_.size(); ++k) {
    // Output channels are innermost in sums_, so the remainder finds the channel whose exponent
    // and bias apply.
    const size_t o = k % static_cast<size_t>(outputChannels_);
    BlockEntry e{sums_[k], clampExponent(exponent + rowExponents_[o])};
    if (o < bias_.size()) e = blockAdd(e, bias_[o]);
    block.push_back(e);
  }
  const size_t count = block.size();
  *out = convertAndActivate(std::move(block), count, activation_, softmaxInput);
  return true;
}

namespace {

constexpr std::size_t kMantissaBytes = sizeof(int32_t);
constexpr std::size_t kExponentBytes = sizeof(int8_t);
constexpr std::size_t kValueBytes = sizeof(int16_t);

// Negative counts become 0 before the conversion, which would otherwise turn them into huge sizes.
std::size_t count(int n) { return static_cast<std::size_t>(std::max(0, n)); }
// Matches the padding in convertAndActivate: 5 outputs are padded to 8, and outputBytes gives 8 *
// 5 + 5 * 2 = 50.
std::size_t padded(int n) { return (count(n) + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment; }

// The common record: the block output and the 16-bit output.
std::size_t outputBytes(int n) { return padded(n) * (kMantissaBytes + kExponentBytes) + count(n) * kValueBytes; }

// The 16-bit values of the whole window plus one exponent byte per frame.
std::size_t windowBytes(const FixedWindowShape& s) {
  return count(s.frames) * count(s.bins) * count(s.channels) * kValueBytes + count(s.frames) * kExponentBytes;
}

int outputCountOf(const FixedDenseLayer& l) { return l.outputs; }
int outputCountOf(const FixedNormLayer& l) { return static_cast<int>(l.means.size()); }
int outputCountOf(const FixedLstmLayer& l) { return l.cells(); }
// Overload resolution prefers the exact non-template versions above, so only the window layers
// come here. A new layer type needs outputSize() or an overload of its own.
template <class Windowed>
int outputCountOf(const Windowed& l) {
  return l.outputSize();
}

std::size_t stateBytes(const FixedDenseLayer& l) { return outputBytes(outputCountOf(l)); }
std::size_t stateBytes(const FixedNormLayer& l) { return outputBytes(outputCountOf(l)); }
// Beyond the common record, the LSTM keeps two 16-bit vectors: its output and its cell.
std::size_t stateBytes(const FixedLstmLayer& l) { return outputBytes(l.cells()) + 2 * count(l.cells()) * kValueBytes; }
template <class Windowed>
std::size_t stateBytes(const Windowed& l) {
  return outputBytes(outputCountOf(l)) + windowBytes(l.shape());
}

// Scratch of one forward: the kernel's 32-bit results (and the LSTM's
// input with the recurrent output appended, the pooling's aligned window).
std::size_t scratchBytes(const FixedLayerBody& body) {
  if (const auto* lstm = std::get_if<FixedLstmLayer>(&body))
    return 4 * count(lstm->cells()) * kMantissaBytes + count(lstm->inputs() + lstm->cells()) * kValueBytes;
  if (const auto* pool = std::get_if<FixedMaxPoolLayer>(&body)) return windowBytes(pool->shape());
  return std::visit([](const auto& l) { return count(outputCountOf(l)) * kMantissaBytes; }, body);
}

// With a null record this only reports the size. Otherwise it also copies the layer in and marks
// the record uninitialised, so initRecord must follow before forwardRecord has any effect.
std::size_t querySizeOf(const FixedLayerBody& body, FixedLayerRecord* record) {
  const std::size_t bytes = std::visit([](const auto& l) { return stateBytes(l); }, body);
  if (!record) return bytes;
  record->body = body;
  record->outputCount = std::visit([](const auto& l) { return outputCountOf(l); }, body);
  record->initialised = false;
  return bytes;
}

// Clears outputs and carried state but keeps weights and the initialised flag.
void resetRecord(FixedLayerRecord& r) {
  r.output.values.assign(count(r.outputCount), 0);
  r.output.exponent = 0;
  r.softmaxInput.clear();
  r.ready = false;
  std::visit(
      [](auto& l) {
        using T = std::decay_t<decltype(l)>;
        // Dense and normalisation layers carry nothing between frames; if constexpr leaves the
        // call out for them at compile time.
        if constexpr (!std::is_same_v<T, FixedDenseLayer> && !std::is_same_v<T, FixedNormLayer>) l.reset();
      },
      r.body);
}

bool initRecord(FixedLayerRecord& r, std::size_t memoryBytes) {
  // The size is only compared: the record holds its data in its own vectors. A refusal leaves the
  // record unchanged.
  if (memoryBytes < querySizeOf(r.body, nullptr)) return false;
  r.initialised = true;
  resetRecord(r);
  return true;
}

int timeStrideOf(const FixedLayerRecord& r) {
  return std::visit(
      [](const auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, FixedDenseLayer> || std::is_same_v<T, FixedNormLayer> ||
                      std::is_same_v<T, FixedLstmLayer>)
          return 1;
        else
          return l.shape().timeStride;
      },
      r.body);
}

void forwardRecord(FixedLayerRecord& r, const FixedVector& input, bool ready) {
  // Cleared first, so a skipped step, or one that throws, isn't taken for a new result. The old
  // output stays in place, which means readers must test ready before using it.
  r.ready = false;
  if (!ready || !r.initialised) return;
  std::visit(
      [&](auto& l) {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, FixedDenseLayer>) {
          r.output = l.forward(input, &r.softmaxInput);
          r.ready = true;
        } else if constexpr (std::is_same_v<T, FixedNormLayer>) {
          r.output = l.forward(input, &r.softmaxInput);
          r.ready = true;
        } else if constexpr (std::is_same_v<T, FixedLstmLayer>) {
          r.output = l.forward(input);
          r.ready = true;
        } else if constexpr (std::is_same_v<T, FixedMaxPoolLayer>) {
          // Window layers decide for themselves whether this frame completes a result; the other
          // layers give one for each input.
          r.ready = l.push(input, &r.output);
        } else {
          r.ready = l.push(input, &r.output, &r.softmaxInput);
        }
      },
      r.body);
}

std::size_t bufferSizeOf(const FixedLayerBody& body) { return scratchBytes(body); }

// The null entry is the time stride function, which layers working frame by frame don't provide;
// callers must test it before calling.
constexpr FixedLayerOps kFrameLayerOps{bufferSizeOf, querySizeOf, initRecord, nullptr, forwardRecord, resetRecord};
constexpr FixedLayerOps kWindowLayerOps{bufferSizeOf, querySizeOf, initRecord, timeStrideOf, forwardRecord,
                                        resetRecord};

}  // namespace

// The tables are constants with static storage, so the returned reference stays valid after body
// is gone.
const FixedLayerOps& fixedLayerOps(const FixedLayerBody& body) {
  const bool windowed = std::holds_alternative<FixedConvLayer>(body) ||
                        std::holds_alternative<FixedTransposedConvLayer>(body) ||
                        std::holds_alternative<FixedMaxPoolLayer>(body);
  return windowed ? kWindowLayerOps : kFrameLayerOps;
}

}  // namespace edge_graph
}  // namespace ravix
