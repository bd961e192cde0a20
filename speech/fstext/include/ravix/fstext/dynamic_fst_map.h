// A dynamic FST map: a JSON document that maps context choices to FST
// names. Only reading is here; the lookups belong to the FST extensions.
#pragma once

#include <boost/shared_ptr.hpp>
#include <istream>
#include <vector>

#include "ravix/util/json.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API DynamicFstMap {
 public:
  explicit DynamicFstMap(Json::Ptr document) : document_(std::move(document)) {}
  // The map of a document, or null (logged) when it does not parse.
  static boost::shared_ptr<DynamicFstMap> read(std::istream& in);
  static boost::shared_ptr<DynamicFstMap> read(const std::vector<unsigned char>& bytes);
  const Json& document() const { return *document_; }

 private:
  Json::Ptr document_;
};

}  // namespace ravix
