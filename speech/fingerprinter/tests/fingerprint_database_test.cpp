// Fingerprint database files of versions 1 to 4, written by a python
// script from the file layout: references, thresholds, search parameters
// and checksums (beside md5sum); each fault refused with its message after
// the load-error metric; a path ending in "|" is never run.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include "port/testing/child.h"
#include "port/testing/script_output.h"
#include "port/testing/temp_root.h"
#include "ravix/fingerprinter/fingerprint_database.h"
#include "ravix/testing/thrown_text.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// The static is initialised on the first call, so the tests in this process share one directory of
// generated files.
const std::string& Files() {
  static const std::string dir =
      port::testing::scriptOutput(FPDB_TEST_PYTHON, std::string(FPDB_TEST_DIR) + "/fpdb_ref.py", {}, FPDB_REF_CACHE);
  return dir;
}

// One row per reference, one decimal word per column. Values are read as 64 bits and narrowed, so
// the script must write words that fit in 32 bits.
std::vector<std::vector<uint32_t>> Masks() {
  std::ifstream in(Files() + "/masks.txt");
  std::vector<std::vector<uint32_t>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    rows.emplace_back();
    uint64_t v;
    while (fields >> v) rows.back().push_back(static_cast<uint32_t>(v));
  }
  return rows;
}

class Metrics : public EmptyRecognizerCallback {
 public:
  // Flattens a metric into one line, "source name value key=value ...", so a test can compare
  // name, value and metadata with a single string. The order of the metadata entries is therefore
  // part of what is checked.
  void zqmsMetric(const char* source, const char* name, const char* value, const ZqmsMetadataPair* metadata,
                  int count) override {
    std::string text = std::string(source) + " " + name + " " + value;
    for (int i = 0; i < count; ++i) text += std::string(" ") + metadata[i].key + "=" + metadata[i].value;
    lines.push_back(text);
  }
  std::vector<std::string> lines;
};

// The metrics callback is the part these tests observe; the other collaborators are left empty or
// at their defaults.
std::shared_ptr<RecognitionContext> Context(const boost::shared_ptr<Metrics>& metrics) {
  ChannelTypeList channels;
  channels.types.push_back(ChannelType{0});
  return std::make_shared<RecognitionContext>(
      "fp", makeDefaultFrameModel(), channels, metrics, boost::shared_ptr<ProcessorDebugList>(), RecognizerConfig(),
      boost::weak_ptr<Pipeline>(), false, boost::shared_ptr<const Json>(), 500,
      boost::make_shared<std::vector<SupplementalSubfstInfo>>(), boost::shared_ptr<const MetadataRedactor>(),
      boost::shared_ptr<TaskGofer>(), boost::shared_ptr<ApiEventManager>(), true, std::unique_ptr<TensorProvider>());
}

// md5sum prints the digest first and the file name after it, so the first 32 characters are the
// digest in lowercase hexadecimal.
std::string Md5sum(const std::string& path) {
  const auto result = port::testing::runProgram("/usr/bin/md5sum", {path});
  return result.output.substr(0, 32);
}

// The last n bytes of the file, which must hold at least n: with fewer, the subtraction wraps
// around and substr throws. Binary mode keeps the bytes as they are on disk.
std::string Tail(const std::string& path, size_t n) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.substr(bytes.size() - n);
}

TEST(FingerprintDatabase, VersionsOneToFour) {
  const auto masks = Masks();
  auto metrics = boost::make_shared<Metrics>();
  const auto context = Context(metrics);
  // One metrics object serves all four loads, so the last recorded line is read right after each
  // load, before the next one appends its own.
  for (int version = 1; version <= 4; ++version) {
    const std::string path = Files() + "/v" + std::to_string(version) + ".fpdb";
    const auto db = loadFingerprintDatabase(path, *context, "ww-md5");
    const std::string what = "version " + std::to_string(version);
    EXPECT_EQ(db->version, static_cast<uint32_t>(version));
    EXPECT_EQ(db->coarseMaxFrameOffset, 8u) << what;
    EXPECT_EQ(db->coarseFrameOffsetSubsampleCount, 4u) << what;
    if (version == 1) {
      // No fine search and no BER threshold in version 1.
      EXPECT_EQ(db->fineMaxFrameOffset, 3u);
      EXPECT_EQ(db->fineFrameOffsetSubsampleCount, 0u);
      EXPECT_EQ(db->berSearchThreshold, 0.0f);
      ASSERT_EQ(db->activeReferences.size(), 2u);
      EXPECT_TRUE(db->shadowCandidates.empty());
    } else {
      EXPECT_EQ(db->fineMaxFrameOffset, 3u) << what;
      EXPECT_EQ(db->fineFrameOffsetSubsampleCount, 1u) << what;
      // -0.2 has no exact binary form, so this is compared with a tolerance of a few float steps.
      EXPECT_FLOAT_EQ(db->berSearchThreshold, -0.2f) << what;
      ASSERT_EQ(db->activeReferences.size(), 2u) << what;
      ASSERT_EQ(db->shadowCandidates.size(), 1u) << what;
      EXPECT_EQ(db->shadowCandidates[0]->uuid, "shadow-b");
      EXPECT_EQ(db->activeReferences[1]->uuid, "ref-c");
      // Rows of the mask file are not numbered by position in the active list: the second active
      // reference is row 2, because the shadow reference is held in a list of its own.
      EXPECT_EQ(db->activeReferences[1]->bitmasks, masks[2]) << what;
    }
    const auto& first = db->activeReferences[0];
    EXPECT_EQ(first->uuid, "ref-a");
    // The threshold expected after loading is one epsilon above 0.25. Epsilon is 2^-23 while
    // floats near 0.25 are 2^-25 apart, so the sum is exact and EXPECT_EQ would tell it from a
    // plain 0.25.
    EXPECT_EQ(first->berThreshold, 0.25f + std::numeric_limits<float>::epsilon());
    EXPECT_EQ(first->bitmasks, masks[0]) << what;
    EXPECT_EQ(first->bitmaskBitLength, 31u);
    EXPECT_EQ(first->wwStartIdx, 10);
    EXPECT_EQ(first->wwEndIdx, 60);
    // Versions 1 and 2 are known by the file's MD5, 3 and 4 by the
    // attached one, which is the MD5 of what precedes it.
    EXPECT_EQ(db->checksum, version <= 2 ? Md5sum(path) : Tail(path, 32)) << what;
    // The reported count covers both lists: 2 active references in version 1, and 2 active plus 1
    // shadow, so 3, in the later versions.
    EXPECT_EQ(metrics->lines.back(), "RavixFingerprinter FingerprintDBLoad 1 fpDbChecksum=" + db->checksum +
                                         " numFingerprints=" + (version == 1 ? "2" : "3") + " wwChecksum=ww-md5");
  }
}

TEST(FingerprintDatabase, EachFaultIsRefusedWithItsMessage) {
  auto metrics = boost::make_shared<Metrics>();
  const auto context = Context(metrics);
  // Each pair is a file name without its extension and a text that its error must contain. A new
  // fault needs a file from the script as well as a row here.
  const std::pair<const char*, const char*> cases[] = {
      {"bad_upper_checksum", "assertion \"computedChecksum == attachedChecksum\" failed"},
      {"bad_one_off_checksum", "assertion \"computedChecksum == attachedChecksum\" failed"},
      {"bad_trailing_byte", "assertion \"blobIdx == databaseBlob.size()\" failed"},
      {"bad_short_reference", "Fingerprint Database was not loaded since fingerprint short is shorter than 70 frames."},
      {"bad_version", "Invalid fingerprint database version: 5 Earliest supported version:1 Latest supported version: 4"},
      {"bad_id", "Invalid fingerprint database header id. Expected: FPDB Got: FPDX"},
      {"bad_enable", "Invalid FingerprintEnableType: '2'"},
      {"bad_no_terminator", "Invalid reference fingerprint UUID: no null terminator found"},
      {"bad_fine", "assertion \"fineMaxFrameOffset < coarseMaxFrameOffset\" failed"},
  };
  for (const auto& c : cases) {
    const std::string text = ThrownText<std::runtime_error>(
        [&] { loadFingerprintDatabase(Files() + "/" + c.first + ".fpdb", *context, ""); });
    // rfind with position 0 can match only at the start, so this demands the common prefix. The
    // specific reason is then looked for anywhere in the text, since an assertion message may
    // carry more around it.
    EXPECT_EQ(text.rfind("Error parsing fingerprint db directory: ", 0), 0u) << c.first << ": " << text;
    EXPECT_TRUE(Contains(text, c.second)) << c.first << ": " << text;
    // The loader sends the metric before it rethrows, so it is already recorded when the exception
    // has been caught.
    EXPECT_EQ(metrics->lines.back(), "RavixFingerprinter FingerprintDBLoadError 1") << c.first;
  }
  // The directory exists and can be opened, yet it is not a regular file. The whole message is
  // compared here, because the path is its only variable part.
  const std::string folder = ThrownText<std::runtime_error>([&] { loadFingerprintDatabase(Files(), *context, ""); });
  EXPECT_EQ(folder, "Error parsing fingerprint db directory: Could not load fingerprint database: " + Files() +
                        " is not a file");
}

TEST(FingerprintDatabase, APathEndingInAPipeRunsNothing) {
  port::testing::TempRoot root;
  // The marker lies inside the temporary root, so it cannot be left over from an earlier run.
  const std::string marker = root.path() + "/ran";
  // A file whose name ends in "|" and a command that would leave a marker.
  for (const std::string& path : {root.path() + "/touch " + marker + " |", "touch " + marker + " |"}) {
    std::ofstream(path) << "FPDB";
    auto metrics = boost::make_shared<Metrics>();
    // The temporary context lives until the end of the full expression that makes the call, so the
    // reference passed to the loader stays valid throughout the load.
    const std::string text =
        ThrownText<std::runtime_error>([&] { loadFingerprintDatabase(path, *Context(metrics), ""); });
    // A trailing "|" is refused with the same wording as a directory.
    EXPECT_TRUE(Contains(text, "is not a file")) << text;
    struct stat st;
    // A nonzero result from stat means that the marker does not exist, so no touch command created
    // it.
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << path;
  }
}

}  // namespace
}  // namespace ravix
