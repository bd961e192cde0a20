// Shape, indexing and reduction op types. Where ONNX moved an attribute to
// an input between opsets, the form follows the attribute's presence or the
// count of named inputs, never an opset number.
#include <onnx/onnx_pb.h>

#include <cstring>
#include <stdexcept>

#include "converters.h"
#include "node_attributes.h"
#include "node_checks.h"

namespace ravix {
namespace onnx_ops {
namespace {

// The mode of a Pad node without a "mode" attribute, in the attribute form and the input forms
// alike.
constexpr const char* kDefaultPadMode = "constant";

// This overload pair lets axisConverter pick the reader by the declared value type: a 32-bit axis
// keeps the low 32 bits of the attribute, a 64-bit axis keeps the whole value.
int32_t readAttribute(const AttributeMap& attributes, const AttributeSpec<int32_t>& spec) {
    return readIntAttribute(attributes, spec);
}
int64_t readAttribute(const AttributeMap& attributes, const AttributeSpec<int64_t>& spec) {
    return readInt64Attribute(attributes, spec);
}

template <class Op, class Value>
OnnxOpConverter axisConverter(AttributeSpec<Value> axis) {
    // The declaration is copied into the closure, which lives on in the converter table. Arity is
    // checked before the axis is read, so a node wrong in both reports its arity.
    return [axis](const onnx::NodeProto& node) -> OnnxOp {
        using Form = typename Op::Form;
        checkFormArity<Form>(node);
        Form form{};
        form.axis = readAttribute(collectAttributes(node), axis);
        return withNodeIo(node, std::move(form));
    };
}

OnnxOpConverter concatConverter() {
    // boost::none makes the axis required: a Concat node without it throws std::invalid_argument.
    const AttributeSpec<int64_t> axis{"axis", boost::none};
    return [axis](const onnx::NodeProto& node) -> OnnxOp {
        checkVariadicArity(node);
        Concat::Form form{};
        form.axis = readInt64Attribute(collectAttributes(node), axis);
        return withNodeIo(node, std::move(form));
    };
}

OnnxOpConverter splitConverter() {
    const AttributeSpec<int64_t> axis{"axis", int64_t{0}};
    // An absent "split" gives an empty list, the same result as a list that is present but empty.
    const AttributeSpec<IntList> split{"split", IntList{}};
    return [axis, split](const onnx::NodeProto& node) -> OnnxOp {
        checkVariadicOutputArity(node);
        const auto attributes = collectAttributes(node);
        Split::Form form{};
        form.axis = readInt64Attribute(attributes, axis);
        form.split = readIntsAttribute(attributes, split);
        return withNodeIo(node, std::move(form));
    };
}

// The first element of a one-element value tensor: its raw data read as a
// little-endian 32-bit pattern (only the low four bytes of a wider value),
// or the first element of the typed list.
uint32_t rawLowBits(const std::string& raw) {
    uint32_t bits = 0;
    for (std::size_t i = 0; i < raw.size() && i < sizeof(bits); ++i) {
        // The step through unsigned char stops sign extension: a byte 0xFF would otherwise set all
        // higher bits too. Bytes 00 00 80 3F give 0x3F800000, which is 1.0 as a float. Building
        // the value by shifts gives the same result on hosts of either byte order, and fewer than
        // four bytes leave the upper bits zero.
        bits |= static_cast<uint32_t>(static_cast<unsigned char>(raw[i])) << (8 * i);
    }
    return bits;
}

template <class List>
auto firstElement(const List& list) {
    // Get(0) needs an element to exist, so an empty typed list is refused first.
    if (list.empty()) throw std::invalid_argument("ConstantOfShape value tensor holds no element");
    return list.Get(0);
}

OnnxOp constantOfShapeForm(const onnx::TensorProto& value) {
    // A tensor holds its data either as raw bytes or in the typed list for its data type; raw data
    // is used when present, and the typed list is then not looked at.
    const bool raw = value.has_raw_data();
    switch (value.data_type()) {
        case onnx::TensorProto::FLOAT: {
            ConstantOfShape::FloatValue form{};
            if (raw) {
                const auto bits = rawLowBits(value.raw_data());
                // memcpy carries the bit pattern over unchanged; a cast would convert the number
                // instead, turning 0x3F800000 into 1065353216.0.
                std::memcpy(&form.value, &bits, sizeof(form.value));
            } else {
                form.value = firstElement(value.float_data());
            }
            return form;
        }
        case onnx::TensorProto::INT32: {
            ConstantOfShape::IntValue form{};
            form.value = raw ? static_cast<int32_t>(rawLowBits(value.raw_data())) : firstElement(value.int32_data());
            return form;
        }
        case onnx::TensorProto::INT64: {
            // A 64-bit value goes into the same record type as a 32-bit one, keeping its low 32
            // bits by either route: 4294967298 becomes 2 and -1 stays -1.
            ConstantOfShape::IntValue form{};
            form.value = raw ? static_cast<int32_t>(rawLowBits(value.raw_data()))
                             : static_cast<int32_t>(static_cast<uint32_t>(firstElement(value.int64_data())));
            return form;
        }
        default:
            throw std::invalid_argument(
                "Currently only float/int32/int64 constant of shape are supported, provided type was: " +
                std::to_string(value.data_type()));
    }
}

OnnxOp convertConstantOfShape(const onnx::NodeProto& node) {
    checkArity(node, 1, 1);
    const auto attributes = collectAttributes(node);
    const auto found = attributes.find("value");
    // Without a "value" attribute the form is the float one with its initial value. The
    // attribute's type is not checked here: if it holds no tensor, t() returns an empty one whose
    // data type is 0, and the switch in constantOfShapeForm refuses it.
    OnnxOp op =
        found == attributes.end() ? OnnxOp(ConstantOfShape::FloatValue{}) : constantOfShapeForm(found->second.t());
    // The visitor is compiled for every alternative of OnnxOp, not only the two built here, so
    // each alternative needs an IoType that fillNodeIo accepts.
    std::visit(
        [&node](auto& form) { fillNodeIo(node, static_cast<typename std::decay_t<decltype(form)>::IoType&>(form)); },
        op);
    return op;
}

OnnxOpConverter padConverter() {
    const AttributeSpec<IntList> pads{"pads", boost::none};
    const AttributeSpec<std::string> mode{"mode", std::string(kDefaultPadMode)};
    const AttributeSpec<float> value{"value", 0.0f};
    return [pads, mode, value](const onnx::NodeProto& node) -> OnnxOp {
        const auto attributes = collectAttributes(node);
        // A "pads" attribute decides for the attribute form, which then allows a single named
        // input. Without it the pads must come as an input, and the "value" attribute is not read.
        if (attributes.count(pads.name)) {
            checkArity(node, 1, 1);
            Pad::AttributeForm form{};
            form.pads = readIntsAttribute(attributes, pads);
            form.mode = readStringAttribute(attributes, mode);
            form.value = readFloatAttribute(attributes, value);
            return withNodeIo(node, std::move(form));
        }
        const auto inputs = countNonEmpty(node.input());
        // Shared by both input forms: decltype(form) supplies the expected counts, so the outputs
        // are checked here as well. Mode is still an attribute in these forms.
        const auto withMode = [&](auto form) -> OnnxOp {
            checkFormArity<decltype(form)>(node);
            form.mode = readStringAttribute(attributes, mode);
            return withNodeIo(node, std::move(form));
        };
        if (inputs == 3) return withMode(Pad::ThreeInputs{});
        if (inputs == 2) return withMode(Pad::TwoInputs{});
        throwUnsupportedInputArity(node, inputs);
    };
}

OnnxOpConverter reverseSequenceConverter() {
    // An absent attribute means batch axis 1 and time axis 0.
    const AttributeSpec<int32_t> batchAxis{"batch_axis", 1};
    const AttributeSpec<int32_t> timeAxis{"time_axis", 0};
    return [batchAxis, timeAxis](const onnx::NodeProto& node) -> OnnxOp {
        checkArity(node, 2, 1);
        const auto attributes = collectAttributes(node);
        ReverseSequence::Form form{};
        form.batch_axis = readIntAttribute(attributes, batchAxis);
        form.time_axis = readIntAttribute(attributes, timeAxis);
        return withNodeIo(node, std::move(form));
    };
}

// For forms that carry names and no attributes: the arity check is all that can refuse the node.
template <class Form>
OnnxOp fixedForm(const onnx::NodeProto& node) {
    checkFormArity<Form>(node);
    return withNodeIo(node, Form{});
}

OnnxOpConverter sliceConverter() {
    const AttributeSpec<IntList> starts{"starts", boost::none};
    const AttributeSpec<IntList> ends{"ends", boost::none};
    const AttributeSpec<IntList> axes{"axes", IntList{}};
    return [starts, ends, axes](const onnx::NodeProto& node) -> OnnxOp {
        const auto attributes = collectAttributes(node);
        // Once "starts" is present, "ends" is required too and its absence throws, while "axes"
        // may be missing and is then left empty. An end of 9223372036854775807 arrives as
        // 2147483647.
        if (attributes.count(starts.name)) {
            checkArity(node, 1, 1);
            Slice::AttributeForm form{};
            form.starts = readIntsAttribute(attributes, starts);
            form.ends = readIntsAttribute(attributes, ends);
            form.axes = readIntsAttribute(attributes, axes);
            return withNodeIo(node, std::move(form));
        }
        const auto inputs = countNonEmpty(node.input());
        // Without "starts", the count of named inputs picks the form, and fixedForm then checks
        // the outputs too. Two inputs or six reach the default branch and throw.
        switch (inputs) {
            case 5:
                return fixedForm<Slice::FiveInputs>(node);
            case 4:
                return fixedForm<Slice::FourInputs>(node);
            case 3:
                return fixedForm<Slice::ThreeInputs>(node);
            default:
                throwUnsupportedInputArity(node, inputs);
        }
    };
}

// "Squeeze" and "Unsqueeze": one named input takes the axes from the
// attribute, any other count must be the two-input form.
template <class Op>
OnnxOpConverter squeezeConverter(AttributeSpec<IntList> axes) {
    return [axes](const onnx::NodeProto& node) -> OnnxOp {
        // A node with no named input also goes this way and is refused by the arity check in
        // fixedForm.
        if (countNonEmpty(node.input()) != 1) return fixedForm<typename Op::TwoInputs>(node);
        // The input count is known to be 1 here, so this checks that there is one named output.
        checkArity(node, 1, 1);
        typename Op::AttributeForm form{};
        form.axes = readIntsAttribute(collectAttributes(node), axes);
        return withNodeIo(node, std::move(form));
    };
}

OnnxOpConverter transposeConverter() {
    // An empty perm records that the node gave no order; no default permutation is worked out
    // here, as the rank is not known from the node.
    const AttributeSpec<IntList> perm{"perm", IntList{}};
    return [perm](const onnx::NodeProto& node) -> OnnxOp {
        checkArity(node, 1, 1);
        Transpose::Form form{};
        form.perm = readIntsAttribute(collectAttributes(node), perm);
        return withNodeIo(node, std::move(form));
    };
}

// Reductions over the listed axes; no "axes" attribute means all axes.
const AttributeSpec<boost::optional<IntList>>& reductionAxes() {
    // Two levels of optional: the outer one is set, so the attribute may be missing, and the inner
    // one is empty. A missing "axes" thus stays distinct from an empty list that the node does
    // carry. The static is local so that it is ready whenever a converter asks for it.
    static const AttributeSpec<boost::optional<IntList>> axes{"axes", boost::optional<IntList>()};
    return axes;
}

// One instance per reduction form, stored in the table as a plain function pointer since it
// captures nothing.
template <class Form>
OnnxOp convertReduction(const onnx::NodeProto& node) {
    checkArity(node, 1, 1);
    Form form{};
    form.axes = readOptionalIntsAttribute(node, reductionAxes());
    return withNodeIo(node, std::move(form));
}

template <class... Ops>
void addReductions(ConverterTable& table) {
    (table.emplace(Ops::kOpType, &convertReduction<typename Ops::Form>), ...);
}

OnnxOpConverter reduceSumConverter() {
    const AttributeSpec<bool> noop{"noop_with_empty_axes", false};
    return [noop](const onnx::NodeProto& node) -> OnnxOp {
        // With one named input the axes come from the attribute, and "noop_with_empty_axes" is not
        // read. Any count other than one or two fails the arity check below.
        if (countNonEmpty(node.input()) == 1) return convertReduction<ReduceSum::AttributeForm>(node);
        checkArity(node, 2, 1);
        ReduceSum::TwoInputs form{};
        form.noop_with_empty_axes = readBoolAttribute(collectAttributes(node), noop);
        return withNodeIo(node, std::move(form));
    };
}

}  // namespace

// Registers this family in the shared table. The defaults passed here are what a node gets when it
// omits the attribute: axis 0 for ArgMax and Gather, 1 for Flatten, -1 for OneHot. Squeeze may
// omit "axes" but Unsqueeze, declared with boost::none, may not. emplace does not replace an
// existing entry, so an op type registered twice keeps its first converter.
void addShapeConverters(ConverterTable& table) {
    table.emplace(ArgMax::kOpType, axisConverter<ArgMax>(AttributeSpec<int32_t>{"axis", 0}));
    table.emplace(Concat::kOpType, concatConverter());
    table.emplace(ConstantOfShape::kOpType, &convertConstantOfShape);
    table.emplace(Flatten::kOpType, axisConverter<Flatten>(AttributeSpec<int64_t>{"axis", int64_t{1}}));
    table.emplace(Gather::kOpType, axisConverter<Gather>(AttributeSpec<int64_t>{"axis", int64_t{0}}));
    table.emplace(OneHot::kOpType, axisConverter<OneHot>(AttributeSpec<int32_t>{"axis", -1}));
    table.emplace(Pad::kOpType, padConverter());
    table.emplace(ReverseSequence::kOpType, reverseSequenceConverter());
    table.emplace(Slice::kOpType, sliceConverter());
    table.emplace(Split::kOpType, splitConverter());
    table.emplace(Squeeze::kOpType, squeezeConverter<Squeeze>(AttributeSpec<IntList>{"axes", IntList{}}));
    table.emplace(Unsqueeze::kOpType, squeezeConverter<Unsqueeze>(AttributeSpec<IntList>{"axes", boost::none}));
    table.emplace(Transpose::kOpType, transposeConverter());
    addReductions<ReduceL1, ReduceL2, ReduceMax, ReduceMean, ReduceMin, ReduceProd>(table);
    table.emplace(ReduceSum::kOpType, reduceSumConverter());
}

}  // namespace onnx_ops
}  // namespace ravix
