/*
 * Parses a NumPy .npy stream into an array of floats, converting integers, booleans and doubles on
 * the way. The stream is consumed strictly in file order (preamble, header length, header
 * dictionary, data), so each step relies on the one before it having read exactly its own bytes.
 * The header text yields element type, memory order and shape, which together fix how many data
 * bytes must follow and where each converted value lands. Bad input of any kind detected here ends
 * in a std::runtime_error whose text starts with "npy: ".
 */
#include "TensilRt/cnpy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace TensilRt {
namespace cnpy {

namespace {

constexpr char kMagic[] = "\x93NUMPY";
// Leaves out the terminating NUL of the literal, which is not part of the file's magic.
constexpr size_t kMagicSize = 6;
constexpr size_t kMaxHeaderSize = 1 << 20;
constexpr size_t kMaxValues = size_t(1) << 31;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("npy: " + what); }

// A short read is judged by gcount, so a stream that ends early is reported with the name of the
// part being read.
void readExactly(std::istream& stream, void* into, size_t size, const char* what) {
  stream.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(stream.gcount()) != size) fail(std::string("truncated ") + what);
}

// Starts at the last byte, the most significant one: bytes 0x76 0x00 give 0x0076, or 118. At most
// 4 bytes fit the result.
uint32_t littleEndian(const unsigned char* bytes, size_t size) {
  uint32_t value = 0;
  for (size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
  return value;
}

// The text after `'key':` in the header dictionary.
std::string valueOf(const std::string& header, const std::string& key) {
  // The quotes belong to the search, so a key is not matched inside a longer word. A quoted value
  // comes back without its quotes and a tuple without its parentheses; anything else runs up to
  // the next comma or closing brace, so "'fortran_order': False, " gives "False".
  const size_t at = header.find("'" + key + "'");
  if (at == std::string::npos) fail("header has no '" + key + "'");
  size_t colon = header.find(':', at);
  if (colon == std::string::npos) fail("malformed header");
  size_t begin = header.find_first_not_of(' ', colon + 1);
  if (begin == std::string::npos) fail("malformed header");
  size_t end;
  if (header[begin] == '\'') {
    end = header.find('\'', begin + 1);
    if (end == std::string::npos) fail("malformed header");
    return header.substr(begin + 1, end - begin - 1);
  }
  if (header[begin] == '(') {
    end = header.find(')', begin);
    if (end == std::string::npos) fail("malformed header");
    return header.substr(begin + 1, end - begin - 1);
  }
  end = header.find_first_of(",}", begin);
  if (end == std::string::npos) fail("malformed header");
  return header.substr(begin, end - begin);
}

// Takes the inside of the tuple: "3, 4" gives {3, 4}, and "5," gives {5} because trailing
// separators are skipped. Empty text gives an empty shape, which the caller counts as one value.
std::vector<size_t> parseShape(const std::string& text) {
  std::vector<size_t> shape;
  size_t pos = 0;
  while (true) {
    pos = text.find_first_not_of(" ,", pos);
    if (pos == std::string::npos) break;
    if (text[pos] < '0' || text[pos] > '9') fail("bad shape (" + text + ")");
    size_t extent = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Tested before each further digit, so the multiplication by ten stays far below the 64-bit
      // limit however many digits the header holds.
      if (extent > kMaxValues) fail("shape too large");
      extent = extent * 10 + static_cast<size_t>(text[pos++] - '0');
    }
    shape.push_back(extent);
  }
  return shape;
}

struct ValueType {
  char kind;     // 'f', 'i', 'u', 'b'
  size_t size;   // bytes
  bool swap;     // stored big-endian
};

ValueType parseDescr(const std::string& descr) {
  if (descr.size() < 3) fail("unsupported type '" + descr + "'");
  const char order = descr[0];
  if (order != '<' && order != '>' && order != '|' && order != '=') fail("unsupported type '" + descr + "'");
  const char kind = descr[1];
  const std::string bytes = descr.substr(2);
  // An unlisted width becomes 0, which no kind below accepts.
  const size_t size = bytes == "1" ? 1 : bytes == "2" ? 2 : bytes == "4" ? 4 : bytes == "8" ? 8 : 0;
  const bool known = (kind == 'f' && (size == 4 || size == 8)) || ((kind == 'i' || kind == 'u') && size != 0) ||
                     (kind == 'b' && size == 1);
  if (!known) fail("unsupported type '" + descr + "'");
  // A single byte has no order, so '>' matters only for wider types.
  return {kind, size, order == '>' && size > 1};
}

float convert(const unsigned char* raw, const ValueType& type) {
  unsigned char bytes[8];
  // Brings the bytes into little-endian order first, so that the copies below can read them as
  // host values.
  for (size_t i = 0; i < type.size; ++i) bytes[i] = type.swap ? raw[type.size - 1 - i] : raw[i];
  switch (type.kind) {
    case 'f':
      if (type.size == 4) {
        float v;
        std::memcpy(&v, bytes, 4);
        return v;
      } else {
        double v;
        std::memcpy(&v, bytes, 8);
        return static_cast<float>(v);
      }
    case 'b':
      return bytes[0] ? 1.0f : 0.0f;
    default: {
      uint64_t bits = 0;
      std::memcpy(&bits, bytes, type.size);  // little-endian host
      if (type.kind == 'u') return static_cast<float>(bits);
      // Sign extension: the value's top bit is moved to bit 63 and the arithmetic shift back
      // copies it down. For one byte 0xFF the shift is 56 and the result is -1, not 255.
      const unsigned shift = static_cast<unsigned>(64 - 8 * type.size);
      return static_cast<float>(static_cast<int64_t>(bits << shift) >> shift);
    }
  }
}

// Row-major position of the value stored at Fortran-order position `index`.
size_t rowMajorIndex(size_t index, const std::vector<size_t>& shape) {
  // The first coordinate varies fastest in Fortran order. With shape {2, 3}, index 3 splits into
  // coordinates (1, 1), whose row-major position is 1 * 3 + 1 = 4. An extent of 0 would divide by
  // zero, but such an array has no values to place.
  std::vector<size_t> coordinate(shape.size());
  for (size_t d = 0; d < shape.size(); ++d) {
    coordinate[d] = index % shape[d];
    index /= shape[d];
  }
  size_t position = 0;
  for (size_t d = 0; d < shape.size(); ++d) position = position * shape[d] + coordinate[d];
  return position;
}

constexpr size_t kReadPiece = size_t(1) << 20;

}  // namespace

NpyArray npstream_to_npyarray(std::istream& stream) {
  unsigned char preamble[kMagicSize + 2];
  readExactly(stream, preamble, sizeof preamble, "preamble");
  if (std::memcmp(preamble, kMagic, kMagicSize) != 0) fail("not a NumPy array file");
  const unsigned major = preamble[kMagicSize];
  if (major < 1 || major > 3) fail("unsupported format version " + std::to_string(major));
  // Version 1 stores the header length in 2 bytes, versions 2 and 3 in 4. The minor version byte
  // is read but not checked.
  const size_t lengthSize = major == 1 ? 2 : 4;
  unsigned char lengthBytes[4];
  readExactly(stream, lengthBytes, lengthSize, "header length");
  const size_t headerSize = littleEndian(lengthBytes, lengthSize);
  if (headerSize > kMaxHeaderSize) fail("header too large");
  std::string header(headerSize, '\0');
  readExactly(stream, &header[0], headerSize, "header");

  NpyArray array;
  array.descr = valueOf(header, "descr");
  const ValueType type = parseDescr(array.descr);
  const std::string fortran = valueOf(header, "fortran_order");
  if (fortran != "True" && fortran != "False") fail("bad fortran_order");
  array.shape = parseShape(valueOf(header, "shape"));

  size_t count = 1;
  for (size_t extent : array.shape) {
    // Dividing the limit keeps the check itself from overflowing; the first half of the condition
    // guards the division. An extent of 0 makes the whole count 0.
    if (extent != 0 && count > kMaxValues / extent) fail("array too large");
    count *= extent;
  }
  // Read in bounded pieces: a shape that lies costs no more memory than the
  // bytes really there.
  std::vector<unsigned char> raw;
  for (size_t left = count * type.size; left > 0;) {
    const size_t piece = std::min(left, kReadPiece);
    const size_t at = raw.size();
    raw.resize(at + piece);
    readExactly(stream, raw.data() + at, piece, "data");
    left -= piece;
  }

  array.data.resize(count);
  // With fewer than two dimensions both orders coincide, so the index mapping is skipped.
  const bool reorder = fortran == "True" && array.shape.size() > 1;
  for (size_t i = 0; i < count; ++i) {
    const float value = convert(&raw[i * type.size], type);
    array.data[reorder ? rowMajorIndex(i, array.shape) : i] = value;
  }
  return array;
}

NpyArray npy_load(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) fail("cannot open " + path);
  return npstream_to_npyarray(file);
}

}  // namespace cnpy
}  // namespace TensilRt
