/*
 * Checks the table that maps ONNX operator names to converters, which fill in default attributes
 * and refuse unsuitable nodes. Tests look an operator up, convert a small node of name, attributes
 * and activations, and inspect the attributes or the error text. The last test compares the
 * declared defaults with the schemas of the installed onnx Python package, so it needs
 * /usr/bin/python3 with that package.
 */
#include "ravix/util/onnx_operator_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "port/testing/child.h"

namespace ravix {
namespace onnx_import {
namespace {

// Gives the text of a std::exception, or "no error", which the activation test below also uses as
// its sign of success.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(OnnxOperatorTableTest, TablesHoldTheSupportedOperators) {
  // Exact counts: adding or removing an operator means changing these numbers as well.
  EXPECT_EQ(operatorTable().size(), 77u);
  EXPECT_EQ(specialOperatorTable().size(), 3u);
  EXPECT_NE(findOperator("Softmax"), nullptr);
  EXPECT_NE(findOperator("LSTMLNP"), nullptr);
  // Unknown names yield a null pointer, not an exception, and the lookup is case-sensitive, so
  // "conv" does not find "Conv". The tests below dereference the result directly and rely on the
  // name being present.
  EXPECT_EQ(findOperator("Einsum"), nullptr);
  EXPECT_EQ(findOperator("conv"), nullptr);
}

TEST(OnnxOperatorTableTest, ConvertersFillDefaultsAndKeepGivenValues) {
  const auto conv = findOperator("Conv")->convert({"Conv", {{"group", int64_t(4)}}, {}});
  // The node gives group as an int64_t, yet it comes out as a double: the converter delivers the
  // declared type, whichever number type was given.
  EXPECT_EQ(boost::get<double>(conv.attributes.at("group")), 4.0);
  EXPECT_EQ(boost::get<std::string>(conv.attributes.at("auto_pad")), "NOTSET");
  EXPECT_EQ(boost::get<std::string>(conv.attributes.at("data_format")), "NCHW");
  // For Conv a missing kernel_shape becomes an empty list, whereas MaxPool and HybridConv below
  // refuse the node.
  EXPECT_TRUE(boost::get<IntList>(conv.attributes.at("kernel_shape")).empty());
  EXPECT_EQ(boost::get<double>(findOperator("Conv")->convert({"Conv", {}, {}}).attributes.at("group")), 1.0);

  const auto gemm = findOperator("Gemm")->convert({"Gemm", {}, {}});
  const auto hybrid = findOperator("HybridGemm")->convert({"HybridGemm", {}, {}});
  // The two operators share a set of defaults except for transB, which is 0 for Gemm and 1 for
  // HybridGemm.
  EXPECT_EQ(boost::get<int64_t>(gemm.attributes.at("transB")), 0);
  EXPECT_EQ(boost::get<int64_t>(hybrid.attributes.at("transB")), 1);
  for (const char* name : {"alpha", "beta", "transA"}) {
    EXPECT_TRUE(gemm.attributes.at(name) == hybrid.attributes.at(name)) << name;
  }
  const auto reduce = findOperator("ReduceMean")->convert({"ReduceMean", {}, {}});
  // An optional attribute without a default stays out of the result altogether, so callers must
  // test for its presence.
  EXPECT_EQ(reduce.attributes.count("axes"), 0u) << "axes has no default";
}

TEST(OnnxOperatorTableTest, ConvertersRefuseBadNodes) {
  EXPECT_EQ(errorOf([] { findOperator("MaxPool")->convert({"MaxPool", {}, {}}); }),
            "Required attribute \"kernel_shape\" missing from MaxPool node");
  EXPECT_EQ(errorOf([] { findOperator("HybridConv")->convert({"HybridConv", {}, {}}); }),
            "Required attribute \"kernel_shape\" missing from HybridConv node");
  // kernel_shape is supplied here so that the missing-attribute error cannot hide the one about
  // ceil_mode.
  EXPECT_EQ(errorOf([] {
              findOperator("MaxPool")->convert({"MaxPool", {{"kernel_shape", IntList{2}}, {"ceil_mode", int64_t(300)}}, {}});
            }),
            "Attribute \"ceil_mode\" of MaxPool node has the wrong type");
  EXPECT_EQ(errorOf([] { findOperator("Flatten")->convert({"Flatten", {{"axis", std::string("1")}}, {}}); }),
            "Attribute \"axis\" of Flatten node has the wrong type");
}

TEST(OnnxOperatorTableTest, RecurrentOperatorsChooseByActivations) {
  // The lists differ in the first activation or in length: three entries are what the accepted
  // cases have, and twoOnly drops the last.
  const std::vector<std::string> hard{"HardSigmoid", "Tanh", "Tanh"};
  const std::vector<std::string> sigmoid{"Sigmoid", "Tanh", "Tanh"};
  const std::vector<std::string> twoOnly{"Sigmoid", "Tanh"};
  struct Case {
    const char* op;
    std::vector<std::string> activations;
    bool accepted;
  };
  // Plain LSTM takes either first activation but needs all three entries, while LSTMLN and LSTMP
  // accept Sigmoid and refuse HardSigmoid.
  const Case cases[] = {{"LSTM", hard, true},        {"LSTM", sigmoid, true},     {"LSTM", twoOnly, false},
                        {"HybridLSTM", hard, true},  {"LSTMLN", hard, false},     {"LSTMLN", sigmoid, true},
                        {"LSTMLNP", sigmoid, true},  {"LSTMP", hard, false},      {"LSTMP", sigmoid, true}};
  for (const auto& c : cases) {
    const std::string error = errorOf([&] { findOperator(c.op)->convert({c.op, {}, c.activations}); });
    EXPECT_EQ(error == "no error", c.accepted) << c.op << ": " << error;
  }
}

// Every default declared here that ONNX's own operator schema also
// defaults must agree with it.
TEST(OnnxOperatorTableTest, DefaultsAgreeWithOnnxSchemas) {
  // All operator names travel as one space-separated argument, which the script splits again.
  std::ostringstream ops;
  for (const auto& item : operatorTable()) ops << item.first << " ";
  // Prints one "operator attribute value" line per schema default, skipping operators that ONNX
  // does not define and attributes without a default. Lists are printed as the word "list" because
  // the reader below expects each value to be a single token.
  const std::string script =
      "import sys, onnx.defs as d, onnx.helper as h\n"
      "for op in sys.argv[1].split():\n"
      "  if not d.has(op): continue\n"
      "  for name, a in d.get_schema(op).attributes.items():\n"
      "    if not a.default_value.name: continue\n"
      "    v = h.get_attribute_value(a.default_value)\n"
      "    if isinstance(v, bytes): v = v.decode()\n"
      "    if isinstance(v, list): v = 'list'\n"
      "    print(op, name, v)\n";
  const auto result = port::testing::runProgram("/usr/bin/python3", {"-c", script, ops.str()}, "", true);
  ASSERT_EQ(result.code, 0) << result.output;
  std::istringstream lines(result.output);
  std::string op, name, value;
  int compared = 0;
  while (lines >> op >> name >> value) {
    // The names came from this same table, so at() finds them.
    const auto& entry = operatorTable().at(op);
    for (const auto& decl : entry.attributes) {
      // Alternative 0 of the variant is treated as "no default declared", which leaves nothing to
      // compare.
      if (decl.name != name || decl.defaultValue.which() == 0) continue;
      ++compared;
      const AttributeValue& ours = decl.defaultValue;
      if (ours.type() == typeid(std::string)) {
        EXPECT_EQ(boost::get<std::string>(ours), value) << op << "." << name;
      } else if (ours.type() == typeid(double)) {
        // ONNX stores float attributes in 32 bits, so 0.01 prints as about 0.0099999998; the
        // tolerance absorbs that. Integer defaults such as a group of "1" also parse here.
        EXPECT_NEAR(boost::get<double>(ours), std::stod(value), 1e-7) << op << "." << name;
      } else if (ours.type() == typeid(int64_t)) {
        EXPECT_EQ(boost::get<int64_t>(ours), std::stoll(value)) << op << "." << name;
      }
    }
  }
  // Guards against passing on empty output, when the loop above would have compared nothing.
  EXPECT_GE(compared, 15) << result.output;
}

}  // namespace
}  // namespace onnx_import
}  // namespace ravix
