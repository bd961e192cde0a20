// Element-wise, data and activation op types: records of names, or names
// and one or two scalar attributes.
#include <onnx/onnx_pb.h>

#include "converters.h"
#include "node_attributes.h"
#include "node_checks.h"

namespace ravix {
namespace onnx_ops {
namespace {

// The opset from which "Softmax" defaults to the last axis.
constexpr int kLastAxisSoftmaxOpset = 13;

// Serves forms with no attributes: Form{} starts with empty names, and the node's attributes are
// never read here. A form with attribute fields registered this way would keep them zero or empty.
template <class Form>
OnnxOp convertFixed(const onnx::NodeProto& node) {
    checkFormArity<Form>(node);
    return withNodeIo(node, Form{});
}

template <class Op>
void addFixed(ConverterTable& table) {
    // emplace keeps an entry that already exists, so a second registration of the same op type is
    // dropped silently and the first converter stays.
    table.emplace(Op::kOpType, &convertFixed<typename Op::Form>);
}

template <class... Ops>
void addAllFixed(ConverterTable& table) {
    (addFixed<Ops>(table), ...);
}

template <class Form>
OnnxOp convertVariadic(const onnx::NodeProto& node) {
    checkVariadicArity(node);
    return withNodeIo(node, Form{});
}

// "Max" and "Min" pick their form by the raw input count, empty names
// included, and check the present ones.
template <class Op>
OnnxOp convertMaxMin(const onnx::NodeProto& node) {
    // A node with three input entries, one of them empty, still takes the variadic branch, not
    // TwoInputs. A count of zero lands there too, so checkVariadicArity has to deal with it.
    switch (node.input_size()) {
        case 1:
            return convertFixed<typename Op::OneInput>(node);
        case 2:
            return convertFixed<typename Op::TwoInputs>(node);
        default:
            return convertVariadic<typename Op::Variadic>(node);
    }
}

template <class Op>
OnnxOpConverter alphaConverter(float defaultAlpha) {
    // Captured by value below, because the returned converter lives on in the table long after
    // this call has ended.
    const AttributeSpec<float> alpha{"alpha", defaultAlpha};
    return [alpha](const onnx::NodeProto& node) -> OnnxOp {
        checkArity(node, 1, 1);
        typename Op::Form form{};
        form.alpha = readFloatAttribute(collectAttributes(node), alpha);
        return withNodeIo(node, std::move(form));
    };
}

OnnxOpConverter hardSigmoidConverter() {
    const AttributeSpec<float> alpha{"alpha", 0.2f};
    const AttributeSpec<float> beta{"beta", 0.5f};
    return [alpha, beta](const onnx::NodeProto& node) -> OnnxOp {
        checkArity(node, 1, 1);
        // Collected once and used for both reads.
        const auto attributes = collectAttributes(node);
        HardSigmoid::Form form{};
        form.alpha = readFloatAttribute(attributes, alpha);
        form.beta = readFloatAttribute(attributes, beta);
        return withNodeIo(node, std::move(form));
    };
}

OnnxOp convertSoftmax(const onnx::NodeProto& node, const int& opsetVersion) {
    // Built on each call, unlike the alpha specs, because the default depends on the opset: 13
    // gives -1, the last axis, while 12 gives 1. An axis set on the node is what the default
    // stands in for.
    const AttributeSpec<int64_t> axis{"axis", opsetVersion >= kLastAxisSoftmaxOpset ? int64_t{-1} : int64_t{1}};
    checkArity(node, 1, 1);
    Softmax::Form form{};
    form.axis = readInt64Attribute(collectAttributes(node), axis);
    return withNodeIo(node, std::move(form));
}

}  // namespace

void addElementwiseConverters(ConverterTable& table, VersionedConverterTable& versioned) {
    addAllFixed<Abs, Cast, Exp, GlobalMaxPool, Identity, Neg, NonZero, Not, Reciprocal, Relu, Round, Shape, Sigmoid,
                Sign, Size, Softplus, Sqrt, Tanh>(table);
    addAllFixed<Add, And, Div, Equal, Expand, Greater, Less, LessOrEqual, MatMul, Mul, Pow, Reshape, Sub, Tile>(table);
    // MatMulInteger is registered here, although its form is listed under StructuredForms in the
    // record header. The grouping there has no effect on lookup.
    addAllFixed<Range, ScatterND, Where, MatMulInteger>(table);
    table.emplace(Max::kOpType, &convertMaxMin<Max>);
    table.emplace(Min::kOpType, &convertMaxMin<Min>);
    table.emplace(Mean::kOpType, &convertVariadic<Mean::Form>);
    table.emplace(Elu::kOpType, alphaConverter<Elu>(1.0f));
    table.emplace(LeakyRelu::kOpType, alphaConverter<LeakyRelu>(0.01f));
    table.emplace(HardSigmoid::kOpType, hardSigmoidConverter());
    // Softmax goes into the versioned table because its converter needs the opset as a second
    // argument.
    versioned.emplace(Softmax::kOpType, &convertSoftmax);
}

}  // namespace onnx_ops
}  // namespace ravix
