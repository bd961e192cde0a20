// Supplemental tensors of the store: from a supplemental model's blob,
// from the default file, or zeros of the configured shape; the assertion
// texts for unlisted and non-legacy artifacts.
#include "ravix/util/tensor_data_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::ScopedLogSink;
using test_support::ThrownText;
using Blob = std::vector<unsigned char>;

// Serves blobs from memory. An unknown key returns false and leaves the caller's blob untouched,
// which stands for a model that lacks the tensor.
class MapBlobSource : public SupplementalBlobSource {
 public:
  bool getBlob(const std::string& key, Blob& blob) const override {
    const auto found = blobs.find(key);
    if (found == blobs.end()) return false;
    blob = found->second;
    return true;
  }
  // This text reappears in the store's log lines, joined to the key as sm:contacts::bias.npy.
  std::string location() const override { return "sm:contacts"; }
  std::map<std::string, Blob> blobs;
};

class SupplementalTensorTest : public ::testing::Test {
 protected:
  // numpy's np.save of `expression` at `file`.
  std::string npy(const std::string& file, const std::string& expression) {
    // The path travels as a program argument, while the expression is pasted into the Python
    // source and must therefore be a valid numpy expression.
    const std::string path = root.at(file);
    const auto result = port::testing::runProgram(
        "/usr/bin/python3", {"-c", "import sys, numpy as np; np.save(sys.argv[1], " + expression + ")", path}, "",
        true);
    // A non-fatal check, since the fatal ASSERT forms cannot be used in a function that returns a
    // value.
    EXPECT_EQ(result.code, 0) << result.output;
    return path;
  }
  static Blob bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Builds a store with a single artifact named bias. Its location, bias.npy, is the key looked up
  // in the blob source, whereas defaultFile is a real path on disk. An empty defaultFile means
  // there is no file to fall back on.
  TensorDataStore storeOf(std::vector<int32_t> shape, std::string defaultFile = "",
                          TensorArtifact::Protocol protocol = TensorArtifact::Protocol::SUPPLEMENTAL_LEGACY) {
    TensorArtifactSpec spec;
    spec.name = "bias";
    spec.location = std::string("bias.npy");
    spec.format = TensorArtifact::Format::NUMPY;
    spec.protocol = protocol;
    spec.shape = std::move(shape);
    spec.defaultFile = std::move(defaultFile);
    return TensorDataStore({spec}, TensorDataStore::SUPPLEMENTAL_CLASS, "supplemental");
  }

  port::testing::TempRoot root{"smtensor"};
  // Captures the log for the length of one test, so the has() checks see the messages of every
  // store built in it.
  ScopedLogSink log;
};

TEST_F(SupplementalTensorTest, FromTheBlob) {
  MapBlobSource source;
  source.blobs["bias.npy"] = bytesOf(npy("blob.npy", "np.arange(6, dtype=np.float32).reshape(2, 3)"));
  // The default file holds ones in the same shape, so reading 0 to 5 back proves that the blob was
  // preferred.
  TensorDataStore store = storeOf({2, 3}, npy("default.npy", "np.ones((2, 3), dtype=np.float32)"));
  EXPECT_TRUE(store.addSupplementalArtifact("bias", &source));
  const auto tensor = store.loadTensorArtifact("bias");
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->values(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(log.sink->has("Parsing tensor: bias from sm blob stream at sm:contacts::bias.npy."));
  EXPECT_TRUE(log.sink->has("Successfully parsed tensor: bias at sm:contacts:: bias.npy"));
}

TEST_F(SupplementalTensorTest, FromTheDefaultFile) {
  MapBlobSource source;
  // These seven bytes are present under the right key but do not parse as numpy data.
  source.blobs["bias.npy"] = {'n', 'o', 't', ' ', 'n', 'p', 'y'};  // falls back silently
  const std::string file = npy("default.npy", "np.full((4,), 2.5, dtype=np.float32)");
  // An unparsable blob and a null source must end the same way. The casts give both list elements
  // one type, which the deduced initializer list requires.
  for (const SupplementalBlobSource* given : {static_cast<const SupplementalBlobSource*>(&source),
                                              static_cast<const SupplementalBlobSource*>(nullptr)}) {
    // Configured as 9 but stored as 4, so the shape check below can tell which of the two was
    // used.
    TensorDataStore store = storeOf({9}, file);
    EXPECT_TRUE(store.addSupplementalArtifact("bias", given));
    const auto tensor = store.loadTensorArtifact("bias");
    ASSERT_TRUE(tensor);
    EXPECT_EQ(tensor->values(), std::vector<float>(4, 2.5f));
    EXPECT_EQ(store.copySpec("bias")->shape, std::vector<int32_t>{4}) << "the file's shape replaces the configured one";
  }
  EXPECT_TRUE(log.sink->has("Successfully loaded tensor bias from default static filepath: " + file + "."));
}

TEST_F(SupplementalTensorTest, ZerosOfTheConfiguredShape) {
  struct Case {
    std::vector<int32_t> shape;
    std::string defaultFile;
  };
  const std::string broken = root.writeFile("/broken.npy", "garbage");
  // The cases cover no default file, an unreadable one, and a third rank. Each expects as many
  // zeros as the product of its dimensions: 3, then 2 * 2 = 4, then 2 * 1 * 3 = 6.
  for (const Case& c : {Case{{3}, ""}, Case{{2, 2}, broken}, Case{{2, 1, 3}, ""}}) {
    TensorDataStore store = storeOf(c.shape, c.defaultFile);
    EXPECT_TRUE(store.addSupplementalArtifact("bias", nullptr));
    const auto tensor = store.loadTensorArtifact("bias");
    ASSERT_TRUE(tensor);
    // The element count alone would not notice a flattened tensor, so the rank is compared too.
    EXPECT_EQ(static_cast<size_t>(tensor->rank()), c.shape.size());
    size_t count = 1;
    for (int32_t d : c.shape) count *= static_cast<size_t>(d);
    EXPECT_EQ(tensor->values(), std::vector<float>(count, 0.0f));
  }
  // Comes from the second case, the only one with a default file.
  EXPECT_TRUE(log.sink->has("Failed to load tensor bias from default static filepath: " + broken + "."));
  EXPECT_TRUE(log.sink->has("Creating tensor bias in default shape with all zero values."));

  TensorDataStore fourDimensions = storeOf({1, 2, 3, 4});
  // Rank 4 is refused with a false return and a log line, not with an exception, unlike the misuse
  // cases in the next test.
  EXPECT_FALSE(fourDimensions.addSupplementalArtifact("bias", nullptr));
  EXPECT_TRUE(log.sink->has("Unexpected tensor rank 4 during supplemental tensor unpacking."));
}

TEST_F(SupplementalTensorTest, AssertionTexts) {
  MapBlobSource source;
  TensorDataStore store = storeOf({3});
  // An unlisted name is a caller error and throws. Matching at position 0 fixes the start of the
  // text and leaves open what follows the file name.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { store.addSupplementalArtifact("other", &source); })
                .rfind("assertion \"mArtifactNameToConfig.count(name)\" failed at util/tensor_data_store:", 0),
            0u);
  EXPECT_TRUE(log.sink->has("Cannot add supplemental artifact: other to the Tensor Store because this artifact "
                            "doesn't exist in artifact list."));
  // Same name and shape as the store above; only the protocol differs, so this failure can be put
  // down to it.
  TensorDataStore plain = storeOf({3}, "", TensorArtifact::Protocol::SUPPLEMENTAL);
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { plain.addSupplementalArtifact("bias", &source); })
                .rfind("assertion \"spec.protocol == TensorArtifact::Protocol::SUPPLEMENTAL_LEGACY\" failed", 0),
            0u);
}

}  // namespace
}  // namespace ravix
