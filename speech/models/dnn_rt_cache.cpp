#include "ravix/models/dnn_rt_cache.h"

#include <boost/make_shared.hpp>

#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"

namespace ravix {

namespace {
// Networks are not counted against the cache's size.
constexpr uint64_t kNetworkSizeBytes = 0;
}  // namespace

DnnRtCache::DnnRtCache(boost::shared_ptr<DnnRtSource> fileSource)
    : fileSource_(fileSource ? std::move(fileSource) : boost::make_shared<DnnRtDiskSource>()) {}

boost::shared_ptr<inference::Network> DnnRtCache::load(const std::string& path) {
  util::Stopwatch total(true);
  const std::string key = path.empty() ? path : fileKeys().getHash(path);
  const auto network = getByKey(key, [this, &path]() {
    util::logMessage(util::LOG_DEBUG, "Read DnnRt \"" + path + "\" ...");
    util::Stopwatch reading(true);
    boost::shared_ptr<inference::Network> read = fileSource_->load(path);
    util::logMessage(util::LOG_DEBUG,
                     "Loaded DnnRt file " + path + " in " + std::to_string(reading.elapsedMsec()) + " msec");
    return Loaded(read, kNetworkSizeBytes);
  });
  util::logMessage(util::LOG_DEBUG, "Built DnnRt from " + path + " in " + std::to_string(total.elapsedMsec()) + " msec");
  return network;
}

}  // namespace ravix
