/*
 * Exercises versioned models as named blobs, as written archives and as enrollment profiles. A
 * model generates its _meta.txt from the engine and model compatibility values, write() packs the
 * blobs into a gzipped tar, and the reading constructor checks that meta file against the caller's
 * expectations. The template arguments are the highest and lowest engine version accepted, as the
 * range error for <5, 1> shows. Malformed archives are made with the model class itself, after its
 * own meta file is removed.
 */
#include "ravix/models/versioned_model.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace ravix {
namespace {

using Blob = std::vector<unsigned char>;

// Callers search the result for a fragment or compare it with "no error", so that text must not
// occur in a message they expect.
std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

EngineCompatibilityInfo engine(uint32_t version, const std::string& type) {
  EngineCompatibilityInfo info;
  info.version = version;
  info.contentType = type;
  return info;
}

std::string text(const Blob& blob) { return std::string(blob.begin(), blob.end()); }

TEST(VersionedModelTest, BlobsByName) {
  VersionedModel<5, 2> model(ModelCompatibilityInfo(3, 4), engine(5, "mutable_model"), "extra");
  EXPECT_EQ(model.getBlobCount(), 1u);  // the meta file
  model.setBlob("b", {1, 2});
  model.setBlob("a", {3});
  // A second value under the same name replaces the first: getBlob below returns {4}, not {1, 2}.
  model.setBlob("b", {4});
  EXPECT_EQ(model.getBlob("b"), Blob{4});
  EXPECT_TRUE(model.hasBlob("a"));
  EXPECT_FALSE(model.hasBlob("zz"));
  EXPECT_NE(errorOf([&]() { model.getBlob("zz"); }).find("Missing blob name 'zz'"), std::string::npos);
  // Removing a name that is absent is accepted silently, while getBlob on the same name throws.
  model.removeBlob("zz");
  model.removeBlob("a");
  EXPECT_FALSE(model.hasBlob("a"));
  std::vector<std::string> names;
  for (auto it = model.blobsBegin(); it != model.blobsEnd(); ++it) names.push_back(it->first);
  // _meta.txt is listed like an ordinary blob. In byte order its underscore, 0x5F, comes before b,
  // 0x62.
  EXPECT_EQ(names, (std::vector<std::string>{"_meta.txt", "b"}));
  EXPECT_EQ(model.getExtra(), "extra");
  EXPECT_EQ(model.getModelCompatibilityInfo().major, 3);
  EXPECT_EQ(model.getEngineCompatibilityInfo().contentType, "mutable_model");
  EXPECT_EQ(text(model.getBlob("_meta.txt")), "ecid = 5\ncontent_type = mutable_model\nmcid = 3.4\n");
}

TEST(VersionedModelTest, WrittenModelsReadBackAndTarAgrees) {
  port::testing::TempRoot root;
  VersionedModel<2, 1> written(ModelCompatibilityInfo(101, 3), engine(2, "enrollment_profile"));
  written.setBlob("stats", {9, 8, 7});
  Blob bytes;
  written.write(bytes);
  // The caller asks for 101.0 and the archive holds 101.3: the majors agree and the higher minor
  // is accepted.
  const VersionedModel<2, 1> read(bytes, "enrollment_profile", ModelCompatibilityInfo(101, 0));
  EXPECT_EQ(read.getBlob("stats"), (Blob{9, 8, 7}));
  EXPECT_EQ(read.getModelCompatibilityInfo().minor, 3);

  // Debian's tar lists what the archiver wrote.
  const std::string path = root.writeFile("model.tgz", std::string(bytes.begin(), bytes.end()));
  const auto listing = port::testing::runProgram("/bin/tar", {"-tzf", path}, "");
  // ASSERT stops the test here if tar fails, since its output would then say nothing about the
  // blobs.
  ASSERT_EQ(listing.code, 0);
  EXPECT_NE(listing.output.find("stats"), std::string::npos);
  EXPECT_NE(listing.output.find("_meta.txt"), std::string::npos);
}

TEST(VersionedModelTest, MetaFileVersions) {
  // Large majors are hexadecimal from engine version 5 on.
  VersionedModel<5, 1> hex(ModelCompatibilityInfo(101, 3), engine(5, "t"));
  // 101 is 6 * 16 + 5, hence 0x65; the minor stays decimal. The earlier test shows that a major of
  // 3 is still written as plain 3 at engine version 5.
  EXPECT_EQ(text(hex.getBlob("_meta.txt")), "ecid = 5\ncontent_type = t\nmcid = 0x65.3\n");
  VersionedModel<5, 1> dec(ModelCompatibilityInfo(101, 3), engine(4, "t"));
  EXPECT_EQ(text(dec.getBlob("_meta.txt")), "ecid = 4\ncontent_type = t\nmcid = 101.3\n");
  Blob bytes;
  hex.write(bytes);
  // Reads without an expected model version, and the hexadecimal major comes back as 101.
  const VersionedModel<5, 1> back(bytes, "t");
  EXPECT_EQ(back.getModelCompatibilityInfo().major, 101);
}

TEST(VersionedModelTest, BadBlobsAreRefused) {
  auto archive = [](const std::map<std::string, std::string>& files) {
    // The range 0 to 9 is wider than the reader's 1 to 5. The generated meta file is removed so
    // that a case can supply its own or have none.
    VersionedModel<9, 0> model(ModelCompatibilityInfo(0, 0), engine(1, "t"));
    model.removeBlob("_meta.txt");
    for (const auto& f : files) model.setBlob(f.first, Blob(f.second.begin(), f.second.end()));
    Blob out;
    model.write(out);
    return out;
  };
  struct Case {
    Blob blob;
    // A fragment the message must contain. An empty one is found in every string, so the last two
    // cases require only that something is thrown.
    std::string error;
  };
  // Half of the compressed bytes are dropped, so the archive ends early although its meta text was
  // valid.
  Blob truncated = archive({{"_meta.txt", "ecid = 2\ncontent_type = t\nmcid = 1.0\n"}, {"x", std::string(4000, 'x')}});
  truncated.resize(truncated.size() / 2);
  const Case cases[] = {
      {archive({{"x", "y"}}), "_meta.txt not found"},
      {archive({{"_meta.txt", "content_type = t\nmcid = 1.0\n"}}), "Could not find key 'ecid' in _meta.txt"},
      {archive({{"_meta.txt", "ecid = two\ncontent_type = t\nmcid = 1.0\n"}}),
       "In _meta.txt, the value 'two' for key 'ecid' is the wrong type"},
      {archive({{"_meta.txt", "ecid = 2\ncontent_type = t\nmcid = 10\n"}}),
       "10 is not a valid version string: no dot separator."},
      {archive({{"_meta.txt", "ecid = 2\ncontent_type = other\nmcid = 1.0\n"}}),
       "Invalid content type.  Expected 't' got 'other'"},
      {archive({{"_meta.txt", "ecid = 7\ncontent_type = t\nmcid = 1.0\n"}}),
       "Unsupported engine version. Expected version between 1 and 5, but got 7"},
      {archive({{"_meta.txt", "ecid = 2\ncontent_type = t\nmcid = 2.0\n"}}),
       "incompatible MCID values: static model version 1.0 dynamic model version 2.0"},
      {truncated, ""},
      {Blob{'n', 'o', 'p', 'e'}, ""},
  };
  for (const auto& c : cases) {
    const std::string error =
        errorOf([&]() { VersionedModel<5, 1> model(c.blob, "t", ModelCompatibilityInfo(1, 0)); });
    EXPECT_NE(error, "no error") << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // The old compatibility file and a major of 0 are accepted.
  const Blob old = archive({{"_meta.txt", "serialization_version = 3\ncontent_type = t\n"},
                            {"_compatibility.txt", "major_version = 0\nminor_version = 9\n"}});
  const VersionedModel<5, 1> model(old, "t", ModelCompatibilityInfo(1, 0));
  // Minor 9 comes from _compatibility.txt, and serialization_version = 3 stands in for ecid as the
  // engine version. Major 0 passes although the caller expects 1.
  EXPECT_EQ(model.getModelCompatibilityInfo().minor, 9);
  EXPECT_EQ(model.getEngineCompatibilityInfo().version, 3u);
}

TEST(EnrollmentProfileTest, OneRowIVector) {
  kaldi::Matrix<float> row(1, 3);
  row(0, 1) = 2.5f;
  EnrollmentProfileProperties properties;
  properties.modelCompatibility = ModelCompatibilityInfo(7, 1);
  EnrollmentProfile profile(properties, boost::make_shared<IVectorMatrixContainer>(row));
  // No engine version was passed to the constructor, so this checks its default.
  EXPECT_EQ(profile.getEngineCompatibilityInfo().version, 2u);
  EXPECT_EQ(profile.getEngineCompatibilityInfo().contentType, "enrollment_profile");
  EXPECT_EQ(profile.getModelCompatibilityInfo().major, 7);
  EXPECT_EQ(profile.getExtra(), "");
  EXPECT_EQ(profile.container()->matrix()(0, 1), 2.5f);
  // Two rows break the container's rule of exactly one i-vector, and the constructor throws.
  kaldi::Matrix<float> two(2, 3);
  EXPECT_NE(errorOf([&]() { IVectorMatrixContainer container(two); })
                .find("assertion \"iVectorMatrix.NumRows() == 1\" failed"),
            std::string::npos);
}

}  // namespace
}  // namespace ravix
