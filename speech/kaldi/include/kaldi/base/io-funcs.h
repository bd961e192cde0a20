// Kaldi's token and basic-type stream I/O, binary and text.
//
// Binary forms: a token is its text and one blank; an integer is one size
// byte (the byte count, negated for unsigned types) then its little-endian
// bytes; a float is the size byte 4 then IEEE single, a double 8 then IEEE
// double; a bool is 'T' or 'F'. Text forms: the value and one blank.
// Binary streams start with the header "\0B".
#ifndef KALDI_BASE_IO_FUNCS_H_
#define KALDI_BASE_IO_FUNCS_H_

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "kaldi_export.h"

namespace kaldi {

KALDI_API void WriteToken(std::ostream &os, bool binary, const std::string &token);
// Reads a token and the blank after it.
KALDI_API void ReadToken(std::istream &is, bool binary, std::string *token);
// Reads a token and fails unless it is `token`.
KALDI_API void ExpectToken(std::istream &is, bool binary, const std::string &token);
// A token is non-empty printable text without whitespace.
KALDI_API bool IsToken(const std::string &token);

// Supported: bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
// int64_t, uint64_t, float, double. The int32_t binary reader also takes
// the size byte 0xFC with 4 bytes and any signed size of 1 to 8 bytes whose
// value fits in the low 32 bits.
template <class T>
KALDI_API void WriteBasicType(std::ostream &os, bool binary, T value);
template <class T>
KALDI_API void ReadBasicType(std::istream &is, bool binary, T *value);

template <> KALDI_API void WriteBasicType<bool>(std::ostream &os, bool binary, bool value);
template <> KALDI_API void WriteBasicType<float>(std::ostream &os, bool binary, float value);
template <> KALDI_API void WriteBasicType<double>(std::ostream &os, bool binary, double value);
template <> KALDI_API void ReadBasicType<bool>(std::istream &is, bool binary, bool *value);
template <> KALDI_API void ReadBasicType<int32_t>(std::istream &is, bool binary, int32_t *value);
template <> KALDI_API void ReadBasicType<float>(std::istream &is, bool binary, float *value);
template <> KALDI_API void ReadBasicType<double>(std::istream &is, bool binary, double *value);

// Integer vectors (int32 elements). Binary: the element size byte 4, the
// count as 4 raw little-endian bytes, then the raw elements; text:
// "[ 1 2 3 ]\n".
KALDI_API void WriteIntegerVector(std::ostream &os, bool binary, const std::vector<int32_t> &v);
KALDI_API void ReadIntegerVector(std::istream &is, bool binary, std::vector<int32_t> *v);

// Writes the binary header "\0B" when `binary`, and raises the stream's
// precision to at least 7 digits for text values.
KALDI_API void InitKaldiOutputStream(std::ostream &os, bool binary);
// Consumes the header when there is one; sets *binary accordingly. False
// when the stream starts with '\0' not followed by 'B'.
KALDI_API bool InitKaldiInputStream(std::istream &is, bool *binary);

}  // namespace kaldi

#endif  // KALDI_BASE_IO_FUNCS_H_
