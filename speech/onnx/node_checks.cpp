/*
 * Counts and compacts a node's input and output names and refuses nodes whose counts do not fit.
 * ONNX writes an omitted optional input or output as an empty name, so the checks count named
 * entries only, and the copy drops the empty ones. The checks return quietly on a match and
 * otherwise throw std::invalid_argument with the node's name and op type.
 */
#include "node_checks.h"

#include <stdexcept>

namespace ravix {
namespace onnx_ops {
namespace {

std::string nodeText(const onnx::NodeProto& node) {
    return "ONNX node " + node.name() + " with op_type " + node.op_type();
}

[[noreturn]] void throwArity(const onnx::NodeProto& node, std::size_t inputs, std::size_t outputs,
                             const std::string& expected) {
    throw std::invalid_argument(nodeText(node) + " has input/output arity (" + std::to_string(inputs) + "," +
                                std::to_string(outputs) + ") != expected arity (" + expected + ")");
}

}  // namespace

std::size_t countNonEmpty(const NameField& names) {
    std::size_t count = 0;
    for (const auto& name : names) count += name.empty() ? 0 : 1;
    return count;
}

// Appends to the list without clearing it and closes the gaps: "a", "", "b" adds "a", "b".
void copyNonEmpty(const NameField& names, NameList& list) {
    for (const auto& name : names) {
        if (!name.empty()) list.push_back(name);
    }
}

void checkArity(const onnx::NodeProto& node, std::size_t inputs, std::size_t outputs) {
    const auto presentInputs = countNonEmpty(node.input());
    const auto presentOutputs = countNonEmpty(node.output());
    if (presentInputs == inputs && presentOutputs == outputs) return;
    throwArity(node, presentInputs, presentOutputs, std::to_string(inputs) + "," + std::to_string(outputs));
}

void checkVariadicArity(const onnx::NodeProto& node) {
    const auto presentOutputs = countNonEmpty(node.output());
    if (presentOutputs == 1) return;
    // Inputs are not restricted here, so the message gives their raw count, empty names included.
    throwArity(node, static_cast<std::size_t>(node.input_size()), presentOutputs, "VARIADIC,1");
}

void checkVariadicOutputArity(const onnx::NodeProto& node) {
    const auto presentInputs = countNonEmpty(node.input());
    if (presentInputs == 1) return;
    throwArity(node, presentInputs, static_cast<std::size_t>(node.output_size()), "1,VARIADIC");
}

// Declared [[noreturn]]: converters end a branch with this call and have no return after it.
void throwUnsupportedInputArity(const onnx::NodeProto& node, std::size_t count) {
    throw std::invalid_argument(nodeText(node) + " has unsupported input arity " + std::to_string(count));
}

}  // namespace onnx_ops
}  // namespace ravix
