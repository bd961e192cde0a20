// Internal helpers shared by the vector and matrix readers and writers.
#ifndef KALDI_MATRIX_MATRIX_IO_H_
#define KALDI_MATRIX_MATRIX_IO_H_

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace kaldi {
namespace internal {

// Aligned storage for vector and matrix data (zeroed or not).
void *AllocateAligned(size_t bytes);
void FreeAligned(void *data);

// "F" for float, "D" for double: the first letter of the binary tokens.
template <typename Real>
const char *TypeLetter();

// Writes `count` values as little-endian raw bytes.
template <typename Real>
void WriteRawValues(std::ostream &os, const Real *data, size_t count);

// Reads `count` raw values stored as float (`stored_double` false) or
// double into `out`, in bounded chunks so that a lying count ends at the
// end of the data instead of in one huge allocation. False on short data.
template <typename Real>
bool ReadRawValues(std::istream &is, bool stored_double, size_t count, std::vector<Real> *out);

// Reads the binary element-type token "FM"/"DM" (or "FV"/"DV" for suffix
// 'V'); returns true for double storage.
bool ReadStorageToken(std::istream &is, char suffix, const char *what);

// Reads a text " [ ... ]" body. Each row ends at a line break; a vector is
// one row. Numbers may be inf and nan. Rows of unequal length are an error
// when `require_rectangular`.
template <typename Real>
void ReadTextRows(std::istream &is, const char *what, std::vector<std::vector<Real>> *rows);

}  // namespace internal
}  // namespace kaldi

#endif  // KALDI_MATRIX_MATRIX_IO_H_
