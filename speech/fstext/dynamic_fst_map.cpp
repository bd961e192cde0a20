#include "ravix/fstext/dynamic_fst_map.h"

#include <boost/make_shared.hpp>
#include <exception>

#include "ravix/system/blob_streams.h"
#include "ravix/util/logging.h"

namespace ravix {

boost::shared_ptr<DynamicFstMap> DynamicFstMap::read(std::istream& in) {
  try {
    auto document = Json::parseStream(in);
    if (!document || !document->isObject()) throw std::runtime_error("not a JSON object");
    return boost::make_shared<DynamicFstMap>(std::move(document));
  } catch (const std::exception& e) {
    util::logMessage(util::LOG_ERROR, std::string("Problem parsing DFM JSON: ") + e.what());
    return nullptr;
  }
}

boost::shared_ptr<DynamicFstMap> DynamicFstMap::read(const std::vector<unsigned char>& bytes) {
  BlobIStream in(bytes);
  return read(in);
}

}  // namespace ravix
