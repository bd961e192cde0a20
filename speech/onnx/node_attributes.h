// Reading ONNX node attributes against declared names, types and defaults.
#pragma once

#include <onnx/onnx_pb.h>

#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ravix/onnx/onnx_op.h"

namespace ravix {
namespace onnx_ops {

// An attribute a converter reads; no default means the node must carry it.
template <class T>
struct AttributeSpec {
    std::string name;
    boost::optional<T> defaultValue;
};

using StringList = std::vector<std::string>;
using AttributeMap = std::map<std::string, onnx::AttributeProto>;

// The attribute kinds the converters read, numbered as ONNX numbers them.
enum AttributeType : int {
    kFloatAttribute = onnx::AttributeProto::FLOAT,
    kIntAttribute = onnx::AttributeProto::INT,
    kStringAttribute = onnx::AttributeProto::STRING,
    kIntsAttribute = onnx::AttributeProto::INTS,
    kStringsAttribute = onnx::AttributeProto::STRINGS,
};

// Named attributes by name; the first of duplicate names wins.
AttributeMap collectAttributes(const onnx::NodeProto& node);
void checkAttributeType(const onnx::AttributeProto& attribute, int expected);

int32_t readIntAttribute(const AttributeMap& attributes, const AttributeSpec<int32_t>& spec);
int64_t readInt64Attribute(const AttributeMap& attributes, const AttributeSpec<int64_t>& spec);
float readFloatAttribute(const AttributeMap& attributes, const AttributeSpec<float>& spec);
std::string readStringAttribute(const AttributeMap& attributes, const AttributeSpec<std::string>& spec);
IntList readIntsAttribute(const AttributeMap& attributes, const AttributeSpec<IntList>& spec);
// Checks the one-input, one-output arity first; an absent attribute gives
// the declared default (an empty optional: all axes).
boost::optional<IntList> readOptionalIntsAttribute(const onnx::NodeProto& node,
                                                   const AttributeSpec<boost::optional<IntList>>& spec);
bool readBoolAttribute(const AttributeMap& attributes, const AttributeSpec<bool>& spec);
StringList readStringsAttribute(const AttributeMap& attributes, const AttributeSpec<StringList>& spec);

}  // namespace onnx_ops
}  // namespace ravix
