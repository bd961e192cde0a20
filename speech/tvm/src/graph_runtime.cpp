/*
 * Turns a graph JSON into a ready plan and runs it. The constructor checks the JSON, allocates one
 * buffer per storage id, lays a typed view over it for each node output, and records the operator
 * calls with pointers to those views. SetInput and LoadParams copy data into the views, Run calls
 * the operators in node order, and GetOutput hands back a view that shares the graph's memory.
 * Node outputs are numbered as entries through rowPtr_: node n owns the entries from rowPtr_[n] up
 * to, but not including, rowPtr_[n + 1].
 */
#include "tvm/runtime/graph_runtime.h"

#include "tvm/runtime/params.h"

#include <rapidjson/document.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "port/json_depth.h"

namespace tvm {
namespace runtime {

namespace {

using Json = rapidjson::Value;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("graph JSON: " + what); }

// The object test comes first because HasMember may only be asked of an object. The result points
// into the parsed document and is valid only while that lives.
const Json& member(const Json& object, const char* key) {
  if (!object.IsObject() || !object.HasMember(key)) fail(std::string("missing \"") + key + "\"");
  return object[key];
}

const Json& array(const Json& value, const char* what) {
  if (!value.IsArray()) fail(std::string("\"") + what + "\" is not a list");
  return value;
}

// IsUint refuses negative numbers, fractions and values beyond 32 bits, so callers only have to
// check the upper bound.
uint32_t index(const Json& value, const char* what) {
  if (!value.IsUint()) fail(std::string("\"") + what + "\" holds a non-index");
  return value.GetUint();
}

// The list of ["list_<kind>", [...]].
const Json& attrList(const Json& attrs, const char* key) {
  const Json& pair = array(member(attrs, key), key);
  if (pair.Size() != 2 || !pair[1].IsArray()) fail(std::string("malformed \"") + key + "\"");
  return pair[1];
}

DLDataType parseType(const std::string& text) {
  const std::pair<const char*, DLDataType> kTypes[] = {
      {"float32", {kDLFloat, 32, 1}}, {"float64", {kDLFloat, 64, 1}}, {"int32", {kDLInt, 32, 1}},
      {"int64", {kDLInt, 64, 1}},     {"int8", {kDLInt, 8, 1}},       {"uint8", {kDLUInt, 8, 1}},
  };
  for (const auto& [name, type] : kTypes)
    if (text == name) return type;
  fail("unsupported type \"" + text + "\"");
}

// The counts are stored as text, such as "2". Text that std::stoul cannot read is reported as a
// graph error like the others.
uint32_t attrCount(const Json& attrs, const char* key) {
  const Json& value = member(attrs, key);
  if (!value.IsString()) fail(std::string("\"") + key + "\" is not a text");
  try {
    return static_cast<uint32_t>(std::stoul(value.GetString()));
  } catch (const std::exception&) {
    fail(std::string("\"") + key + "\" is not a number");
  }
}

// All storage of one graph together: 1 GiB.
constexpr uint64_t kMaxStorageBytes = uint64_t(1) << 30;

}  // namespace

// The order matters: node ranges come first, then entry sizes, then storage and views, and last
// the operator calls, which take pointers into the views. A throw at any step leaves no graph
// behind, and the buffers made so far are released with the members.
GraphRuntime::GraphRuntime(const std::string& graphJson, Module module, DLDevice ctx) : module_(std::move(module)) {
  // The parser recurses once per level: a hostile nesting is refused unread.
  if (port::jsonTooDeep(graphJson)) fail("nested deeper than " + std::to_string(port::kMaxJsonDepth) + " levels");
  rapidjson::Document doc;
  if (doc.Parse(graphJson.c_str(), graphJson.size()).HasParseError() || !doc.IsObject()) fail("not a JSON object");
  const Json& nodes = array(member(doc, "nodes"), "nodes");
  for (const Json& id : array(member(doc, "node_row_ptr"), "node_row_ptr").GetArray())
    rowPtr_.push_back(index(id, "node_row_ptr"));
  // There is one more row pointer than nodes: two nodes with one and two outputs give [0, 1, 3],
  // three entries in all. An empty list fails the size test before front() is read.
  if (rowPtr_.size() != nodes.Size() + 1 || rowPtr_.front() != 0) fail("\"node_row_ptr\" does not match the nodes");
  for (size_t i = 1; i < rowPtr_.size(); ++i)
    if (rowPtr_[i] < rowPtr_[i - 1]) fail("\"node_row_ptr\" decreases");
  const uint32_t numEntries = rowPtr_.back();

  const Json& attrs = member(doc, "attrs");
  const Json& shapes = attrList(attrs, "shape");
  const Json& types = attrList(attrs, "dltype");
  const Json& storageIds = attrList(attrs, "storage_id");
  if (shapes.Size() != numEntries || types.Size() != numEntries || storageIds.Size() != numEntries)
    fail("attributes do not cover every node output");

  // Storage: one buffer per storage id, as large as its largest entry.
  std::vector<std::vector<int64_t>> entryShapes(numEntries);
  std::vector<DLDataType> entryTypes(numEntries);
  std::vector<uint32_t> entryStorage(numEntries);
  std::map<uint32_t, std::pair<uint64_t, DLDataType>> storageSizes;
  for (uint32_t e = 0; e < numEntries; ++e) {
    uint64_t count = 1;
    for (const Json& extent : array(shapes[e], "shape").GetArray()) {
      if (!extent.IsInt64() || extent.GetInt64() < 0) fail("bad extent");
      entryShapes[e].push_back(extent.GetInt64());
      count *= static_cast<uint64_t>(extent.GetInt64());
      if (count > (uint64_t(1) << 30)) fail("entry too large");
    }
    if (!types[e].IsString()) fail("bad type");
    entryTypes[e] = parseType(types[e].GetString());
    entryStorage[e] = index(storageIds[e], "storage_id");
    // Entries with the same storage id share memory, so the slot keeps the largest need. A float32
    // entry of shape [2, 3] needs 6 * 32 / 8 = 24 bytes and an int8 entry of 10 elements needs 10,
    // so their slot stays at 24.
    auto& slot = storageSizes[entryStorage[e]];
    slot.first = std::max<uint64_t>(slot.first, count * entryTypes[e].bits / 8);
    // The buffer is typed as plain bytes, which makes its single extent equal to its size; View
    // puts the real type on each entry.
    slot.second = {kDLUInt, 8, 1};
  }
  // The sizes come from the graph file: a plan beyond what a device holds
  // is refused before anything is allocated.
  uint64_t totalBytes = 0;
  for (const auto& item : storageSizes) {
    totalBytes += item.second.first;
    if (totalBytes > kMaxStorageBytes) fail("storage plan too large");
  }
  // Storage ids may have gaps, so they are mapped to positions in storage_: ids 0 and 7 become 0
  // and 1.
  std::map<uint32_t, size_t> storageIndex;
  for (const auto& [id, size] : storageSizes) {
    storageIndex[id] = storage_.size();
    storage_.push_back(NDArray::Empty({static_cast<int64_t>(size.first)}, size.second, ctx));
  }
  for (uint32_t e = 0; e < numEntries; ++e)
    entries_.push_back(NDArray::View(storage_[storageIndex[entryStorage[e]]], entryShapes[e], entryTypes[e]));

  for (uint32_t n = 0; n < nodes.Size(); ++n) {
    const Json& node = nodes[n];
    const Json& op = member(node, "op");
    const Json& name = member(node, "name");
    if (!op.IsString() || !name.IsString()) fail("node without op or name");
    nodeNames_.push_back(name.GetString());
    // A "null" node makes no call, yet its name is already stored, which keeps nodeNames_ indexed
    // by node number.
    if (std::string(op.GetString()) == "null") continue;
    if (std::string(op.GetString()) != "tvm_op") fail("unknown node op \"" + std::string(op.GetString()) + "\"");
    const Json& nodeAttrs = member(node, "attrs");
    const Json& funcName = member(nodeAttrs, "func_name");
    if (!funcName.IsString()) fail("\"func_name\" is not a text");
    Op call{funcName.GetString(), nullptr, {}, {}, {}};
    const uint32_t numInputs = attrCount(nodeAttrs, "num_inputs");
    const uint32_t numOutputs = attrCount(nodeAttrs, "num_outputs");
    const Json& inputs = array(member(node, "inputs"), "inputs");
    if (inputs.Size() != numInputs) fail("node \"" + nodeNames_.back() + "\" input count differs from num_inputs");
    for (const Json& input : inputs.GetArray()) {
      if (!input.IsArray() || input.Size() < 2) fail("malformed input entry");
      const uint32_t source = index(input[0], "inputs");
      // Reading only from earlier nodes makes the node order a valid run order, so Run needs no
      // sorting.
      if (source >= n) fail("node \"" + nodeNames_.back() + "\" reads a later node");
      call.entries.push_back(entryOf(source, index(input[1], "inputs")));
    }
    if (rowPtr_[n + 1] - rowPtr_[n] != numOutputs) fail("node \"" + nodeNames_.back() + "\" output count differs");
    // Outputs follow the inputs in the argument list: with two inputs and one output, the third
    // argument is the result.
    for (uint32_t k = 0; k < numOutputs; ++k) call.entries.push_back(rowPtr_[n] + k);
    call.values.resize(call.entries.size());
    // These pointers lead into the containers that entries_ keeps alive. Data must therefore be
    // copied into an entry; putting another array in its place would leave the operators with the
    // old tensor.
    for (size_t k = 0; k < call.entries.size(); ++k) call.values[k].v_handle = entries_[call.entries[k]].mutableTensor();
    call.codes.assign(call.entries.size(), kTVMDLTensorHandle);
    // A "__nop" node keeps a null function, which Run skips. Any other name must be found now, so
    // a missing operator shows up at load and not in the middle of a run.
    if (call.name != "__nop") {
      call.function = module_.GetOperator(call.name);
      if (!call.function) fail("operator \"" + call.name + "\" is not in the module");
    }
    ops_.push_back(std::move(call));
  }
  for (const Json& arg : array(member(doc, "arg_nodes"), "arg_nodes").GetArray()) {
    const uint32_t node = index(arg, "arg_nodes");
    if (node >= nodes.Size()) fail("\"arg_nodes\" names a missing node");
    inputNodes_.push_back(node);
  }
  for (const Json& head : array(member(doc, "heads"), "heads").GetArray()) {
    if (!head.IsArray() || head.Size() < 2) fail("malformed head");
    outputs_.push_back(entryOf(index(head[0], "heads"), index(head[1], "heads")));
  }
}

// Converts an output of a node to its entry number. With rowPtr_ [0, 1, 3], output 1 of node 1 is
// entry 2, and output 2 is refused because 1 + 2 reaches the end, 3.
uint32_t GraphRuntime::entryOf(uint32_t node, uint32_t index) const {
  if (node + 1 >= rowPtr_.size() || rowPtr_[node] + index >= rowPtr_[node + 1]) fail("entry out of range");
  return rowPtr_[node] + index;
}

// Returns the position in inputNodes_, not the node number, and -1 for an unknown name. If two
// inputs share a name, the first is found.
int GraphRuntime::GetInputIndex(const std::string& name) const {
  for (size_t i = 0; i < inputNodes_.size(); ++i)
    if (nodeNames_[inputNodes_[i]] == name) return static_cast<int>(i);
  return -1;
}

uint32_t GraphRuntime::inputEntry(int index) const {
  if (index < 0 || index >= NumInputs()) throw std::runtime_error("graph runtime: no input " + std::to_string(index));
  return entryOf(inputNodes_[index], 0);
}

// Copies into the graph's own memory, so the caller may reuse or drop `value` afterwards. CopyFrom
// throws unless shape and type equal those of the entry.
void GraphRuntime::SetInput(int index, const NDArray& value) { entries_[inputEntry(index)].CopyFrom(value); }

void GraphRuntime::SetInput(const std::string& name, const NDArray& value) {
  const int index = GetInputIndex(name);
  if (index < 0) throw std::runtime_error("graph runtime: no input \"" + name + "\"");
  SetInput(index, value);
}

// The result shares memory with the graph: writing through it changes the input itself.
NDArray GraphRuntime::GetInput(int index) const { return entries_[inputEntry(index)]; }

NDArray GraphRuntime::GetInput(const std::string& name) const {
  const int index = GetInputIndex(name);
  if (index < 0) throw std::runtime_error("graph runtime: no input \"" + name + "\"");
  return GetInput(index);
}

// The result is a live view, so a later Run can overwrite it. CopyOutputTo gives the caller data
// that stays.
NDArray GraphRuntime::GetOutput(int index) const {
  if (index < 0 || index >= NumOutputs()) throw std::runtime_error("graph runtime: no output " + std::to_string(index));
  return entries_[outputs_[index]];
}

void GraphRuntime::CopyOutputTo(int index, NDArray& into) const { into.CopyFrom(GetOutput(index)); }

void GraphRuntime::LoadParams(const std::string& blob) {
  const auto params = runtime::LoadParams(blob);
  // Every name is checked before any is set: a blob made for another graph
  // leaves this one as it was.
  std::vector<std::pair<int, const NDArray*>> targets;
  for (const auto& [name, value] : params) {
    const int index = GetInputIndex(name);
    if (index < 0) throw std::runtime_error("Found param for non-existent input: " + name);
    targets.emplace_back(index, &value);
  }
  // The pointers in targets lead into params, which must live until this loop ends.
  for (const auto& [index, value] : targets) SetInput(index, *value);
}

void GraphRuntime::Run() {
  for (Op& op : ops_) {
    // Only "__nop" calls have no function here, as the constructor refused other unresolved names.
    if (!op.function) continue;
    TVMValue ret{};
    int32_t retCode = kTVMNullptr;
    // Cleared before each call, so an operator that fails without setting a text does not report
    // an older message.
    TVMAPISetLastError("");
    const int32_t status =
        op.function(op.values.data(), op.codes.data(), static_cast<int32_t>(op.values.size()), &ret, &retCode, nullptr);
    if (status != 0) throw std::runtime_error(TVMGetLastError());
  }
}

}  // namespace runtime
}  // namespace tvm
