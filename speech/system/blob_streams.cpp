#include "ravix/system/blob_streams.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr size_t kBlockSize = 512;
constexpr size_t kSizeFactor = 4;
constexpr size_t kGzipTimeOffset = 4;
constexpr size_t kGzipTimeSize = 4;
constexpr int kRegularFile0644 = 0100644;
constexpr size_t kStreamBuffer = 4096;
// Declared entry sizes are not trusted beyond this for the first allocation.
constexpr size_t kMaxReserve = 1 << 20;

// Appends what the stream writes to a byte vector.
class ByteVectorSink {
 public:
  using char_type = char;
  using category = boost::iostreams::sink_tag;
  explicit ByteVectorSink(std::vector<unsigned char>& out) : out_(&out) {}
  std::streamsize write(const char* s, std::streamsize n) {
    out_->insert(out_->end(), reinterpret_cast<const unsigned char*>(s), reinterpret_cast<const unsigned char*>(s) + n);
    return n;
  }

 private:
  std::vector<unsigned char>* out_;
};

std::string errorText(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "Unspecified error";
}

struct ArchiveWriter {
  archive* a = archive_write_new();
  ~ArchiveWriter() {
    if (a) archive_write_free(a);
  }
};

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() {
    if (a) archive_read_free(a);
  }
};

struct EntryHeader {
  archive_entry* e = archive_entry_new();
  ~EntryHeader() {
    if (e) archive_entry_free(e);
  }
};

}  // namespace

BlobIStream::BlobIStream(const std::vector<unsigned char>& bytes)
    : BlobIStream(bytes.data(), bytes.data() + bytes.size()) {}

BlobIStream::BlobIStream(const unsigned char* begin, const unsigned char* end)
    : BlobIStream(reinterpret_cast<const char*>(begin), reinterpret_cast<const char*>(end)) {}

BlobIStream::BlobIStream(const char* begin, const char* end) {
  push(boost::iostreams::array_source(begin, static_cast<size_t>(end - begin)));
}

BlobOStream::BlobOStream(std::vector<unsigned char>& out) {
  push(ByteVectorSink(out), kStreamBuffer);
}

BlobOStream::~BlobOStream() {
  if (!flushed_) {
    util::logMessage(util::LOG_WARN, "Flush was not called on BlobOStream before destruction");
    try {
      boost::iostreams::filtering_ostream::flush();
    } catch (...) {
    }
  }
  try {
    reset();
  } catch (...) {
  }
}

BlobOStream& BlobOStream::flush() {
  flushed_ = true;
  boost::iostreams::filtering_ostream::flush();
  return *this;
}

void Archiver::write(const Entries& entries, std::vector<unsigned char>& out) {
  size_t estimate = kBlockSize;
  for (const auto& entry : entries) estimate += entry.second.size() + kBlockSize;
  out.assign(estimate * kSizeFactor, 0);

  ArchiveWriter writer;
  if (!writer.a) throw std::runtime_error("Unable to allocate new archive object for blob creation");
  archive_write_add_filter_gzip(writer.a);
  archive_write_set_format_pax_restricted(writer.a);
  size_t used = 0;
  if (archive_write_open_memory(writer.a, out.data(), out.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("Unable to open archive for blob creation");
  }
  EntryHeader header;
  if (!header.e) throw std::runtime_error("Unable to allocate new archive entry");
  for (const auto& entry : entries) {
    archive_entry_clear(header.e);
    archive_entry_set_pathname(header.e, entry.first.c_str());
    archive_entry_set_size(header.e, static_cast<la_int64_t>(entry.second.size()));
    archive_entry_set_mode(header.e, kRegularFile0644);
    if (archive_write_header(writer.a, header.e) != ARCHIVE_OK) {
      throw std::runtime_error("Unable to write entry header data: " + errorText(writer.a));
    }
    if (entry.second.empty()) continue;
    const la_ssize_t written = archive_write_data(writer.a, entry.second.data(), entry.second.size());
    if (written < 0 || static_cast<size_t>(written) != entry.second.size()) {
      throw std::runtime_error("Unable to write data to archive blob: " + errorText(writer.a));
    }
  }
  if (archive_write_close(writer.a) != ARCHIVE_OK) throw std::runtime_error("Unable to close archive: " + errorText(writer.a));
  if (out.size() >= kGzipTimeOffset + kGzipTimeSize) {
    std::fill(out.begin() + kGzipTimeOffset, out.begin() + kGzipTimeOffset + kGzipTimeSize, 0);
  }
  if (used != 0) out.resize(used);
}

void Archiver::read(const std::vector<unsigned char>& in, Entries& entries) { read(in.data(), in.size(), entries); }

void Archiver::read(const unsigned char* data, size_t size, Entries& entries) {
  ArchiveReader reader;
  if (!reader.a) RAVIX_THROW_AT("Unable to allocate new archive structure for unpacking");
  int rc = archive_read_support_filter_gzip(reader.a);
  if (rc != ARCHIVE_OK) {
    RAVIX_THROW_AT("Error while enabling auto-detection code and decompression support for the gzip compression : "
                   "archive_read_support_compression_gzip returned " +
                   std::to_string(rc) + " : " + errorText(reader.a));
  }
  rc = archive_read_support_format_tar(reader.a);
  if (rc != ARCHIVE_OK) {
    RAVIX_THROW_AT("Error while enabling auto-detection code and support for the tar format : "
                   "archive_read_support_format_tar returned : " +
                   std::to_string(rc) + " : " + errorText(reader.a));
  }
  rc = archive_read_open_memory(reader.a, data, size);
  if (rc != ARCHIVE_OK) {
    std::ostringstream text;
    text << "Unable to open archive for reading :" << " archive_read_open_memory returned " << rc << " : "
         << errorText(reader.a) << " :  pointer " << std::hex << reinterpret_cast<uintptr_t>(data) << std::dec
         << "  size " << size << "  bytes CRC 0x" << std::hex
         << crc32(0L, data, static_cast<uInt>(std::min<size_t>(size, UINT32_MAX)));
    throw std::runtime_error(text.str());
  }
  Entries result;
  for (;;) {
    archive_entry* entry = nullptr;
    rc = archive_read_next_header(reader.a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      throw std::runtime_error("Failure while iterating archive : archive_read_next_header returned " +
                               std::to_string(rc) + " : " + errorText(reader.a));
    }
    // Folders (such as the "./" of an archive packed from ".") hold no blob.
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const la_int64_t declared = archive_entry_size(entry);
    std::vector<unsigned char> bytes;
    bytes.reserve(std::min<size_t>(declared > 0 ? static_cast<size_t>(declared) : 0, kMaxReserve));
    unsigned char chunk[16384];
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.a, chunk, sizeof chunk);
      if (got < 0) {
        throw std::runtime_error(" Error while reading data associated with the header : archive_read_data returned "
                                 "error : " +
                                 errorText(reader.a));
      }
      if (got == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + got);
    }
    const char* path = archive_entry_pathname(entry);
    if (!path) throw std::runtime_error("Error reading archive, archive_entry_pathname returned null.");
    std::string name = path;
    if (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    result[name] = std::move(bytes);
  }
  if (archive_read_close(reader.a) != ARCHIVE_OK) {
    throw std::runtime_error("Unable to close archive: " + errorText(reader.a));
  }
  for (auto& entry : result) entries[entry.first] = std::move(entry.second);
}

}  // namespace ravix
