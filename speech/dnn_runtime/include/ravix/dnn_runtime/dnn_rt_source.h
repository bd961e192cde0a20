// Where scorer builders get the networks of the neural runtime: a source
// gives the network stored under a path. The disk source reads the file
// anew on every call, plain or gzip-compressed; a model of a model set is
// a source that keeps what it loaded.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix/inference/inference.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DnnRtSource {
 public:
  virtual boost::shared_ptr<inference::Network> load(const std::string& path) = 0;
  virtual ~DnnRtSource();
};

class RAVIX_API DnnRtDiskSource : public DnnRtSource {
 public:
  // "Filepath cannot be empty." for an empty path. A gzip file ("*.gz") is
  // decompressed whole; content whose second byte is 'B' (the toolkit's
  // binary marker "\0B") is read in binary mode without its first two
  // bytes, other content in text mode. An unrecognised format is logged at
  // FATAL and the unread network returned; a read that throws is logged at
  // FATAL and rethrown, for gzip files as for plain ones.
  boost::shared_ptr<inference::Network> load(const std::string& path) override;
};

}  // namespace ravix
