// Graphs in the runtime's JSON form run over a real operator library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "port/testing/deep_input.h"
#include "port/testing/script_output.h"
#include "port/testing/temp_root.h"
#include "tvm/runtime/graph_runtime.h"
#include "tvm/runtime/packed_func.h"
#include "tvm/runtime/params.h"

namespace {

using namespace tvm::runtime;

constexpr DLDataType kFloat32{kDLFloat, 32, 1};
constexpr DLDevice kCpu{kDLCPU, 0};

// The values have to fill the shape exactly, because CopyFromBytes takes the byte count and
// refuses one that doesn't fit; four floats for {2, 2} make 16 bytes.
NDArray floats(const std::vector<int64_t>& shape, const std::vector<float>& values) {
  NDArray a = NDArray::Empty(shape, kFloat32, kCpu);
  a.CopyFromBytes(values.data(), values.size() * sizeof(float));
  return a;
}

// Reads the buffer as raw float32 without looking at the dtype, so it suits arrays made with
// kFloat32. The element count comes from ByteSize: 16 bytes give 4 values.
std::vector<float> valuesOf(const NDArray& a) {
  std::vector<float> v(a.ByteSize() / sizeof(float));
  a.CopyToBytes(v.data(), a.ByteSize());
  return v;
}

// Expected values from numpy (tests/graph_ref.py), run once per test binary.
std::vector<float> reference(const std::string& name) {
  static const std::string dir =
      port::testing::scriptOutput(TVM_PYTHON, std::string(TVM_TEST_DIR) + "/graph_ref.py", {}, TVM_REF_CACHE);
  std::ifstream in(dir + "/" + name + ".f32", std::ios::binary);
  // A missing file leaves the stream failed, the iterators yield nothing, and the empty result
  // reaches the check below instead of throwing here.
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> values(bytes.size() / sizeof(float));
  bytes.copy(reinterpret_cast<char*>(values.data()), values.size() * sizeof(float));
  // The fatal gtest macros return without a value, so they can't be used in a function that
  // returns one. The caller gets an empty vector, which expectMatches then reports as a size
  // mismatch.
  if (values.empty()) ADD_FAILURE() << "no reference named " << name << " in " << dir;
  return values;
}

// The values of a reference, as the graph's [1,4] float32 input.
NDArray referenceInput(const std::string& name) { return floats({1, 4}, reference(name)); }

// Equal within a few units in the last place: numpy and the operators may
// round the multiply-add differently.
void expectMatches(const NDArray& actual, const std::string& name) {
  const std::vector<float> expected = reference(name);
  const std::vector<float> values = valuesOf(actual);
  ASSERT_EQ(values.size(), expected.size()) << name;
  for (size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(values[i], expected[i]) << name << "[" << i << "]";
}

// Graph writer of the tests: y = a * b + c, then z = 2 * y.
std::string graph(const std::string& firstOp = "fused_multiply_add", const std::string& cShape = "[1,4]") {
  // Nodes 0 to 2 are the inputs a, b and c, node 3 is y and node 4 is z. Each node has one output,
  // so node and entry numbers coincide in dltype, shape and storage_id. The heads list z before y,
  // which makes z output 0 and y output 1. The five storage ids differ, so no value overwrites
  // another and y can still be read after z has been computed.
  return R"({"nodes": [
      {"op": "null", "name": "a", "inputs": []},
      {"op": "null", "name": "b", "inputs": []},
      {"op": "null", "name": "c", "inputs": []},
      {"op": "tvm_op", "name": "y", "attrs": {"func_name": ")" + firstOp + R"(", "num_inputs": "3", "num_outputs": "1", "flatten_data": "0"}, "inputs": [[0,0,0],[1,0,0],[2,0,0]]},
      {"op": "tvm_op", "name": "z", "attrs": {"func_name": "fused_double", "num_inputs": "1", "num_outputs": "1", "flatten_data": "0"}, "inputs": [[3,0,0]]}],
    "arg_nodes": [0,1,2],
    "node_row_ptr": [0,1,2,3,4,5],
    "heads": [[4,0,0],[3,0,0]],
    "attrs": {"dltype": ["list_str", ["float32","float32","float32","float32","float32"]],
              "shape": ["list_shape", [[1,4],[1,4],)" + cShape + R"(,[1,4],[1,4]]],
              "storage_id": ["list_int", [0,1,2,3,4]]}})";
}

class GraphRuntimeTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so every TEST_F loads the operator library through
  // this initializer before its body starts.
  Module ops = Module::LoadFromFile(TVM_TEST_OPS);
};

TEST_F(GraphRuntimeTest, InputsByNameAndIndexRunAndOutputs) {
  GraphRuntime runtime(graph(), ops, kCpu);
  EXPECT_EQ(runtime.NumInputs(), 3);
  EXPECT_EQ(runtime.NumOutputs(), 2);
  EXPECT_EQ(runtime.GetInputIndex("c"), 2);
  EXPECT_EQ(runtime.GetInputIndex("absent"), -1);
  runtime.SetInput("a", referenceInput("run_a"));
  runtime.SetInput(1, referenceInput("run_b"));
  runtime.LoadParams(SaveParams({{"c", referenceInput("run_c")}}));
  runtime.Run();
  expectMatches(runtime.GetOutput(1), "run_y");
  expectMatches(runtime.GetOutput(0), "run_z");
  EXPECT_EQ(valuesOf(runtime.GetInput("c")), reference("run_c"));
  NDArray into = NDArray::Empty({1, 4}, kFloat32, kCpu);
  runtime.CopyOutputTo(0, into);
  expectMatches(into, "run_z");
  // A {2, 2} array holds the same 16 bytes as the [1,4] input, so this one is refused for its
  // shape and not for its size.
  EXPECT_THROW(runtime.SetInput("a", floats({2, 2}, {1, 2, 3, 4})), std::runtime_error);
  EXPECT_THROW(runtime.GetOutput(2), std::runtime_error);
}

// A parameter for an input the graph lacks is a blob made for another
// graph: refused whole, none of its parameters set.
TEST_F(GraphRuntimeTest, ParameterNamingNoInputIsRefused) {
  GraphRuntime runtime(graph(), ops, kCpu);
  // Gives c a known value first, so that a blob applied in part would show up as changed values in
  // the comparison after the catch.
  runtime.SetInput("c", floats({1, 4}, {9, 9, 9, 9}));
  try {
    runtime.LoadParams(SaveParams({{"c", referenceInput("run_c")}, {"unused", floats({1}, {0})}}));
    FAIL() << "a parameter for no input was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Found param for non-existent input: unused");
  }
  EXPECT_EQ(valuesOf(runtime.GetInput("c")), (std::vector<float>{9, 9, 9, 9}));
  Module graphModule = (*Registry::Get("tvm.graph_runtime.create"))(graph(), ops, 1, 0).AsModule();
  // Kept in a named string because TVMByteArray carries just a pointer and a length; the bytes
  // have to stay alive during the call.
  const std::string params = SaveParams({{"weights", referenceInput("run_c")}});
  try {
    graphModule.GetFunction("load_params")(TVMByteArray{params.data(), params.size()});
    FAIL() << "a parameter for no input was accepted through the packed function";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Found param for non-existent input: weights");
  }
}

// Each run computes y = a * b + c and y becomes the next c, so after three runs c holds c0 + 3 * a
// * b. With a * b = 2 and c0 = 1 it goes through 3, 5 and 7.
TEST_F(GraphRuntimeTest, StateCarriedBetweenRuns) {
  GraphRuntime runtime(graph(), ops, kCpu);
  runtime.SetInput("a", referenceInput("state_a"));
  runtime.SetInput("b", referenceInput("state_b"));
  runtime.SetInput("c", referenceInput("state_c0"));
  for (int step = 0; step < 3; ++step) {
    runtime.Run();
    runtime.SetInput("c", runtime.GetOutput(1));  // y feeds the next run
  }
  expectMatches(runtime.GetInput("c"), "state_c");
}

// Swapping the first operator for fused_fail is enough: it ignores its arguments, so no input
// needs setting, and Run has to turn its -1 and last error text into an exception.
TEST_F(GraphRuntimeTest, FailingOperatorCarriesItsLastError) {
  GraphRuntime runtime(graph("fused_fail"), ops, kCpu);
  try {
    runtime.Run();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Check failed: the operator refused its input");
  }
}

TEST_F(GraphRuntimeTest, MainOperatorAndVersionGate) {
  EXPECT_NE(ops.GetOperator("__tvm_main__"), nullptr);
  // The library exports __tvm_main__ as a character array holding an operator's name, so the
  // lookup has to follow that name to reach the function.
  EXPECT_EQ(ops.GetOperator("__tvm_main__"), ops.GetOperator("fused_multiply_add"));
  EXPECT_EQ(ops.GetOperator("absent"), nullptr);
  int major = 0, minor = 0;
  // %*s reads the rest without storing it and doesn't count in sscanf's result, so two conversions
  // are expected.
  ASSERT_EQ(std::sscanf(TVM_VERSION, "%d.%d.%*s", &major, &minor), 2);
  EXPECT_EQ(major, 0);
  EXPECT_GT(minor, 4);
}

TEST_F(GraphRuntimeTest, LibraryThatDoesNotLoad) {
  port::testing::TempRoot root("tvm");
  const std::string path = root.writeFile("/broken.so", "not an ELF file");
  try {
    Module::LoadFromFile(path);
    FAIL();
  } catch (const std::runtime_error& e) {
    // rfind with position 0 tests for a prefix, as it can match at the start only. The loader's
    // own detail follows and differs between systems, so it is left unchecked and printed on
    // failure.
    EXPECT_EQ(std::string(e.what()).rfind("Failed to load dynamic shared library " + path, 0), 0u) << e.what();
  }
}

TEST_F(GraphRuntimeTest, BadGraphsAndParametersFailClearly) {
  struct Case {
    std::string json;
    std::string message;
  } cases[] = {
      {graph("fused_unknown"), "graph JSON: operator \"fused_unknown\" is not in the module"},
      {"{\"nodes\": 3}", "graph JSON: \"nodes\" is not a list"},
      {"not json", "graph JSON: not a JSON object"},
      {graph().substr(0, 200), "graph JSON: not a JSON object"},
      {"{\"nodes\": " + port::testing::nestedJsonArrays(port::testing::kHostileDepth) + "}",
       "graph JSON: nested deeper than 200 levels"},
      // Two entries of 1 GiB each: refused before anything is allocated.
      {R"({"nodes": [{"op": "null", "name": "a", "inputs": []}, {"op": "null", "name": "b", "inputs": []}],
           "arg_nodes": [0, 1], "node_row_ptr": [0, 1, 2], "heads": [[1, 0, 0]],
           "attrs": {"dltype": ["list_str", ["float32", "float32"]],
                     "shape": ["list_shape", [[268435456], [268435456]]],
                     "storage_id": ["list_int", [0, 1]]}})",
       "graph JSON: storage plan too large"},
  };
  for (const auto& c : cases) {
    try {
      GraphRuntime runtime(c.json, ops, kCpu);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  GraphRuntime runtime(graph(), ops, kCpu);
  EXPECT_THROW(runtime.LoadParams(SaveParams({{"c", floats({4}, {1, 2, 3, 4})}})), std::runtime_error);
}

TEST(Params, RoundTripAndCorruptBlobs) {
  const std::string blob = SaveParams({{"w", floats({2, 2}, {1, 2, 3, 4})}, {"bias", floats({3}, {5, 6, 7})}});
  const auto params = LoadParams(blob);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params.at("w").Shape(), (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(valuesOf(params.at("bias")), (std::vector<float>{5, 6, 7}));
  // One blob loses its last bytes, one ends early, one is shifted by a leading byte and one is
  // empty; all four have to give the same message prefix.
  for (const std::string& corrupt : {blob.substr(0, blob.size() - 3), blob.substr(0, 20), std::string("x") + blob,
                                     std::string()}) {
    try {
      LoadParams(corrupt);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Invalid parameters file format", 0), 0u) << e.what();
    }
  }
}

TEST(NDArray, SerialisedFormKeepsShapeTypeAndData) {
  NDArray a = NDArray::Empty({2, 3}, DLDataType{kDLInt, 32, 1}, kCpu);
  const int32_t values[6] = {1, -2, 3, -4, 5, -6};
  a.CopyFromBytes(values, sizeof values);
  std::stringstream stream;
  a.Save(stream);
  const NDArray b = NDArray::Load(stream);
  EXPECT_EQ(b.Shape(), a.Shape());
  EXPECT_EQ(b->dtype.code, kDLInt);
  int32_t back[6];
  b.CopyToBytes(back, sizeof back);
  EXPECT_EQ(back[3], -4);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b->data) % 16, 0u);
  EXPECT_THROW(a.CopyFromBytes(values, 5), std::runtime_error);
}

}  // namespace

namespace {

TEST(LastError, IsKeptPerThread) {
  TVMAPISetLastError("main thread's error");
  std::string seen;
  std::thread other([&] {
    TVMAPISetLastError("other thread's error");
    // The text is copied into a string, so the check doesn't depend on storage belonging to the
    // finished thread. The join below orders this write before seen is read.
    seen = TVMGetLastError();
  });
  other.join();
  EXPECT_EQ(seen, "other thread's error");
  EXPECT_STREQ(TVMGetLastError(), "main thread's error");
}

// The closure is an array with one slot per task. Each task writes the group size to its own slot,
// and task 2 alone returns an error, 5.
int recordTask(int task, TVMParallelGroupEnv* env, void* closure) {
  static_cast<std::atomic<int>*>(closure)[task] = env->num_task;
  return task == 2 ? 5 : 0;
}

TEST(ParallelLaunch, RunsEveryTaskAndReportsAFailingOne) {
  std::atomic<int> seen[3] = {{0}, {0}, {0}};
  EXPECT_EQ(TVMBackendParallelLaunch(recordTask, seen, 3), 5);
  // The slots start at 0, so a 3 in each proves that all tasks ran although one failed, and that
  // each saw the full group size.
  for (auto& s : seen) EXPECT_EQ(s.load(), 3);
  void* workspace = TVMBackendAllocWorkspace(kDLCPU, 0, 100, kDLFloat, 32);
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(workspace) % 16, 0u);
  EXPECT_EQ(TVMBackendFreeWorkspace(kDLCPU, 0, workspace), 0);
}

}  // namespace

namespace {

TEST(PackedFunctions, GraphModuleThroughTheRegistry) {
  const PackedFunc* create = Registry::Get("tvm.graph_runtime.create");
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(Registry::Get("absent"), nullptr);
  Module graphModule = (*create)(graph(), Module::LoadFromFile(TVM_TEST_OPS), 1, 0).AsModule();
  const std::string params = SaveParams({{"c", referenceInput("run_c")}});
  graphModule.GetFunction("load_params")(TVMByteArray{params.data(), params.size()});
  graphModule.GetFunction("set_input")("a", referenceInput("run_a"));
  graphModule.GetFunction("set_input")(1, referenceInput("run_b"));
  graphModule.GetFunction("run")();
  expectMatches(graphModule.GetFunction("get_output")(1).AsNDArray(), "run_y");
  NDArray into = NDArray::Empty({1, 4}, kFloat32, kCpu);
  // With an array as second argument get_output fills that array; with the index alone, as above,
  // it returns one.
  graphModule.GetFunction("get_output")(0, into);
  expectMatches(into, "run_z");
  EXPECT_EQ(valuesOf(graphModule.GetFunction("get_input")("a").AsNDArray()), reference("run_a"));
  // An unknown name gives an empty function that tests false; looking it up doesn't throw.
  EXPECT_FALSE(static_cast<bool>(graphModule.GetFunction("absent")));
  EXPECT_THROW(graphModule.GetFunction("set_input")("nope", floats({1, 4}, {0, 0, 0, 0})), std::runtime_error);
}

}  // namespace
