/*
 * Covers two steps that come before a tensor is stored: checking a configuration record and
 * decoding its data. Records go through the parser, whose requirements depend on the protocol. The
 * JSON, Kaldi and numpy readers are then run on files and on in-memory blobs with the same bytes,
 * and should give the same values. Absent data gives null, while damaged or unsupported data
 * throws, and the tests keep these two outcomes apart. Running them needs python3 with numpy,
 * because the numpy files are produced by numpy itself.
 */
#include "ravix/util/tensor_data_store.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <sstream>

#include "kaldi/util/table-types.h"
#include "port/testing/child.h"
#include "ravix/util/logging.h"
#include "port/testing/temp_root.h"
#include "ravix/testing/recording_logger.h"

namespace ravix {
namespace {

using F = TensorArtifact::Format;
using P = TensorArtifact::Protocol;
using B = TensorArtifact::DefaultBehavior;

// Gives the text of a thrown std::exception for an exact comparison, or "no error" when the body
// returns.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Opens in binary mode so that the bytes handed to the blob readers are exactly those in the file,
// without newline conversion.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes `expression` with numpy's np.save to `path`.
void npSave(const std::string& path, const std::string& expression) {
  // The path travels as a program argument and needs no quoting, whereas the expression is pasted
  // into the Python source. A failed ASSERT leaves this function only, so the calling test goes on
  // and then fails on its own read.
  const auto result = port::testing::runProgram(
      "/usr/bin/python3", {"-c", "import sys, numpy as np; np.save(sys.argv[1], " + expression + ")", path}, "", true);
  ASSERT_EQ(result.code, 0) << result.output;
}

// The writer is closed by its destructor when the function returns, so callers can read a complete
// archive straight afterwards. Entries are written in the order given, which the test of the last
// matrix depends on.
void writeArchive(const std::string& path, const std::vector<std::pair<std::string, kaldi::Matrix<float>>>& entries) {
  kaldi::FloatMatrixWriter writer("ark:" + path);
  for (const auto& entry : entries) writer.Write(entry.first, entry.second);
}

// Fills row by row, so counting(2, 3, 0) holds 0, 1, 2 and then 3, 4, 5.
kaldi::Matrix<float> counting(int rows, int cols, float start) {
  kaldi::Matrix<float> m(rows, cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) m(r, c) = start + r * cols + c;
  return m;
}

TEST(TensorArtifactSpecTest, RecordsAreCheckedByProtocol) {
  port::testing::TempRoot root;
  // The content is not a numpy array, which does not matter: parsing a record checks that the
  // default file exists and leaves its content alone.
  const std::string present = root.writeFile("default.npy", "x");
  const std::string missing = root.at("absent.npy");
  // Fixes the name to "emb", which the expected messages quote, and puts protocol and format first
  // so that a case spells out just the fields it is about.
  auto parse = [](const char* protocol, boost::optional<std::string> format, boost::optional<std::string> location,
                  std::vector<int32_t> shape = {}, std::string defaultFile = "",
                  boost::optional<std::string> behavior = boost::none) {
    return TensorDataStore::parseTensorArtifactConfig("emb", location, format, protocol, shape, defaultFile, behavior);
  };
  // The runtime protocol overrides the format in the record: numpy was asked for, in-memory is
  // what results. The callback protocol may leave the format out, which is recorded as
  // unspecified.
  const auto runtime = parse("runtime", std::string("numpy"), boost::none);
  EXPECT_EQ(runtime.format, F::IN_MEMORY);
  EXPECT_EQ(parse("callback", boost::none, boost::none).format, F::UNSPECIFIED);
  // A default file turns on the default-file behaviour here without being asked, and the file may
  // be missing. The static protocol has to request the behaviour by name and then needs the file
  // to exist, as one of the cases below shows.
  const auto legacy = parse("supplemental_legacy", std::string("numpy"), std::string("x"), {}, missing);
  EXPECT_EQ(legacy.defaultBehavior, B::USE_DEFAULT_FILE);
  EXPECT_EQ(parse("static", std::string("numpy"), std::string("x"), {}, present, std::string("use_default_file"))
                .defaultBehavior,
            B::USE_DEFAULT_FILE);

  struct Case {
    std::function<void()> body;
    std::string message;
  };
  // Every record breaks one rule, and the whole message is compared. "Numpy" and "Static" are
  // refused for their capital letter alone, so the names are matched with case. The bodies capture
  // local variables by reference and therefore have to run inside this test.
  const Case cases[] = {
      {[&] { parse("supplemental", boost::none, boost::none); },
       "The format of the tensor artifact needs to be specified when the protocol is supplemental"},
      {[&] { parse("static", std::string("numpy"), std::string("x"), {}, missing, std::string("use_default_file")); },
       "Attempting to set a default file for the tensor emb but the file " + missing +
           " was not found in the static model"},
      {[&] { parse("static", std::string("numpy"), std::string("x"), {}, "", std::string("use_zero_tensor")); },
       "Specification of the shape field is missing for tensor emb. Since we want to create a zero tensor and use "
       "it if no tensor was found at runtime, specification of the shape is a requirement."},
      {[&] { parse("supplemental", std::string("dynamic-tensor-map"), boost::none); },
       "We only support loading dynamic-tensor-map from the model package as a static artifact"},
      {[&] { parse("static", std::string("Numpy"), std::string("x")); },
       "Unexpected format Numpy found when parsing the tensor artifacts config."},
      {[&] { parse("Static", std::string("numpy"), std::string("x")); },
       "Unexpected protocol Static found when parsing the tensor artifacts config."},
      {[&] { parse("static", std::string("numpy"), std::string("x"), {}, "", std::string("zero")); },
       "Unexpected default behavior zero found when parsing the tensor artifacts config."},
      {[&] { parse("static", std::string("numpy"), boost::none); },
       "Location of the tensor artifact needs to be specified when the protocol is static"},
      {[&] { parse("supplemental_legacy", std::string("numpy"), std::string("x")); },
       "Shape of the tensor needs to be specified when protocol is supplemental_legacy while defaultFile is not "
       "specified."},
      {[&] { parse("supplemental_legacy", boost::none, std::string("x"), {2}); },
       "The format of the tensor artifact needs to be specified when the protocol is supplemental_legacy"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.body), c.message);
  // Pins the numeric value, so inserting or reordering enumerators before this one fails here.
  EXPECT_EQ(static_cast<int>(F::DYNAMIC_TENSOR_MAP), 6);
  EXPECT_EQ(TensorArtifact::nameOf(P::SUPPLEMENTAL_LEGACY), "supplemental_legacy");
}

TEST(TensorReadersTest, JsonArrays) {
  port::testing::TempRoot root;
  // Holds one usable array and one plain number, so that a missing element and an element of the
  // wrong type can be told apart by their messages.
  const std::string path = root.writeFile("t.json", R"({"a": [1, 2, 3], "n": 5})");
  auto tensor = JsonArrayFileReader("a", path).read();
  ASSERT_TRUE(tensor);
  EXPECT_EQ(tensor->rank(), 1);
  EXPECT_EQ(tensor->values(), (std::vector<float>{1, 2, 3}));
  // The shape is derived from the array length, three numbers giving {3}.
  EXPECT_EQ(*tensor->shape(), std::vector<int32_t>{3});
  EXPECT_EQ(errorOf([&] { JsonArrayFileReader("b", path).read(); }),
            "Did not find a tensor element of name b in the json file");
  EXPECT_EQ(errorOf([&] { JsonArrayFileReader("n", path).read(); }),
            "Json data corresponding to the element n was not an array");
  EXPECT_EQ(errorOf([&] { JsonArrayFileReader("a", root.at("none.json")).read(); }),
            "No valid tensor data found at path: [" + root.at("none.json") + "]");
  auto blob = boost::make_shared<SupplementalArtifact>(R"({"a": [4.5]})");
  EXPECT_EQ(JsonArrayBlobReader("a", blob).read()->values(), std::vector<float>{4.5f});
  // No blob at all gives null, in the same way as a tensor that was not sent. A blob that is
  // present but cut off in the middle of the array is an error.
  EXPECT_EQ(JsonArrayBlobReader("a", nullptr).read(), nullptr);
  EXPECT_NE(errorOf([] { JsonArrayBlobReader("a", boost::make_shared<SupplementalArtifact>("{\"a\": [")).read(); }),
            "no error");
}

TEST(TensorReadersTest, KaldiArchivesGiveTheirLastMatrix) {
  port::testing::TempRoot root;
  const std::string path = root.at("t.ark");
  // The two matrices differ in both size and values, so a reader that stopped at the first one, or
  // joined the two, would not pass.
  writeArchive(path, {{"first", counting(1, 2, 100)}, {"second", counting(2, 3, 0)}});
  auto tensor = KaldiArkFileReader(path).read();
  ASSERT_TRUE(tensor);
  EXPECT_EQ(*tensor->shape(), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(tensor->values(), (std::vector<float>{0, 1, 2, 3, 4, 5}));
  // The same bytes through the blob reader have to match the file reader's result.
  auto fromBlob = KaldiArkBlobReader(boost::make_shared<SupplementalArtifact>(readAll(path))).read();
  EXPECT_EQ(fromBlob->values(), tensor->values());
  // An empty archive has no last matrix and gives null instead of an error.
  EXPECT_EQ(KaldiArkBlobReader(boost::make_shared<SupplementalArtifact>("")).read(), nullptr);
  std::string corrupt = readAll(path);
  // Cuts five bytes, more than one four-byte float, off the second matrix. The reader must throw
  // here; returning the intact first matrix would hide the damage.
  corrupt.resize(corrupt.size() - 5);
  EXPECT_NE(errorOf([&] { KaldiArkBlobReader(boost::make_shared<SupplementalArtifact>(corrupt)).read(); }),
            "no error");
}

TEST(TensorReadersTest, NumpyArraysFromNpSave) {
  port::testing::TempRoot root;
  struct Case {
    const char* expression;
    std::vector<int32_t> shape;
  };
  // Each array counts up from 0, so the value at position i is i whatever the element type. The
  // types include doubles, integers and big-endian floats. The last array is also stored column by
  // column and still has to come out in row order.
  const Case cases[] = {
      {"np.arange(5, dtype=np.float32)", {5}},
      {"np.arange(6, dtype=np.float64).reshape(2, 3)", {2, 3}},
      {"np.arange(24, dtype=np.int32).reshape(2, 3, 4)", {2, 3, 4}},
      {"np.asfortranarray(np.arange(24, dtype='>f4').reshape(1, 2, 3, 4))", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    const std::string path = root.at("t.npy");
    // Every case overwrites the same file, so after the loop it holds the last array.
    npSave(path, c.expression);
    auto tensor = NumpyFileReader(path).read();
    ASSERT_TRUE(tensor) << c.expression;
    EXPECT_EQ(*tensor->shape(), c.shape) << c.expression;
    EXPECT_EQ(tensor->rank(), static_cast<int>(c.shape.size()));
    const auto values = tensor->values();
    // Stops at the first wrong element instead of reporting every one that follows it.
    for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(values[i], static_cast<float>(i)) << c.expression;
    auto blob = boost::make_shared<SupplementalArtifact>(readAll(path));
    EXPECT_EQ(NumpyBlobReader(blob).read()->values(), values);
  }
  const std::string scalar = root.at("s.npy");
  // Rank 0 and rank 5 lie just outside the range of one to four dimensions covered above. Both are
  // valid numpy files, so the refusal comes from the rank and not from the format.
  npSave(scalar, "np.float32(3)");
  EXPECT_EQ(errorOf([&] { NumpyFileReader(scalar).read(); }), "Tensors of rank 0 are not supported by NumpyReaders");
  const std::string five = root.at("r5.npy");
  npSave(five, "np.zeros((1, 1, 1, 1, 2), dtype=np.float32)");
  EXPECT_EQ(errorOf([&] { NumpyFileReader(five).read(); }), "Tensors of rank 5 are not supported by NumpyReaders");
  std::string truncated = readAll(root.at("t.npy"));
  // The last case has 24 floats, 96 bytes of data; taking off seven leaves 89, too few for its
  // declared shape.
  truncated.resize(truncated.size() - 7);
  EXPECT_NE(errorOf([&] { NumpyBlobReader(boost::make_shared<SupplementalArtifact>(truncated)).read(); }), "no error");
}

TEST(TensorReadersTest, ReadersAreChosenByFormat) {
  auto sink = boost::make_shared<ravix::test_support::RecordingLogger>();
  // The logger is process-wide and is registered just around the creation of the reader. The
  // messages checked below are therefore logged when the reader is made, not when it is read.
  util::registerLogger(sink, "");
  auto reader = TensorDataStore::makeSupplementalReader("ctx", F::JSON_ARRAY, nullptr);
  util::registerLogger(nullptr, "");
  // A missing blob still gives a usable reader, which returns null, so callers need not test the
  // reader pointer first.
  EXPECT_EQ(reader->read(), nullptr);
  const std::vector<std::pair<int, std::string>> expected = {
      {4, "Attempting to read supplemental tensor artifact of ctx"},
      {2, "Invalid json file found for tensor ctx while attempting to store it in the tensor store"}};
  // Compares the complete log, levels and order included, so an extra message would fail the test
  // as well.
  EXPECT_EQ(sink->lines(), expected);
  EXPECT_EQ(TensorDataStore::makeSupplementalReader("ctx", F::IN_MEMORY, nullptr)->read(), nullptr);
  // The choice by format fails at once, before anything is read. The expected text begins with a
  // space.
  EXPECT_EQ(errorOf([] { TensorDataStore::makeSupplementalReader("ctx", F::UNSPECIFIED, nullptr); }),
            " Unexpected format found while attempting to read tensor of name ctx");
  // Dynamic tensor maps are refused here because they do not yield a plain tensor; the in-memory
  // format is accepted and reads as null, even though a path is given.
  EXPECT_EQ(errorOf([] { TensorDataStore::makeReader("ctx", "/x", F::DYNAMIC_TENSOR_MAP); }),
            " Unexpected format found while attempting to read tensor of name ctx");
  EXPECT_EQ(TensorDataStore::makeReader("ctx", "/x", F::IN_MEMORY)->read(), nullptr);
}

}  // namespace
}  // namespace ravix
