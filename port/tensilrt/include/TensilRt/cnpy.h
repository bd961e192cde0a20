#pragma once
// Reader of NumPy array files (.npy, format versions 1.0 to 3.0).
// Takes arrays of float (f4, f8), signed (i1, i2, i4, i8) and unsigned
// (u1, u2, u4, u8) integers and bool (b1), of either byte order and of any
// rank (rank 0 is one value), in C or Fortran order. The values come back as
// float in C (row-major) order.
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "tensilrt-cnpy_export.h"

namespace TensilRt {
namespace cnpy {

struct TENSILRT_CNPY_EXPORT NpyArray {
  std::vector<size_t> shape;   // empty for a rank-0 array
  std::vector<float> data;     // product of shape values, row-major
  std::string descr;           // the file's type description, e.g. "<f4"
  size_t numValues() const { return data.size(); }
};

// Reads one array from `stream`. Throws std::runtime_error (message starting
// "npy: ") for a file that is not a .npy, is truncated, or holds a type
// other than the ones above.
TENSILRT_CNPY_EXPORT NpyArray npstream_to_npyarray(std::istream& stream);

// The same from a file.
TENSILRT_CNPY_EXPORT NpyArray npy_load(const std::string& path);

}  // namespace cnpy
}  // namespace TensilRt
