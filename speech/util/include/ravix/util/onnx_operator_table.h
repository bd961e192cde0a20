// The model importer's ONNX operator tables: for every supported op_type,
// the converter with the attribute declarations (and defaults) it reads.
// The converters resolve a node's attributes against those declarations;
// the importer builds its graph nodes from the result.
#pragma once

#include <boost/variant.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ravix_export.h"

namespace ravix {
namespace onnx_import {

enum class AttributeKind { IntList, RequiredIntList, Number, Int64, String, SmallInt };

using IntList = std::vector<int64_t>;
// An attribute value as a node carries it or a declaration defaults it:
// numbers are kept as double (they may be integer or float per operator).
using AttributeValue = boost::variant<boost::blank, IntList, double, int64_t, std::string>;

struct AttributeDecl {
  std::string name;
  AttributeKind kind;
  AttributeValue defaultValue;  // blank: no default
};

// The part of an ONNX node the converters read.
struct OnnxNode {
  std::string opType;
  std::map<std::string, AttributeValue> attributes;
  std::vector<std::string> activations;
};

// A node with every declared attribute resolved.
struct ConvertedNode {
  std::string opType;
  std::map<std::string, AttributeValue> attributes;
  std::vector<std::string> activations;  // recurrent operators only
};

using OnnxNodeConverter = std::function<ConvertedNode(const OnnxNode&)>;

struct OperatorEntry {
  std::vector<AttributeDecl> attributes;
  // Accepted activation lists of recurrent operators; empty otherwise.
  std::vector<std::vector<std::string>> activationLists;
  OnnxNodeConverter convert;
};

// The 77 operators of the main table, in ordered-map order.
RAVIX_API const std::map<std::string, OperatorEntry>& operatorTable();
// Softmax, QuantizeLinear and DequantizeLinear, handled apart.
RAVIX_API const std::map<std::string, OperatorEntry>& specialOperatorTable();
// The entry of either table, or null for an unsupported op_type.
RAVIX_API const OperatorEntry* findOperator(const std::string& opType);

}  // namespace onnx_import
}  // namespace ravix
