// nnet1 networks: a network written by numpy in the published binary form
// propagates as numpy computes and writes back byte for byte; the reader's
// errors; layer derivatives against finite differences.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kaldi/base/io-funcs.h"
#include "kaldi/nnet/nnet-layers.h"
#include "kaldi/nnet/nnet-nnet.h"
#include "log_capture.h"
#include "reference.h"

namespace {

using kaldi::Component;
using kaldi::Matrix;
using kaldi::Nnet;
using kaldi_test::EndsWith;
using kaldi_test::ErrorOf;

// Runs a network file from the reference through reading, propagation and writing, then tests the
// reader on bad text and on truncated binary, and last the layers' derivatives. The frames, the
// expected output and the file come from the same reference object, so they belong together.
// Stream reads in these tests get the network without its binary header, whereas reading by path
// takes the whole file. The fixture collects log lines, which lets a test look at the line logged
// for an error.
const kaldi_test::Reference &Ref() { return kaldi_test::Shared("nnet_ref.py"); }

std::string NetworkPath() { return Ref().Dir() + "/network.nnet"; }

// Opened as binary so that no platform translates line ends, which would spoil the byte
// comparison. A file that cannot be opened yields an empty string and no error.
std::string ReadFile(const std::string &path) {
  std::ifstream is(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(is), std::istreambuf_iterator<char>());
}

// Used for both the binary and the text network, so each is judged by what it computes. The size
// checks come first because the loops index both matrices; when they fail, only this helper
// returns.
void ExpectOutputMatches(const Nnet &net) {
  const Matrix<float> frames(Ref().Get("frames"));
  const Matrix<double> want = Ref().Get("output");
  Matrix<float> got;
  net.Propagate(frames, &got);
  ASSERT_EQ(got.NumRows(), want.NumRows());
  ASSERT_EQ(got.NumCols(), want.NumCols());
  for (int32_t r = 0; r < got.NumRows(); ++r)
    for (int32_t c = 0; c < got.NumCols(); ++c) EXPECT_NEAR(got(r, c), want(r, c), 1e-5) << r << "," << c;
}

class KaldiNnet : public kaldi_test::KaldiLogTest {};

TEST_F(KaldiNnet, NumpyWrittenNetworkPropagatesAsNumpyAndWritesBackByteForByte) {
  Nnet net;
  net.Read(NetworkPath());
  // Must stop the test on a mismatch, since the loop below indexes the table of 12 types by
  // component number.
  ASSERT_EQ(net.NumComponents(), 12);
  EXPECT_EQ(net.InputDim(), 3);
  EXPECT_EQ(net.OutputDim(), 3);
  const Component::ComponentType types[] = {Component::kSplice,          Component::kAddShift, Component::kRescale,
                                            Component::kAffineTransform, Component::kSigmoid,  Component::kAffineTransform,
                                            Component::kTanh,            Component::kRbm,      Component::kCopy,
                                            Component::kDropout,         Component::kAffineTransform,
                                            Component::kSoftmax};
  for (int32_t c = 0; c < net.NumComponents(); ++c) EXPECT_EQ(net.GetComponent(c).GetType(), types[c]) << c;
  ExpectOutputMatches(net);

  std::ostringstream os;
  // Write does not emit the stream header, so it is written here first; the file begins with it,
  // and the comparison covers the whole file.
  kaldi::InitKaldiOutputStream(os, true);
  net.Write(os, true);
  EXPECT_EQ(os.str(), ReadFile(NetworkPath()));

  // The text form reads back to the same network.
  std::ostringstream text;
  // Text mode puts no header in the stream, so the string can go straight to Read below.
  kaldi::InitKaldiOutputStream(text, false);
  net.Write(text, false);
  // Sizes are written output first: 6 outputs from 9 inputs, the 9 being three spliced frames of
  // the network's 3 inputs.
  EXPECT_NE(text.str().find("<affinetransform> 6 9 \n"), std::string::npos);
  std::istringstream is(text.str());
  Nnet from_text;
  from_text.Read(is, false);
  ExpectOutputMatches(from_text);
}

TEST_F(KaldiNnet, ReaderErrors) {
  struct Case {
    const char *text, *error;
  };
  // Each layer gives its output size before its input size. So the tanh case fails because 3
  // outputs meet 4 inputs, and the splice case because 3 inputs at three offsets make 9 outputs,
  // not 6.
  const Case cases[] = {
      {"<sigmoid> 3 3 <softplus> 3 3 ", "Unknown marker<softplus>"},
      {"<Sigmoid> 3 3 ", "Unknown marker<Sigmoid>"},
      {"<fasttanh> 3 3 ", "Missing type: <fasttanh>"},
      {"<fastaffinetransform> 3 3 ", "Missing type: <fastaffinetransform>"},
      {"<sigmoid> 3 3 <tanh> 4 4 ", "Dimensionality mismatch!"},
      {"<affinetransform> 2 3  [\n  1 2 3 ]\n [ 1 2 ]\n", ""},
      {"<splice> 6 3 [ -1 0 1 ]\n", ""},
      {"<copy> 2 3 [ 1 4 ]\n", ""},
      {"<addshift> 2 2 [ 1 2 3 ]\n", ""},
      {"<rbm> 2 2 bern binary  [\n  1 2 \n  3 4 ]\n [ 1 2 ]\n [ 1 2 ]\n", ""},
      {"<sigmoid> 3 4 ", ""},
      {"<sigmoid> 0 0 ", ""},
      // Within each dimension's limit, but a weight matrix of 2^40 entries.
      {"<affinetransform> 1048576 1048576 ", "Bad dimensions 1048576 x 1048576 of layer <affinetransform>"},
  };
  for (const Case &c : cases) {
    std::istringstream is(c.text);
    Nnet net;
    const std::string error = ErrorOf([&] { net.Read(is, false); });
    EXPECT_FALSE(error.empty()) << c.text;
    EXPECT_TRUE(EndsWith(error, c.error)) << error;
    // Some cases start with a valid layer, such as the sigmoid before <softplus>. A failed read
    // must drop that one too and not leave a partial network.
    EXPECT_EQ(net.NumComponents(), 0) << c.text;
  }
  Nnet empty;
  std::istringstream nothing("  \n");
  // Blank input is not a read error. It gives a network without layers, which then refuses to
  // report dimensions or propagate.
  empty.Read(nothing, false);
  EXPECT_TRUE(EndsWith(ErrorOf([&] { empty.InputDim(); }), "No layers in MLP"));
  Matrix<float> in(2, 3), out;
  EXPECT_TRUE(EndsWith(ErrorOf([&] { empty.Propagate(in, &out); }), "No layers in MLP"));

  std::istringstream two("<sigmoid> 4 4 ");
  Nnet net;
  net.Read(two, false);
  // The network takes 4 inputs and the matrix from above has 3 columns, which the message reports
  // in that order.
  EXPECT_TRUE(EndsWith(ErrorOf([&] { net.Propagate(in, &out); }), "Nonmatching dims, component:4 data:3"));
  EXPECT_EQ(Lines().back().rfind("ERROR (Propagate():", 0), 0u) << Lines().back();
}

TEST_F(KaldiNnet, TruncatedNetworksFailOrStopAtALayerBoundary) {
  const std::string good = ReadFile(NetworkPath()).substr(2);  // without the header
  // Tries each proper prefix, from no bytes up to all but the last.
  for (size_t len = 0; len < good.size(); ++len) {
    std::istringstream is(good.substr(0, len));
    Nnet net;
    const std::string error = ErrorOf([&] { net.Read(is, true); });
    if (error.empty()) {
      // A cut exactly between two layers leaves a well-formed shorter network, so success is
      // allowed, but only with fewer than the full 12 layers.
      EXPECT_LT(net.NumComponents(), 12) << "prefix " << len;
    }
  }
}

TEST_F(KaldiNnet, LayerDerivativesMatchFiniteDifferences) {
  Nnet net;
  net.Read(NetworkPath());
  const Matrix<float> frames(Ref().Get("frames"));
  // Every layer up to the softmax, whose derivative is passed through by
  // convention, and the RBM, which refuses.
  Matrix<float> in(frames);
  // Stops before the last component, the softmax. Each round ends by making the output the next
  // input, so layers are tested on the values they would really receive, and the RBM's output is
  // passed on as well.
  for (int32_t c = 0; c + 1 < net.NumComponents(); ++c) {
    const Component &layer = net.GetComponent(c);
    Matrix<float> out, in_diff;
    layer.Propagate(in, &out);
    if (layer.GetType() == Component::kRbm) {
      EXPECT_FALSE(ErrorOf([&] { layer.Backpropagate(in, out, out, &in_diff); }).empty());
    } else {
      // d(sum(out))/d(in) against central differences.
      Matrix<float> ones(out.NumRows(), out.NumCols());
      ones.Set(1.0f);
      // With ones as the output derivative, the result is the slope of the sum of all outputs for
      // each input element.
      layer.Backpropagate(in, out, ones, &in_diff);
      const float h = 1e-2f;
      // Takes every third frame to limit the work, as each element tested costs two full
      // propagations.
      for (int32_t r = 0; r < in.NumRows(); r += 3)
        for (int32_t k = 0; k < in.NumCols(); ++k) {
          Matrix<float> plus(in), minus(in), out_plus, out_minus;
          plus(r, k) += h;
          minus(r, k) -= h;
          layer.Propagate(plus, &out_plus);
          layer.Propagate(minus, &out_minus);
          // Sums over the whole output because a splice layer spreads one input frame over several
          // output rows. For a slope of 1 the two sums differ by 0.02, and dividing by 2 * h =
          // 0.02 gives 1. The tolerance is wide because the step is coarse and the sums are in
          // single precision.
          EXPECT_NEAR(in_diff(r, k), (out_plus.Sum() - out_minus.Sum()) / (2 * h), 2e-2) << c << " " << r << "," << k;
        }
    }
    in = out;
  }
}

}  // namespace
