// Where supplemental FSTs that are neither static nor fetched for the
// recognition come from: the client's stored FSTs, or the supplemental
// model store.
#pragma once

#include <string>

#include "ravix/fstext/supplemental_record.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API StoredFstSource {
 public:
  virtual ~StoredFstSource();
  // Fills `out` and answers true when the source has the FST `name`;
  // otherwise leaves `out` as it was.
  virtual bool getFst(const std::string& name, SupplementalFstAndVersionTpl& out) const = 0;
};

}  // namespace ravix
