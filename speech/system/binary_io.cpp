#include "ravix/system/binary_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "ravix/system/system_utils.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr uint64_t kChunk = 0x40000000;

// Locking goes straight to the kernel: sanitizer runtimes replace mlock
// with a no-op that always succeeds, which would hide a refused lock.
int lockPages(void* address, size_t size) { return static_cast<int>(syscall(SYS_mlock, address, size)); }
int unlockPages(void* address, size_t size) { return static_cast<int>(syscall(SYS_munlock, address, size)); }

uint32_t paddingFor(int32_t position) {
  const uint32_t rest = static_cast<uint32_t>(position) % kBlockAlignment;
  return rest == 0 ? 0 : kBlockAlignment - rest;
}

std::string quotedPath(const boost::filesystem::path& path) {
  std::ostringstream text;
  text << path;
  return text.str();
}

[[noreturn]] void wrongMagic(const char* magic, const char* got) {
  throw std::runtime_error(format("wrong magic word, expected \"%s\", got \"%s\"", magic, got));
}

}  // namespace

BinaryReader::BinaryReader(std::istream* stream, const char* magic) : stream_(stream) {
  if (!magic) return;
  // Cleared first, so a short header can never pass as a match.
  char buffer[kMagicHeaderSize] = {};
  stream_->read(buffer, kMagicHeaderSize);
  const bool complete = stream_->gcount() == static_cast<std::streamsize>(kMagicHeaderSize);
  if (!complete || std::memcmp(buffer, magic, std::strlen(magic) + 1) != 0) {
    buffer[kMagicHeaderSize - 1] = '\0';
    wrongMagic(magic, buffer);
  }
  position_ = kMagicHeaderSize;
}

void BinaryReader::checkVersion(int expected) {
  int32_t version = 0;
  readBytes(&version, sizeof version, false);
  if (version != expected) {
    throw std::runtime_error(format("BinaryReader wrong version, expected \"%d\", got \"%d\"", expected, version));
  }
}

std::istream& BinaryReader::readBytes(void* destination, uint32_t size, bool align) {
  if (align) {
    const uint32_t padding = paddingFor(position_);
    if (padding) {
      stream_->ignore(padding);
      position_ += static_cast<int32_t>(padding);
    }
  }
  position_ += static_cast<int32_t>(size);
  auto* out = static_cast<char*>(destination);
  for (uint64_t done = 0; done < size;) {
    const uint64_t piece = std::min<uint64_t>(kChunk, size - done);
    stream_->read(out + done, static_cast<std::streamsize>(piece));
    done += piece;
  }
  return *stream_;
}

uint32_t BinaryReader::readUInt32() {
  uint32_t value = 0;
  readBytes(&value, sizeof value, false);
  return value;
}

uint64_t BinaryReader::readUInt64() {
  uint64_t value = 0;
  readBytes(&value, sizeof value, false);
  return value;
}

MemoryMapper::MemoryMapper(const char* image, const char* magic)
    : MemoryMapper(image, std::numeric_limits<size_t>::max(), magic) {}

MemoryMapper::MemoryMapper(const char* image, size_t size, const char* magic)
    : image_(image), cursor_(image), size_(size) {
  if (!magic) return;
  const size_t compared = std::strlen(magic) + 1;
  if (size_ < kMagicHeaderSize || std::memcmp(image_, magic, compared) != 0) {
    char buffer[kMagicHeaderSize] = {};
    std::memcpy(buffer, image_, std::min<size_t>(size_, kMagicHeaderSize - 1));
    wrongMagic(magic, buffer);
  }
  advance(kMagicHeaderSize);
}

void MemoryMapper::require(size_t bytes) const {
  const size_t used = static_cast<size_t>(cursor_ - image_);
  if (bytes > size_ - used) {
    throw std::runtime_error("MemoryMapper: block of " + std::to_string(bytes) + " bytes at offset " +
                             std::to_string(used) + " runs past the end of the " + std::to_string(size_) +
                             "-byte image");
  }
}

void MemoryMapper::advance(size_t bytes) {
  require(bytes);
  cursor_ += bytes;
  position_ += static_cast<int32_t>(bytes);
}

void MemoryMapper::checkVersion(int expected) {
  const auto version = static_cast<int32_t>(readUInt32());
  if (version != expected) {
    throw std::runtime_error(format("MemoryMapper wrong version, expected \"%d\", got \"%d\"", expected, version));
  }
}

void MemoryMapper::align() { advance(paddingFor(position_)); }

uint32_t MemoryMapper::readUInt32() {
  require(sizeof(uint32_t));
  uint32_t value;
  std::memcpy(&value, cursor_, sizeof value);
  advance(sizeof value);
  return value;
}

uint64_t MemoryMapper::readUInt64() {
  require(sizeof(uint64_t));
  uint64_t value;
  std::memcpy(&value, cursor_, sizeof value);
  advance(sizeof value);
  return value;
}

const char* MemoryMapper::takeBlock(size_t bytes, bool aligned) {
  if (aligned) align();
  const char* block = cursor_;
  advance(bytes);
  return block;
}

std::ostream& BinaryWriter::writeBytes(const void* data, uint32_t size, bool align) {
  if (align) {
    const uint32_t padding = paddingFor(position_);
    for (uint32_t i = 0; i < padding; ++i) stream_->put(stream_->fill());
    position_ += static_cast<int32_t>(padding);
  }
  position_ += static_cast<int32_t>(size);
  const auto* in = static_cast<const char*>(data);
  for (uint64_t done = 0; done < size;) {
    const uint64_t piece = std::min<uint64_t>(kChunk, size - done);
    stream_->write(in + done, static_cast<std::streamsize>(piece));
    done += piece;
  }
  return *stream_;
}

MemoryMap::MemoryMap(const boost::filesystem::path& path) {
  size_ = static_cast<size_t>(boost::filesystem::file_size(path));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_runtime_from_errno("Error opening " + quotedPath(path), errno);
  data_ = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (data_ == MAP_FAILED) {
    const int error = errno;
    data_ = nullptr;
    close(fd);
    throw_runtime_from_errno("Error memory mapping " + quotedPath(path), error);
  }
  if (lockPages(data_, size_) != 0) {
    lockFailed_ = true;
    lockErrno_ = errno;
  }
  close(fd);
}

MemoryMap::~MemoryMap() {
  if (!data_) return;
  if (!lockFailed_) unlockPages(data_, size_);
  munmap(data_, size_);
}

boost::optional<int> MemoryMap::mlockErrno() const {
  if (!lockFailed_) return boost::none;
  return lockErrno_;
}

boost::shared_ptr<MemoryMap> mapFile(const boost::filesystem::path& path) {
  auto map = boost::make_shared<MemoryMap>(path);
  if (const auto error = map->mlockErrno()) {
    util::logMessage(util::LOG_WARN, "Could not mlock " + quotedPath(path) + " due to error " + std::to_string(*error) +
                                         " (" + std::strerror(*error) + ")");
  }
  return map;
}

}  // namespace ravix
