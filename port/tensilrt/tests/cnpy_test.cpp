// .npy files written by numpy itself read back through our reader.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TensilRt/cnpy.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace {

using TensilRt::cnpy::npy_load;
using TensilRt::cnpy::npstream_to_npyarray;

// Fixture that lets numpy write the input files. gtest builds a new fixture object for each test,
// so every test gets its own temporary directory.
class NpyTest : public ::testing::Test {
 protected:
  // Saves np.arange(prod(shape)) - 3 of `dtype` (C order unless `fortran`),
  // reshaped, as `name`; returns the path.
  std::string save(const std::string& name, const std::string& dtype, const std::string& shape, bool fortran = false) {
    const std::string path = root.at("/" + name);
    // The path and dtype are pasted between single quotes in the Python source, so neither may
    // contain one.
    const std::string script = "import numpy as np, math\n"
                               "shape=" + shape + "\n"
                               "a=(np.arange(math.prod(shape))-3).reshape(shape).astype('" + dtype + "')\n" +
                               (fortran ? "a=np.asfortranarray(a)\n" : "") + "np.save('" + path + "', a)\n";
    auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script}, "", true);
    // EXPECT and not ASSERT, because the fatal macros need a function returning void. The path is
    // therefore returned even when the script failed.
    EXPECT_EQ(result.code, 0) << result.output;
    return path;
  }
  port::testing::TempRoot root{"npy"};
};

// Values numpy should have stored for a run starting at -3. For five values the signed list is -3,
// -2, -1, 0, 1; as booleans it is 1, 1, 1, 0, 1, since only zero is false; unsigned types get -1
// in the first three places as a marker.
std::vector<float> expected(size_t count, bool unsignedType, bool boolean) {
  std::vector<float> values;
  for (size_t i = 0; i < count; ++i) {
    const long v = static_cast<long>(i) - 3;
    if (boolean) values.push_back(v != 0 ? 1.0f : 0.0f);
    else if (unsignedType && v < 0) values.push_back(-1.0f);  // placeholder, checked below
    else values.push_back(static_cast<float>(v));
  }
  return values;
}

TEST_F(NpyTest, EveryTypeAndRank) {
  const std::vector<std::pair<std::string, std::vector<size_t>>> shapes = {
      {"()", {}}, {"(5,)", {5}}, {"(2,3)", {2, 3}}, {"(2,1,4)", {2, 1, 4}}, {"(1,2,2,3)", {1, 2, 2, 3}}};
  const std::vector<std::string> dtypes = {"<f4", "<f8", ">f4", "i1", "<i2", "<i4", "<i8", ">i8",
                                           "u1", "<u2", "<u4", "<u8", "?"};
  // One interpreter writes every file: a.<type index>.<shape index>.npy
  std::string script = "import numpy as np, math\n";
  for (size_t t = 0; t < dtypes.size(); ++t)
    for (size_t s = 0; s < shapes.size(); ++s)
      script += "shape=" + shapes[s].first + "\nnp.save('" + root.at("/a." + std::to_string(t) + "." + std::to_string(s) + ".npy") +
                "', (np.arange(math.prod(shape))-3).reshape(shape).astype('" + dtypes[t] + "'))\n";
  auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script}, "", true);
  ASSERT_EQ(result.code, 0) << result.output;
  for (size_t ti = 0; ti < dtypes.size(); ++ti) {
    const std::string& dtype = dtypes[ti];
    for (size_t si = 0; si < shapes.size(); ++si) {
      const auto& [text, shape] = shapes[si];
      // The two indexes must be in the same order as in the script above, type first and shape
      // second.
      const auto array = npy_load(root.at("/a." + std::to_string(ti) + "." + std::to_string(si) + ".npy"));
      SCOPED_TRACE(dtype + " " + text);
      EXPECT_EQ(array.shape, shape);
      size_t count = 1;
      for (size_t e : shape) count *= e;
      // Fatal, because the loop below indexes up to count. The shape () has an empty product, so
      // it holds one value, -3.
      ASSERT_EQ(array.data.size(), count);
      const bool isUnsigned = dtype[dtype.size() - 2] == 'u';
      const bool isBool = dtype == "?";
      const auto want = expected(count, isUnsigned, isBool);
      for (size_t i = 0; i < count; ++i) {
        // Negative numbers wrap to the top of the unsigned range: -3 becomes 253 in one byte and
        // more in wider types, so one bound serves every width.
        if (isUnsigned && want[i] < 0) {
          EXPECT_GT(array.data[i], 200.0f);  // wrapped negative
        } else {
          EXPECT_EQ(array.data[i], want[i]) << i;
        }
      }
    }
  }
}

// In Fortran order the first index runs fastest, so the second value in the file is element
// [1][0][0], which is 6 - 3 = 3. The reader has to reorder: position 1 of the result must be
// element [0][0][1], which is -2.
TEST_F(NpyTest, FortranOrderComesBackRowMajor) {
  const auto array = npy_load(save("f.npy", "<f4", "(2,3,2)", true));
  ASSERT_EQ(array.shape, (std::vector<size_t>{2, 3, 2}));
  for (size_t i = 0; i < array.data.size(); ++i) EXPECT_EQ(array.data[i], static_cast<float>(i) - 3.0f);
}

TEST_F(NpyTest, BadFilesFailWithAClearMessage) {
  // A valid file is cut at three depths: one byte short of its data, inside the header text at 20
  // bytes, and inside the leading magic at 4 bytes.
  std::ifstream file(save("t.npy", "<f4", "(4,4)"), std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {whole.substr(0, whole.size() - 1), "npy: truncated data"},
      {whole.substr(0, 20), "npy: truncated header"},
      {whole.substr(0, 4), "npy: truncated preamble"},
      {"PK\x03\x04 not numpy", "npy: not a NumPy array file"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.bytes);
    // Caught by hand because the whole message is compared, not just the exception type. A case
    // that does not throw is recorded and the loop goes on.
    try {
      npstream_to_npyarray(in);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // A well-formed file of complex numbers, so the refusal here comes from the element type and not
  // from damage.
  std::ifstream complex(save("c.npy", "<c8", "(2,)"), std::ios::binary);
  EXPECT_THROW(npstream_to_npyarray(complex), std::runtime_error);
  EXPECT_THROW(npy_load(root.at("/missing.npy")), std::runtime_error);
}

}  // namespace
