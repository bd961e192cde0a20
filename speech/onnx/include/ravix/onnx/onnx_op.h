// Typed operation records built from single ONNX nodes. Every record starts
// with the node's names (NodeIo) and continues with the attributes its op
// type reads. An op type has one record type per form (a layout chosen by
// the number of named inputs or outputs, an attribute's presence, the opset
// or, for recurrent layers, the activation set and direction); two op types
// sharing a layout still have distinct record types.
#pragma once

#include <array>
#include <boost/optional.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace ravix {
namespace onnx_ops {

// The length is part of the type, so records with different input counts are different types even
// when all else matches.
template <std::size_t N>
using Names = std::array<std::string, N>;
using NameList = std::vector<std::string>;
using IntList = std::vector<int32_t>;

// The node's name and its non-empty input and output names, in order:
// empty names (absent optional inputs and outputs) are dropped and the
// later names move up.
template <class In, class Out>
struct NodeIo {
    std::string name;
    // Since later names move up, an index is not always the ONNX input position: with raw inputs
    // "x", "", "r", the name "r" sits at index 1, not 2. Code that needs the original position
    // cannot recover it from this list alone.
    In inputs;
    Out outputs;
};

// Out defaults to one output; MaxPool with indices, DynamicQuantizeLinear and the recurrent
// records ask for more.
template <std::size_t In, std::size_t Out = 1>
using FixedIo = NodeIo<Names<In>, Names<Out>>;
using VariadicIo = NodeIo<NameList, Names<1>>;
using SplitIo = NodeIo<Names<1>, NameList>;

// Attribute groups, their fields named after the attributes they hold.
struct NoAttributes {};
struct AlphaAttribute {
    float alpha;
};
// The ONNX function is alpha * x + beta, clamped to the range 0 to 1. With alpha 0.2 and beta 0.5,
// an x of 1 gives 0.7, and the result stops changing beyond -2.5 and 2.5.
struct HardSigmoidAttributes {
    float alpha;
    float beta;
};
struct Axis64Attribute {
    // May be negative, counting from the last axis: the Softmax converter uses -1 as its default
    // from opset 13.
    int64_t axis;
};
struct Axis32Attribute {
    int32_t axis;
};
// ConstantOfShape has the same names in both of its forms, so this struct and IntValueAttribute
// are all that tells them apart. The element type is thus chosen by the variant alternative, not
// by a flag.
struct FloatValueAttribute {
    float value;
};
struct IntValueAttribute {
    int32_t value;
};
struct PadAttributes {
    // ONNX lists all the begin pads first, then all the end pads. For two axes, 0, 1, 0, 2 adds
    // one element before and two after along the second axis.
    IntList pads;
    std::string mode;
    float value;
};
// For the Pad forms with two or three inputs, where the pad amounts and the fill value are input
// tensors and only the mode remains an attribute.
struct PadModeAttribute {
    std::string mode;
};
struct ReverseSequenceAttributes {
    int32_t batch_axis;
    int32_t time_axis;
};
// Used by the one-input Slice form only; the forms with three to five inputs carry no attributes,
// as the bounds are then tensors. Entry i of each list belongs together: starts 1, ends 3, axes 0
// keeps rows 1 and 2.
struct SliceAttributes {
    IntList starts;
    IntList ends;
    IntList axes;
};
struct SplitAttributes {
    int64_t axis;
    // Sizes along the axis, one per output: 2, 3 cuts a length of 5 into two pieces. The output
    // names are a run-time list in SplitIo, so the type does not tie the two lengths together.
    IntList split;
};
struct AxesAttribute {
    IntList axes;
};
struct OptionalAxesAttribute {
    // Keeps an absent attribute apart from a list that is present but empty. Test it before
    // dereferencing, since reading an empty optional is undefined behaviour.
    boost::optional<IntList> axes;
};
struct PermAttribute {
    // Output axis i comes from input axis perm[i]: 0, 2, 1 swaps the last two axes of a three-axis
    // tensor.
    IntList perm;
};
struct NoopWithEmptyAxesAttribute {
    // Decides what an empty axes input means for ReduceSum: true leaves the tensor as it is, false
    // reduces over every axis.
    bool noop_with_empty_axes;
};
struct EpsilonAttribute {
    float epsilon;
};
struct GemmAttributes {
    float alpha;
    float beta;
    // Integer flags as in ONNX, not bool: any nonzero value asks for the transpose. The same goes
    // for transB.
    int64_t transA;
    int64_t transB;
};

// Shared by Conv, ConvWindow and HybridConv, so a field added here reaches the records of all
// three.
struct ConvAttributes {
    IntList kernel_shape;
    IntList strides;
    IntList pads;
    IntList dilations;
    std::string auto_pad;
    int32_t group;
    std::string data_format;
};

// Repeats the ConvAttributes fields instead of deriving from them, so a change to the common
// fields has to be made in both structs.
struct ConvTransposeAttributes {
    IntList kernel_shape;
    IntList strides;
    IntList pads;
    IntList dilations;
    std::string auto_pad;
    int32_t group;
    IntList output_shape;
    // Settles the output size where a stride above 1 leaves it open. Input 3, stride 2, kernel 3,
    // one pad on each side and dilation 1 give 5; an output padding of 1 makes it 6.
    IntList output_padding;
    std::string data_format;
};

struct PoolAttributes {
    IntList kernel_shape;
    IntList strides;
    IntList pads;
    IntList dilations;
    // Rounds the output size up instead of down: input 6, kernel 3, stride 2 and no pads give 3
    // positions when true and 2 when false.
    bool ceil_mode;
    // Affects only how the indices output is numbered, so it matters for the WithIndices form and
    // not for the pooled values.
    bool storage_order;
};

struct LstmAttributes {
    float clip;
    // Couples the input and forget gates, so that one is computed as 1 minus the other.
    bool input_forget;
};

// For the LSTMLN and LSTMLNP records. It repeats clip and input_forget and does not derive from
// LstmAttributes, so code written for that type will not accept these records.
struct LstmLnAttributes {
    float clip;
    bool input_forget;
    bool gate_individual_norm;
    bool return_normed_cell;
    IntList axes;
    float norm_epsilon;
};

// One form of op type Op: the names, then the attributes.
template <class Op, class Io, class Attributes = NoAttributes>
struct Record : Io, Attributes {
    using OpType = Op;
    using IoType = Io;
    using AttributesType = Attributes;
};

// Recurrent layers: the gate activation set and the direction group pick
// the form beside the count of named inputs; bidirectional layers share the
// forward forms.
enum class GateSet { HardSigmoid, Sigmoid };
enum class Direction { Forward, Reverse };

// The gate set and direction are template arguments, not stored fields: two LSTM records with
// seven inputs but different gate sets are unrelated types. The output array has three slots for
// every recurrent record.
template <class Op, GateSet G, Direction D, std::size_t N, class Attributes = LstmAttributes>
struct LstmRecord : FixedIo<N, 3>, Attributes {
    using OpType = Op;
    using IoType = FixedIo<N, 3>;
    using AttributesType = Attributes;
    // Lets a generic visitor branch on the form at compile time, with if constexpr, without
    // matching each record type by hand.
    static constexpr GateSet kGateSet = G;
    static constexpr Direction kDirection = D;
};

// Op type tags: each names its op type and its forms.
#define RAVIX_ONNX_OP_TAG(Tag, ...)                  \
    struct Tag {                                     \
        static constexpr const char* kOpType = #Tag; \
        __VA_ARGS__                                  \
    };
// The tag's spelling becomes kOpType, the table key, so renaming a tag changes which nodes it
// matches. The forms pass through __VA_ARGS__ because the commas inside Record<...> would
// otherwise split them into separate macro arguments.
#define RAVIX_ONNX_SIMPLE_OP(Tag, In) RAVIX_ONNX_OP_TAG(Tag, using Form = Record<Tag, FixedIo<In>>;)

// The number is the count of named inputs. A new op type needs three more edits besides its line
// here: its form in one of the lists under detail, a registration in a converter table, and a
// higher count in the assertion at the end.
RAVIX_ONNX_SIMPLE_OP(Abs, 1)
RAVIX_ONNX_SIMPLE_OP(Cast, 1)
RAVIX_ONNX_SIMPLE_OP(Exp, 1)
RAVIX_ONNX_SIMPLE_OP(GlobalMaxPool, 1)
RAVIX_ONNX_SIMPLE_OP(Identity, 1)
RAVIX_ONNX_SIMPLE_OP(Neg, 1)
RAVIX_ONNX_SIMPLE_OP(NonZero, 1)
RAVIX_ONNX_SIMPLE_OP(Not, 1)
RAVIX_ONNX_SIMPLE_OP(Reciprocal, 1)
RAVIX_ONNX_SIMPLE_OP(Relu, 1)
RAVIX_ONNX_SIMPLE_OP(Round, 1)
RAVIX_ONNX_SIMPLE_OP(Shape, 1)
RAVIX_ONNX_SIMPLE_OP(Sigmoid, 1)
RAVIX_ONNX_SIMPLE_OP(Sign, 1)
RAVIX_ONNX_SIMPLE_OP(Size, 1)
RAVIX_ONNX_SIMPLE_OP(Softplus, 1)
RAVIX_ONNX_SIMPLE_OP(Sqrt, 1)
RAVIX_ONNX_SIMPLE_OP(Tanh, 1)
RAVIX_ONNX_SIMPLE_OP(Add, 2)
RAVIX_ONNX_SIMPLE_OP(And, 2)
RAVIX_ONNX_SIMPLE_OP(Div, 2)
RAVIX_ONNX_SIMPLE_OP(Equal, 2)
RAVIX_ONNX_SIMPLE_OP(Expand, 2)
RAVIX_ONNX_SIMPLE_OP(Greater, 2)
RAVIX_ONNX_SIMPLE_OP(Less, 2)
RAVIX_ONNX_SIMPLE_OP(LessOrEqual, 2)
RAVIX_ONNX_SIMPLE_OP(MatMul, 2)
RAVIX_ONNX_SIMPLE_OP(Mul, 2)
RAVIX_ONNX_SIMPLE_OP(Pow, 2)
RAVIX_ONNX_SIMPLE_OP(Reshape, 2)
RAVIX_ONNX_SIMPLE_OP(Sub, 2)
RAVIX_ONNX_SIMPLE_OP(Tile, 2)
RAVIX_ONNX_SIMPLE_OP(Range, 3)
RAVIX_ONNX_SIMPLE_OP(ScatterND, 3)
RAVIX_ONNX_SIMPLE_OP(Where, 3)
RAVIX_ONNX_SIMPLE_OP(MatMulInteger, 4)

RAVIX_ONNX_OP_TAG(Max, using OneInput = Record<Max, FixedIo<1>>; using TwoInputs = Record<Max, FixedIo<2>>;
                  using Variadic = Record<Max, VariadicIo>;)
RAVIX_ONNX_OP_TAG(Min, using OneInput = Record<Min, FixedIo<1>>; using TwoInputs = Record<Min, FixedIo<2>>;
                  using Variadic = Record<Min, VariadicIo>;)
RAVIX_ONNX_OP_TAG(Mean, using Form = Record<Mean, VariadicIo>;)
RAVIX_ONNX_OP_TAG(Elu, using Form = Record<Elu, FixedIo<1>, AlphaAttribute>;)
RAVIX_ONNX_OP_TAG(LeakyRelu, using Form = Record<LeakyRelu, FixedIo<1>, AlphaAttribute>;)
RAVIX_ONNX_OP_TAG(HardSigmoid, using Form = Record<HardSigmoid, FixedIo<1>, HardSigmoidAttributes>;)
RAVIX_ONNX_OP_TAG(Softmax, using Form = Record<Softmax, FixedIo<1>, Axis64Attribute>;)

RAVIX_ONNX_OP_TAG(ArgMax, using Form = Record<ArgMax, FixedIo<1>, Axis32Attribute>;)
RAVIX_ONNX_OP_TAG(Concat, using Form = Record<Concat, VariadicIo, Axis64Attribute>;)
RAVIX_ONNX_OP_TAG(ConstantOfShape, using FloatValue = Record<ConstantOfShape, FixedIo<1>, FloatValueAttribute>;
                  using IntValue = Record<ConstantOfShape, FixedIo<1>, IntValueAttribute>;)
RAVIX_ONNX_OP_TAG(Flatten, using Form = Record<Flatten, FixedIo<1>, Axis64Attribute>;)
RAVIX_ONNX_OP_TAG(Gather, using Form = Record<Gather, FixedIo<2>, Axis64Attribute>;)
RAVIX_ONNX_OP_TAG(OneHot, using Form = Record<OneHot, FixedIo<3>, Axis32Attribute>;)
RAVIX_ONNX_OP_TAG(Pad, using AttributeForm = Record<Pad, FixedIo<1>, PadAttributes>;
                  using TwoInputs = Record<Pad, FixedIo<2>, PadModeAttribute>;
                  using ThreeInputs = Record<Pad, FixedIo<3>, PadModeAttribute>;)
RAVIX_ONNX_OP_TAG(ReverseSequence, using Form = Record<ReverseSequence, FixedIo<2>, ReverseSequenceAttributes>;)
RAVIX_ONNX_OP_TAG(Slice, using AttributeForm = Record<Slice, FixedIo<1>, SliceAttributes>;
                  using ThreeInputs = Record<Slice, FixedIo<3>>; using FourInputs = Record<Slice, FixedIo<4>>;
                  using FiveInputs = Record<Slice, FixedIo<5>>;)
RAVIX_ONNX_OP_TAG(Split, using Form = Record<Split, SplitIo, SplitAttributes>;)
RAVIX_ONNX_OP_TAG(Squeeze, using AttributeForm = Record<Squeeze, FixedIo<1>, AxesAttribute>;
                  using TwoInputs = Record<Squeeze, FixedIo<2>>;)
RAVIX_ONNX_OP_TAG(Unsqueeze, using AttributeForm = Record<Unsqueeze, FixedIo<1>, AxesAttribute>;
                  using TwoInputs = Record<Unsqueeze, FixedIo<2>>;)
RAVIX_ONNX_OP_TAG(Transpose, using Form = Record<Transpose, FixedIo<1>, PermAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceL1, using Form = Record<ReduceL1, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceL2, using Form = Record<ReduceL2, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceMax, using Form = Record<ReduceMax, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceMean, using Form = Record<ReduceMean, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceMin, using Form = Record<ReduceMin, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceProd, using Form = Record<ReduceProd, FixedIo<1>, OptionalAxesAttribute>;)
RAVIX_ONNX_OP_TAG(ReduceSum, using AttributeForm = Record<ReduceSum, FixedIo<1>, OptionalAxesAttribute>;
                  using TwoInputs = Record<ReduceSum, FixedIo<2>, NoopWithEmptyAxesAttribute>;)

RAVIX_ONNX_OP_TAG(Conv, using WithoutBias = Record<Conv, FixedIo<2>, ConvAttributes>;
                  using WithBias = Record<Conv, FixedIo<3>, ConvAttributes>;)
RAVIX_ONNX_OP_TAG(ConvTranspose, using WithoutBias = Record<ConvTranspose, FixedIo<2>, ConvTransposeAttributes>;
                  using WithBias = Record<ConvTranspose, FixedIo<3>, ConvTransposeAttributes>;)
RAVIX_ONNX_OP_TAG(ConvWindow, using Form = Record<ConvWindow, FixedIo<5>, ConvAttributes>;)
RAVIX_ONNX_OP_TAG(HybridConv, using FiveInputs = Record<HybridConv, FixedIo<5>, ConvAttributes>;
                  using SixInputs = Record<HybridConv, FixedIo<6>, ConvAttributes>;)
RAVIX_ONNX_OP_TAG(MaxPool, using OneOutput = Record<MaxPool, FixedIo<1, 1>, PoolAttributes>;
                  using WithIndices = Record<MaxPool, FixedIo<1, 2>, PoolAttributes>;)
RAVIX_ONNX_OP_TAG(BatchNormalization, using Form = Record<BatchNormalization, FixedIo<5>, EpsilonAttribute>;)
RAVIX_ONNX_OP_TAG(InstanceNormalization, using Form = Record<InstanceNormalization, FixedIo<3>, EpsilonAttribute>;)
RAVIX_ONNX_OP_TAG(Gemm, using Form = Record<Gemm, FixedIo<3>, GemmAttributes>;)
RAVIX_ONNX_OP_TAG(HybridGemm, using FiveInputs = Record<HybridGemm, FixedIo<5>, GemmAttributes>;
                  using SixInputs = Record<HybridGemm, FixedIo<6>, GemmAttributes>;)
RAVIX_ONNX_OP_TAG(QuantizeLinear, using AxisForm = Record<QuantizeLinear, FixedIo<3>, Axis32Attribute>;
                  using AxesForm = Record<QuantizeLinear, FixedIo<3>, AxesAttribute>;)
RAVIX_ONNX_OP_TAG(DequantizeLinear, using AxisForm = Record<DequantizeLinear, FixedIo<3>, Axis32Attribute>;
                  using AxesForm = Record<DequantizeLinear, FixedIo<3>, AxesAttribute>;)
RAVIX_ONNX_OP_TAG(DynamicQuantizeLinear, using Form = Record<DynamicQuantizeLinear, FixedIo<1, 3>, AxesAttribute>;)

RAVIX_ONNX_OP_TAG(LSTM, )
RAVIX_ONNX_OP_TAG(LSTMP, )
RAVIX_ONNX_OP_TAG(LSTMLN, )
RAVIX_ONNX_OP_TAG(LSTMLNP, )
RAVIX_ONNX_OP_TAG(HybridLSTM, )

#undef RAVIX_ONNX_SIMPLE_OP
#undef RAVIX_ONNX_OP_TAG

namespace detail {

// Declared but not defined, so passing anything other than std::variant types fails to compile.
template <class... Lists>
struct JoinVariants;
// Ends the recursion once a single variant is left.
template <class... A>
struct JoinVariants<std::variant<A...>> {
    using type = std::variant<A...>;
};
// Merges the first two variants and recurses with the rest, keeping the order: variants of A, of B
// and C, and of D become A, B, C with D left, then A, B, C, D. Duplicates are not removed, and a
// form listed twice could no longer be converted to OnnxOp implicitly, so each form belongs in
// exactly one list.
template <class... A, class... B, class... Rest>
struct JoinVariants<std::variant<A...>, std::variant<B...>, Rest...> {
    using type = typename JoinVariants<std::variant<A..., B...>, Rest...>::type;
};

// Both direction groups of a recurrent form converter, for each accepted
// count of named inputs.
template <class Op, GateSet G, class Attributes, std::size_t... Ns>
using LstmForms = std::variant<LstmRecord<Op, G, Direction::Forward, Ns, Attributes>...,
                               LstmRecord<Op, G, Direction::Reverse, Ns, Attributes>...>;

using PlainForms =
    std::variant<Abs::Form, Cast::Form, Exp::Form, GlobalMaxPool::Form, Identity::Form, Neg::Form, NonZero::Form,
                 Not::Form, Reciprocal::Form, Relu::Form, Round::Form, Shape::Form, Sigmoid::Form, Sign::Form,
                 Size::Form, Softplus::Form, Sqrt::Form, Tanh::Form, Add::Form, And::Form, Div::Form, Equal::Form,
                 Expand::Form, Greater::Form, Less::Form, LessOrEqual::Form, MatMul::Form, Mul::Form, Pow::Form,
                 Reshape::Form, Sub::Form, Tile::Form, Range::Form, ScatterND::Form, Where::Form, Max::OneInput,
                 Max::TwoInputs, Max::Variadic, Min::OneInput, Min::TwoInputs, Min::Variadic, Mean::Form, Elu::Form,
                 LeakyRelu::Form, HardSigmoid::Form, Softmax::Form>;

using ShapeForms =
    std::variant<ArgMax::Form, Concat::Form, ConstantOfShape::FloatValue, ConstantOfShape::IntValue, Flatten::Form,
                 Gather::Form, OneHot::Form, Pad::AttributeForm, Pad::TwoInputs, Pad::ThreeInputs,
                 ReverseSequence::Form, Slice::AttributeForm, Slice::ThreeInputs, Slice::FourInputs, Slice::FiveInputs,
                 Split::Form, Squeeze::AttributeForm, Squeeze::TwoInputs, Unsqueeze::AttributeForm,
                 Unsqueeze::TwoInputs, Transpose::Form, ReduceL1::Form, ReduceL2::Form, ReduceMax::Form,
                 ReduceMean::Form, ReduceMin::Form, ReduceProd::Form, ReduceSum::AttributeForm, ReduceSum::TwoInputs>;

using StructuredForms =
    std::variant<Conv::WithoutBias, Conv::WithBias, ConvTranspose::WithoutBias, ConvTranspose::WithBias,
                 ConvWindow::Form, HybridConv::FiveInputs, HybridConv::SixInputs, MaxPool::OneOutput,
                 MaxPool::WithIndices, BatchNormalization::Form, InstanceNormalization::Form, Gemm::Form,
                 HybridGemm::FiveInputs, HybridGemm::SixInputs, MatMulInteger::Form, QuantizeLinear::AxisForm,
                 QuantizeLinear::AxesForm, DequantizeLinear::AxisForm, DequantizeLinear::AxesForm,
                 DynamicQuantizeLinear::Form>;

}  // namespace detail

// The accepted input counts of each recurrent form converter.
using LstmHardSigmoidForms = detail::LstmForms<LSTM, GateSet::HardSigmoid, LstmAttributes, 4, 5, 6, 7>;
using LstmSigmoidForms = detail::LstmForms<LSTM, GateSet::Sigmoid, LstmAttributes, 4, 5, 6, 7>;
using LstmpForms = detail::LstmForms<LSTMP, GateSet::Sigmoid, LstmAttributes, 6, 8, 9>;
using LstmLnForms = detail::LstmForms<LSTMLN, GateSet::Sigmoid, LstmLnAttributes, 10>;
using LstmLnpForms = detail::LstmForms<LSTMLNP, GateSet::Sigmoid, LstmLnAttributes, 12, 13>;
using HybridLstmHardSigmoidForms = detail::LstmForms<HybridLSTM, GateSet::HardSigmoid, LstmAttributes, 10, 12, 13, 14>;
using HybridLstmSigmoidForms = detail::LstmForms<HybridLSTM, GateSet::Sigmoid, LstmAttributes, 10, 11, 12, 13, 14>;

// One alternative per form of every op type of the converter tables.
using OnnxOp = detail::JoinVariants<detail::PlainForms, detail::ShapeForms, detail::StructuredForms,
                                    LstmHardSigmoidForms, LstmSigmoidForms, LstmpForms, LstmLnForms, LstmLnpForms,
                                    HybridLstmHardSigmoidForms, HybridLstmSigmoidForms>::type;

// The sum is 46 plain, 29 shape and 20 structured forms, plus 46 recurrent ones. Each recurrent
// input count adds two, one per direction: 8 + 8 + 6 + 2 + 4 + 8 + 10. Adding or dropping a form
// breaks the build until this number is updated, a reminder to check the visitors too.
static_assert(std::variant_size_v<OnnxOp> == 141, "one alternative per form");

}  // namespace onnx_ops
}  // namespace ravix
