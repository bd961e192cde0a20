/*
 * Keeps a table of ONNX operators and turns a node's raw attributes into checked ones. Each entry
 * pairs its attribute declarations with a converter built from them, which takes the node's value
 * where there is one, falls back to the default and rejects wrong types. Operators with activation
 * lists also have the node's activations checked. Both maps are built once during static
 * initialisation, and findOperator searches the main one before the special one.
 */
#include "ravix/util/onnx_operator_table.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace ravix {
namespace onnx_import {
namespace {

using Decls = std::vector<AttributeDecl>;
using Activations = std::vector<std::string>;

// The default is an empty list, so an absent attribute still appears in the converted node, as an
// empty list.
AttributeDecl intList(const char* name) { return {name, AttributeKind::IntList, IntList{}}; }
// The blank default means no value: when the node lacks the attribute, the converted node lacks it
// too.
AttributeDecl optionalIntList(const char* name) { return {name, AttributeKind::IntList, boost::blank()}; }
// The blank here is never used as a value, because the converter throws first when the attribute
// is missing.
AttributeDecl requiredIntList(const char* name) { return {name, AttributeKind::RequiredIntList, boost::blank()}; }
AttributeDecl number(const char* name, double value) { return {name, AttributeKind::Number, value}; }
AttributeDecl int64(const char* name, int64_t value) { return {name, AttributeKind::Int64, value}; }
AttributeDecl string(const char* name, const char* value) { return {name, AttributeKind::String, std::string(value)}; }
// Stored as int64_t like Int64, but a value given by the node must fit in 8 bits: 127 is accepted
// and 128 throws.
AttributeDecl smallInt(const char* name, int64_t value) { return {name, AttributeKind::SmallInt, value}; }

Decls concat(Decls a, const Decls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// kernelRequired changes only kernel_shape: HybridConv fails without it, while Conv, ConvTranspose
// and ConvWindow get an empty list.
Decls convDecls(bool kernelRequired) {
  return {kernelRequired ? requiredIntList("kernel_shape") : intList("kernel_shape"),
          intList("strides"),
          intList("pads"),
          intList("dilations"),
          string("auto_pad", "NOTSET"),
          number("group", 1),
          string("data_format", "NCHW")};
}

// transB is the only default that differs between users: Gemm passes 0 and HybridGemm passes 1.
Decls gemmDecls(int64_t transB) {
  return {number("alpha", 1.0), number("beta", 1.0), int64("transA", 0), int64("transB", transB)};
}

Decls reduceDecls() { return {optionalIntList("axes")}; }

// These lists must be defined above kMainTable: objects in one source file are initialised in
// order, and buildMainTable copies them.
const Activations kHardSigmoidTanhTanh{"HardSigmoid", "Tanh", "Tanh"};
const Activations kSigmoidTanhTanh{"Sigmoid", "Tanh", "Tanh"};

std::string kindError(const std::string& opType, const std::string& name) {
  return "Attribute \"" + name + "\" of " + opType + " node has the wrong type";
}

// A node's value for one declaration, normalised to the declared kind.
AttributeValue resolveGiven(const std::string& opType, const AttributeDecl& decl, const AttributeValue& given) {
  // A matching value returns straight away; a break leads to the throw below the switch.
  switch (decl.kind) {
    case AttributeKind::IntList:
    case AttributeKind::RequiredIntList:
      if (given.type() == typeid(IntList)) return given;
      break;
    case AttributeKind::Number:
      if (given.type() == typeid(double)) return given;
      // Integers are widened, so the result is a double either way: a group of 2 comes out as 2.0.
      if (given.type() == typeid(int64_t)) return static_cast<double>(boost::get<int64_t>(given));
      break;
    case AttributeKind::Int64:
      if (given.type() == typeid(int64_t)) return given;
      break;
    case AttributeKind::SmallInt:
      if (given.type() == typeid(int64_t)) {
        const int64_t value = boost::get<int64_t>(given);
        if (value >= INT8_MIN && value <= INT8_MAX) return given;
      }
      break;
    case AttributeKind::String:
      if (given.type() == typeid(std::string)) return given;
      break;
  }
  throw std::runtime_error(kindError(opType, decl.name));
}

OnnxNodeConverter makeConverter(Decls decls, std::vector<Activations> activationLists) {
  // The lambda captures its own copies, so the converter stays usable after entry moves the
  // originals away.
  return [decls, activationLists](const OnnxNode& node) {
    ConvertedNode out;
    out.opType = node.opType;
    // Walks the declarations rather than the node's attributes, so an attribute the table does not
    // declare is left out of the result.
    for (const auto& decl : decls) {
      const auto given = node.attributes.find(decl.name);
      if (given != node.attributes.end()) {
        out.attributes[decl.name] = resolveGiven(node.opType, decl, given->second);
      } else if (decl.kind == AttributeKind::RequiredIntList) {
        throw std::runtime_error("Required attribute \"" + decl.name + "\" missing from " + node.opType + " node");
      } else if (decl.defaultValue.which() != 0) {
        // Defaults are copied as they are, without going through resolveGiven.
        out.attributes[decl.name] = decl.defaultValue;
      }
    }
    if (!activationLists.empty()) {
      // The whole list has to match in order and length: Sigmoid, Tanh, Tanh passes for LSTMP, but
      // HardSigmoid, Tanh, Tanh throws.
      if (std::find(activationLists.begin(), activationLists.end(), node.activations) == activationLists.end()) {
        throw std::runtime_error("No implementation of " + node.opType + " for its activation functions");
      }
      out.activations = node.activations;
    }
    return out;
  };
}

OperatorEntry entry(Decls decls = {}, std::vector<Activations> activationLists = {}) {
  OperatorEntry e;
  // The converter is made from copies before decls and activationLists are moved from; swapping
  // the order would build it from moved-from lists.
  e.convert = makeConverter(decls, activationLists);
  e.attributes = std::move(decls);
  e.activationLists = std::move(activationLists);
  return e;
}

std::map<std::string, OperatorEntry> buildMainTable() {
  // The helper used fixes the stored type, which readers have to match: the axis of ArgMax comes
  // out as a double, that of Concat as an int64_t.
  const std::vector<std::pair<const char*, OperatorEntry>> list = {
      {"Abs", entry()},
      {"Add", entry()},
      {"And", entry()},
      {"ArgMax", entry({number("axis", 0)})},
      {"BatchNormalization", entry({number("epsilon", 1e-05)})},
      {"Cast", entry()},
      {"Concat", entry({int64("axis", 0)})},
      {"ConstantOfShape", entry()},
      {"Conv", entry(convDecls(false))},
      {"ConvTranspose", entry(concat(convDecls(false), {intList("output_shape"), intList("output_padding")}))},
      {"ConvWindow", entry(convDecls(false))},
      {"Div", entry()},
      {"DynamicQuantizeLinear", entry({intList("axes")})},
      {"Elu", entry({number("alpha", 1.0)})},
      {"Exp", entry()},
      {"Expand", entry()},
      {"Equal", entry()},
      {"Flatten", entry({int64("axis", 1)})},
      {"Gather", entry({int64("axis", 0)})},
      {"Gemm", entry(gemmDecls(0))},
      {"GlobalMaxPool", entry()},
      {"Greater", entry()},
      {"HardSigmoid", entry({number("alpha", 0.2), number("beta", 0.5)})},
      {"HybridConv", entry(convDecls(true))},
      {"HybridGemm", entry(gemmDecls(1))},
      {"HybridLSTM", entry({}, {kHardSigmoidTanhTanh, kSigmoidTanhTanh})},
      {"Identity", entry()},
      {"InstanceNormalization", entry({number("epsilon", 1e-05)})},
      {"LeakyRelu", entry({number("alpha", 0.01)})},
      {"Less", entry()},
      {"LessOrEqual", entry()},
      {"LSTM", entry({}, {kHardSigmoidTanhTanh, kSigmoidTanhTanh})},
      {"LSTMLN", entry({}, {kSigmoidTanhTanh})},
      {"LSTMLNP", entry({}, {kSigmoidTanhTanh})},
      {"LSTMP", entry({}, {kSigmoidTanhTanh})},
      {"MatMul", entry()},
      {"MatMulInteger", entry()},
      {"Max", entry()},
      {"MaxPool", entry({requiredIntList("kernel_shape"), intList("strides"), intList("pads"), intList("dilations"),
                         smallInt("ceil_mode", 0), smallInt("storage_order", 0)})},
      {"Mean", entry()},
      {"Min", entry()},
      {"Mul", entry()},
      {"Neg", entry()},
      {"NonZero", entry()},
      {"Not", entry()},
      {"OneHot", entry({number("axis", -1)})},
      {"Pad", entry()},
      {"Pow", entry()},
      {"Range", entry()},
      {"Reciprocal", entry()},
      {"ReduceL1", entry(reduceDecls())},
      {"ReduceL2", entry(reduceDecls())},
      {"ReduceMax", entry(reduceDecls())},
      {"ReduceMean", entry(reduceDecls())},
      {"ReduceMin", entry(reduceDecls())},
      {"ReduceProd", entry(reduceDecls())},
      {"ReduceSum", entry()},
      {"Relu", entry()},
      {"Reshape", entry()},
      {"ReverseSequence", entry({number("batch_axis", 1), number("time_axis", 0)})},
      {"Round", entry()},
      {"ScatterND", entry()},
      {"Shape", entry()},
      {"Sigmoid", entry()},
      {"Sign", entry()},
      {"Size", entry()},
      {"Slice", entry()},
      {"Softplus", entry()},
      {"Split", entry({int64("axis", 0), intList("split")})},
      {"Sqrt", entry()},
      {"Squeeze", entry()},
      {"Sub", entry()},
      {"Tanh", entry()},
      {"Tile", entry()},
      {"Transpose", entry({intList("perm")})},
      {"Unsqueeze", entry()},
      {"Where", entry()},
  };
  std::map<std::string, OperatorEntry> table;
  for (const auto& item : list) table.emplace(item.first, item.second);  // the first converter of a name stays
  return table;
}

// These three declare nothing, so converting such a node carries over its type but none of its
// attributes.
std::map<std::string, OperatorEntry> buildSpecialTable() {
  return {{"Softmax", entry()}, {"QuantizeLinear", entry()}, {"DequantizeLinear", entry()}};
}

// Built by the library's static initialisation, read-only afterwards.
const std::map<std::string, OperatorEntry> kMainTable = buildMainTable();
const std::map<std::string, OperatorEntry> kSpecialTable = buildSpecialTable();

}  // namespace

const std::map<std::string, OperatorEntry>& operatorTable() { return kMainTable; }

const std::map<std::string, OperatorEntry>& specialOperatorTable() { return kSpecialTable; }

// Returns a pointer into one of the static maps, so the caller must not delete it, and null for an
// unknown type. Names are matched exactly, including case.
const OperatorEntry* findOperator(const std::string& opType) {
  auto found = kMainTable.find(opType);
  if (found != kMainTable.end()) return &found->second;
  found = kSpecialTable.find(opType);
  return found == kSpecialTable.end() ? nullptr : &found->second;
}

}  // namespace onnx_import
}  // namespace ravix
