#include <gtest/gtest.h>

#include <cstdint>

#include "TensilRt/matrix.h"
#include "TensilRt/stacked_tensor.h"
#include "TensilRt/state.h"
#include "TensilRt/value.h"

namespace {

using TensilRt::kaldi::Matrix;
using TensilRt::kaldi::Vector;
using TensilRt::kernel::Tensor3;
using TensilRt::kernel::Tensor4;

TEST(Matrix, AlignedRowsAndStride) {
  Matrix<float> padded(3, 5);
  EXPECT_EQ(padded.Stride() % (TensilRt::kaldi::kMemAlignment / sizeof(float)), 0);
  EXPECT_GE(padded.Stride(), 5);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(padded.Data()) % TensilRt::kaldi::kMemAlignment, 0u);
  Matrix<float> tight(3, 5, TensilRt::kaldi::kStrideEqualNumCols);
  EXPECT_EQ(tight.Stride(), 5);
  void* p = nullptr;
  TENSILRT_MEMALIGN(100, p);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % TensilRt::kaldi::kMemAlignment, 0u);
  TENSILRT_MEMALIGN_FREE(p);
}

TEST(StackedTensor, ReshapesContiguousMatricesOnly) {
  Matrix<float> m(4, 6, TensilRt::kaldi::kStrideEqualNumCols);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c) m(r, c) = static_cast<float>(r * 6 + c);
  Tensor3 t(m, 2, 3, 4);
  EXPECT_EQ(t.GetMatrix().NumRows(), 6);
  EXPECT_EQ(t.GetMatrix()(1 * 3 + 2, 3), 23.0f);  // element (1, 2, 3)
  const Tensor4 four(m, 1, 2, 3, 4);
  EXPECT_EQ(four.GetMatrix()(5, 3), 23.0f);

  struct Case {
    Matrix<float> matrix;
    const char* message;
  } cases[] = {
      {Matrix<float>(4, 6), "Cannot convert matrix with stride != num_cols to subvector"},
      {Matrix<float>(4, 5, TensilRt::kaldi::kStrideEqualNumCols), "SubMatrix reshaping ctor: rows * cols != vector dimension"},
  };
  for (const auto& c : cases) {
    try {
      Tensor3 bad(c.matrix, 2, 3, 4);
      ADD_FAILURE() << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }

  Tensor3 moved(std::move(t));
  EXPECT_EQ(moved.Dim(2), 4);
  EXPECT_EQ(t.Dim(0), 0);
  EXPECT_EQ(t.GetMatrix().NumRows(), 0);
}

TEST(MappedState, AddReplaceLookUpCopyInNameOrder) {
  using namespace TensilRt::kaldi;
  DnnRtMappedState<std::string> state;
  state.AddSubState("z", std::make_unique<DnnRtVectorState>(Vector<float>(2)));
  state.AddSubState("a", std::make_unique<DnnRtMatrixState>(Matrix<float>(1, 3)));
  state.AddSubState("a", std::make_unique<DnnRtMatrixState>(Matrix<float>(2, 3)));
  EXPECT_EQ(state.GetSubState("missing"), nullptr);
  DnnRtMappedState<std::string> copy = state;
  state.Clear();
  EXPECT_EQ(state.Size(), 0u);
  std::vector<std::string> names;
  for (const auto& entry : copy) names.push_back(entry.first);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(dynamic_cast<const DnnRtMatrixState*>(copy.GetSubState("a"))->Get().NumRows(), 2);
  DnnRtMappedState<std::string> moved = std::move(copy);
  EXPECT_EQ(moved.Size(), 2u);
}

TEST(Value, CastToAnotherTypeNamesBoth) {
  const auto value = TensilRt::api::Value::Of(Vector<float>(3));
  EXPECT_EQ(value.As<Vector<float>>().Dim(), 3);
  try {
    value.As<Matrix<float>>();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Error casting argument from (possibly mangled) type ") +
                                         typeid(Vector<float>).name() + " to " + typeid(Matrix<float>).name());
  }
}

}  // namespace
