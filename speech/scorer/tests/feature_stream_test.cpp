// Lockable feature streams: copies in and out, the one-row matrix form, and
// readers that never see a half-written vector while another thread writes.
#include <gtest/gtest.h>

#include <boost/thread/mutex.hpp>
#include <thread>

#include "ravix/scorer/feature_stream.h"

namespace ravix {
namespace {

template <typename Stream>
void ExpectCopies(Stream& stream) {
  EXPECT_EQ(stream.name(), "ivector");
  EXPECT_EQ(stream.dim(), 3);
  kaldi::Vector<float> v;
  stream.getFeatures(v);
  ASSERT_EQ(v.Dim(), 3);
  v(0) = 9.0f;  // a copy: the stream keeps its own
  kaldi::Matrix<float> m;
  stream.getFeaturesAsMatrix(m);
  ASSERT_EQ(m.NumRows(), 1);
  ASSERT_EQ(m.NumCols(), 3);
  EXPECT_EQ(m(0, 0), 1.0f);
  EXPECT_EQ(m(0, 2), 3.0f);
  std::vector<float> in{4.0f, 5.0f};
  stream.setFeatures(in);
  in[0] = 0.0f;
  stream.getFeatures(v);
  EXPECT_EQ(v.Dim(), 2);
  EXPECT_EQ(v(0), 4.0f);
}

TEST(FeatureStreamTest, BothMutexKindsCopyInAndOut) {
  LockableFeatureStream<NullMutex> unlocked("ivector", {1.0f, 2.0f, 3.0f});
  ExpectCopies(unlocked);
  LockableFeatureStream<boost::mutex> locked("ivector", {1.0f, 2.0f, 3.0f});
  ExpectCopies(locked);
}

TEST(FeatureStreamTest, ReadersSeeWholeVectorsWhileAnotherThreadWrites) {
  LockableFeatureStream<boost::mutex> stream("ivector", std::vector<float>(64, 0.0f));
  std::thread writer([&] {
    for (int i = 1; i <= 2000; ++i) stream.setFeatures(std::vector<float>(64, static_cast<float>(i)));
  });
  bool consistent = true;
  kaldi::Vector<float> v;
  for (int i = 0; i < 2000; ++i) {
    stream.getFeatures(v);
    for (int32_t d = 1; d < v.Dim(); ++d) consistent &= v(d) == v(0);
  }
  writer.join();
  EXPECT_TRUE(consistent);
  stream.getFeatures(v);
  EXPECT_EQ(v(63), 2000.0f);
}

}  // namespace
}  // namespace ravix
