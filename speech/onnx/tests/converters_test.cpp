// Every op type of the converter tables, through ONNX nodes made with
// onnx.helper (and checked by onnx.checker where ONNX accepts them): each
// converts to its record, names and attributes, or is refused with its
// message.
#include <gtest/gtest.h>

#include <boost/numeric/conversion/converter_policies.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "port/testing/script_output.h"
#include "ravix/onnx/onnx_op_registry.h"
#include "record_text.h"

namespace ravix {
namespace onnx_ops {
namespace {

struct NodeCase {
    std::string name;
    int opset;
    onnx::NodeProto node;
    std::string expected;
};

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<NodeCase> nodeCases() {
    const auto dir =
        port::testing::scriptOutput("/usr/bin/python3", ONNX_TEST_DIR "/make_nodes.py", {}, ONNX_REF_CACHE);
    std::vector<NodeCase> cases;
    std::ifstream in(dir + "/cases.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        NodeCase c;
        std::string opset, hex;
        std::getline(fields, c.name, '\t');
        std::getline(fields, opset, '\t');
        std::getline(fields, hex, '\t');
        std::getline(fields, c.expected);
        c.opset = std::stoi(opset);
        EXPECT_TRUE(c.node.ParseFromString(fromHex(hex))) << c.name;
        cases.push_back(std::move(c));
    }
    return cases;
}

OnnxOp convert(const onnx::NodeProto& node, int opset) {
    const auto versioned = VersionedOnnxOpRegistry.find(node.op_type());
    if (versioned != VersionedOnnxOpRegistry.end()) return versioned->second(node, opset);
    return OnnxOpRegistry.at(node.op_type())(node);
}

// The record text, or "!" and the exception's kind and message.
std::string outcome(const NodeCase& c, std::set<std::size_t>& forms) {
    try {
        const auto op = convert(c.node, c.opset);
        forms.insert(op.index());
        return recordText(op);
    } catch (const std::domain_error& e) {
        return std::string("!domain_error:") + e.what();
    } catch (const std::invalid_argument& e) {
        return std::string("!invalid_argument:") + e.what();
    } catch (const boost::numeric::positive_overflow&) {
        return "!positive_overflow";
    } catch (const boost::numeric::negative_overflow&) {
        return "!negative_overflow";
    }
}

TEST(OnnxConverters, NodesConvertToTheirFormsOrAreRefused) {
    const auto cases = nodeCases();
    ASSERT_GT(cases.size(), 200u);
    std::set<std::string> opTypes;
    std::set<std::size_t> forms;
    for (const auto& c : cases) {
        opTypes.insert(c.node.op_type());
        EXPECT_EQ(outcome(c, forms), c.expected) << c.name;
    }
    EXPECT_EQ(opTypes.size(), OnnxOpRegistry.size() + VersionedOnnxOpRegistry.size());
    // Every form is reached by some node.
    EXPECT_EQ(forms.size(), std::variant_size_v<OnnxOp>);
}

TEST(OnnxConverters, TablesHoldTheOpTypes) {
    const std::vector<std::string> plain{"Abs",
                                         "Add",
                                         "And",
                                         "ArgMax",
                                         "BatchNormalization",
                                         "Cast",
                                         "Concat",
                                         "ConstantOfShape",
                                         "Conv",
                                         "ConvTranspose",
                                         "ConvWindow",
                                         "Div",
                                         "DynamicQuantizeLinear",
                                         "Elu",
                                         "Equal",
                                         "Exp",
                                         "Expand",
                                         "Flatten",
                                         "Gather",
                                         "Gemm",
                                         "GlobalMaxPool",
                                         "Greater",
                                         "HardSigmoid",
                                         "HybridConv",
                                         "HybridGemm",
                                         "HybridLSTM",
                                         "Identity",
                                         "InstanceNormalization",
                                         "LSTM",
                                         "LSTMLN",
                                         "LSTMLNP",
                                         "LSTMP",
                                         "LeakyRelu",
                                         "Less",
                                         "LessOrEqual",
                                         "MatMul",
                                         "MatMulInteger",
                                         "Max",
                                         "MaxPool",
                                         "Mean",
                                         "Min",
                                         "Mul",
                                         "Neg",
                                         "NonZero",
                                         "Not",
                                         "OneHot",
                                         "Pad",
                                         "Pow",
                                         "Range",
                                         "Reciprocal",
                                         "ReduceL1",
                                         "ReduceL2",
                                         "ReduceMax",
                                         "ReduceMean",
                                         "ReduceMin",
                                         "ReduceProd",
                                         "ReduceSum",
                                         "Relu",
                                         "Reshape",
                                         "ReverseSequence",
                                         "Round",
                                         "ScatterND",
                                         "Shape",
                                         "Sigmoid",
                                         "Sign",
                                         "Size",
                                         "Slice",
                                         "Softplus",
                                         "Split",
                                         "Sqrt",
                                         "Squeeze",
                                         "Sub",
                                         "Tanh",
                                         "Tile",
                                         "Transpose",
                                         "Unsqueeze",
                                         "Where"};
    std::vector<std::string> keys;
    for (const auto& entry : OnnxOpRegistry) keys.push_back(entry.first);
    EXPECT_EQ(keys, plain);  // bytewise order: "LSTM..." before "LeakyRelu"
    std::vector<std::string> versioned;
    for (const auto& entry : VersionedOnnxOpRegistry) versioned.push_back(entry.first);
    EXPECT_EQ(versioned, (std::vector<std::string>{"DequantizeLinear", "QuantizeLinear", "Softmax"}));
    EXPECT_EQ(OnnxOpRegistry.count("Einsum") + OnnxOpRegistry.count("conv"), 0u);
}

}  // namespace
}  // namespace onnx_ops
}  // namespace ravix
