/*
 * Checks the tensor store against small JSON files written to a temporary directory and against a
 * counting reader. Specs go through the real config parser, a store is built from them for one
 * artifact class, and lookups by name then read the file, fall back to a default or return null.
 * Results are remembered inside a store, empty ones included, so several tests build a fresh store
 * to start from an unread entry. The logger registered in the middle of one test is process-wide
 * and has to be taken out again.
 */
#include "ravix/util/tensor_data_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <thread>

#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using F = TensorArtifact::Format;

// Turns a thrown std::exception into its text so that a test can compare whole messages. The
// literal "no error" means the body returned normally, and comparing against it with EXPECT_NE
// asks just for some failure.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Builds a spec through parseTensorArtifactConfig, so the parser's checks apply here too and a bad
// combination throws while the test is still setting up. The argument order differs from the
// parser's: protocol and format come before the location.
TensorArtifactSpec spec(const std::string& name, const char* protocol, const char* format,
                        boost::optional<std::string> location, std::vector<int32_t> shape = {},
                        const std::string& defaultFile = "", boost::optional<std::string> behavior = boost::none) {
  return TensorDataStore::parseTensorArtifactConfig(name, location, std::string(format), protocol, shape, defaultFile,
                                                    behavior);
}

// Counts its reads and returns whatever result holds, which is null until a test sets it. The 10
// ms sleep keeps a read in progress long enough for other threads to arrive at the same entry.
class CountingReader : public TensorReader {
 public:
  boost::shared_ptr<TensorArtifact::Data> read() override {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return result;
  }
  // Atomic because read() may run on several threads at once if the store fails to serialise them;
  // a plain int would then make the count itself unreliable.
  std::atomic<int> reads{0};
  boost::shared_ptr<TensorArtifact::Data> result;
};

TEST(TensorDataStoreTest, ReadsOnceAndRemembersFailures) {
  TensorDataStore store({}, TensorDataStore::RUNTIME_CLASS, "");
  CountingReader nothing;
  std::vector<std::thread> threads;
  // Four threads ask for one name. The reader lives on this stack frame and is captured by
  // reference, so the threads must be joined before it goes away.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { store.loadWithReader("x", nothing, false); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(nothing.reads, 1);
  // The null result was stored as an outcome: asking again with false returns null without
  // touching the reader, and the count stays at 1.
  EXPECT_EQ(store.loadWithReader("x", nothing, false), nullptr);
  EXPECT_EQ(nothing.reads, 1);
  // The reader now has data, but the remembered failure would hide it. Passing true makes the
  // store read again.
  nothing.result = makeTensorData({1, 2}, {2});
  EXPECT_EQ(store.loadWithReader("x", nothing, true)->values(), (std::vector<float>{1, 2}));
}

TEST(TensorDataStoreTest, StaticArtifactsLoadLazilyWithTheirDefaults) {
  port::testing::TempRoot root;
  const std::string json = root.writeFile("t.json", R"({"emb": [1, 2, 3]})");
  const std::string fallback = root.writeFile("fallback.json", R"({"legacy": [7, 8]})");
  // Later lines pick zeros and five out of this list as specs[2] and specs[4], so its order
  // matters.
  const std::vector<TensorArtifactSpec> specs = {
      spec("emb", "static", "json-array", json),
      spec("emb", "static", "numpy", std::string("/nowhere.npy")),  // a second spec of a name is ignored
      spec("zeros", "static", "json-array", std::string(root.at("absent.json")), {3, 4}, "",
           std::string("use_zero_tensor")),
      spec("legacy", "supplemental_legacy", "json-array", std::string("unused"), {}, fallback),
      spec("five", "static", "json-array", std::string(root.at("absent.json")), {1, 1, 1, 1, 1}, "",
           std::string("use_zero_tensor")),
  };
  TensorDataStore modelSet(specs, TensorDataStore::STATIC_CLASS, "model-set");
  EXPECT_EQ(modelSet.loadTensorArtifact("emb")->values(), (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(modelSet.rankOf("emb"), 1);
  EXPECT_EQ(modelSet.findSpec("legacy"), nullptr) << "a static store keeps static artifacts only";

  // A missing file fails the read and leaves the entry unloaded: the zero default follows.
  EXPECT_NE(errorOf([&] { modelSet.loadTensorArtifact("zeros"); }), "no error");
  // A fresh store holding the zeros spec alone, so that nothing from the failed file read above
  // takes part.
  TensorDataStore zeroStore({specs[2]}, TensorDataStore::STATIC_CLASS, "z");
  CountingReader none;
  // Without this step the next load would try absent.json and throw. With an empty outcome already
  // recorded, the load goes on to the zero default.
  zeroStore.loadWithReader("zeros", none, false);  // a remembered empty read
  auto zeros = zeroStore.loadTensorArtifact("zeros");
  ASSERT_TRUE(zeros);
  EXPECT_EQ(*zeros->shape(), (std::vector<int32_t>{3, 4}));
  // The shape {3, 4} gives 3 * 4 = 12 zeros.
  EXPECT_EQ(zeros->values(), std::vector<float>(12, 0.0f));

  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  // Replaces the process-wide logger for the one failing load. It is unregistered before the
  // expectations, so a failed check cannot leave it in place.
  util::registerLogger(sink, "");
  TensorDataStore fiveStore({specs[4]}, TensorDataStore::STATIC_CLASS, "f");
  fiveStore.loadWithReader("five", none, false);
  const std::string error = errorOf([&] { fiveStore.loadTensorArtifact("five"); });
  util::registerLogger(nullptr, "");
  // No zero tensor is made for five dimensions, so the load ends in an assertion error instead of
  // returning null.
  EXPECT_NE(error.find("assertion \"tensor\" failed"), std::string::npos) << error;
  bool logged = false;
  for (const auto& line : sink->lines()) {
    // The flag is or-ed over the lines, so other messages may surround this one; level and text
    // must both match.
    logged |= line == std::make_pair(2, std::string("Unexpected tensor rank 5 found when attempting to create a "
                                                    "default zero tensor."));
  }
  EXPECT_TRUE(logged);

  // The same list given to a supplemental store. The location "unused" names no file, so the
  // values 7 and 8 can come from the default file alone.
  TensorDataStore supplemental(specs, TensorDataStore::SUPPLEMENTAL_CLASS, "supplemental");
  auto legacy = supplemental.loadTensorArtifact("legacy");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->values(), (std::vector<float>{7, 8}));
  // The spec was written without a shape; after the load it carries the one found in the file, two
  // values giving {2}.
  EXPECT_EQ(supplemental.findSpec("legacy")->shape, std::vector<int32_t>{2});
  EXPECT_EQ(supplemental.loadTensorArtifact("unknown"), nullptr);
  // An unknown name is not an error: the load gives null and the rank is -1.
  EXPECT_EQ(supplemental.rankOf("unknown"), -1);
}

TEST(TensorDataStoreTest, RuntimeTensorsKeepExistingSpecs) {
  port::testing::TempRoot root;
  const std::string json = root.writeFile("t.json", R"({"emb": [1, 2, 3]})");
  TensorDataStore store({spec("emb", "static", "json-array", json)}, TensorDataStore::STATIC_CLASS, "s");
  TensorArtifact::Data::Matrix m(2, 2);
  // Sets the last of four cells, at row-major index 1 * 2 + 1 = 3, which is why the 5 is expected
  // at the end.
  m(1, 1) = 5.0f;
  store.setTensor("emb", std::move(m), {2, 2});
  EXPECT_EQ(store.loadTensorArtifact("emb")->values(), (std::vector<float>{0, 0, 0, 5}));
  // The values set at run time win over the JSON file, while the spec keeps the protocol it was
  // configured with. A name without a spec gets a new one with the in-memory format.
  EXPECT_EQ(store.findSpec("emb")->protocol, TensorArtifact::Protocol::STATIC);
  store.setTensor("new", TensorArtifact::Data::Rank3(1, 2, 2), {1, 2, 2});
  EXPECT_EQ(store.findSpec("new")->format, F::IN_MEMORY);
  EXPECT_EQ(store.rankOf("new"), 3);
}

TEST(TensorDataStoreTest, DynamicTensorMapsNeedAReader) {
  port::testing::TempRoot root;
  const std::string path = root.writeFile("map.json", R"({"default": "a"})");
  const std::vector<TensorArtifactSpec> specs = {spec("dfm", "static", "dynamic-tensor-map", path)};
  // The map reader is an optional constructor argument, but a spec of this format makes it
  // required, and the constructor itself throws.
  EXPECT_EQ(errorOf([&] { TensorDataStore(specs, TensorDataStore::STATIC_CLASS, "s"); }),
            "No dynamic FST map reader for the tensor artifact dfm");
  int read = 0;
  TensorDataStore store(specs, TensorDataStore::STATIC_CLASS, "s", [&](const boost::shared_ptr<Json>& json) {
    ++read;
    EXPECT_TRUE(json->hasMember("default"));
    return boost::shared_ptr<const DynamicFstMap>();
  });
  int visited = 0;
  // The reader above returned a null map, yet the entry is still visited once, so a visitor has to
  // expect a null pointer.
  store.forEachDynamicTensorMap([&](const std::string& name, const boost::shared_ptr<const DynamicFstMap>&) {
    EXPECT_EQ(name, "dfm");
    ++visited;
  });
  EXPECT_EQ(read, 1);
  EXPECT_EQ(visited, 1);
}

}  // namespace
}  // namespace ravix
