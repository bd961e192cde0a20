#include "ravix/models/dnn_rt_element.h"

#include <stdexcept>

namespace ravix {

DnnRtElement::DnnRtElement(const std::string& path) : path_(path) {
  if (network_.Read(path) != TensilRt::kaldi::kFormatOnnx) {
    throw std::runtime_error("dnnRt file (" + path + ") is not a network the runtime can read");
  }
}

}  // namespace ravix
