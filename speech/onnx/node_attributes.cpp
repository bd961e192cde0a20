/*
 * Reads a node's attributes into typed values, judging each against a declared name, type and
 * default. A converter copies the attributes into a map with collectAttributes and hands that map
 * to one typed reader per value, while readOptionalIntsAttribute takes the node and builds its own
 * map. The readers share findAttribute, which throws std::invalid_argument for a missing required
 * attribute and, through checkAttributeType, std::domain_error for a wrong type. A null from it
 * therefore means that a default exists to fall back on.
 */
#include "node_attributes.h"

#include <boost/numeric/conversion/cast.hpp>
#include <limits>
#include <stdexcept>

#include "node_checks.h"

namespace ravix {
namespace onnx_ops {
namespace {

// ONNX marks "to the end of the dimension" with the largest 64-bit value;
// it stays the largest value in 32 bits.
constexpr int64_t kInt64End = std::numeric_limits<int64_t>::max();
constexpr int32_t kInt32End = std::numeric_limits<int32_t>::max();

// The node's attribute of the declared name, checked for its type; null
// when the node has none and the declaration carries a default.
template <class T>
const onnx::AttributeProto* findAttribute(const AttributeMap& attributes, const AttributeSpec<T>& spec,
                                          int expectedType) {
    const auto found = attributes.find(spec.name);
    if (found == attributes.end()) {
        // The readers dereference defaultValue on a null result without testing it; throwing here
        // is what makes that valid.
        if (!spec.defaultValue) throw std::invalid_argument("Required attribute " + spec.name + " not found");
        return nullptr;
    }
    // Protobuf returns a zero or empty value for a field that was not set, so without this check a
    // float attribute read through i() would silently give 0.
    checkAttributeType(found->second, expectedType);
    return &found->second;
}

IntList narrowInts(const onnx::AttributeProto& attribute) {
    IntList values;
    values.reserve(static_cast<std::size_t>(attribute.ints_size()));
    for (const auto value : attribute.ints()) {
        // The end marker is tested before the cast, which would throw on it: {0,
        // 9223372036854775807} becomes {0, 2147483647}, -1 stays -1, and 3000000000 throws.
        values.push_back(value == kInt64End ? kInt32End : boost::numeric_cast<int32_t>(value));
    }
    return values;
}

}  // namespace

AttributeMap collectAttributes(const onnx::NodeProto& node) {
    AttributeMap attributes;
    for (const auto& attribute : node.attribute()) {
        if (!attribute.has_name()) continue;
        // emplace leaves an existing key alone. The map holds copies, so it does not depend on the
        // node's lifetime.
        attributes.emplace(attribute.name(), attribute);
    }
    return attributes;
}

void checkAttributeType(const onnx::AttributeProto& attribute, int expected) {
    if (attribute.type() == expected) return;
    throw std::domain_error("Attribute: " + attribute.name() + " is of type " +
                            std::to_string(static_cast<int>(attribute.type())) + ". Expected type is " +
                            std::to_string(expected));
}

// Wraps where narrowInts throws: 4294967297 reads as 1 and 4294967295 as -1.
int32_t readIntAttribute(const AttributeMap& attributes, const AttributeSpec<int32_t>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kIntAttribute);
    // Only the low 32 bits count, as the value is declared 32-bit.
    return attribute ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(attribute->i())))
                     : *spec.defaultValue;
}

int64_t readInt64Attribute(const AttributeMap& attributes, const AttributeSpec<int64_t>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kIntAttribute);
    return attribute ? attribute->i() : *spec.defaultValue;
}

float readFloatAttribute(const AttributeMap& attributes, const AttributeSpec<float>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kFloatAttribute);
    return attribute ? attribute->f() : *spec.defaultValue;
}

std::string readStringAttribute(const AttributeMap& attributes, const AttributeSpec<std::string>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kStringAttribute);
    return attribute ? attribute->s() : *spec.defaultValue;
}

IntList readIntsAttribute(const AttributeMap& attributes, const AttributeSpec<IntList>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kIntsAttribute);
    return attribute ? narrowInts(*attribute) : *spec.defaultValue;
}

boost::optional<IntList> readOptionalIntsAttribute(const onnx::NodeProto& node,
                                                   const AttributeSpec<boost::optional<IntList>>& spec) {
    checkArity(node, 1, 1);
    const auto attributes = collectAttributes(node);
    const auto* attribute = findAttribute(attributes, spec, kIntsAttribute);
    // The default is an optional inside an optional: the outer one says that a default exists, the
    // inner one is the value returned and may itself be empty.
    if (!attribute) return *spec.defaultValue;
    return narrowInts(*attribute);
}

bool readBoolAttribute(const AttributeMap& attributes, const AttributeSpec<bool>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kIntAttribute);
    if (!attribute) return *spec.defaultValue;
    const auto value = attribute->i();
    // ONNX carries flags as INT attributes, so a value such as 2 is refused instead of being taken
    // as true.
    if (value != 0 && value != 1) {
        throw std::invalid_argument("Invalid input int value for boolean:" + std::to_string(value) +
                                    ", expected 0 or 1");
    }
    return value == 1;
}

StringList readStringsAttribute(const AttributeMap& attributes, const AttributeSpec<StringList>& spec) {
    const auto* attribute = findAttribute(attributes, spec, kStringsAttribute);
    if (!attribute) return *spec.defaultValue;
    return StringList(attribute->strings().begin(), attribute->strings().end());
}

}  // namespace onnx_ops
}  // namespace ravix
