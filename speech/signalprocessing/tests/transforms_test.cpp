// Matrix and affine transforms, and the frame stacker: shapes and their
// refusals, the products, dimension checks, padding, stutter and channels.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "frontend_test_support.h"
#include "kaldi/base/io-funcs.h"
#include "port/testing/temp_root.h"
#include "ravix/signalprocessing/feature_norm.h"
#include "ravix/signalprocessing/frame_stacker_processor.h"

namespace ravix {
namespace frontend_test {
namespace {

// Gives each test its own directory for the matrix files that the transform builders read.
class TransformFiles : public ::testing::Test {
 protected:
  // The Kaldi header must come before the matrix: in binary mode it is the marker by which a
  // reader tells binary from text, in text mode it sets the stream's precision. The stream closes
  // on return, so the file is complete when a builder opens the path.
  std::string Write(const std::string& name, const kaldi::Matrix<float>& matrix, bool binary = true) {
    const std::string path = root_.at("/" + name);
    std::ofstream out(path, std::ios::binary);
    kaldi::InitKaldiOutputStream(out, binary);
    matrix.Write(out, binary);
    return path;
  }
  port::testing::TempRoot root_{"xform"};
};

// Values change along both rows and columns, so a transposed or shifted read shows up: m(0, 0) is
// 0.5, m(0, 1) is 0.25 and m(1, 0) is 1. All are multiples of 0.25, which a float holds exactly.
kaldi::Matrix<float> Counting(int32_t rows, int32_t cols) {
  kaldi::Matrix<float> m(rows, cols);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c) m(r, c) = static_cast<float>(r + 1) * 0.5f - static_cast<float>(c) * 0.25f;
  return m;
}

TEST_F(TransformFiles, AffineShapesAndProduct) {
  // An affine transform is stored as one matrix with the offset as its last column: 40 rows by 41
  // columns give 40 inputs and 40 outputs. This file is written as text, the refused ones below as
  // binary, so both forms are read.
  const kaldi::Matrix<float> f = Counting(40, 41);
  AffineTransformProcessorBuilder builder(Write("a.mat", f, false), Context());
  auto processor = builder.build();
  EXPECT_EQ(processor->getName(), "AffineTransform");
  EXPECT_EQ(processor->getInputDimension(), 40);
  EXPECT_EQ(processor->getOutputDimension(), 40);
  auto sink = Observe(*processor);
  std::vector<float> x(40);
  for (int i = 0; i < 40; ++i) x[static_cast<size_t>(i)] = static_cast<float>(i % 7) - 3.0f;
  processor->receive(Frame(0, {x}));
  ASSERT_EQ(sink->frames.size(), 1u);
  const std::vector<float> y = Values(*sink->frames[0]);
  // The first, a middle and the last row are recomputed in double, starting from the offset in
  // column 40.
  for (int r : {0, 17, 39}) {
    double expected = f(r, 40);
    for (int c = 0; c < 40; ++c) expected += f(r, c) * x[static_cast<size_t>(c)];
    EXPECT_NEAR(y[static_cast<size_t>(r)], expected, 1e-3) << r;
  }

  // The columns must number one more than the rows. A 1 x 1 matrix breaks that too, but taking its
  // only column as the offset leaves nothing to multiply by, and it is reported as empty, so
  // emptiness is checked before alignment.
  const std::pair<kaldi::Matrix<float>, const char*> refused[] = {
      {Counting(40, 40), "the affine transform matrix (num rows) and offset vector (length) must be aligned"},
      {Counting(1, 1), "the affine transform Matrix is empty along at least one dimension"},
      {kaldi::Matrix<float>(), "the affine transform data has an empty offset Vector"},
      {Counting(3, 8), "the affine transform matrix (num rows) and offset vector (length) must be aligned"},
  };
  for (const auto& r : refused) {
    AffineTransformProcessorBuilder bad(Write("bad.mat", r.first), Context());
    EXPECT_EQ(ThrownText<std::invalid_argument>([&] { bad.build(); }), r.second);
  }
  // A file that cannot be opened is a runtime_error, while a bad shape is an invalid_argument, so
  // callers can tell the two apart.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { AffineTransformProcessorBuilder(root_.at("/none"), Context()).build(); }),
            "Could not open file: " + root_.at("/none"));
}

// A·x + b for the transform [A | b].
std::vector<float> Affine(const kaldi::Matrix<float>& f, const std::vector<float>& x) {
  // The row count gives the input size, so f must have one more column than rows and x at least as
  // many values as f has rows; neither is checked here.
  const int32_t d = f.NumRows();
  std::vector<float> y(static_cast<size_t>(d));
  for (int32_t r = 0; r < d; ++r) {
    double v = f(r, d);
    for (int32_t c = 0; c < d; ++c) v += f(r, c) * x[static_cast<size_t>(c)];
    y[static_cast<size_t>(r)] = static_cast<float>(v);
  }
  return y;
}

// Vectors of different length are never near. The tolerance is absolute, 1e-3 per element, which
// leaves room for float rounding against the sums taken in double.
bool Near(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i] - b[i]) > 1e-3f) return false;
  return true;
}

TEST_F(TransformFiles, AReplacedAffineTransformAppliesToLaterFramesAndKeepsItsShape) {
  const kaldi::Matrix<float> first = Counting(6, 7);
  // A new Kaldi matrix is zero, so only the diagonal and the offsets need setting. The transform
  // doubles each value and adds its row number: -2 in row 1 becomes -4 + 1 = -3.
  kaldi::Matrix<float> second(6, 7);
  for (int32_t r = 0; r < 6; ++r) {
    second(r, r) = 2.0f;
    second(r, 6) = static_cast<float>(r);
  }
  AffineTransformProcessor<float> processor(Context(), first);
  auto sink = Observe(processor);
  const std::vector<float> x = {1, -2, 3, 0.5f, -1, 4};
  processor.receive(Frame(0, {x}));
  processor.setTransform(second);
  processor.receive(Frame(1, {x}));
  // Frame 0 is examined after the replacement, so this also shows that a published frame keeps the
  // values it was given.
  EXPECT_TRUE(Near(Values(*sink->frames[0]), Affine(first, x)));
  EXPECT_TRUE(Near(Values(*sink->frames[1]), Affine(second, x)));
  EXPECT_TRUE(processor.transform().ApproxEqual(second, 0.0f));
  // Only the original shape is accepted. 7 x 8 and 5 x 6 are well-formed affine shapes, yet they
  // would change the dimensions already reported to the rest of the chain.
  for (const auto& shape : {std::make_pair(6, 6), std::make_pair(7, 8), std::make_pair(5, 6), std::make_pair(0, 0)}) {
    EXPECT_EQ(ThrownText<std::invalid_argument>(
                  [&] { processor.setTransform(kaldi::Matrix<float>(shape.first, shape.second)); }),
              "a replacing affine transform must be 6 x 7, not " + std::to_string(shape.first) + " x " +
                  std::to_string(shape.second));
  }
  // The refused calls left the earlier replacement in force: this frame still goes through the
  // second transform.
  processor.receive(Frame(2, {x}));
  EXPECT_TRUE(Near(Values(*sink->frames[2]), Affine(second, x)));
  EXPECT_EQ(processor.getOutputDimension(), 6);
}

TEST_F(TransformFiles, FramesMeetOneWholeTransformWhileAnotherThreadReplacesIt) {
  const kaldi::Matrix<float> first = Counting(6, 7);
  kaldi::Matrix<float> second(6, 7);
  // Ones on the diagonal and zero offsets make the second transform return its input. The two
  // outputs differ in every row, for example -3.625 against 1 in row 0, so a result mixed from
  // both would match neither.
  second.SetUnit();
  AffineTransformProcessor<float> processor(Context(), first);
  auto sink = Observe(processor);
  const std::vector<float> x = {1, -2, 3, 0.5f, -1, 4};
  std::atomic<bool> done{false};
  // Keeps swapping the two transforms until told to stop, while the test thread sends frames, so
  // setTransform and receive run at the same time on one processor.
  std::thread installer([&] {
    for (int i = 0; !done.load(); ++i) processor.setTransform(i % 2 == 0 ? second : first);
  });
  for (int64_t t = 0; t < 2000; ++t) processor.receive(Frame(t, {x}));
  // The flag must be set before the join, or the installer would loop on and the join would never
  // return. Results are compared only afterwards, since a failed ASSERT returns at once and
  // destroying a thread that is still joinable ends the program.
  done = true;
  installer.join();
  const std::vector<float> a = Affine(first, x), b = Affine(second, x);
  for (const auto& frame : sink->frames) {
    const std::vector<float> y = Values(*frame);
    ASSERT_TRUE(Near(y, a) || Near(y, b)) << "frame " << frame->frameIndex();
  }
}

TEST_F(TransformFiles, MatrixShapesAndDimensionCheck) {
  // Without an offset the matrix need not be nearly square: 40 columns are the input, 13 rows the
  // output.
  const kaldi::Matrix<float> m = Counting(13, 40);
  auto processor = MatrixTransformProcessorBuilder(Write("m.mat", m), Context()).build();
  EXPECT_EQ(processor->getName(), "MatrixTransform");
  // The check returns the output dimension, which is the input dimension for whatever follows; a
  // mismatch throws instead.
  EXPECT_EQ(processor->checkInputDimension(40), 13);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { processor->checkInputDimension(39); }),
            "MatrixTransform input dimension mismatch, expected 40, received 39");
  auto sink = Observe(*processor);
  // An input of ones turns each output into the sum of its row, for row 0: 40 * 0.5 - 0.25 * 780 =
  // -175.
  processor->receive(Frame(0, {std::vector<float>(40, 1.0f)}));
  double row0 = 0;
  for (int c = 0; c < 40; ++c) row0 += m(0, c);
  EXPECT_NEAR(Values(*sink->frames[0])[0], row0, 1e-4);
  EXPECT_EQ(Values(*sink->frames[0]).size(), 13u);
  // Both channels also have the wrong dimension, yet the channel count is what gets reported, so
  // it is checked first. The next frame has one channel and reaches the dimension check.
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { processor->receive(Frame(1, {{1}, {2}})); }),
                         "There is mismatch in channel count between recognition context and payload."));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { processor->receive(Frame(2, {{1, 2}})); }),
                       "the transform takes 40"));
  EXPECT_EQ(ThrownText<std::invalid_argument>(
                [&] { MatrixTransformProcessorBuilder(Write("e.mat", kaldi::Matrix<float>()), Context()).build(); }),
            "the transform data is an empty Matrix");
}

// The window counts the frame itself besides its neighbours, so contexts 2 and 2 make 5. The
// selector is zero-based: 0 joins the window into one vector, 1 keeps a list of vectors.
FrameStackerConfig Stacking(int32_t left, int32_t right, int32_t dimension, int32_t selector = 0) {
  FrameStackerConfig config;
  config.leftContext = left;
  config.rightContext = right;
  config.windowSize = left + right + 1;
  config.inputDimension = dimension;
  config.stackingDimension = selector;
  return config;
}

// The whole part names the frame and the fraction the position, so a misplaced value in a stack
// can be traced to its source.
std::vector<float> FrameValues(int f) { return {static_cast<float>(f), f + 0.1f, f + 0.2f}; }

// Builds the expected stack, oldest frame first. Edge padding is written by repeating an index.
std::vector<float> Stack(std::initializer_list<int> frames) {
  std::vector<float> out;
  for (int f : frames) {
    const std::vector<float> v = FrameValues(f);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

TEST(FrameStacker, StacksWithRepeatedEdges) {
  auto stacker = FrameStackerBuilder(Stacking(2, 2, 3), Context(), true).build();
  EXPECT_EQ(stacker->getName(), "FrameStacker");
  EXPECT_EQ(stacker->getOutputDimension(), 15);
  auto sink = Observe(*stacker);
  // With a right context of 2, frame f completes frame f - 2. Nothing can leave during frames 0
  // and 1, and after ten frames eight are out.
  for (int f = 0; f < 10; ++f) {
    stacker->receive(Frame(f, {FrameValues(f)}));
    if (f == 1) {
      EXPECT_TRUE(sink->frames.empty());
    }
  }
  ASSERT_EQ(sink->frames.size(), 8u);
  EXPECT_EQ(sink->frames[0]->frameIndex(), 0);
  EXPECT_EQ(Values(*sink->frames[0]), Stack({0, 0, 0, 1, 2}));
  EXPECT_EQ(Values(*sink->frames[3]), Stack({1, 2, 3, 4, 5}));
  // The unstacked vector stays beside the stacked one.
  EXPECT_EQ(sink->frames[3]->channelInputFeature(primitives::FeatureTypeT(), 0)->Dim(), 3);
  // The end of the session releases the two frames still waiting, with frame 9 repeated in place
  // of the neighbours that never came.
  stacker->receiveSessionEnd();
  ASSERT_EQ(sink->frames.size(), 10u);
  EXPECT_EQ(Values(*sink->frames[8]), Stack({6, 7, 8, 9, 9}));
  EXPECT_EQ(Values(*sink->frames[9]), Stack({7, 8, 9, 9, 9}));
  EXPECT_EQ(sink->sessionEnds, 1);

  // A new session starts afresh; an empty one publishes nothing.
  stacker->receiveSessionEnd();
  EXPECT_EQ(sink->frames.size(), 10u);
  // A single frame fills all five places, which also shows that nothing of the previous session is
  // left in the window.
  stacker->receive(Frame(0, {FrameValues(5)}));
  stacker->receiveSessionEnd();
  EXPECT_EQ(Values(*sink->frames.back()), Stack({5, 5, 5, 5, 5}));
}

TEST(FrameStacker, PublishesAtOnceWithoutWaiting) {
  auto stacker = FrameStackerBuilder(Stacking(1, 1, 3), Context(), false).build();
  EXPECT_FALSE(stacker->waitsForCompleteFrame());
  auto sink = Observe(*stacker);
  stacker->receive(Frame(0, {FrameValues(0)}));
  ASSERT_EQ(sink->frames.size(), 1u);
  // Completed in place once the next frame arrived.
  EXPECT_EQ(Values(*sink->frames[0]), FrameValues(0));
  // The sink holds the same frame object as before: its three values have become nine. An observer
  // of a stacker that does not wait must therefore expect a frame to change after receiving it.
  stacker->receive(Frame(1, {FrameValues(1)}));
  EXPECT_EQ(Values(*sink->frames[0]), Stack({0, 0, 1}));
  stacker->receiveSessionEnd();
  // Session end completes the last frame with itself as right neighbour. It was already published,
  // so the count stays at two.
  EXPECT_EQ(Values(*sink->frames[1]), Stack({0, 1, 1}));
  EXPECT_EQ(sink->frames.size(), 2u);
}

TEST(FrameStacker, StutterOfTheWindow) {
  // The window's fraction is the mean of its frames, and the flag needs more than half: 2/3 sets
  // it, 1/3 does not, and exactly 0.5 does not either.
  const std::pair<std::vector<double>, bool> cases[] = {
      {{0, 1, 1}, true}, {{0, 0, 1}, false}, {{0.5, 0.5, 0.5}, false}};
  for (const auto& c : cases) {
    auto stacker = FrameStackerBuilder(Stacking(0, 2, 3), Context(), true).build();
    auto sink = Observe(*stacker);
    for (int f = 0; f < 3; ++f) {
      auto frame = Frame(f, {FrameValues(f)});
      // The flag is false on each incoming frame, so a true flag on the output can only come from
      // the fractions.
      frame->setStutter(false, c.first[static_cast<size_t>(f)]);
      stacker->receive(frame);
    }
    ASSERT_EQ(sink->frames.size(), 1u);
    const double mean = (c.first[0] + c.first[1] + c.first[2]) / 3;
    EXPECT_DOUBLE_EQ(sink->frames[0]->stutterFraction(), mean);
    EXPECT_EQ(sink->frames[0]->stutter(), c.second);
  }
}

TEST(FrameStacker, Refusals) {
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { FrameStackerBuilder(Stacking(-1, 2, 3), Context(), true).build(); }),
            "the left/right feature vector stacking context length must be >=0");
  EXPECT_EQ(ThrownText<std::invalid_argument>([] { FrameStackerBuilder(Stacking(1, 2, -3), Context(), true).build(); }),
            "the feature vector input dimension must be >= 0");
  // A feature type other than the default is put in front of the name. The dimension of 3 is not
  // held against the type's 64.
  FrameStackerConfig typed = Stacking(1, 1, 3);
  typed.featureType = primitives::FeatureTypeT(primitives::FeatureKind::LFBE, 64, false);
  EXPECT_EQ(FrameStackerBuilder(typed, Context(), true).build()->getName(), "LFBE_64_FrameStacker");

  auto stacker = FrameStackerBuilder(Stacking(1, 1, 3), Context(), true).build();
  // The first frame fixes the channel count at one. Each refused frame below leaves the stacker
  // usable, so the next call meets its own error.
  stacker->receive(Frame(0, {FrameValues(0)}));
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { stacker->receive(Frame(1, {FrameValues(1), FrameValues(1)})); }),
            "Differing channel counts in recognition detected in frame stacker. Initiated with 1 channels, but "
            "received payload containing 2 channels.");
  EXPECT_TRUE(StartsWith(ThrownText<std::runtime_error>([&] { stacker->receive(Frame(1, {{1, 2, 3, 4}})); }),
                         " Failed feature dimension matching: 1. Extracted, 4 2. Given, 3"));
  // The size is right here, but the features are of another type than the stacker was configured
  // for, so it finds none to stack.
  EXPECT_TRUE(StartsWith(
      ThrownText<std::runtime_error>([&] { stacker->receive(Frame(1, {{1, 2, 3}}, primitives::FeatureTypeT(primitives::FeatureKind::MFCC))); }),
      "assertion \"!!channelZeroFeatures\" failed"));

  // The builder accepts this selector and the refusal comes with the first frame. The message
  // counts from one, so selector 2 appears as 3.
  auto wrong = FrameStackerBuilder(Stacking(0, 0, 3, 2), Context(), true).build();
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { wrong->receive(Frame(0, {FrameValues(0)})); }),
            "Invalid stacking dimension: 3. Only support up to 3 dimensional stacking.");
}

TEST(FrameStacker, ListsOfVectors) {
  // Without right context a frame is complete on arrival, so both are out before the session ends.
  auto stacker = FrameStackerBuilder(Stacking(1, 0, 3, 1), Context(), true).build();
  auto sink = Observe(*stacker);
  stacker->receive(Frame(0, {FrameValues(0)}));
  stacker->receive(Frame(1, {FrameValues(1)}));
  ASSERT_EQ(sink->frames.size(), 2u);
  // In list form the window's vectors stay separate, oldest first: frame 0 as left context, then
  // frame 1 itself.
  const auto& list = sink->frames[1]->channelStackedFeatures(primitives::FeatureTypeT(), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FLOAT_EQ((*list[0])(0), 0.0f);
  EXPECT_FLOAT_EQ((*list[1])(0), 1.0f);
}

}  // namespace
}  // namespace frontend_test
}  // namespace ravix
