// Standard streams over byte blobs, and named blobs packed into one
// gzip-compressed tar archive in memory.
#pragma once

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/device/back_inserter.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <map>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {

// Reads a caller-owned byte range in place; the range must outlive it.
class RAVIX_API BlobIStream : public boost::iostreams::filtering_istream {
 public:
  explicit BlobIStream(const std::vector<unsigned char>& bytes);
  BlobIStream(const unsigned char* begin, const unsigned char* end);
  BlobIStream(const char* begin, const char* end);
};

// Appends to a caller-owned vector; call flush before using the vector.
class RAVIX_API BlobOStream : public boost::iostreams::filtering_ostream {
 public:
  explicit BlobOStream(std::vector<unsigned char>& out);
  ~BlobOStream() override;
  BlobOStream& flush();

 private:
  bool flushed_ = false;
};

class RAVIX_API Archiver {
 public:
  using Entries = std::map<std::string, std::vector<unsigned char>>;
  static void write(const Entries& entries, std::vector<unsigned char>& out);
  static void read(const std::vector<unsigned char>& in, Entries& entries);
  // Plain or gzip-compressed tar; the map is only changed when the whole
  // archive was read.
  static void read(const unsigned char* data, size_t size, Entries& entries);
};

}  // namespace ravix
