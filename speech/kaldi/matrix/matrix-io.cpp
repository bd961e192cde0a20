/*
 * Moves vector and matrix values between streams and memory, as raw bytes or as bracketed text,
 * and hands out the aligned buffers that hold them. For binary input, the result of
 * ReadStorageToken is what ReadRawValues needs to pick the stored element type, which may differ
 * from the type in memory. Text goes through ReadTextRows, which builds rows out of SkipSpace,
 * ReadWord and ParseNumber. Malformed tokens and text raise an error, while short raw data is
 * reported by returning false.
 */
#include "matrix/matrix-io.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kaldi/base/io-funcs.h"
#include "kaldi/base/kaldi-error.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw matrix data is copied as little-endian bytes");

namespace kaldi {
namespace internal {
namespace {

// posix_memalign needs a power of two that is also a multiple of the pointer size.
constexpr size_t kAlignment = 32;
// Values read per step of a raw read: bounds what a lying header can make
// us allocate before the data runs out.
constexpr size_t kReadChunk = 1 << 16;

// Converts from Stored to Real while appending. A count of 100000 takes two reads, of 65536 and
// 34464 values. On false, `out` still holds the chunks that arrived whole.
template <typename Stored, typename Real>
bool ReadChunked(std::istream &is, size_t count, std::vector<Real> *out) {
  std::vector<Stored> chunk;
  out->clear();
  while (out->size() < count) {
    size_t n = std::min(kReadChunk, count - out->size());
    chunk.resize(n);
    is.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(n * sizeof(Stored)));
    if (static_cast<size_t>(is.gcount()) != n * sizeof(Stored)) return false;
    out->insert(out->end(), chunk.begin(), chunk.end());
  }
  return true;
}

// Skips blanks; records whether a line break was among them.
bool SkipSpace(std::istream &is, bool *saw_newline) {
  // The first non-blank character is only peeked at and stays in the stream. The flag is set but
  // never cleared, so the caller resets it.
  for (;;) {
    int c = is.peek();
    if (c == std::char_traits<char>::eof()) return false;
    if (!std::isspace(c)) return true;
    if (c == '\n') *saw_newline = true;
    is.get();
  }
}

// Stops before a blank or bracket, so "3]" yields "3" and leaves the "]" for the caller.
std::string ReadWord(std::istream &is) {
  std::string word;
  for (;;) {
    int c = is.peek();
    if (c == std::char_traits<char>::eof() || std::isspace(c) || c == ']' || c == '[') break;
    word.push_back(static_cast<char>(is.get()));
  }
  return word;
}

template <typename Real>
Real ParseNumber(const std::string &word, const char *what) {
  const char *begin = word.c_str();
  char *end = nullptr;
  double value = std::strtod(begin, &end);
  // The empty test is needed because strtod then leaves `end` at `begin`, which would look like a
  // fully read word. "1.5x" fails because reading stops at the x.
  if (word.empty() || end != begin + word.size())
    KALDI_ERR << what << ": failed to read number from text, got \"" << word << "\"";
  return static_cast<Real>(value);
}

}  // namespace

// Requests below 32 bytes, zero included, are raised to 32. The contents are uninitialised.
void *AllocateAligned(size_t bytes) {
  void *data = nullptr;
  if (posix_memalign(&data, kAlignment, std::max<size_t>(bytes, kAlignment)) != 0) throw std::bad_alloc();
  return data;
}

void FreeAligned(void *data) { std::free(data); }

template <>
const char *TypeLetter<float>() { return "F"; }
template <>
const char *TypeLetter<double>() { return "D"; }

template <typename Real>
void WriteRawValues(std::ostream &os, const Real *data, size_t count) {
  os.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(count * sizeof(Real)));
}

template <typename Real>
bool ReadRawValues(std::istream &is, bool stored_double, size_t count, std::vector<Real> *out) {
  return stored_double ? ReadChunked<double>(is, count, out) : ReadChunked<float>(is, count, out);
}

// With suffix 'M', "FM" gives false and "DM" gives true; anything else is an error.
bool ReadStorageToken(std::istream &is, char suffix, const char *what) {
  std::string token;
  ReadToken(is, true, &token);
  if (token.size() == 2 && token[1] == suffix && (token[0] == 'F' || token[0] == 'D')) return token[0] == 'D';
  KALDI_ERR << what << ": expected token F" << suffix << " or D" << suffix << ", got " << token;
}

// "[ 1 2", a line break and "3 4 ]" give the rows {1, 2} and {3, 4}.
template <typename Real>
void ReadTextRows(std::istream &is, const char *what, std::vector<std::vector<Real>> *rows) {
  bool newline = false;
  if (!SkipSpace(is, &newline) || is.get() != '[')
    KALDI_ERR << what << ": expected \"[\" at the start of the text form";
  rows->clear();
  std::vector<Real> row;
  for (;;) {
    newline = false;
    if (!SkipSpace(is, &newline)) KALDI_ERR << what << ": end of stream before \"]\"";
    // A break after "[" or a blank line finds no pending values and adds no row.
    if (newline && !row.empty()) {
      rows->push_back(std::move(row));
      // A moved-from vector has unspecified contents, so it is emptied before reuse.
      row.clear();
    }
    int c = is.peek();
    if (c == ']') {
      is.get();
      break;
    }
    if (c == '[') KALDI_ERR << what << ": unexpected \"[\" inside the text form";
    row.push_back(ParseNumber<Real>(ReadWord(is), what));
  }
  // The last row may end at "]" with no line break; "[ ]" gives no rows at all.
  if (!row.empty()) rows->push_back(std::move(row));
  // Consume the rest of the closing line's blanks up to the line break.
  while (is.peek() == ' ' || is.peek() == '\t' || is.peek() == '\r') is.get();
  // Takes one line break only, so whatever follows is left to the next reader.
  if (is.peek() == '\n') is.get();
}

template void WriteRawValues<float>(std::ostream &, const float *, size_t);
template void WriteRawValues<double>(std::ostream &, const double *, size_t);
template bool ReadRawValues<float>(std::istream &, bool, size_t, std::vector<float> *);
template bool ReadRawValues<double>(std::istream &, bool, size_t, std::vector<double> *);
template void ReadTextRows<float>(std::istream &, const char *, std::vector<std::vector<float>> *);
template void ReadTextRows<double>(std::istream &, const char *, std::vector<std::vector<double>> *);

}  // namespace internal
}  // namespace kaldi
