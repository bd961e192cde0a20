// The converter families, each adding its op types to the tables.
#pragma once

#include <map>
#include <string>

#include "ravix/onnx/onnx_op_registry.h"

namespace ravix {
namespace onnx_ops {

using ConverterTable = std::map<std::string, OnnxOpConverter>;
using VersionedConverterTable = std::map<std::string, VersionedOnnxOpConverter>;

void addElementwiseConverters(ConverterTable& table, VersionedConverterTable& versioned);
void addShapeConverters(ConverterTable& table);
void addStructuredConverters(ConverterTable& table, VersionedConverterTable& versioned);
void addRecurrentConverters(ConverterTable& table);

}  // namespace onnx_ops
}  // namespace ravix
