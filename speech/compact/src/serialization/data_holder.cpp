/*
 * Owns the bytes behind serialized buffers, whether they come from a mapped file, an input stream
 * or a freshly finished buffer. Loading happens in the constructors; saving goes through hold(),
 * which stores the buffer and returns a pointer to the bytes now held. That pointer ends with the
 * holder or with its next hold(). File errors throw, while an input stream that gives no complete
 * buffer leaves the holder empty.
 */
#include "compact/serialization/data_holder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <stdexcept>

namespace compact {
namespace serialization {
namespace {

constexpr mode_t kCreateMode = 0660;
constexpr uint32_t kPrefixBytes = 4;
constexpr size_t kReadChunk = size_t(64) << 10;
constexpr uint64_t kUnknownLength = ~uint64_t(0);

// Bytes left in a seekable stream, or kUnknownLength.
uint64_t bytesLeft(std::istream &in) {
    const std::streampos here = in.tellg();
    if (here == std::streampos(-1)) {
        return kUnknownLength;
    }
    // The length is found by seeking to the end and back, so the caller's read position is
    // unchanged.
    in.seekg(0, std::ios::end);
    const std::streampos end = in.tellg();
    in.seekg(here);
    if (end == std::streampos(-1) || !in) {
        // The error flags must be cleared first, because seekg cannot move a stream that is in a
        // failed state.
        in.clear();
        in.seekg(here);
        return kUnknownLength;
    }
    return static_cast<uint64_t>(end - here);
}

[[noreturn]] void failWithErrno(const char *what) {
    throw std::runtime_error(std::string(what) + std::to_string(errno));
}

}  // namespace

DataHolder::~DataHolder() = default;

MapDataHolder::MapDataHolder(const std::string &path, bool writable) {
    uintmax_t fileSize = 0;
    const bool exists = boost::filesystem::exists(path);
    if (exists) {
        fileSize = boost::filesystem::file_size(path);
    }
    // mmap rejects a length of zero, so an empty or absent file is not mapped here: a writable
    // holder just opens or creates it and maps on hold(), a read-only one throws below.
    if (exists && fileSize != 0) {
        // A file beyond the 32-bit length of a stored buffer is not one.
        if (fileSize > std::numeric_limits<uint32_t>::max()) {
            throw std::runtime_error("Unable to map file: " + path);
        }
        fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
            length_ = static_cast<uint32_t>(st.st_size);
        }
        void *mapped = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd_, 0);
        if (mapped == MAP_FAILED) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // here. errno is saved because close may change it before it is reported.
            const int saved = errno;
            if (fd_ >= 0) {
                ::close(fd_);
            }
            errno = saved;
            failWithErrno("Map failed, errno: ");
        }
        address_ = mapped;
    } else if (writable) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kCreateMode);
    }
    if (fd_ < 0) {
        throw std::runtime_error("Unable to map file: " + path);
    }
}

MapDataHolder::~MapDataHolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (address_ != nullptr) {
        ::munmap(address_, length_);
    }
}

const uint8_t *MapDataHolder::hold(flatbuffers::DetachedBuffer buffer) {
    // Unmap before truncating: touching a mapped page that lies past the new end of the file
    // raises SIGBUS. Pointers into the old mapping end here.
    if (address_ != nullptr) {
        ::munmap(address_, length_);
        address_ = nullptr;
        length_ = 0;
    }
    if (::ftruncate(fd_, 0) != 0) {
        failWithErrno("ftruncate failed, errno: ");
    }
    const ssize_t written = ::pwrite(fd_, buffer.data(), buffer.size(), 0);
    if (written < 0 || static_cast<size_t>(written) != buffer.size()) {
        failWithErrno("Write failed, errno: ");
    }
    ::fsync(fd_);
    length_ = static_cast<uint32_t>(written);
    void *mapped = ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        failWithErrno("Map failed, errno: ");
    }
    address_ = mapped;
    return static_cast<const uint8_t *>(address_);
}

InputStreamingDataHolder::InputStreamingDataHolder(std::istream &in) {
    uint8_t prefix[kPrefixBytes];
    if (!in.read(reinterpret_cast<char *>(prefix), kPrefixBytes)) {
        return;
    }
    const uint32_t announced = flatbuffers::ReadScalar<uint32_t>(prefix);
    // A length that overflows the buffer's own length field is no buffer.
    if (announced > std::numeric_limits<uint32_t>::max() - kPrefixBytes) {
        return;
    }
    const size_t total = size_t(announced) + kPrefixBytes;
    // The announced length is outside data: on a seekable stream compare it
    // with what is left, otherwise grow with what actually arrives.
    const uint64_t left = bytesLeft(in);
    // The prefix has already been consumed, so the rest of the stream is compared with announced,
    // not with total.
    if (left != kUnknownLength && left < announced) {
        in.setstate(std::ios::failbit);
        return;
    }
    std::vector<uint8_t> buffer(prefix, prefix + kPrefixBytes);
    buffer.reserve(left != kUnknownLength ? total : std::min(total, kReadChunk));
    while (buffer.size() < total) {
        const size_t have = buffer.size();
        // Each step at most doubles the buffer, so memory stays in proportion to the data
        // received. For a long buffer the size goes from 4 to 65540 and then to 131080 bytes.
        const size_t chunk = std::min(total - have, std::max(have, kReadChunk));
        buffer.resize(have + chunk);
        if (!in.read(reinterpret_cast<char *>(buffer.data() + have), static_cast<std::streamsize>(chunk))) {
            // A stream that ends early yields no buffer rather than unfilled bytes.
            return;
        }
    }
    buffer_ = std::move(buffer);
}

const uint8_t *OutputStreamingDataHolder::hold(flatbuffers::DetachedBuffer buffer) {
    // The buffer is kept after the write so that the returned pointer stays valid. A failed write
    // shows in the stream's state, which the caller has to check.
    held_ = std::move(buffer);
    stream_.write(reinterpret_cast<const char *>(held_.data()), static_cast<std::streamsize>(held_.size()));
    return held_.data();
}

}  // namespace serialization
}  // namespace compact
