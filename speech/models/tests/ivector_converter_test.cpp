/*
 * Converts i-vector statistics between a serialized blob and three text files, one each for the
 * matrix, the vector and the frame count. The tests go from blob to files and back, then damage
 * one side and check the refusal. The converters hold only paths and settings from the fixture, so
 * the files carry the data from one call to the next.
 */
#include "ravix/models/ivector_converter.h"

#include <gtest/gtest.h>

#include <boost/archive/binary_oarchive.hpp>
#include <fstream>
#include <sstream>

#include "kaldi/util/table-types.h"
#include "port/testing/temp_root.h"
#include "ravix/system/blob_streams.h"

namespace ravix {
namespace {

// Returns the message of a std::exception, or "no error" if the body finishes. Other exception
// types pass through and fail the test.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// A file that cannot be opened gives an empty string, which the last test relies on.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

IVectorStats stats(int dim) {
  IVectorStats s;
  s.first.Resize(dim, dim);
  s.second.Resize(dim);
  for (int r = 0; r < dim; ++r) {
    s.second(r) = 0.5f * r;
    // The matrix is not symmetric: (1,2) is 12 and (2,1) is 21, so swapped rows and columns would
    // show.
    for (int c = 0; c < dim; ++c) s.first(r, c) = r * 10 + c;
  }
  s.nFramesAcc = 123;
  return s;
}

class IVectorConverterTest : public ::testing::Test {
 protected:
  IVectorConverter converter(bool check = false, int dim = 0) {
    return IVectorConverter(s0_, s1_, frames_, check, dim);
  }
  port::testing::TempRoot root_;
  // Members are initialised in declaration order, so root_ has to stay above the paths built from
  // it.
  std::string s0_ = root_.at("stats0.ark");
  std::string s1_ = root_.at("stats1.ark");
  std::string frames_ = root_.at("frames.ark");
};

TEST_F(IVectorConverterTest, BlobToTextTablesAndBack) {
  const auto blob = serializeIVectorStats(stats(3));
  converter().blobToKaldiFiles(blob);
  // Kaldi writes the key and a space, and the matrix text itself opens with a space, hence two
  // blanks.
  EXPECT_EQ(readAll(s0_).substr(0, 9), "stats0  [");
  EXPECT_EQ(readAll(s1_).substr(0, 9), "stats1  [");
  EXPECT_EQ(readAll(frames_), "NFramesAcc 123 \n");
  const auto back = deserializeIVectorStats(converter(true, 3).kaldiFilesToBlob());
  // Tolerance 0 demands equality, which holds because these small whole numbers survive the text
  // form exactly.
  EXPECT_TRUE(back.first.ApproxEqual(stats(3).first, 0));
  EXPECT_EQ(back.second(2), 1.0f);
  EXPECT_EQ(back.nFramesAcc, 123);
}

TEST_F(IVectorConverterTest, DimensionsAreCheckedBeforeSerializing) {
  converter().blobToKaldiFiles(serializeIVectorStats(stats(3)));
  EXPECT_EQ(errorOf([&]() { converter(true, 4).kaldiFilesToBlob(); }),
            "The dimension of stats0 should be 4, but it was 3");
  {
    // The inner scope destroys the writer, which closes the archive before it is read.
    kaldi::FloatVectorWriter w("ark,t:" + s1_);
    w.Write("stats1", kaldi::Vector<float>(2));
  }
  // This converter was made without the dimension check, yet the two tables are still compared
  // with each other.
  EXPECT_EQ(errorOf([&]() { converter().kaldiFilesToBlob(); }),
            "stats1 and stats0 must be the same dimensions, but stats1 is dimension 2 and stats0 is dimension 3!");
  {
    kaldi::FloatMatrixWriter w("ark,t:" + s0_);
    w.Write("stats0", kaldi::Matrix<float>(2, 3));
  }
  EXPECT_EQ(errorOf([&]() { converter().kaldiFilesToBlob(); }),
            "stats0 must be a square matrix, but it has 2 rows and 3 columns");
}

TEST_F(IVectorConverterTest, CorruptBlobsAreRefused) {
  auto blob = serializeIVectorStats(stats(4));
  for (size_t cut : {size_t{0}, size_t{10}, blob.size() / 2, blob.size() - 1}) {
    std::vector<unsigned char> part(blob.begin(), blob.begin() + cut);
    EXPECT_THROW(deserializeIVectorStats(part), std::runtime_error) << cut;
  }
  // A huge declared size is refused before anything is allocated.
  for (const auto& sizes : {std::make_pair(1 << 30, 1 << 30), std::make_pair(1 << 30, 0), std::make_pair(-1, 2)}) {
    std::vector<unsigned char> bytes;
    {
      BlobOStream stream(bytes);
      {
        boost::archive::binary_oarchive out(stream);
        // Sizes only, with no data behind them. 1 << 30 times 0 is 0, so a limit on the product
        // alone would let that pair through. The archive is destroyed before the stream is
        // flushed, so all its bytes reach the vector.
        out << sizes.first << sizes.second;
      }
      stream.flush();
    }
    EXPECT_THROW(deserializeIVectorStats(bytes), std::runtime_error) << sizes.first;
  }
  // Nothing above wrote the tables, so reading them back has to fail as well.
  EXPECT_FALSE(readAll(s0_).size());
  EXPECT_NE(errorOf([&]() { converter().kaldiFilesToBlob(); }), "no error");
}

}  // namespace
}  // namespace ravix
