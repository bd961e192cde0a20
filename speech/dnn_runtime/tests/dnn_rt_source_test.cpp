// The disk network source: plain and gzip files (made with gzip), the
// toolkit's binary marker, an unrecognised format and a runtime failure,
// which is an error for gzip files as for plain ones.
#include "ravix/dnn_runtime/dnn_rt_source.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <fstream>

#include "port/testing/process.h"
#include "port/testing/script_output.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The initialiser runs once per process, on first use, so the tests share one directory of
// reference files and must not change them.
const std::string& Networks() {
  static const std::string dir = port::testing::scriptOutput(
      DNN_RUNTIME_TEST_PYTHON, std::string(DNN_RUNTIME_TEST_DIR) + "/dnn_rt_source_ref.py", {}, DNN_RUNTIME_REF_CACHE);
  return dir;
}

class DiskSourceTest : public ::testing::Test {
 protected:
  // A gzip copy, named NAME.gz, of a reference file, made by gzip itself.
  std::string Gzipped(const std::string& name) {
    // gzip replaces its input with the .gz file, so it works on a copy in the test's temporary
    // directory and the shared reference stays intact.
    const std::string copy = root_.path() + "/" + name;
    boost::filesystem::copy_file(Networks() + "/" + name, copy, boost::filesystem::copy_options::overwrite_existing);
    // -f lets a repeated call for the same name replace an earlier .gz; -n leaves the name and
    // time out of the gzip header.
    port::testing::Process gzip({"/bin/gzip", "-f", "-n", copy});
    const int status = gzip.wait(std::chrono::milliseconds(20000));
    // The exit code has a meaning only after a normal exit, hence WIFEXITED first. An ASSERT could
    // not be used here, because the function returns a value.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "gzip " << name;
    return copy + ".gz";
  }

  port::testing::TempRoot root_{"dnnrtsource"};
  DnnRtDiskSource source_;
  test_support::ScopedLogSink log_;
};

TEST_F(DiskSourceTest, PlainAndGzipNetworksWithAndWithoutTheBinaryMarker) {
  for (const std::string& path : {Networks() + "/sigmoid.onnx", Gzipped("sigmoid.onnx"), Gzipped("marked.bin")}) {
    SCOPED_TRACE(path);
    const auto network = source_.load(path);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->format, TensilRt::kaldi::kFormatOnnx);
    EXPECT_EQ(network->dnnRt.GetSingleInputName(), "x");
    EXPECT_EQ(network->dnnRt.InputDim("x"), 3);
  }
  // Two calls read two networks.
  EXPECT_NE(source_.load(Networks() + "/sigmoid.onnx"), source_.load(Networks() + "/sigmoid.onnx"));
  // The sink lives as long as the fixture, so this covers the loads of the loop as well as the two
  // above.
  EXPECT_FALSE(log_.sink->has("could not be read"));
}

TEST_F(DiskSourceTest, AnUnrecognisedFormatIsLoggedAndTheNetworkReturned) {
  for (const std::string& path : {Networks() + "/text.txt", Gzipped("text.txt")}) {
    const auto network = source_.load(path);
    ASSERT_TRUE(network);
    EXPECT_EQ(network->format, TensilRt::kaldi::kFormatUnrecognised) << path;
  }
  EXPECT_TRUE(log_.sink->has("dnnRt file is an unrecognized format!"));
  EXPECT_TRUE(log_.sink->has("is an unrecognized format!"));
}

TEST_F(DiskSourceTest, ARuntimeFailureIsAnErrorForGzipAsForPlainFiles) {
  const std::string plain = ThrownText<std::exception>([&] { source_.load(Networks() + "/unknown_op.onnx"); });
  const std::string gzip = ThrownText<std::exception>([&] { source_.load(Gzipped("unknown_op.onnx")); });
  // Needed before the comparison below: if neither load threw, both texts would be "nothing
  // thrown" and would still be equal.
  EXPECT_NE(plain, "nothing thrown");
  EXPECT_EQ(gzip, plain);
  EXPECT_TRUE(log_.sink->has("dnnRt file could not be read: " + gzip));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { source_.load(""); }), "Filepath cannot be empty."));
  // No file of this name is created; the .gz ending sends the load through the gzip route.
  EXPECT_NE(ThrownText<std::exception>([&] { source_.load(root_.path() + "/missing.gz"); }), "nothing thrown");
}

}  // namespace
}  // namespace ravix
