// The long short-term memory layers: one converter for the five op types,
// picking the form converter by the gate activations, which then checks the
// direction and the inputs and picks the form by the count of named inputs.
#include <onnx/onnx_pb.h>

#include <limits>
#include <stdexcept>

#include "converters.h"
#include "node_attributes.h"
#include "node_checks.h"

namespace ravix {
namespace onnx_ops {
namespace {

using LstmFormConverter = std::function<OnnxOp(const onnx::NodeProto&, const AttributeMap&)>;
// Form converters by activation list (compared element by element).
using LstmActivationTable = std::map<StringList, LstmFormConverter>;

// A bidirectional layer names the forward and the backward activations.
constexpr std::size_t kActivationsPerDirection = 3;

// The list is a function-local static because the registry is built during static initialisation
// of another source file; a namespace-scope list here might not be constructed yet at that point.
const StringList& hardSigmoidActivations() {
    static const StringList list{"HardSigmoid", "Tanh", "Tanh"};
    return list;
}
const StringList& sigmoidActivations() {
    static const StringList list{"Sigmoid", "Tanh", "Tanh"};
    return list;
}

// Builds the record when it is the form of this direction group and count
// of named inputs.
template <class Record, class Read>
bool tryForm(Direction direction, std::size_t inputs, const onnx::NodeProto& node, const Read& read, OnnxOp& op) {
    // A mismatch leaves op untouched, so the caller can go on to the next record type.
    if (Record::kDirection != direction || std::tuple_size<decltype(Record::inputs)>::value != inputs) return false;
    // The input count passed in is already the node's count of named inputs, so what this really
    // tests is that exactly three outputs are named.
    checkArity(node, inputs, 3);
    Record record{};
    // Reading may throw on a bad attribute; it runs before the names are filled and before op is
    // assigned, so no half-built record gets out.
    read(record);
    fillNodeIo(node, static_cast<typename Record::IoType&>(record));
    op = std::move(record);
    return true;
}

// The form among a form converter's records; a count of named inputs it
// does not accept is refused.
template <class Read, class... Records>
OnnxOp lstmForm(const std::variant<Records...>*, Direction direction, std::size_t inputs, const onnx::NodeProto& node,
                const Read& read) {
    // The unnamed variant pointer only lets the compiler deduce Records; callers pass null and it
    // is not dereferenced. op starts as a default value and is returned only after a form has
    // replaced it.
    OnnxOp op;
    // The fold over || stops at the first record type that matches. If none has this direction and
    // input count, the node is refused.
    if (!(tryForm<Records>(direction, inputs, node, read, op) || ...)) throwUnsupportedInputArity(node, inputs);
    return op;
}

// Bidirectional layers share the Forward group, so the chosen record does not tell the two apart
// by kDirection. The comparison is exact: "Forward" is refused. The `what` text only goes into the
// message.
Direction directionGroup(const std::string& direction, const char* what) {
    if (direction == "forward" || direction == "bidirectional") return Direction::Forward;
    if (direction == "reverse") return Direction::Reverse;
    throw std::invalid_argument(std::string("Invalid ") + what + " direction " + direction);
}

const AttributeSpec<std::string>& directionSpec() {
    static const AttributeSpec<std::string> direction{"direction", std::string("forward")};
    return direction;
}

// Names and defaults of the optional attributes. Each has a default, so a node may leave them all
// out; clip then is the largest finite float.
struct LstmSpecs {
    AttributeSpec<float> clip{"clip", std::numeric_limits<float>::max()};
    AttributeSpec<bool> inputForget{"input_forget", false};
    AttributeSpec<bool> gateIndividualNorm{"gate_individual_norm", false};
    AttributeSpec<bool> returnNormedCell{"return_normed_cell", false};
    AttributeSpec<IntList> axes{"axes", IntList{-1}};
    AttributeSpec<float> normEpsilon{"norm_epsilon", 1e-05f};
};

const LstmSpecs& lstmSpecs() {
    static const LstmSpecs specs;
    return specs;
}

// LSTM, LSTMP and HybridLSTM: the first `required` inputs must be named.
template <class Forms>
LstmFormConverter lstmFormConverter(std::size_t minimumInputs, std::size_t requiredInputs) {
    // The two counts are captured by value because the converter is stored in a table and outlives
    // this call.
    return [minimumInputs, requiredInputs](const onnx::NodeProto& node, const AttributeMap& attributes) -> OnnxOp {
        const auto direction = readStringAttribute(attributes, directionSpec());
        const auto rawInputs = static_cast<std::size_t>(node.input_size());
        // Counts name slots, empty ones included. It must come before the loop below, which
        // indexes the inputs directly: the registrations pass a required count equal to the
        // minimum, so each index exists.
        if (rawInputs < minimumInputs) {
            throw std::invalid_argument("Invalid LSTM input arity " + std::to_string(rawInputs) +
                                        " less than minimum arity " + std::to_string(minimumInputs));
        }
        for (std::size_t i = 0; i < requiredInputs; ++i) {
            if (node.input(static_cast<int>(i)).empty()) {
                throw std::invalid_argument("Missing required LSTM input at index " + std::to_string(i));
            }
        }
        const auto group = directionGroup(direction, "lstm");
        const Forms* forms = nullptr;
        // The form follows the named inputs, not the slots: seven slots with one empty name pass a
        // minimum of 4 and select a six-input form. The reader may capture attributes by reference
        // because lstmForm calls it before returning.
        return lstmForm(forms, group, countNonEmpty(node.input()), node, [&attributes](LstmAttributes& lstm) {
            const auto& specs = lstmSpecs();
            lstm.clip = readFloatAttribute(attributes, specs.clip);
            lstm.input_forget = readBoolAttribute(attributes, specs.inputForget);
        });
    };
}

// LSTMLN and LSTMLNP: layer-normalised cells.
template <class Forms>
LstmFormConverter lstmLnFormConverter(std::size_t minimumInputs) {
    return [minimumInputs](const onnx::NodeProto& node, const AttributeMap& attributes) -> OnnxOp {
        const auto direction = readStringAttribute(attributes, directionSpec());
        const auto rawInputs = static_cast<std::size_t>(node.input_size());
        // The minimum again counts slots, empty names included; the choice of form below goes by
        // the named inputs.
        if (rawInputs < minimumInputs) {
            throw std::invalid_argument("Invalid LSTMLN(P) input arity " + std::to_string(rawInputs) +
                                        " less than minimum arity " + std::to_string(minimumInputs));
        }
        const auto group = directionGroup(direction, "LSTMLN(P)");
        const Forms* forms = nullptr;
        // Reads the two attributes of the plain cells and four more for the normalisation. A node
        // without them gets axes {-1} and epsilon 1e-05.
        return lstmForm(forms, group, countNonEmpty(node.input()), node, [&attributes](LstmLnAttributes& lstm) {
            const auto& specs = lstmSpecs();
            lstm.clip = readFloatAttribute(attributes, specs.clip);
            lstm.input_forget = readBoolAttribute(attributes, specs.inputForget);
            lstm.gate_individual_norm = readBoolAttribute(attributes, specs.gateIndividualNorm);
            lstm.return_normed_cell = readBoolAttribute(attributes, specs.returnNormedCell);
            lstm.axes = readIntsAttribute(attributes, specs.axes);
            lstm.norm_epsilon = readFloatAttribute(attributes, specs.normEpsilon);
        });
    };
}

// The gate activations of a layer: a bidirectional layer's six must repeat
// the same three.
StringList gateActivations(const AttributeMap& attributes) {
    static const AttributeSpec<StringList> spec{"activations", sigmoidActivations()};
    auto activations = readStringsAttribute(attributes, spec);
    // Only a list of six is folded. Any other length is returned as it is and has to match a table
    // key of three names, so a list of two or four is refused by the lookup in convertLstmFamily.
    if (activations.size() != 2 * kActivationsPerDirection) return activations;
    for (std::size_t i = 0; i < kActivationsPerDirection; ++i) {
        if (activations[i] != activations[i + kActivationsPerDirection]) {
            throw std::invalid_argument(
                "Currently we only support same activation function for forward and backward layers in bidirectional "
                "LSTMs!!");
        }
    }
    // Cut to three so that the list can equal a table key: Sigmoid, Tanh, Tanh, Sigmoid, Tanh,
    // Tanh becomes Sigmoid, Tanh, Tanh.
    activations.resize(kActivationsPerDirection);
    return activations;
}

// Collects the attributes once and passes the same map to the form converter. The activations are
// settled first, so an unsupported list is reported before a bad direction or input count. Names
// match exactly, including case.
OnnxOp convertLstmFamily(const onnx::NodeProto& node, const LstmActivationTable& table) {
    const auto attributes = collectAttributes(node);
    const auto found = table.find(gateActivations(attributes));
    if (found == table.end()) throw std::invalid_argument("Unsupported activation types for LSTM!");
    return found->second(node, attributes);
}

template <class Op>
void addLstmOp(ConverterTable& table, LstmActivationTable activations) {
    // The converter owns its activation table, moved into the closure, since the argument is gone
    // once registration ends.
    table.emplace(Op::kOpType, [activations = std::move(activations)](const onnx::NodeProto& node) {
        return convertLstmFamily(node, activations);
    });
}

}  // namespace

// Each op type lists the activation triples it accepts; a triple left out is refused at
// conversion. LSTM and HybridLSTM take both triples, the other three only the sigmoid one. The
// numbers are the minimum slot count and, where there are two, how many leading inputs must be
// named.
void addRecurrentConverters(ConverterTable& table) {
    addLstmOp<LSTM>(table, {{hardSigmoidActivations(), lstmFormConverter<LstmHardSigmoidForms>(4, 4)},
                            {sigmoidActivations(), lstmFormConverter<LstmSigmoidForms>(4, 4)}});
    addLstmOp<LSTMP>(table, {{sigmoidActivations(), lstmFormConverter<LstmpForms>(6, 6)}});
    addLstmOp<LSTMLN>(table, {{sigmoidActivations(), lstmLnFormConverter<LstmLnForms>(10)}});
    addLstmOp<LSTMLNP>(table, {{sigmoidActivations(), lstmLnFormConverter<LstmLnpForms>(12)}});
    addLstmOp<HybridLSTM>(table, {{hardSigmoidActivations(), lstmFormConverter<HybridLstmHardSigmoidForms>(10, 10)},
                                  {sigmoidActivations(), lstmFormConverter<HybridLstmSigmoidForms>(10, 10)}});
}

}  // namespace onnx_ops
}  // namespace ravix
