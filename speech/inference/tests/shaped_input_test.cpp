// Shaped inputs: matrices handed to inputs of ranks 1 to 4 with open
// dimensions (read row after row), the shape errors, and batch states split
// into per-element states and merged back, and kept row by row.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "port/testing/script_output.h"
#include "ravix/inference/inference.h"
#include "ravix/inference/state_rows.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace inference {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The script's directory is looked up on the first call and kept for the rest of the run.
const std::string& Networks() {
  static const std::string dir = port::testing::scriptOutput(
      INFERENCE_TEST_PYTHON, std::string(INFERENCE_TEST_DIR) + "/inference_ref.py",
      {std::string(INFERENCE_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, INFERENCE_REF_CACHE);
  return dir;
}

// No recurrent names are given, so even the cell's state input is an ordinary input here. The file
// name doubles as the context name.
boost::shared_ptr<Context> Open(const std::string& file) {
  auto network = loadNetwork(Networks() + "/" + file);
  return mapRecurrentComponents(*network, file, false, {}, {}, 1, true);
}

// rows x cols, element (r, c) = 100 r + c.
Matrix Numbered(int rows, int cols) {
  // The stride equals the column count, so there is no padding between rows and the data can be
  // read as one flat run in another shape. The values tell row and column apart as long as there
  // are at most 100 columns.
  Matrix m(rows, cols, TensilRt::kaldi::kStrideEqualNumCols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) m(r, c) = static_cast<float>(100 * r + c);
  }
  return m;
}

TEST(ShapedInputTest, OpenDimensionsAreInferredFromTheMatrix) {
  // 5 x 8 into [1, -1, 4]: (1, 10, 4); the network doubles it.
  auto rank3 = Open("rank3.onnx");
  const Matrix m = Numbered(5, 8);
  // The 40 elements divided by 1 x 4 give 10 for the open dimension, and the call writes it back
  // into shape.
  std::vector<int32_t> shape{1, -1, 4};
  rank3->setInputShaped("t", m, shape);
  EXPECT_EQ(shape, (std::vector<int32_t>{1, 10, 4}));
  rank3->propagate();
  const Tensor3& u = rank3->getOutputTensor3("u");
  EXPECT_EQ(u.Dim(1), 10);
  // Element (0, j, k) is flat element 4 j + k of the matrix.
  EXPECT_EQ(u.GetMatrix()(3, 1), 2.0f * m(1, 5));
  // Flat element 39 is the last one on both sides, so nothing was cut off.
  EXPECT_EQ(u.GetMatrix()(9, 3), 2.0f * m(4, 7));
  // Two open dimensions of three: the second becomes 1.
  std::vector<int32_t> two{-1, -1, 4};
  // Once the second dimension is 1, the first is 4 / (1 x 4) = 1.
  rank3->setInputShaped("t", Numbered(1, 4), two);
  EXPECT_EQ(two, (std::vector<int32_t>{1, 1, 4}));

  auto rank4 = Open("rank4.onnx");
  std::vector<int32_t> four{1, 2, -1, 3};
  // 24 elements divided by 1 x 2 x 3 leave 4.
  rank4->setInputShaped("q", Numbered(4, 6), four);
  EXPECT_EQ(four, (std::vector<int32_t>{1, 2, 4, 3}));
  rank4->propagate();
  // Read as a matrix, the rank-4 output keeps its last dimension as columns and folds the others
  // into 1 x 2 x 4 = 8 rows.
  const Matrix& r = rank4->getOutput("r");
  ASSERT_EQ(r.NumRows(), 8);
  ASSERT_EQ(r.NumCols(), 3);
  // Flat element 5 x 3 + 2 = 17 is row 2, column 5 of a matrix 6 wide; the network adds 1.
  EXPECT_EQ(r(5, 2), Numbered(4, 6)(2, 5) + 1.0f);

  auto cell = Open("cell.onnx");
  std::vector<int32_t> matrixShape{-1, 20};
  // 200 elements over 20 columns give 10 rows. Only the inferred shape matters, so nothing is
  // propagated.
  cell->setInputShaped("x", Numbered(10, 20), matrixShape);
  EXPECT_EQ(matrixShape, (std::vector<int32_t>{10, 20}));
}

// The reader is told the rank and must give the same rows as the context's own accessors.
TEST(OutputReaderTest, EveryRankAsRowsOfItsLastDimension) {
  auto rank3 = Open("rank3.onnx");
  std::vector<int32_t> shape3{1, -1, 4};
  rank3->setInputShaped("t", Numbered(5, 8), shape3);
  rank3->propagate();
  kaldi::Matrix<float> out;
  e2e_speakerid::readOutputMatrix(out, *rank3, "u", 3);
  ASSERT_EQ(out.NumRows(), 10);
  ASSERT_EQ(out.NumCols(), 4);
  EXPECT_EQ(out(3, 1), 2.0f * Numbered(5, 8)(1, 5));

  auto rank4 = Open("rank4.onnx");
  std::vector<int32_t> shape4{1, 2, -1, 3};
  rank4->setInputShaped("q", Numbered(4, 6), shape4);
  rank4->propagate();
  // out still has the 10 x 4 shape of the first read, so the reader has to resize it to 8 x 3.
  e2e_speakerid::readOutputMatrix(out, *rank4, "r", 4);
  ASSERT_EQ(out.NumRows(), 8);
  ASSERT_EQ(out.NumCols(), 3);
  EXPECT_EQ(out(5, 2), Numbered(4, 6)(2, 5) + 1.0f);
  // The same output as a matrix.
  kaldi::Matrix<float> flat;
  // Asking for rank 2 on the rank-4 output gives the same rows, as both fold everything but the
  // last dimension.
  e2e_speakerid::readOutputMatrix(flat, *rank4, "r", 2);
  EXPECT_EQ(flat(5, 2), out(5, 2));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { e2e_speakerid::readOutputMatrix(out, *rank4, "r", 5); }),
            "Unhandled output dimension 5 on output r");
  // A rank-3 output is no rank-4 tensor: the runtime's error, rethrown.
  EXPECT_THROW(e2e_speakerid::readOutputMatrix(out, *rank3, "u", 4), std::exception);
}

TEST(ShapedInputTest, ShapeErrorsNameTheInput) {
  auto cell = Open("cell.onnx");
  const Matrix m = Numbered(10, 40);
  struct Case {
    std::vector<int32_t> shape;
    std::string text;
  };
  // The matrix has 400 elements. Two open dimensions are accepted only for rank 3, 400 / 3 leaves
  // a remainder, and 500 exceeds 400. The last shape multiplies to exactly 400 and is still
  // refused for its rank.
  const Case cases[] = {
      {{-1, -1},
       "Unable to set input \"x\" with a matrix as the required input shape has multiple-variadic dimensions. We can "
       "only infer at most 1 variadic dimension or the rank must be 3, in which case we will assume the second "
       "dimension to be 1"},
      {{-1, 3},
       "Unable to infer the variadic dimension for \"x\" at index 0. The provided matrix size 400 is not evenly "
       "divisible by the product of the input's non-variadic dimensions 3"},
      {{-1, 500}, "Input \"x\"'s shape size of 500 is larger than the provided  matrix size of 400"},
      {{}, "Ravix's current SetInput (with matrix) API call does not support an input rank > 4, but was called with "
           "an input rank of 0"},
      {{1, 1, 1, 10, 40},
       "Ravix's current SetInput (with matrix) API call does not support an input rank > 4, but was called with an "
       "input rank of 5"},
  };
  for (const Case& c : cases) {
    // The call may write inferred dimensions into its argument, so each case gets its own copy.
    std::vector<int32_t> shape = c.shape;
    EXPECT_EQ(ThrownText<std::runtime_error>([&] { cell->setInputShaped("x", m, shape); }), c.text);
  }
  // The runtime's reshaping refuses a product other than the element count.
  EXPECT_TRUE(Contains(ThrownText<std::invalid_argument>([&] { cell->setInput2D("x", m, 3, 20); }),
                       "SubMatrix reshaping ctor: rows * cols != vector dimension"));
}

// Two sub-states of different widths, c with 3 columns and h with 2, so that mixing up their names
// or widths shows.
CompositeState Batch(int rows) {
  CompositeState state;
  state.AddSubState("c", std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Numbered(rows, 3)));
  state.AddSubState("h", std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Numbered(rows, 2)));
  return state;
}

// Casting to a reference throws if the sub-state is not a vector. The result points into the
// state, which must outlive it.
const Vector& VectorOf(const CompositeState& state, const std::string& name) {
  return dynamic_cast<const TensilRt::kaldi::DnnRtVectorState&>(*state.GetSubState(name)).Get();
}

// Splitting turns each matrix row into a vector state per element, and merging stacks such vectors
// into matrices again.
TEST(BatchStatesTest, SplitAndMergeRoundTrip) {
  const std::vector<CompositeState> elements = splitBatchStates(Batch(3), 3);
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(VectorOf(elements[2], "c").Dim(), 3);
  // Element 2 holds row 2, and its column 1 is 100 x 2 + 1.
  EXPECT_EQ(VectorOf(elements[2], "c")(1), 201.0f);
  EXPECT_EQ(VectorOf(elements[1], "h")(0), 100.0f);
  const CompositeState merged = mergeBatchStates({&elements[0], &elements[1], &elements[2]});
  ASSERT_EQ(merged.Size(), 2u);
  const Matrix& c = dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState&>(*merged.GetSubState("c")).Get();
  const Matrix original = Numbered(3, 3);
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c(r, k), original(r, k));
  }
  // Elements naming different components give one matrix per name.
  CompositeState a;
  a.AddSubState("x", std::make_unique<TensilRt::kaldi::DnnRtVectorState>(Vector(4)));
  CompositeState b;
  b.AddSubState("y", std::make_unique<TensilRt::kaldi::DnnRtVectorState>(Vector(2)));
  const CompositeState both = mergeBatchStates({&a, &b});
  EXPECT_EQ(both.Size(), 2u);
  // Only the second element has y, yet its matrix has two rows: the row count follows the number
  // of elements, not how many of them name it.
  EXPECT_EQ(dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState&>(*both.GetSubState("y")).Get().NumRows(), 2);
  // An empty batch still gives one state per element, each without sub-states.
  EXPECT_EQ(splitBatchStates(CompositeState(), 3).size(), 3u);
  EXPECT_EQ(splitBatchStates(CompositeState(), 3)[1].Size(), 0u);
}

TEST(BatchStatesTest, WrongRowCountsAndStateKindsFail) {
  // The batch has two rows where three elements are asked for.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([] { splitBatchStates(Batch(2), 3); }),
                       "assertion \"matrix.NumRows() == batchSize\" failed"));
  const std::vector<CompositeState> elements = splitBatchStates(Batch(2), 2);
  // The two directions take different kinds: split elements hold vectors, which splitting refuses,
  // and a batch holds matrices, which merging refuses.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { splitBatchStates(elements[0], 1); }),
                       "assertion \"!!subState\" failed"));
  const CompositeState batch = Batch(2);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { mergeBatchStates({&batch}); }),
                       "assertion \"!!vectorSubState\" failed"));
}

// The matrix counterpart of VectorOf, with the same lifetime rule.
const Matrix& MatrixOf(const CompositeState& state, const std::string& name) {
  return dynamic_cast<const TensilRt::kaldi::DnnRtMatrixState&>(*state.GetSubState(name)).Get();
}

// Both merged states name the same sub-states with equal matrices.
void ExpectSameStates(const CompositeState& a, const CompositeState& b) {
  // Equal sizes together with each name of b being found in a mean that the names are the same.
  ASSERT_EQ(a.Size(), b.Size());
  for (const auto& entry : b) {
    ASSERT_NE(a.GetSubState(entry.first), nullptr) << entry.first;
    const Matrix& x = MatrixOf(a, entry.first);
    const Matrix& y = MatrixOf(b, entry.first);
    ASSERT_EQ(x.NumRows(), y.NumRows());
    ASSERT_EQ(x.NumCols(), y.NumCols());
    for (int r = 0; r < x.NumRows(); ++r) {
      for (int c = 0; c < x.NumCols(); ++c) EXPECT_EQ(x(r, c), y(r, c)) << entry.first << " " << r << " " << c;
    }
  }
}

// Merging kept rows must give what splitting the batches and merging the elements gives.
TEST(StateRowsTest, KeptRowsMergeAsTheSplitElementsDo) {
  StateRows kept;
  // Batch rows 2 and 0 become kept rows 0 and 1, in the order asked for and not in batch order.
  EXPECT_EQ(kept.append(Batch(3), {2, 0}, 3), 0);
  // Row 1 of this batch becomes kept row 2.
  EXPECT_EQ(kept.append(Batch(2), {1}, 2), 2);
  EXPECT_EQ(kept.size(), 3u);
  const std::vector<CompositeState> three = splitBatchStates(Batch(3), 3);
  const std::vector<CompositeState> two = splitBatchStates(Batch(2), 2);
  // Kept row 2 is two[1], row 0 is three[2] and row 1 is three[0]. Row 0 is asked for twice, which
  // is allowed.
  ExpectSameStates(kept.merge({2, 0, 1, 0}), mergeBatchStates({&two[1], &three[2], &three[0], &three[2]}));

  // A sub-state the first rows lack: zero there, and absent from a batch
  // of those rows alone.
  StateRows growing;
  // An empty batch still uses up a row number, though no block is created for it.
  EXPECT_EQ(growing.append(CompositeState(), {0}, 1), 0);
  // Both sub-states start at kept row 1, so kept row 2 is the second row in their buffers.
  EXPECT_EQ(growing.append(Batch(2), {0, 1}, 2), 1);
  const CompositeState none;
  // Kept row 0 is older than both blocks, so the merged state has no sub-states at all.
  ExpectSameStates(growing.merge({0}), mergeBatchStates({&none}));
  // The first row comes from the batch's row 1 and the second is zeros.
  ExpectSameStates(growing.merge({2, 0}), mergeBatchStates({&two[1], &none}));
}

// Each refused append must leave the count and the kept values as they were.
TEST(StateRowsTest, RefusedBatchesKeepNothing) {
  StateRows kept;
  kept.append(Batch(2), {0, 1}, 2);
  CompositeState lacking;
  // Has c in the right width but no h, though h was kept before.
  lacking.AddSubState("c", std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Numbered(1, 3)));
  CompositeState vectors;
  vectors.AddSubState("c", std::make_unique<TensilRt::kaldi::DnnRtVectorState>(Vector(3)));
  CompositeState narrow = Batch(1);
  // This case needs the one-column h to take the place of the two-column h from Batch(1), so that
  // only the width is wrong.
  narrow.AddSubState("h", std::make_unique<TensilRt::kaldi::DnnRtMatrixState>(Numbered(1, 1)));
  // Each case fails at a different check of append. The lacking batch is used twice: it has one
  // row, so claiming two fails on the row count before the missing h is noticed.
  const struct {
    const CompositeState* batch;
    std::vector<int> rows;
    int batchRows;
    const char* text;
  } cases[] = {
      {&lacking, {0}, 1, "assertion \"matched == mBlocks.size()\" failed"},
      {&vectors, {0}, 1, "assertion \"!!state\" failed"},
      {&narrow, {0}, 1, "assertion \"block->width == matrix.NumCols()\" failed"},
      {&lacking, {0}, 2, "assertion \"matrix.NumRows() == batchRows\" failed"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { kept.append(*c.batch, c.rows, c.batchRows); }), c.text))
        << c.text;
    EXPECT_EQ(kept.size(), 2u);
  }
  const CompositeState batch = Batch(2);
  // Row 2 is one past the end, both of this two-row batch and of the two kept rows below.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { kept.append(batch, {2}, 2); }), "failed"));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { kept.merge({2}); }), "failed"));
  EXPECT_EQ(kept.size(), 2u);
  const std::vector<CompositeState> elements = splitBatchStates(batch, 2);
  // Looks at the values as well, since an unchanged count alone would not show a block that had
  // grown or been altered.
  ExpectSameStates(kept.merge({1}), mergeBatchStates({&elements[1]}));
}

}  // namespace
}  // namespace inference
}  // namespace ravix
