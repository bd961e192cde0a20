#include "record_text.h"

#include <charconv>
#include <sstream>
#include <type_traits>

namespace ravix {
namespace onnx_ops {
namespace {

// Fixed counts of names print as [..], lists as (..): the brackets tell the
// forms apart.
template <std::size_t N>
void printNames(std::ostream& out, const Names<N>& names) {
    out << '[';
    for (std::size_t i = 0; i < N; ++i) out << (i ? "," : "") << names[i];
    out << ']';
}

void printNames(std::ostream& out, const NameList& names) {
    out << '(';
    for (std::size_t i = 0; i < names.size(); ++i) out << (i ? "," : "") << names[i];
    out << ')';
}

struct Fields {
    std::ostream& out;

    void field(const char* name, float value) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
        out << ' ' << name << '=' << std::string(text, end) << 'f';
    }
    void field(const char* name, bool value) { out << ' ' << name << '=' << (value ? "true" : "false"); }
    void field(const char* name, int32_t value) { out << ' ' << name << '=' << value; }
    void field(const char* name, int64_t value) { out << ' ' << name << '=' << value; }
    void field(const char* name, const std::string& value) { out << ' ' << name << "=\"" << value << '"'; }
    void field(const char* name, const IntList& values) {
        out << ' ' << name << "=[";
        for (std::size_t i = 0; i < values.size(); ++i) out << (i ? "," : "") << values[i];
        out << ']';
    }
    void field(const char* name, const boost::optional<IntList>& values) {
        if (values) return field(name, *values);
        out << ' ' << name << "=none";
    }
};

void print(Fields&, const NoAttributes&) {}
void print(Fields& f, const AlphaAttribute& a) { f.field("alpha", a.alpha); }
void print(Fields& f, const HardSigmoidAttributes& a) {
    f.field("alpha", a.alpha);
    f.field("beta", a.beta);
}
void print(Fields& f, const Axis64Attribute& a) { f.field("axis", a.axis); }
void print(Fields& f, const Axis32Attribute& a) { f.field("axis", a.axis); }
void print(Fields& f, const FloatValueAttribute& a) { f.field("value", a.value); }
void print(Fields& f, const IntValueAttribute& a) { f.field("value", a.value); }
void print(Fields& f, const PadAttributes& a) {
    f.field("pads", a.pads);
    f.field("mode", a.mode);
    f.field("value", a.value);
}
void print(Fields& f, const PadModeAttribute& a) { f.field("mode", a.mode); }
void print(Fields& f, const ReverseSequenceAttributes& a) {
    f.field("batch_axis", a.batch_axis);
    f.field("time_axis", a.time_axis);
}
void print(Fields& f, const SliceAttributes& a) {
    f.field("starts", a.starts);
    f.field("ends", a.ends);
    f.field("axes", a.axes);
}
void print(Fields& f, const SplitAttributes& a) {
    f.field("axis", a.axis);
    f.field("split", a.split);
}
void print(Fields& f, const AxesAttribute& a) { f.field("axes", a.axes); }
void print(Fields& f, const OptionalAxesAttribute& a) { f.field("axes", a.axes); }
void print(Fields& f, const PermAttribute& a) { f.field("perm", a.perm); }
void print(Fields& f, const NoopWithEmptyAxesAttribute& a) { f.field("noop_with_empty_axes", a.noop_with_empty_axes); }
void print(Fields& f, const EpsilonAttribute& a) { f.field("epsilon", a.epsilon); }
void print(Fields& f, const GemmAttributes& a) {
    f.field("alpha", a.alpha);
    f.field("beta", a.beta);
    f.field("transA", a.transA);
    f.field("transB", a.transB);
}
template <class Attributes>
void printConv(Fields& f, const Attributes& a) {
    f.field("kernel_shape", a.kernel_shape);
    f.field("strides", a.strides);
    f.field("pads", a.pads);
    f.field("dilations", a.dilations);
    f.field("auto_pad", a.auto_pad);
    f.field("group", a.group);
    if constexpr (std::is_same<Attributes, ConvTransposeAttributes>::value) {
        f.field("output_shape", a.output_shape);
        f.field("output_padding", a.output_padding);
    }
    f.field("data_format", a.data_format);
}
void print(Fields& f, const ConvAttributes& a) { printConv(f, a); }
void print(Fields& f, const ConvTransposeAttributes& a) { printConv(f, a); }
void print(Fields& f, const PoolAttributes& a) {
    f.field("kernel_shape", a.kernel_shape);
    f.field("strides", a.strides);
    f.field("pads", a.pads);
    f.field("dilations", a.dilations);
    f.field("ceil_mode", a.ceil_mode);
    f.field("storage_order", a.storage_order);
}
void print(Fields& f, const LstmAttributes& a) {
    f.field("clip", a.clip);
    f.field("input_forget", a.input_forget);
}
void print(Fields& f, const LstmLnAttributes& a) {
    f.field("clip", a.clip);
    f.field("input_forget", a.input_forget);
    f.field("gate_individual_norm", a.gate_individual_norm);
    f.field("return_normed_cell", a.return_normed_cell);
    f.field("axes", a.axes);
    f.field("norm_epsilon", a.norm_epsilon);
}

template <class R, class = void>
struct IsRecurrent : std::false_type {};
template <class R>
struct IsRecurrent<R, std::void_t<decltype(R::kGateSet)>> : std::true_type {};

template <class R>
void printRecord(std::ostream& out, const R& record) {
    out << R::OpType::kOpType;
    if constexpr (IsRecurrent<R>::value) {
        out << (R::kGateSet == GateSet::HardSigmoid ? " hardsigmoid" : " sigmoid")
            << (R::kDirection == Direction::Forward ? " forward" : " reverse");
    }
    const auto& io = static_cast<const typename R::IoType&>(record);
    out << " name=" << io.name << " in=";
    printNames(out, io.inputs);
    out << " out=";
    printNames(out, io.outputs);
    Fields fields{out};
    print(fields, static_cast<const typename R::AttributesType&>(record));
}

}  // namespace

std::string recordText(const OnnxOp& op) {
    std::ostringstream out;
    std::visit([&out](const auto& record) { printRecord(out, record); }, op);
    return out.str();
}

}  // namespace onnx_ops
}  // namespace ravix
