// What every ONNX converter shares: counting and compacting a node's names,
// the arity checks and their messages, and filling a record's NodeIo.
#pragma once

#include <onnx/onnx_pb.h>

#include <google/protobuf/repeated_field.h>
#include <cstddef>
#include <string>
#include <tuple>

#include "ravix/onnx/onnx_op.h"

namespace ravix {
namespace onnx_ops {

using NameField = google::protobuf::RepeatedPtrField<std::string>;

std::size_t countNonEmpty(const NameField& names);

// Present names in order into the slots (never more than there are).
template <std::size_t N>
void copyNonEmpty(const NameField& names, Names<N>& slots) {
    std::size_t next = 0;
    for (const auto& name : names) {
        if (name.empty()) continue;
        if (next == N) return;
        slots[next++] = name;
    }
}
void copyNonEmpty(const NameField& names, NameList& list);

template <class In, class Out>
void fillNodeIo(const onnx::NodeProto& node, NodeIo<In, Out>& io) {
    io.name = node.name();
    copyNonEmpty(node.input(), io.inputs);
    copyNonEmpty(node.output(), io.outputs);
}

void checkArity(const onnx::NodeProto& node, std::size_t inputs, std::size_t outputs);
// Any number of inputs, exactly one named output.
void checkVariadicArity(const onnx::NodeProto& node);
// Exactly one named input, any number of outputs ("Split").
void checkVariadicOutputArity(const onnx::NodeProto& node);
[[noreturn]] void throwUnsupportedInputArity(const onnx::NodeProto& node, std::size_t count);

// The arity check of a form with fixed counts of names.
template <class Form>
void checkFormArity(const onnx::NodeProto& node) {
    checkArity(node, std::tuple_size<decltype(Form::inputs)>::value, std::tuple_size<decltype(Form::outputs)>::value);
}

// The record of a fixed form: arity checked, names filled, attributes left
// to the caller (who reads them before this, so a refused node builds
// nothing).
template <class Form>
Form withNodeIo(const onnx::NodeProto& node, Form form) {
    fillNodeIo(node, static_cast<typename Form::IoType&>(form));
    return form;
}

}  // namespace onnx_ops
}  // namespace ravix
