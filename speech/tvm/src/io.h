/*
 * Writes and reads integers byte by byte with shifts, so the stored order does not depend on the
 * host, and a short read throws with the name of the field.
 */
#pragma once
// Little-endian fixed-width values of the serialised forms.
#include <cstdint>
#include <type_traits>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>

namespace tvm {
namespace runtime {
namespace io {

// Shifting is done on the unsigned form of the value: an int32_t of -2 becomes 0xFFFFFFFE and is
// written as FE FF FF FF.
template <class T>
void put(std::ostream& out, T value) {
  unsigned char bytes[sizeof(T)];
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>((bits >> (8 * i)) & 0xFF);
  out.write(reinterpret_cast<const char*>(bytes), sizeof(T));
}

inline void getBytes(std::istream& in, void* into, size_t size, const char* what) {
  in.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
  if (static_cast<size_t>(in.gcount()) != size) throw std::runtime_error(std::string("truncated ") + what);
}

// Builds the value from the last byte down: the bytes 01 02 read as uint16_t give 0x02, then
// 0x0201.
template <class T>
T get(std::istream& in, const char* what) {
  unsigned char bytes[sizeof(T)];
  getBytes(in, bytes, sizeof(T), what);
  std::make_unsigned_t<T> bits = 0;
  for (size_t i = sizeof(T); i-- > 0;) bits = static_cast<std::make_unsigned_t<T>>((bits << 8) | bytes[i]);
  return static_cast<T>(bits);
}

}  // namespace io
}  // namespace runtime
}  // namespace tvm
