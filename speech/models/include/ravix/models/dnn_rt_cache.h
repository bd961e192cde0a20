// The engine-wide cache of loaded networks: recognisers that use the same
// network file (by content) share one loaded copy for as long as any of
// them holds it. Requests for one file wait for its single load; requests
// for other files go on meanwhile.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/models/expensive_data_cache.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DnnRtCache : public DnnRtSource, public file_caching::ExpensiveDataCache<inference::Network> {
 public:
  // Networks are read from files through `fileSource` (the disk by default).
  explicit DnnRtCache(boost::shared_ptr<DnnRtSource> fileSource = nullptr);

  // The live network of the file's content, or the one read now.
  boost::shared_ptr<inference::Network> load(const std::string& path) override;

 private:
  boost::shared_ptr<DnnRtSource> fileSource_;
};

}  // namespace ravix
