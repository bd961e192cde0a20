// The quantised and SIMD nnet1 layers: the quantisation scheme's exact
// cases, propagation of every kind from text and binary payloads beside
// numpy's float product within the bound the quantisation allows, the
// legacy payload, the payload errors and the SIMD level switch.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kaldi/base/io-funcs.h"
#include "kaldi/nnet-simd/quantized-components.h"
#include "kaldi/nnet/nnet-nnet.h"
#include "port/testing/script_output.h"
#include "ravix/testing/thrown_text.h"

namespace kaldi {
namespace {

using ravix::test_support::Contains;
using ravix::test_support::ThrownText;

// The static is initialised by the first call, so the script's output directory is fetched once
// per process and shared by every test that needs a reference file.
const std::string &References() {
  static const std::string dir = port::testing::scriptOutput(
      NNET_SIMD_TEST_PYTHON, std::string(NNET_SIMD_TEST_DIR) + "/quant_ref.py",
      {std::string(NNET_SIMD_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NNET_SIMD_REF_CACHE);
  return dir;
}

// The header check also sets `binary`, which Read needs to pick its form. EXPECT is used because
// gtest's ASSERT macros need a function returning void; a missing file is therefore reported by
// name and the read still goes on.
Matrix<float> Ref(const std::string &name) {
  Matrix<float> m;
  std::ifstream in(References() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

// Registration comes before the read because the reader needs the factories to create the layers.
// Repeating it for each network costs nothing, since it runs once.
Nnet Network(const std::string &file) {
  RegisterEngineComponents();
  Nnet net;
  net.Read(References() + "/" + file);
  return net;
}

// The first row sets the column count, so the list must not be empty and no row may be longer than
// the first.
Matrix<float> Rows(std::initializer_list<std::initializer_list<float>> rows) {
  Matrix<float> m(static_cast<MatrixIndexT>(rows.size()), static_cast<MatrixIndexT>(rows.begin()->size()));
  MatrixIndexT r = 0;
  for (const auto &row : rows) {
    MatrixIndexT c = 0;
    for (float v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

// The largest operand whose square, summed over a row, stays within 2^31: 12852 for 13 columns and
// 17515 for 7.
float WideBound(int32_t cols) { return std::floor(std::sqrt(2147483648.0f / static_cast<float>(cols))); }

// -- The quantisation scheme --------------------------------------------

TEST(Quantisation, ARowOfEqualValuesGetsTheFullScaleAndItsValueAsCentre) {
  const float v = 0.75f;
  Matrix<float> row(1, 13);
  row.Set(v);
  Vector<float> bias(1);

  // A row of equal values has no range to divide by, so the scale falls back to the whole bound,
  // 12852 here, and the centre is the value itself.
  AffineTransformer16 wide;
  wide.Allocate(1, 13);
  wide.QuantizeRows(row, simd::NONE, true);
  EXPECT_EQ(wide.Scales()(0), WideBound(13));
  EXPECT_EQ(wide.Offsets()(0), v);

  AffineTransformer8 weights;
  weights.InitFromFloat(row, bias, true);
  EXPECT_EQ(weights.Scales()(0), 127.0f);
  EXPECT_EQ(weights.Offsets()(0), v);

  AffineTransformer8 inputs;
  inputs.Allocate(1, 13);
  inputs.QuantizeRows(row, simd::NONE, true);
  // The centre lies half a quantised step above the value: 1/258 is 0.5/129. The value therefore
  // lands at about -0.5, which ends as 0 in the unsigned element.
  EXPECT_EQ(inputs.Scales()(0), 129.0f);
  EXPECT_FLOAT_EQ(inputs.Offsets()(0), v + 1.0f / 258.0f);

  for (int32_t c = 0; c < 13; ++c) {
    EXPECT_EQ(wide.InputElement(0, c), 0) << c;
    EXPECT_EQ(weights.WeightElement(0, c), 0) << c;
    EXPECT_EQ(inputs.InputElement(0, c), 0) << c;
  }
}

TEST(Quantisation, StaticInputsOutsideTheirRangeSaturateInEveryPosition) {
  // 13 columns: a block of 8 (or 16) and a tail.
  struct Case {
    bool wide;
    float value;
    int32_t want;
  };
  // At the static scales these give 20 x 2000 = 40000, -40000, -0.5 x 255 = -127.5 and 1.5 x 255 =
  // 382.5, each beyond one end of its element type, so each has to clamp and not wrap.
  for (const Case &c : {Case{true, 20.0f, 32767}, Case{true, -20.0f, -32768}, Case{false, -0.5f, 0},
                        Case{false, 1.5f, 255}}) {
    Matrix<float> row(2, 13);
    row.Set(c.value);
    AffineTransformer16 wide;
    AffineTransformer8 narrow;
    if (c.wide) {
      wide.Allocate(2, 13);
      wide.QuantizeRows(row, simd::NONE, false);
      EXPECT_EQ(wide.Scales()(0), 2000.0f);
    } else {
      narrow.Allocate(2, 13);
      narrow.QuantizeRows(row, simd::NONE, false);
      EXPECT_EQ(narrow.Scales()(0), 255.0f);
      EXPECT_EQ(narrow.Offsets()(0), 0.0f);
    }
    // All elements of the batch are equal, so a position that the block or the tail handles
    // differently shows up by its index.
    for (int32_t r = 0; r < 2; ++r)
      for (int32_t k = 0; k < 13; ++k)
        EXPECT_EQ(c.wide ? wide.InputElement(r, k) : narrow.InputElement(r, k), c.want) << c.value << " at " << k;
  }
}

TEST(Quantisation, RoundsHalfToEvenAndKeepsThePaddingZero) {
  // Rows spanning -range..range get the scale 1, so the ties are exact.
  const float s = WideBound(7);
  // The first two values fix the range: centre 0 and half-range 17515, so the scale is 17515 /
  // 17515 = 1. The ties follow from column 2 on.
  Matrix<float> wide_row = Rows({{-s, s, 0.5f, 1.5f, 2.5f, -0.5f, -1.5f}});
  AffineTransformer16 wide;
  wide.Allocate(1, 7);
  wide.QuantizeRows(wide_row, simd::NONE, true);
  EXPECT_EQ(wide.Scales()(0), 1.0f);

  // The 8-bit counterpart: weights reach 127 at most, so a row from -127 to 127 also gets centre 0
  // and scale 1.
  Matrix<float> narrow_row = Rows({{-127, 127, 0.5f, 1.5f, 2.5f, -0.5f, -1.5f}});
  AffineTransformer8 narrow;
  narrow.InitFromFloat(narrow_row, Vector<float>(1), true);
  EXPECT_EQ(narrow.Scales()(0), 1.0f);

  // Ties go to the even neighbour: 0.5 to 0, 1.5 and 2.5 both to 2, -0.5 to 0, -1.5 to -2.
  // Rounding halves upwards would give 1, 2, 3, 0, -1 instead.
  const int32_t want[] = {0, 2, 2, 0, -2};
  for (int32_t k = 0; k < 5; ++k) {
    EXPECT_EQ(wide.InputElement(0, k + 2), want[k]) << k;
    EXPECT_EQ(narrow.WeightElement(0, k + 2), want[k]) << k;
  }
  // Seven columns round up to one register, 8 elements wide or 16 narrow. The elements past the
  // seventh must be 0 so that products taken over whole registers gain nothing from them.
  EXPECT_EQ(wide.PaddedCols(), 8);
  EXPECT_EQ(narrow.PaddedCols(), 16);
  EXPECT_EQ(wide.InputElement(0, 7), 0);
  for (int32_t k = 7; k < 16; ++k) EXPECT_EQ(narrow.WeightElement(0, k), 0) << k;
}

TEST(Quantisation, WeightCorrectionsAreCentredSumsAndTheWideStaticScaleIsGlobal) {
  Matrix<float> w = Rows({{1.0f, 3.0f, 5.0f}, {-2.0f, 0.0f, 1.0f}});
  Vector<float> b(2);
  b(1) = -10.0f;  // the largest magnitude sets the global scale
  AffineTransformer16 dynamic;
  dynamic.InitFromFloat(w, b, true);
  // Row 0 sums to 9 around the centre 3, which leaves 0. Row 1 sums to -1 around -0.5, which
  // leaves 0.5: the centre is the middle of the range, not the mean, so the correction is
  // generally not zero.
  EXPECT_FLOAT_EQ(dynamic.Corrections()(0), 9.0f - 3.0f * 3);
  EXPECT_FLOAT_EQ(dynamic.Corrections()(1), -1.0f - (-0.5f) * 3);
  AffineTransformer16 fixed;
  fixed.InitFromFloat(w, b, false);
  // 32767 / 10 = 3276.7. The bias takes part in the search for the largest magnitude, and both
  // rows share the resulting scale.
  EXPECT_FLOAT_EQ(fixed.FixedScale16(), 3276.7f);
  EXPECT_FLOAT_EQ(fixed.Scales()(1), 3276.7f);
  EXPECT_EQ(fixed.WeightElement(0, 2), 16384);  // 5 x 3276.7 = 16383.5, a tie
  AffineTransformer8 narrow;
  narrow.InitFromFloat(w, b, false);
  // The static 8-bit scale does not follow the data: it stays 30 whatever the weights are, so
  // magnitudes above about 4.2 (127 / 30) saturate.
  EXPECT_EQ(narrow.Scales()(0), 30.0f);
  EXPECT_EQ(narrow.WeightElement(0, 2), 127);  // 150 saturates
}

// -- The integer products ------------------------------------------------

// Each input row's quantisation and products are its own: a row's outputs
// in a batch are exactly its outputs alone, so the batch kernels' blocking
// (a weight row met by several input rows at once, a remainder of rows,
// 8-bit operands widened) must change no bit. (Their distance from the
// float product is checked beside numpy below.)
template <class Transformer>
void ExpectBatchEqualsRowsAlone(int32_t batch, int32_t cols, bool dynamic) {
  const int32_t rows = 11;
  Matrix<float> w(rows, cols), x(batch, cols);
  Vector<float> b(rows);
  for (int32_t r = 0; r < rows; ++r) {
    b(r) = std::cos(0.3f * r);
    for (int32_t c = 0; c < cols; ++c) w(r, c) = std::sin(1.7f * r + 0.37f * c);
  }
  // Inputs stay between 0.1 and 0.9, inside the 0 to 1 range of static 8-bit inputs, so that case
  // compares real products and not clamped ones.
  for (int32_t r = 0; r < batch; ++r)
    for (int32_t c = 0; c < cols; ++c) x(r, c) = 0.5f + 0.4f * std::sin(0.91f * r * cols + 1.3f * c);
  Transformer weights;
  // The same flag goes to the weight store and to Propagate, so per-row weights meet per-row
  // inputs and static weights meet static inputs.
  weights.InitFromFloat(w, b, dynamic);
  Matrix<float> together(batch, rows);
  weights.Propagate(x, &together, dynamic, simd::NONE);
  for (int32_t i = 0; i < batch; ++i) {
    // Each input row is copied into a batch of one and propagated again through the same weight
    // store. The batch result is held in its own matrix, so reusing the thread's scratch here
    // cannot change it.
    Matrix<float> row(1, cols), alone(1, rows);
    row.Row(0).CopyFromVec(x.Row(i));
    weights.Propagate(row, &alone, dynamic, simd::NONE);
    for (int32_t j = 0; j < rows; ++j)
      EXPECT_EQ(together(i, j), alone(0, j)) << batch << " x " << cols << (dynamic ? " dynamic" : " static") << " at "
                                             << i << "," << j;
  }
}

// For 8-bit elements 5 columns are under one register, 17 are one and a single element over, and
// 440 are 27 and a half. For 16-bit elements 440 columns fill 55 registers exactly.
TEST(QuantisedProducts, ARowsOutputsInABatchAreItsOutputsAlone) {
  // Batches below, at and between whole blocks of rows; columns shorter
  // than a register, with a tail, and a layer's width.
  for (const int32_t batch : {3, 4, 8, 13})
    for (const int32_t cols : {5, 17, 440})
      for (const bool dynamic : {true, false}) {
        ExpectBatchEqualsRowsAlone<AffineTransformer8>(batch, cols, dynamic);
        // Static 16-bit operands can overflow int32: the saturated wide sums.
        ExpectBatchEqualsRowsAlone<AffineTransformer16>(batch, cols, dynamic);
      }
}

// -- Layers beside numpy ------------------------------------------------

struct KindCase {
  // The prefix of the kind's reference files, and also the suffix of the test's name.
  const char *name;
  Component::ComponentType type;
};

class QuantisedLayers : public ::testing::TestWithParam<KindCase> {};

TEST_P(QuantisedLayers, PropagateWithinTheQuantisationBoundOfTheFloatProduct) {
  const std::string kind = GetParam().name;
  const Matrix<float> input = Ref(kind + "_input");
  const Matrix<float> want = Ref(kind + "_want");
  const Matrix<float> bound = Ref(kind + "_bound");
  // The text form is quantised while being read and the binary form arrives already quantised, so
  // both ways of filling the transformer are held to the same bound.
  for (const char *form : {"_text.nnet", "_binary.nnet"}) {
    const Nnet net = Network(kind + form);
    ASSERT_EQ(net.NumComponents(), 1);
    EXPECT_EQ(net.GetComponent(0).GetType(), GetParam().type);
    EXPECT_FALSE(net.GetComponent(0).IsUpdatable());
    Matrix<float> got;
    net.Propagate(input, &got);
    ASSERT_EQ(got.NumRows(), want.NumRows());
    double worst = 0;
    for (MatrixIndexT i = 0; i < want.NumRows(); ++i)
      for (MatrixIndexT j = 0; j < want.NumCols(); ++j) {
        EXPECT_LE(std::fabs(got(i, j) - want(i, j)), bound(i, j)) << kind << form << " " << i << "," << j;
        worst = std::max(worst, static_cast<double>(std::fabs(got(i, j) - want(i, j))));
      }
    // The bound is not loose enough to hide a missing correction term.
    EXPECT_GT(worst, 0.0) << kind << form;
  }
}

TEST_P(QuantisedLayers, BinaryWriteReadsBackToTheSameOutputs) {
  const std::string kind = GetParam().name;
  const Matrix<float> input = Ref(kind + "_input");
  const Nnet net = Network(kind + "_text.nnet");
  std::ostringstream written;
  net.Write(written, true);
  std::istringstream back(written.str());
  Nnet reread;
  // The stream overloads take the form as an argument, so the flag here has to match the one given
  // to Write.
  reread.Read(back, true);
  Matrix<float> first, second;
  net.Propagate(input, &first);
  reread.Propagate(input, &second);
  // A static store read back is per-row ("v1"): the products are divided
  // by the scales' product instead of multiplied by its inverse.
  for (MatrixIndexT i = 0; i < first.NumRows(); ++i)
    for (MatrixIndexT j = 0; j < first.NumCols(); ++j) EXPECT_FLOAT_EQ(first(i, j), second(i, j)) << kind;
}

TEST_P(QuantisedLayers, TextWriteAndBackpropagationNeedTheFloatTransform) {
  const std::string kind = GetParam().name;
  const Nnet binary = Network(kind + "_binary.nnet");
  std::ostringstream text;
  // A binary payload leaves no float matrix behind, so both calls must throw. What Write put into
  // `text` before throwing is not looked at.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { binary.Write(text, false); }),
                       "QuantizedAffineTransform::WriteData: Can't write text format because there is no float "
                       "transform."));
  const Component &layer = binary.GetComponent(0);
  // `in` and `out` can stay zero because the layer's backpropagation ignores them; only out_diff
  // and the weights count.
  Matrix<float> in(2, layer.InputDim()), out(2, layer.OutputDim()), out_diff(2, layer.OutputDim()), in_diff;
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { layer.Backpropagate(in, out, out_diff, &in_diff); }),
                       "QuantizedAffineTransform::BackpropagateFnc: Can't backpropagate because there is no float "
                       "transform."));

  // From a text payload both work: the float matrix and bias come back,
  // and in_diff = out_diff x W.
  const Nnet from_text = Network(kind + "_text.nnet");
  std::ostringstream rewritten;
  InitKaldiOutputStream(rewritten, false);
  from_text.Write(rewritten, false);
  std::ifstream original(References() + "/" + kind + "_text.nnet");
  std::istringstream a(rewritten.str());
  Matrix<float> w1, w2;
  Vector<float> b1, b2;
  std::string marker;
  int32_t dims[4];
  // The layer's marker and its two dimensions are skipped by hand in both streams, so that the
  // matrix and bias reads start at the payload.
  a >> marker >> dims[0] >> dims[1];
  original >> marker >> dims[2] >> dims[3];
  w1.Read(a, false);
  b1.Read(a, false);
  w2.Read(original, false);
  b2.Read(original, false);
  EXPECT_TRUE(w1.ApproxEqual(w2, 1e-6f));
  EXPECT_TRUE(b1.ApproxEqual(b2, 1e-6f));
  // The differences have to be non-zero and varied; with zeros any weight matrix would give the
  // expected in_diff.
  for (MatrixIndexT r = 0; r < out_diff.NumRows(); ++r)
    for (MatrixIndexT c = 0; c < out_diff.NumCols(); ++c) out_diff(r, c) = std::sin(1.0f + r * 7 + c);
  from_text.GetComponent(0).Backpropagate(in, out, out_diff, &in_diff);
  Matrix<float> want(2, layer.InputDim());
  // The expected gradient uses w2, parsed straight from the reference file, so it does not depend
  // on what the layer kept or wrote.
  want.AddMatMat(1.0f, out_diff, kNoTrans, w2, kNoTrans, 0.0f);
  EXPECT_TRUE(in_diff.ApproxEqual(want, 1e-5f));
}

// The last argument names each instance after its kind. gtest requires these names to be unique
// and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, QuantisedLayers,
                         ::testing::Values(KindCase{"fast", Component::kFastAffineTransform},
                                           KindCase{"faster", Component::kFasterAffineTransform},
                                           KindCase{"dynamic16", Component::kDynamicQuantInt16AffineTransform},
                                           KindCase{"dynamic8", Component::kDynamicQuantInt8AffineTransform}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(QuantisedLayer, ALegacyPayloadScalesTheIntegerProductsByItsSecondFloat) {
  const Nnet net = Network("legacy.nnet");
  // A cast to a reference throws std::bad_cast if the reader created another kind of layer, so the
  // test fails here and never uses a wrong type.
  const auto &layer = dynamic_cast<const FastAffineTransform &>(net.GetComponent(0));
  ASSERT_NE(layer.GetTransformer(), nullptr);
  EXPECT_FALSE(layer.GetTransformer()->PerRow());
  // The factor starts at 0 in a new transformer, so a non-zero value shows that it came from the
  // payload.
  EXPECT_NE(layer.GetTransformer()->OutputFactor(), 0.0f);
  Matrix<float> got;
  net.Propagate(Ref("legacy_input"), &got);
  const Matrix<float> want = Ref("legacy_want");
  // The tolerance is relative with a floor: 1e-5 near zero, about 1e-3 for an expected value of
  // 100.
  for (MatrixIndexT i = 0; i < want.NumRows(); ++i)
    for (MatrixIndexT j = 0; j < want.NumCols(); ++j)
      EXPECT_NEAR(got(i, j), want(i, j), 1e-5 * (1 + std::fabs(want(i, j)))) << i << "," << j;
}

TEST(QuantisedLayer, TwoThreadsPropagateThroughOneLayerAtOnce) {
  const Nnet net = Network("dynamic8_binary.nnet");
  const Matrix<float> input = Ref("dynamic8_input");
  Matrix<float> alone;
  net.Propagate(input, &alone);
  // Each thread writes to its own result, so all they share is the const network. Products kept in
  // scratch common to both threads could be overwritten by the other one, and repeating the call
  // 50 times makes an overlap likely.
  Matrix<float> results[2];
  {
    std::thread a([&] { for (int i = 0; i < 50; ++i) net.Propagate(input, &results[0]); });
    std::thread b([&] { for (int i = 0; i < 50; ++i) net.Propagate(input, &results[1]); });
    a.join();
    b.join();
  }
  // A tolerance of 0 asks for exactly the single-threaded result.
  for (const Matrix<float> &r : results) EXPECT_TRUE(r.ApproxEqual(alone, 0.0f));
}

TEST(QuantisedLayer, PayloadErrorsLeaveNoTransformer) {
  RegisterEngineComponents();
  std::ifstream in(References() + "/dynamic16_binary.nnet", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    std::string bytes;
    std::string error;
  };
  // The payload: "v1 ", three vectors of 5 ("FV ", count, values), then
  // rows and cols; a column count that disagrees with the layer.
  const size_t v1 = whole.find("v1 ");
  ASSERT_NE(v1, std::string::npos);
  std::string wrong_cols = whole;
  // The offset skips "v1 " (3 bytes), three vectors of 3 + 5 + 20 = 28 bytes, the row count (a
  // size byte and four value bytes) and the size byte of the column count. It lands on the low
  // byte of the columns, turning 20 into 16.
  wrong_cols[v1 + 3 + 3 * (3 + 5 + 5 * 4) + 5 + 1] = 16;
  for (const Case &c : {Case{whole.substr(0, whole.size() - 7), "Vector::Read"},
                        Case{whole.substr(0, 200), "end of stream"},
                        Case{wrong_cols, "a 5 x 16 payload for a 5 x 20 layer"}}) {
    // The first two bytes are the file's binary marker, which the stream overload does not expect
    // because it is told the form.
    std::istringstream is(c.bytes.substr(2));
    Nnet net;
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { net.Read(is, true); }), c.error)) << c.error;
    // The network must stay empty after a failed read, with no partly read layer in it.
    EXPECT_EQ(net.NumComponents(), 0);
  }
  // A layer whose read failed keeps no transformer.
  struct Reader : DynamicQuantInt16AffineTransform {
    using DynamicQuantInt16AffineTransform::DynamicQuantInt16AffineTransform;
    using DynamicQuantInt16AffineTransform::ReadData;
  } reader(20, 5);
  // Reader makes the protected ReadData callable, so that one layer can be read twice. The first
  // read has to succeed; otherwise the null pointer at the end would not show that an existing
  // transformer was dropped.
  std::istringstream payload(whole.substr(v1));
  reader.ReadData(payload, true);
  ASSERT_NE(reader.GetTransformer(), nullptr);
  // By the layout above, the column count ends 97 bytes into the payload, so 120 bytes break off
  // after the dimensions.
  std::istringstream truncated(whole.substr(v1, 120));
  EXPECT_THROW(reader.ReadData(truncated, true), std::runtime_error);
  EXPECT_EQ(reader.GetTransformer(), nullptr);
}

TEST(QuantisedLayer, LegacyTextBracketsAreChecked) {
  // A legacy text payload: F1 F2, rows, cols, padded, two ignored values,
  // the elements in brackets, then the integer biases in brackets.
  AffineTransformer16 t;
  std::istringstream good("1 0.5 2 3 8 0 0 [ 1 2 3 4 5 6 ] [ 7 -8 ]");
  t.Read(good, false);
  EXPECT_EQ(t.OutputFactor(), 0.5f);
  // The integer bias is multiplied by the second float: -8 x 0.5 = -4.
  EXPECT_EQ(t.Bias()(1), -4.0f);
  // The brackets hold only the 2 x 3 real elements, row by row, although the padded width given is
  // 8; the last of them belongs to row 1, column 2.
  EXPECT_EQ(t.WeightElement(1, 2), 6);
  EXPECT_FLOAT_EQ(t.Corrections()(1), 15.0f * 0.5f);  // sum of the row / (1 / (F1 x F2))
  // Only the second opening bracket differs from the good payload, so the elements still parse and
  // the error comes from the start of the biases.
  std::istringstream bad("1 0.5 2 3 8 0 0 [ 1 2 3 4 5 6 ] ( 7 -8 ]");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { t.Read(bad, false); }),
                       "ConsumeChar expected to read: [, but ( was read instead."));
}

// -- Markers, activations, levels ---------------------------------------

TEST(EngineLayers, TheTanhMarkerIsKnownButHasNoLayer) {
  RegisterEngineComponents();
  // The marker maps to a type, but RegisterEngineComponents installs no factory for it, so reading
  // fails when the layer is to be created and not when its marker is looked up.
  EXPECT_EQ(Component::MarkerToType("<fasttanh>"), Component::kFastTanh);
  std::istringstream is("<fasttanh> 3 3\n");
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { Component::Read(is, false); }), "Missing type: <fasttanh>"));
}

TEST(EngineLayers, SimdSigmoidAndSoftmaxBesideNumpy) {
  const Nnet net = Network("activations.nnet");
  ASSERT_EQ(net.NumComponents(), 2);
  EXPECT_EQ(net.GetComponent(0).GetType(), Component::kFastSigmoid);
  EXPECT_EQ(net.GetComponent(1).GetType(), Component::kFastSoftmax);
  Matrix<float> got;
  // The sigmoid's output feeds the softmax, so this one comparison covers both layers. The input
  // is borrowed from the 16-bit dynamic case.
  net.Propagate(Ref("dynamic16_input"), &got);
  EXPECT_TRUE(got.ApproxEqual(Ref("activations_want"), 1e-5f));
}

TEST(SimdLevels, ThisBuildPrefersThePortableKernels) {
  const simd::CpuFeatures &features = simd::CpuFeatures::Get();
  // Equal addresses show that both calls return the same record, not equal copies.
  EXPECT_EQ(&features, &simd::CpuFeatures::Get());
  EXPECT_EQ(features.Preferred(), simd::NONE);
  EXPECT_TRUE(features.Supported(simd::NONE));
  for (simd::Level level : {simd::NEON, simd::SSE, simd::AVX2, simd::AVX512bw, simd::AVX512f})
    EXPECT_FALSE(features.Supported(level)) << simd::LevelName(level);
}

TEST(SimdLevels, UnbuiltKernelsFailWithTheirSignature) {
  // W x is 1 x 0.5 + 2 x 0.25 = 1 for the first output and 3 x 0.5 + 4 x 0.25 = 2.5 for the
  // second; the zero bias adds nothing.
  Matrix<float> w = Rows({{1, 2}, {3, 4}}), x = Rows({{0.5f, 0.25f}});
  Vector<float> b(2);
  Matrix<float> y(1, 2);
  AffineTransformer16 wide;
  wide.InitFromFloat(w, b, false);
  AffineTransformer8 narrow;
  narrow.InitFromFloat(w, b, false);
  const std::string tail =
      ">(const InputMatrixT&, const WeightMatrixT&, const ResultMatrixT&, const VectorBase<float>&, const float, "
      "const float, MatrixBase<float>*) is unimplemented.";
  for (simd::Level level : {simd::SSE, simd::AVX2, simd::AVX512f}) {
    // The whole message is compared, so changing PostProcess's parameters or the class's template
    // arguments means changing this text too.
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { wide.Propagate(x, &y, false, level); }),
              std::string("void AffineTransformer<int16_t, int16_t, int32_t>::PostProcess<simd::") +
                  simd::LevelName(level) + tail);
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { narrow.Propagate(x, &y, true, level); }),
              std::string("void AffineTransformer<uint8_t, int8_t, int32_t>::PostProcess<simd::") +
                  simd::LevelName(level) + tail);
  }
  // The same weight store still works at the portable level after the refused calls, so a failure
  // leaves it unchanged.
  wide.Propagate(x, &y, false, simd::NONE);
  EXPECT_NEAR(y(0, 0), 1.0f, 1e-3f);
  EXPECT_NEAR(y(0, 1), 2.5f, 1e-3f);
}

}  // namespace
}  // namespace kaldi
