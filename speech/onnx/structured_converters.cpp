// Convolution, pooling, normalisation, matrix and quantisation op types:
// records with structured attribute sets.
#include <onnx/onnx_pb.h>

#include <type_traits>

#include "converters.h"
#include "node_attributes.h"
#include "node_checks.h"

namespace ravix {
namespace onnx_ops {
namespace {

// From this opset on quantisation carries one "axis"; before, "axes".
constexpr int kQuantizeAxisOpset = 13;

AttributeSpec<IntList> listSpec(const char* name) { return {name, IntList{}}; }

struct ConvSpecs {
    AttributeSpec<IntList> kernelShape;
    AttributeSpec<IntList> strides = listSpec("strides");
    AttributeSpec<IntList> pads = listSpec("pads");
    AttributeSpec<IntList> dilations = listSpec("dilations");
    AttributeSpec<std::string> autoPad{"auto_pad", std::string("NOTSET")};
    AttributeSpec<int32_t> group{"group", 1};
    AttributeSpec<std::string> dataFormat{"data_format", std::string("NCHW")};
    AttributeSpec<IntList> outputShape = listSpec("output_shape");
    AttributeSpec<IntList> outputPadding = listSpec("output_padding");
};

ConvSpecs convSpecs(bool kernelShapeRequired) {
    ConvSpecs specs;
    specs.kernelShape =
        kernelShapeRequired ? AttributeSpec<IntList>{"kernel_shape", boost::none} : listSpec("kernel_shape");
    return specs;
}

// The fields in record order; transposed convolutions add the output ones
// before "data_format".
template <class Attributes>
void readConv(const AttributeMap& attributes, const ConvSpecs& specs, Attributes& conv) {
    conv.kernel_shape = readIntsAttribute(attributes, specs.kernelShape);
    conv.strides = readIntsAttribute(attributes, specs.strides);
    conv.pads = readIntsAttribute(attributes, specs.pads);
    conv.dilations = readIntsAttribute(attributes, specs.dilations);
    conv.auto_pad = readStringAttribute(attributes, specs.autoPad);
    conv.group = readIntAttribute(attributes, specs.group);
    if constexpr (std::is_base_of<ConvTransposeAttributes, Attributes>::value) {
        conv.output_shape = readIntsAttribute(attributes, specs.outputShape);
        conv.output_padding = readIntsAttribute(attributes, specs.outputPadding);
    }
    conv.data_format = readStringAttribute(attributes, specs.dataFormat);
}

template <class Form>
OnnxOp convForm(const onnx::NodeProto& node, const ConvSpecs& specs) {
    checkFormArity<Form>(node);
    Form form{};
    readConv(collectAttributes(node), specs, form);
    return withNodeIo(node, std::move(form));
}

// Convolutions whose form is chosen by the count of named inputs.
template <class LargeForm, class SmallForm>
OnnxOpConverter convConverter(ConvSpecs specs) {
    return [specs](const onnx::NodeProto& node) -> OnnxOp {
        const auto inputs = countNonEmpty(node.input());
        if (inputs == std::tuple_size<decltype(LargeForm::inputs)>::value) return convForm<LargeForm>(node, specs);
        if (inputs == std::tuple_size<decltype(SmallForm::inputs)>::value) return convForm<SmallForm>(node, specs);
        throwUnsupportedInputArity(node, inputs);
    };
}

OnnxOpConverter convWindowConverter() {
    const auto specs = convSpecs(false);
    return [specs](const onnx::NodeProto& node) -> OnnxOp { return convForm<ConvWindow::Form>(node, specs); };
}

OnnxOpConverter maxPoolConverter() {
    const AttributeSpec<IntList> kernelShape{"kernel_shape", boost::none};
    const auto strides = listSpec("strides");
    const auto pads = listSpec("pads");
    const auto dilations = listSpec("dilations");
    const AttributeSpec<bool> ceilMode{"ceil_mode", false};
    const AttributeSpec<bool> storageOrder{"storage_order", false};
    return [=](const onnx::NodeProto& node) -> OnnxOp {
        const auto read = [&](auto form) -> OnnxOp {
            checkFormArity<decltype(form)>(node);
            const auto attributes = collectAttributes(node);
            form.kernel_shape = readIntsAttribute(attributes, kernelShape);
            form.strides = readIntsAttribute(attributes, strides);
            form.pads = readIntsAttribute(attributes, pads);
            form.dilations = readIntsAttribute(attributes, dilations);
            form.ceil_mode = readBoolAttribute(attributes, ceilMode);
            form.storage_order = readBoolAttribute(attributes, storageOrder);
            return withNodeIo(node, std::move(form));
        };
        if (countNonEmpty(node.output()) == 2) return read(MaxPool::WithIndices{});
        return read(MaxPool::OneOutput{});
    };
}

template <class Op>
OnnxOpConverter normalisationConverter() {
    const AttributeSpec<float> epsilon{"epsilon", 1e-05f};
    return [epsilon](const onnx::NodeProto& node) -> OnnxOp {
        using Form = typename Op::Form;
        checkFormArity<Form>(node);
        Form form{};
        form.epsilon = readFloatAttribute(collectAttributes(node), epsilon);
        return withNodeIo(node, std::move(form));
    };
}

struct GemmSpecs {
    AttributeSpec<float> alpha{"alpha", 1.0f};
    AttributeSpec<float> beta{"beta", 1.0f};
    AttributeSpec<int64_t> transA{"transA", int64_t{0}};
    AttributeSpec<int64_t> transB;
};

template <class Form>
OnnxOp gemmForm(const onnx::NodeProto& node, const GemmSpecs& specs) {
    checkFormArity<Form>(node);
    const auto attributes = collectAttributes(node);
    Form form{};
    form.alpha = readFloatAttribute(attributes, specs.alpha);
    form.beta = readFloatAttribute(attributes, specs.beta);
    form.transA = readInt64Attribute(attributes, specs.transA);
    form.transB = readInt64Attribute(attributes, specs.transB);
    return withNodeIo(node, std::move(form));
}

OnnxOpConverter gemmConverter() {
    GemmSpecs specs;
    specs.transB = {"transB", int64_t{0}};
    return [specs](const onnx::NodeProto& node) -> OnnxOp { return gemmForm<Gemm::Form>(node, specs); };
}

OnnxOpConverter hybridGemmConverter() {
    GemmSpecs specs;
    specs.transB = {"transB", int64_t{1}};
    return [specs](const onnx::NodeProto& node) -> OnnxOp {
        const auto inputs = countNonEmpty(node.input());
        if (inputs == 6) return gemmForm<HybridGemm::SixInputs>(node, specs);
        if (inputs == 5) return gemmForm<HybridGemm::FiveInputs>(node, specs);
        throwUnsupportedInputArity(node, inputs);
    };
}

template <class Op>
OnnxOp convertQuantize(const onnx::NodeProto& node, const int& opsetVersion) {
    static const AttributeSpec<int32_t> axis{"axis", 1};
    static const AttributeSpec<IntList> axes = listSpec("axes");
    checkArity(node, 3, 1);
    const auto attributes = collectAttributes(node);
    if (opsetVersion >= kQuantizeAxisOpset) {
        typename Op::AxisForm form{};
        form.axis = readIntAttribute(attributes, axis);
        return withNodeIo(node, std::move(form));
    }
    typename Op::AxesForm form{};
    form.axes = readIntsAttribute(attributes, axes);
    return withNodeIo(node, std::move(form));
}

OnnxOpConverter dynamicQuantizeConverter() {
    const auto axes = listSpec("axes");
    return [axes](const onnx::NodeProto& node) -> OnnxOp {
        checkArity(node, 1, 3);
        DynamicQuantizeLinear::Form form{};
        form.axes = readIntsAttribute(collectAttributes(node), axes);
        return withNodeIo(node, std::move(form));
    };
}

}  // namespace

void addStructuredConverters(ConverterTable& table, VersionedConverterTable& versioned) {
    table.emplace(Conv::kOpType, convConverter<Conv::WithBias, Conv::WithoutBias>(convSpecs(false)));
    table.emplace(ConvTranspose::kOpType,
                  convConverter<ConvTranspose::WithBias, ConvTranspose::WithoutBias>(convSpecs(false)));
    table.emplace(ConvWindow::kOpType, convWindowConverter());
    table.emplace(HybridConv::kOpType, convConverter<HybridConv::SixInputs, HybridConv::FiveInputs>(convSpecs(true)));
    table.emplace(MaxPool::kOpType, maxPoolConverter());
    table.emplace(BatchNormalization::kOpType, normalisationConverter<BatchNormalization>());
    table.emplace(InstanceNormalization::kOpType, normalisationConverter<InstanceNormalization>());
    table.emplace(Gemm::kOpType, gemmConverter());
    table.emplace(HybridGemm::kOpType, hybridGemmConverter());
    table.emplace(DynamicQuantizeLinear::kOpType, dynamicQuantizeConverter());
    versioned.emplace(QuantizeLinear::kOpType, &convertQuantize<QuantizeLinear>);
    versioned.emplace(DequantizeLinear::kOpType, &convertQuantize<DequantizeLinear>);
}

}  // namespace onnx_ops
}  // namespace ravix
