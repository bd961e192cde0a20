// The ZEBU container on models python wrote from its layout: hashed key
// look-up (a colliding key finds the stored one), ints and arrays, tensor
// records with their data in place, the outputs' memory, damaged models
// refused; and the arena's two-ended first fit.
#include "ravix/edge_graph/zebu_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "port/testing/script_output.h"

namespace ravix {
namespace edge_graph {
namespace {

const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      EDGE_GRAPH_TEST_PYTHON, std::string(EDGE_GRAPH_TEST_DIR) + "/zebu_ref.py", {}, EDGE_GRAPH_REF_CACHE);
  return dir;
}

std::vector<uint8_t> Blob(const std::string& name) {
  std::ifstream in(References() + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ZebuModel, KeysAreFoundByTheirHashesOnly) {
  EXPECT_EQ(keyHash(""), 0x811C9DC5u);
  EXPECT_EQ(keyHash("a"), 0xE40C292Cu);
  const std::vector<uint8_t> blob = Blob("model.zebu");
  const ZebuModel model(blob);
  const ObjectView root = model.root();
  EXPECT_EQ(root.typeTag(), keyHash("graph"));
  EXPECT_EQ(root.getInt("num_operators"), 2);
  EXPECT_EQ(root.getInt("heap_size_graph"), 4096);
  EXPECT_FALSE(root.has("heap_size_operator"));
  EXPECT_EQ(root.find("heap_size_operator"), ObjectView::kAbsent);
  EXPECT_THROW(root.getInt("heap_size_operator"), std::runtime_error);
  int32_t kernel[8] = {};
  ASSERT_EQ(root.getInts("kernel", kernel, 8), 5u);
  EXPECT_EQ(kernel[4], 5);
  EXPECT_EQ(root.getInts("absent", kernel, 8), 0u);
  EXPECT_THROW(root.getInts("kernel", kernel, 4), std::runtime_error);
  // Two keys of one hash are one key.
  std::ifstream keys(References() + "/collision.txt");
  std::string stored, other;
  keys >> stored >> other;
  ASSERT_EQ(keyHash(stored), keyHash(other));
  EXPECT_EQ(root.getInt(stored), 61);
  EXPECT_EQ(root.getInt(other), 61);
  EXPECT_FALSE(ObjectView(model, root.find("empty")).has("anything"));
  EXPECT_THROW(root.getArray("absent"), std::runtime_error);
}

TEST(ZebuModel, TensorRecordsUseTheirDataInPlace) {
  const std::vector<uint8_t> blob = Blob("model.zebu");
  const ZebuModel model(blob);
  std::vector<TensorRecord> tensors;
  EXPECT_EQ(parseTensorArray(model.root(), "inputs", tensors), 1u);
  EXPECT_EQ(parseTensorArray(model.root(), "runtime_tensors", tensors), 2u);
  ASSERT_EQ(tensors.size(), 3u);
  const TensorRecord& input = tensors[0];
  EXPECT_EQ(input.type, 1);
  EXPECT_EQ(input.rank, 2);
  EXPECT_EQ(input.elementCount(), 6);
  EXPECT_EQ(input.byteSize(), 24);
  ASSERT_NE(input.data, nullptr);
  EXPECT_GE(input.data, blob.data());
  EXPECT_LE(input.data + input.byteSize(), blob.data() + blob.size());
  std::ifstream in(References() + "/weights.f32", std::ios::binary);
  std::vector<float> want(6);
  in.read(reinterpret_cast<char*>(want.data()), 24);
  std::vector<float> got(6);
  std::memcpy(got.data(), input.data, 24);
  EXPECT_EQ(got, want);
  EXPECT_EQ(tensors[1].data, nullptr);
  EXPECT_EQ(tensors[1].byteSize(), 16);  // 8 elements of 2 bytes
  EXPECT_EQ(tensors[2].byteSize(), 7);

  std::vector<TensorRecord> outputs;
  parseTensorArray(model.root(), "outputs", outputs);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].elementCount(), 3);  // shape [3, 0, 0, 0]
  EXPECT_EQ(outputs[1].byteSize(), 0);      // element type 9
  EXPECT_EQ(outputsMemorySize(model), 2 * sizeof(TensorRecord) + 12);

  TensorRecord copy;
  copy.shape[3] = 9;
  copyShape(tensors, 1, copy);
  EXPECT_EQ(copy.type, 1);
  EXPECT_EQ(copy.rank, 2);
  EXPECT_EQ(copy.shape[0], 2);
  EXPECT_EQ(copy.shape[1], 3);
  EXPECT_EQ(copy.shape[3], 9);  // past the rank: left alone
  EXPECT_THROW(copyShape(tensors, 0, copy), std::out_of_range);
  EXPECT_THROW(copyShape(tensors, 4, copy), std::out_of_range);
}

TEST(ZebuModel, DamagedModelsAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"magic.zebu", "no \"ZEBU\" magic"},
      {"size.zebu", "is not the blob's"},
      {"short.zebu", "past the end"},
      {"count.zebu", "past the end"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> blob = Blob(c.first);
    try {
      const ZebuModel model(blob);
      model.root().getInt("num_operators");
      ADD_FAILURE() << c.first << " was read";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << c.first << ": " << e.what();
    }
  }
  const std::vector<uint8_t> data = Blob("data.zebu");
  std::vector<TensorRecord> tensors;
  EXPECT_THROW(parseTensorArray(ZebuModel(data).root(), "inputs", tensors), std::runtime_error);
  // An entry whose value lies far past the end: refused when it is asked
  // for, the other keys still found.
  const std::vector<uint8_t> offset = Blob("offset.zebu");
  const ZebuModel damaged(offset);
  std::ifstream keys(References() + "/collision.txt");
  std::string stored;
  keys >> stored;
  size_t refused = 0;
  for (const std::string key : {"num_operators", "heap_size_graph", "heap_blocks_graph", "kernel", "inputs", "outputs",
                                "runtime_tensors", "empty", stored.c_str()}) {
    try {
      damaged.root().find(key);
    } catch (const std::runtime_error&) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, 1u);
  // A shape whose element count would overflow.
  const std::vector<uint8_t> huge = Blob("huge.zebu");
  EXPECT_THROW(parseTensorArray(ZebuModel(huge).root(), "inputs", tensors), std::runtime_error);
  const std::vector<uint8_t> magicOnly = {'Z', 'E', 'B', 'U'};
  EXPECT_THROW(ZebuModel{magicOnly}, std::runtime_error);
}

TEST(Arena, AllocationsAlternateBetweenTheEndsAndReleasesMerge) {
  alignas(16) uint8_t region[1024];
  Arena arena;
  arena.init(region, sizeof region, 8);
  auto* a = static_cast<uint8_t*>(arena.allocate(100, 1));
  auto* b = static_cast<uint8_t*>(arena.allocate(100, 1));
  EXPECT_EQ(a, region);
  EXPECT_EQ(b, region + sizeof region - 100);
  EXPECT_EQ(arena.freeBlocks(), 1u);
  arena.release(a);  // merges with the free middle
  EXPECT_EQ(arena.freeBlocks(), 1u);
  arena.release(b);
  EXPECT_EQ(arena.freeBlocks(), 1u);
  // Whole again: one block takes all of it.
  EXPECT_EQ(arena.allocate(sizeof region, 1), region);
  EXPECT_EQ(arena.allocate(1, 1), nullptr);
  arena.reset();
  // Aligned addresses within the reserved room; a failing size and an
  // unknown release change nothing.
  auto* c = static_cast<uint8_t*>(arena.allocate(10, 16));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
  EXPECT_EQ(arena.allocate(2000, 16), nullptr);
  uint8_t other = 0;
  arena.release(&other);
  arena.release(nullptr);
  EXPECT_EQ(arena.freeBlocks(), 1u);
  // The pool of descriptors bounds the number of blocks.
  Arena small;
  small.init(region, sizeof region, 2);
  EXPECT_NE(small.allocate(10, 1), nullptr);
  EXPECT_EQ(small.allocate(10, 1), nullptr);
}

}  // namespace
}  // namespace edge_graph
}  // namespace ravix
