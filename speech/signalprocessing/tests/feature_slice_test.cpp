// The band of every channel's feature vector that the slice keeps.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "frontend_test_support.h"
#include "ravix/signalprocessing/feature_slice_processor.h"

namespace ravix {
namespace {

using frontend_test::Frame;
using frontend_test::Observe;
using frontend_test::StartsWith;
using frontend_test::ThrownText;
using frontend_test::Values;

// Each element equals its own index, so a value in the output tells which input position it came
// from. Whole numbers up to 511 are exact in a float, which lets the tests compare with equality.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

TEST(FeatureSlice, KeepsTheBandOfEachFrame) {
  struct Case {
    uint32_t size, start, end;
  };
  // The bounds are half open: {512, 10, 100} keeps the 90 values 10 to 99. The other rows take the
  // whole vector, a tail that ends exactly at the size, and a band of one value.
  for (const Case& t : {Case{512, 10, 100}, Case{512, 0, 512}, Case{512, 500, 512}, Case{8, 3, 4}}) {
    FeatureSliceProcessor slice(t.size, t.start, t.end);
    EXPECT_EQ(slice.getInputDimension(), static_cast<int32_t>(t.size));
    EXPECT_EQ(slice.getOutputDimension(), static_cast<int32_t>(t.end - t.start));
    auto sink = Observe(slice);
    for (int64_t i = 0; i < 2; ++i) slice.receive(Frame(i, {ramp(t.size)}));
    ASSERT_EQ(sink->frames.size(), 2u);
    std::vector<float> want(t.end - t.start);
    std::iota(want.begin(), want.end(), static_cast<float>(t.start));
    for (const auto& frame : sink->frames) EXPECT_EQ(Values(*frame), want) << t.start << " " << t.end;
  }
}

TEST(FeatureSlice, RefusedBoundsAndFrames) {
  struct Case {
    uint32_t size, start, end;
    const char* text;
  };
  // An empty band (10, 10) is refused like a reversed one. The row {5, 6, 7} breaks both limits
  // and expects the text about the start, so the start has to be checked before the end.
  const Case cases[] = {
      {512, 10, 10, "Start index must be less than end index. [startIdx, endIdx] = [10, 10]"},
      {512, 20, 10, "Start index must be less than end index. [startIdx, endIdx] = [20, 10]"},
      {5, 6, 7, "Start index must be less than or equal to input dimension. [startIdx, inputSize] = [6, 5]"},
      {5, 2, 7, "End index must be less than or equal to input dimension. [endIdx, inputSize] = [7, 5]"},
  };
  for (const Case& t : cases)
    EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { FeatureSliceProcessor(t.size, t.start, t.end); }), t.text))
        << t.text;

  FeatureSliceProcessor slice(512, 10, 100);
  auto sink = Observe(slice);
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { slice.receive(Frame(0, {ramp(511)})); }),
                         "Invalid input feature size. Expected mInputSize == '512', received inputFeatures->Dim() == '511'"));
  // Both channels have the right length here, so the channel count is the one thing wrong.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { slice.receive(Frame(0, {ramp(512), ramp(512)})); }),
                         "There is mismatch in channel count between recognition context and payload."));
  // The payload has one channel but no feature vector was ever set on it.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] {
                           slice.receive(boost::make_shared<FramePayload>(0, 1));
                         }),
                         "No input features for channel 0"));
  // A refused frame must not reach the observers, not even in part.
  EXPECT_TRUE(sink->frames.empty());
}

}  // namespace
}  // namespace ravix
