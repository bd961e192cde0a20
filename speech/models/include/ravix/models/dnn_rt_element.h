// A network of the neural runtime read from its file, as the element
// caches hold it: read once, shared read-only.
#pragma once

#include <TensilRt/dnn.h>

#include <string>

#include "ravix_export.h"

namespace ravix {

class RAVIX_API DnnRtElement {
 public:
  // Fails with std::runtime_error when the file is not a network the
  // runtime can run.
  explicit DnnRtElement(const std::string& path);
  const TensilRt::kaldi::DnnRt& network() const { return network_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  TensilRt::kaldi::DnnRt network_;
};

}  // namespace ravix
