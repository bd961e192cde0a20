// Framing of the engine's binary model files: an optional 128-byte magic
// header, a version word and blocks aligned to 16 bytes, read from a stream,
// walked in a memory image or written; and read-only file mappings.
#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>

#include "ravix_export.h"

namespace ravix {

constexpr uint32_t kMagicHeaderSize = 128;
constexpr uint32_t kBlockAlignment = 16;

class RAVIX_API BinaryReader {
 public:
  BinaryReader(std::istream* stream, const char* magic);
  void checkVersion(int expected);
  std::istream& readBytes(void* destination, uint32_t size, bool align);
  uint32_t readUInt32();
  uint64_t readUInt64();
  int32_t position() const { return position_; }

 private:
  std::istream* stream_;
  int32_t position_ = 0;
};

class RAVIX_API MemoryMapper {
 public:
  // The image must hold every block taken; with a size, taking anything
  // past the end throws instead.
  MemoryMapper(const char* image, const char* magic);
  MemoryMapper(const char* image, size_t size, const char* magic);
  void checkVersion(int expected);
  void align();
  uint32_t readUInt32();
  uint64_t readUInt64();
  // Hands out the address of a block of bytes, aligned first when asked.
  const char* takeBlock(size_t bytes, bool aligned);
  int32_t position() const { return position_; }

 private:
  void require(size_t bytes) const;
  void advance(size_t bytes);

  const char* image_;
  const char* cursor_;
  size_t size_ = std::numeric_limits<size_t>::max();
  int32_t position_ = 0;
};

class RAVIX_API BinaryWriter {
 public:
  explicit BinaryWriter(std::ostream* stream) : stream_(stream) {}
  std::ostream& writeBytes(const void* data, uint32_t size, bool align);
  void writeUInt32(uint32_t value) { writeBytes(&value, sizeof value, false); }
  void writeUInt64(uint64_t value) { writeBytes(&value, sizeof value, false); }
  int32_t position() const { return position_; }

 private:
  std::ostream* stream_;
  int32_t position_ = 0;
};

// A read-only, private, pre-faulted mapping of a whole file, locked in
// memory when the system allows it.
class RAVIX_API MemoryMap {
 public:
  explicit MemoryMap(const boost::filesystem::path& path);
  ~MemoryMap();
  MemoryMap(const MemoryMap&) = delete;
  MemoryMap& operator=(const MemoryMap&) = delete;
  const char* begin() const { return static_cast<const char*>(data_); }
  const char* end() const { return begin() + size_; }
  size_t size() const { return size_; }
  boost::optional<int> mlockErrno() const;

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
  bool lockFailed_ = false;
  int lockErrno_ = 0;
};

RAVIX_API boost::shared_ptr<MemoryMap> mapFile(const boost::filesystem::path& path);

}  // namespace ravix
