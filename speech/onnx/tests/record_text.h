// A record as one line of text: op type, (gate set and direction of
// recurrent forms), names, and every attribute field in order, so that a
// test compares the whole form at once.
#pragma once

#include <string>

#include "ravix/onnx/onnx_op.h"

namespace ravix {
namespace onnx_ops {

std::string recordText(const OnnxOp& op);

}  // namespace onnx_ops
}  // namespace ravix
