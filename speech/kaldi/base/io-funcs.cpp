/*
 * Reads and writes tokens, numbers and integer vectors on Kaldi streams, in binary or text form. A
 * binary number is a size byte followed by its bytes, lowest first; in text it is the printed
 * value and a space. Nothing in the data says which value comes next, so a reader must make the
 * same calls in the same order and with the same binary flag as the writer. The stream
 * initialisers come first, as they write or detect the header that tells the two forms apart.
 * Errors are raised through KALDI_ERR.
 */
#include "kaldi/base/io-funcs.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kaldi/base/kaldi-error.h"

namespace kaldi {
namespace {

// Digits of text output on a Kaldi stream.
constexpr std::streamsize kTextPrecision = 7;
constexpr int kFloatSize = 4;
constexpr int kDoubleSize = 8;
// Size of the byte buffers below, and so the upper limit for any byte count passed to them.
constexpr int kMaxIntegerBytes = 8;
// The size byte some writers give a 4-byte integer (Kaldi's unsigned code).
constexpr int kAltInt32SizeByte = -4;

// The error state is cleared first, because on a failed stream tellg gives -1 and peek gives end
// of file, which would make the message useless.
[[noreturn]] void ReadFailure(std::istream &is) {
  is.clear();
  std::streamoff pos = is.tellg();
  int next = is.peek();
  KALDI_ERR << "Read failure in ReadBasicType, file position is " << pos << ", next char is " << next;
}

// End of stream is tested before narrowing: it is -1 as an int, and a real byte FF would also
// become -1 after the cast. The signed result lets FC come out as -4.
int GetSizeByte(std::istream &is) {
  int c = is.get();
  if (c == std::char_traits<char>::eof()) KALDI_ERR << "ReadBasicType: encountered end of stream.";
  return static_cast<signed char>(c);
}

// The sign of the code carries signedness and its size the width: int16_t gives 2, uint32_t gives
// -4.
template <class T>
constexpr int SizeCode() {
  return (std::is_signed<T>::value ? 1 : -1) * static_cast<int>(sizeof(T));
}

// Shifting makes the result independent of the machine's byte order: 0x0102 in two bytes is
// written as 02 01. Bits above the requested bytes are dropped.
void PutLittleEndian(std::ostream &os, uint64_t bits, int bytes) {
  char buf[kMaxIntegerBytes];
  for (int i = 0; i < bytes; ++i) buf[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  os.write(buf, bytes);
}

// Inverse of PutLittleEndian. Bits above those read are zero, and a stream that ends early is an
// error, not a partial value.
uint64_t GetLittleEndian(std::istream &is, int bytes) {
  unsigned char buf[kMaxIntegerBytes] = {0};
  is.read(reinterpret_cast<char *>(buf), bytes);
  if (is.gcount() != bytes) ReadFailure(is);
  uint64_t bits = 0;
  for (int i = 0; i < bytes; ++i) bits |= static_cast<uint64_t>(buf[i]) << (8 * i);
  return bits;
}

// More lenient than the generic integer reader: it takes any width from 1 to 8 bytes and also the
// code -4, provided the value fits in 32 bits. An 8-byte 5 reads as 5, whereas an 8-byte
// 4294967296 has bit 32 set and is refused.
int32_t ReadInt32Binary(std::istream &is) {
  int size = GetSizeByte(is);
  int bytes = size;
  if (size == kAltInt32SizeByte) {
    bytes = 4;
  } else if (size < 0) {
    KALDI_ERR << "ReadBasicType: cannot read expected integer type. Unsigned size byte " << size;
  } else if (size == 0 || size > kMaxIntegerBytes) {
    KALDI_ERR << "ReadBasicType: cannot read expected integer type. Bad size " << size;
  }
  uint64_t bits = GetLittleEndian(is, bytes);
  if ((bits >> 32) != 0)
    KALDI_ERR << "ReadBasicType: cannot read expected integer type. Value does not fit in 32 bits";
  // Goes through uint32_t so that the bit pattern is kept: FFFFFFFF becomes -1.
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// Strict: the size byte must match both width and signedness, so an int16_t written as code 2
// cannot be read as uint16_t, which expects -2.
template <class T>
T ReadIntegerBinary(std::istream &is) {
  int size = GetSizeByte(is);
  if (size != SizeCode<T>())
    KALDI_ERR << "ReadBasicType: did not get expected integer type, " << size << " vs. " << SizeCode<T>()
              << ".  You can change this code to successfully"
              << " read it later, if needed.";
  return static_cast<T>(GetLittleEndian(is, sizeof(T)));
}

template <class T>
T ReadIntegerText(std::istream &is) {
  // Read wide so that 8-bit types are numbers, not characters.
  typename std::conditional<std::is_signed<T>::value, long long, unsigned long long>::type wide;
  is >> wide;
  // The range test catches what the wide read lets through, such as 300 for a uint8_t. Numbers too
  // large even for the wide type set the fail bit.
  if (is.fail() || wide < std::numeric_limits<T>::min() || wide > std::numeric_limits<T>::max())
    ReadFailure(is);
  return static_cast<T>(wide);
}

// Reads a whole word and leaves it to strtod, which accepts "inf" and "nan"; stream extraction
// into a double commonly does not.
template <class Real>
Real ReadRealText(std::istream &is) {
  std::string word;
  is >> word;
  if (is.fail()) ReadFailure(is);
  const char *begin = word.c_str();
  char *end = nullptr;
  double value = std::strtod(begin, &end);
  // The whole word has to be a number: "1.5x" stops at the x and is rejected.
  if (end == begin || *end != '\0')
    KALDI_ERR << "ReadBasicType: expected a number, got \"" << word << "\"";
  return static_cast<Real>(value);
}

// The size byte decides how many bytes follow, not the requested type, so a stored float can be
// read as double and the reverse. Reading a double into a float loses precision.
template <class Real>
Real ReadRealBinary(std::istream &is) {
  int size = GetSizeByte(is);
  if (size == kFloatSize) {
    uint32_t bits = static_cast<uint32_t>(GetLittleEndian(is, kFloatSize));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<Real>(f);
  }
  if (size == kDoubleSize) {
    uint64_t bits = GetLittleEndian(is, kDoubleSize);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return static_cast<Real>(d);
  }
  KALDI_ERR << "ReadBasicType: Expected float or double, saw size byte " << size;
}

}  // namespace

// A token is non-empty, printable and free of whitespace; otherwise ReadToken could not find its
// end. The cast to unsigned char is needed because the ctype functions are undefined for negative
// char values.
bool IsToken(const std::string &token) {
  if (token.empty()) return false;
  for (char c : token) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isspace(u) || !std::isprint(u)) return false;
  }
  return true;
}

// Tokens look the same in both modes. The trailing space is part of the format, since ReadToken
// insists on it.
void WriteToken(std::ostream &os, bool binary, const std::string &token) {
  if (!IsToken(token)) KALDI_ERR << "Attempting to write invalid token \"" << token << "\"";
  os << token << ' ';
  if (os.fail()) KALDI_ERR << "Write failure in WriteToken.";
}

void ReadToken(std::istream &is, bool binary, std::string *token) {
  is >> *token;
  if (is.fail()) {
    is.clear();
    KALDI_ERR << "ReadToken, failed to read token at file position " << is.tellg();
  }
  // Exactly one whitespace character is consumed. In binary mode the next byte may already be data
  // that happens to look like a space, so skipping more would shift everything after it.
  int next = is.peek();
  if (next == std::char_traits<char>::eof() || !std::isspace(next))
    KALDI_ERR << "ReadToken, expected space after token, saw instead " << next << ", after token "
              << *token;
  is.get();
}

// The token has been consumed by the time it is compared, so a mismatch does not leave the stream
// where it was.
void ExpectToken(std::istream &is, bool binary, const std::string &token) {
  std::string got;
  ReadToken(is, binary, &got);
  if (got != token) KALDI_ERR << "Expected token \"" << token << "\", got instead \"" << got << "\".";
}

template <class T>
void WriteBasicType(std::ostream &os, bool binary, T value) {
  static_assert(std::is_integral<T>::value, "integer types only here");
  if (binary) {
    os.put(static_cast<char>(SizeCode<T>()));
    // The cast extends the sign, and only the low bytes are written: an int16_t of -2 becomes 02
    // FE FF, size byte included.
    PutLittleEndian(os, static_cast<uint64_t>(value), sizeof(T));
  } else {
    // The unary plus promotes 8-bit types to int, so an int8_t of 65 prints as 65 and not as the
    // letter A.
    os << +value << ' ';
  }
  if (os.fail()) KALDI_ERR << "Write failure in WriteBasicType.";
}

// Booleans have no size byte; in binary they are the single letter T or F, without a space.
template <>
void WriteBasicType<bool>(std::ostream &os, bool binary, bool value) {
  os << (value ? 'T' : 'F');
  if (!binary) os << ' ';
  if (os.fail()) KALDI_ERR << "Write failure in WriteBasicType<bool>";
}

// Five bytes in binary: 1.0f has the bits 3F800000 and is written as 04 00 00 80 3F. In text the
// number of digits follows the stream's precision.
template <>
void WriteBasicType<float>(std::ostream &os, bool binary, float value) {
  if (binary) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    os.put(static_cast<char>(kFloatSize));
    PutLittleEndian(os, bits, kFloatSize);
  } else {
    os << value << ' ';
  }
  if (os.fail()) KALDI_ERR << "Write failure in WriteBasicType<float>";
}

// Nine bytes in binary, which keeps every bit. Text is rounded to the stream's precision, so a
// double may not come back exactly.
template <>
void WriteBasicType<double>(std::ostream &os, bool binary, double value) {
  if (binary) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    os.put(static_cast<char>(kDoubleSize));
    PutLittleEndian(os, bits, kDoubleSize);
  } else {
    os << value << ' ';
  }
  if (os.fail()) KALDI_ERR << "Write failure in WriteBasicType<double>";
}

// The target is assigned only after a successful read; if the read throws, it keeps its old value.
template <class T>
void ReadBasicType(std::istream &is, bool binary, T *value) {
  static_assert(std::is_integral<T>::value, "integer types only here");
  *value = binary ? ReadIntegerBinary<T>(is) : ReadIntegerText<T>(is);
}

// Specialised to use the lenient binary reader. It has to stand before any use that would
// instantiate the generic version.
template <>
void ReadBasicType<int32_t>(std::istream &is, bool binary, int32_t *value) {
  *value = binary ? ReadInt32Binary(is) : ReadIntegerText<int32_t>(is);
}

template <>
void ReadBasicType<bool>(std::istream &is, bool binary, bool *value) {
  // Leading whitespace is skipped in text only; in binary every byte counts.
  if (!binary) is >> std::ws;
  int c = is.peek();
  if (c == 'T' || c == 'F') {
    *value = c == 'T';
    is.get();
    // Takes the separator the text writer adds, but does not insist on it, so a T at the end of
    // the stream is fine.
    if (!binary && std::isspace(is.peek())) is.get();
    return;
  }
  if (c == std::char_traits<char>::eof()) KALDI_ERR << "ReadBasicType: encountered end of stream.";
  KALDI_ERR << "Read failure in ReadBasicType<bool>, file position is " << is.tellg() << ", next char is "
            << c;
}

template <>
void ReadBasicType<float>(std::istream &is, bool binary, float *value) {
  *value = binary ? ReadRealBinary<float>(is) : ReadRealText<float>(is);
}

template <>
void ReadBasicType<double>(std::istream &is, bool binary, double *value) {
  *value = binary ? ReadRealBinary<double>(is) : ReadRealText<double>(is);
}

// The templates are defined in this source file, so other code can link only against the types
// instantiated here. int32_t gets just its writer below, as its reader is already an explicit
// specialisation.
#define KALDI_INSTANTIATE_INTEGER_IO(T)                                      \
  template KALDI_API void WriteBasicType<T>(std::ostream &, bool, T);        \
  template KALDI_API void ReadBasicType<T>(std::istream &, bool, T *);
KALDI_INSTANTIATE_INTEGER_IO(int8_t)
KALDI_INSTANTIATE_INTEGER_IO(uint8_t)
KALDI_INSTANTIATE_INTEGER_IO(int16_t)
KALDI_INSTANTIATE_INTEGER_IO(uint16_t)
KALDI_INSTANTIATE_INTEGER_IO(uint32_t)
KALDI_INSTANTIATE_INTEGER_IO(int64_t)
KALDI_INSTANTIATE_INTEGER_IO(uint64_t)
template KALDI_API void WriteBasicType<int32_t>(std::ostream &, bool, int32_t);
#undef KALDI_INSTANTIATE_INTEGER_IO

// Writes the two-byte header, zero and B, that marks a binary stream; text gets none. A higher
// precision already set by the caller is kept.
void InitKaldiOutputStream(std::ostream &os, bool binary) {
  if (binary) {
    os.put('\0');
    os.put('B');
  }
  // Text values get at least the 7 digits that tell floats apart.
  if (os.precision() < kTextPrecision) os.precision(kTextPrecision);
}

// Text is recognised by the first byte not being zero, and that byte is left unread. An empty
// stream therefore counts as text. A zero without a following B returns false, with the zero
// consumed and the flag unset.
bool InitKaldiInputStream(std::istream &is, bool *binary) {
  if (is.peek() != '\0') {
    *binary = false;
    return true;
  }
  is.get();
  if (is.peek() != 'B') return false;
  is.get();
  *binary = true;
  return true;
}

}  // namespace kaldi

namespace kaldi {
namespace {

constexpr int kInt32Size = 4;
// More elements than any model holds; guards against lying counts.
constexpr uint32_t kMaxIntegerVectorSize = 1u << 28;

// One size byte serves the whole vector, followed by a 4-byte count and the bare elements. For 7
// and -1 that is 04, 02 00 00 00, 07 00 00 00, FF FF FF FF.
std::vector<int32_t> ReadIntegerVectorBinary(std::istream &is) {
  int size = is.get();
  if (size == std::char_traits<char>::eof()) KALDI_ERR << "ReadIntegerVector: encountered end of stream.";
  if (size != kInt32Size) KALDI_ERR << "ReadIntegerVector: expected to see type of size " << kInt32Size
                                    << ", saw instead " << size << ", at file position " << is.tellg();
  uint32_t count = static_cast<uint32_t>(GetLittleEndian(is, kInt32Size));
  // Must come before the reserve, which would otherwise allocate whatever the count claims, up to
  // 16 GiB. The limit of 2^28 elements caps that at 1 GiB.
  if (count > kMaxIntegerVectorSize) KALDI_ERR << "ReadIntegerVector: implausible size " << count;
  std::vector<int32_t> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i)
    out.push_back(static_cast<int32_t>(static_cast<uint32_t>(GetLittleEndian(is, kInt32Size))));
  return out;
}

// The opening bracket is read as a word and so needs whitespace after it: "[ 1 2 ]" is read, "[1 2
// ]" fails. The closing bracket may follow a number directly, and "[ ]" gives an empty vector.
std::vector<int32_t> ReadIntegerVectorText(std::istream &is) {
  std::string open;
  is >> open;
  if (is.fail() || open != "[") KALDI_ERR << "ReadIntegerVector: expected \"[\", got \"" << open << "\"";
  std::vector<int32_t> out;
  while (true) {
    is >> std::ws;
    if (is.peek() == ']') {
      is.get();
      break;
    }
    if (is.peek() == std::char_traits<char>::eof()) KALDI_ERR << "ReadIntegerVector: encountered end of stream.";
    out.push_back(ReadIntegerText<int32_t>(is));
  }
  return out;
}

}  // namespace

// The space after the opening bracket is required by the text reader. For 7 and -1 the text is "[
// 7 -1 ]" and a newline.
void WriteIntegerVector(std::ostream &os, bool binary, const std::vector<int32_t> &v) {
  if (binary) {
    os.put(static_cast<char>(kInt32Size));
    PutLittleEndian(os, static_cast<uint32_t>(v.size()), kInt32Size);
    for (int32_t x : v) PutLittleEndian(os, static_cast<uint32_t>(x), kInt32Size);
  } else {
    os << "[ ";
    for (int32_t x : v) os << x << ' ';
    os << "]\n";
  }
  if (os.fail()) KALDI_ERR << "Write failure in WriteIntegerVector.";
}

void ReadIntegerVector(std::istream &is, bool binary, std::vector<int32_t> *v) {
  *v = binary ? ReadIntegerVectorBinary(is) : ReadIntegerVectorText(is);
}

}  // namespace kaldi
