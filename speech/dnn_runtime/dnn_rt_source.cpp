/*
 * Reads a network from disk into a newly allocated inference::Network and returns it. The file
 * name alone picks the route: gzip names are unpacked into memory by readGzipNetwork, others go to
 * inference::readDnnRtFile. An unrecognised format is no exception, so callers have to look at the
 * network's format before using it.
 */
#include "ravix/dnn_runtime/dnn_rt_source.h"

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/make_shared.hpp>
#include <iterator>
#include <vector>

#include "ravix/system/files.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr char kBinaryMarker = 'B';
constexpr size_t kBinaryMarkerLength = 2;

void readGzipNetwork(inference::Network& network, const std::string& path) {
  std::vector<char> bytes;
  {
    const auto in = readGzipFile(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(*in), std::istreambuf_iterator<char>());
  }
  // The size test comes first, so content of zero or one byte is taken as text without reading
  // bytes[1]. With the marker, 10 bytes become a stream of 8 starting at offset 2.
  const bool binary = bytes.size() >= kBinaryMarkerLength && bytes[1] == kBinaryMarker;
  const size_t start = binary ? kBinaryMarkerLength : 0;
  // The buffer is read in place.
  boost::iostreams::stream<boost::iostreams::array_source> stream(bytes.data() + start, bytes.size() - start);
  try {
    network.format = network.dnnRt.Read(stream, binary);
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_FATAL, std::string("dnnRt file could not be read: ") + e.what());
    // A bare throw keeps the exception's original type for the caller.
    throw;
  } catch (...) {
    util::logMessage(util::LOG_FATAL, "dnnRt file could not be read!");
    throw;
  }
  if (network.format == TensilRt::kaldi::kFormatUnrecognised)
    util::logMessage(util::LOG_FATAL, "dnnRt file is an unrecognized format!");
}

}  // namespace

DnnRtSource::~DnnRtSource() = default;

boost::shared_ptr<inference::Network> DnnRtDiskSource::load(const std::string& path) {
  if (path.empty()) RAVIX_THROW_AT("Filepath cannot be empty.");
  auto network = boost::make_shared<inference::Network>();
  if (isGzipFilename(path))
    readGzipNetwork(*network, path);
  else
    inference::readDnnRtFile(*network, path);
  return network;
}

}  // namespace ravix
