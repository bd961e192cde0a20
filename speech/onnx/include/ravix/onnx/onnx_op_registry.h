// The ONNX importer's interface: two read-only tables from a node's op_type
// to the converter that turns the node into its operation record. ONNX
// nodes are outside input: a converter refuses a node whose arity,
// attribute types or values do not fit its op type by throwing
// (std::invalid_argument, std::domain_error, or boost's numeric overflow for
// an integer list element outside 32 bits) and builds nothing then.
// Looking an op type up in neither table is the caller's decision.
#pragma once

#include <onnx/onnx_pb.h>

#include <functional>
#include <map>
#include <string>

#include "ravix/onnx/onnx_op.h"
#include "ravix_export.h"

namespace ravix {
namespace onnx_ops {

using OnnxOpConverter = std::function<OnnxOp(const onnx::NodeProto&)>;
// Converters whose defaults or forms depend on the model's opset version.
using VersionedOnnxOpConverter = std::function<OnnxOp(const onnx::NodeProto&, const int&)>;

// Built during the library's static initialisation, never changed after.
RAVIX_API extern const std::map<std::string, OnnxOpConverter> OnnxOpRegistry;
RAVIX_API extern const std::map<std::string, VersionedOnnxOpConverter> VersionedOnnxOpRegistry;

}  // namespace onnx_ops
}  // namespace ravix
