/*
 * Builds blobs in memory, deserializes them and compares the JSON, the log output or the error
 * text. Fixed-layout blobs come from a small writer that mirrors the reader's field order, while
 * lookahead and tree blobs come from their own serializers, so each of the three branches of the
 * dispatch is reached. Broken blobs are made by editing a valid one or spelling out a few bytes.
 * The expected values depend on the constants in the shared blob builder, so both must change
 * together.
 */
#include "ravix/litemetadata/metadata_blob.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <functional>

#include "ravix/litemetadata/metadata.h"
#include "ravix/lookaheadmetadata/lookahead_metadata.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

// Writes the fixed-layout blob field by field.
class WwmdWriter {
 public:
  // The version is written without reversal in either byte order, matching the reader, which
  // learns the order only from the byte after it.
  WwmdWriter(int16_t version, uint8_t endianness) : bigEndian_(endianness == 1) {
    bytes = {'W', 'W', 'M', 'D'};
    put(&version, 2, false);
    bytes.push_back(endianness);
  }
  template <typename T>
  WwmdWriter& number(T value) {
    put(&value, sizeof value, bigEndian_);
    return *this;
  }
  WwmdWriter& text(const std::string& value) {
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  // Copies the value's bytes in host order or back to front, so reversed means big-endian only on
  // a little-endian host.
  void put(const void* value, size_t n, bool reversed) {
    const auto* raw = static_cast<const uint8_t*>(value);
    for (size_t i = 0; i < n; ++i) bytes.push_back(reversed ? raw[n - 1 - i] : raw[i]);
  }
  bool bigEndian_;
};

std::vector<uint8_t> wwmd(int16_t version, uint8_t endianness, uint8_t detectionType = 5) {
  WwmdWriter writer(version, endianness);
  // The end index fills five bytes with different values, so a read that is too narrow or in the
  // wrong order can't give the right number.
  writer.text("2.1.0").text("alexa_v5").number<int64_t>(16000).number<int64_t>(0x0102030405LL).text("ALEXA");
  if (version == 1) {
    writer.number<float>(0.5f).number<float>(0.25f).number<float>(0.125f).number<float>(2.0f);
  } else {
    // The first score is 12345 / 2^10 = 12.0556640625 and the other three are 3 / 2^1 = 1.5.
    writer.number<int32_t>(12345).number<int32_t>(10);
    for (int i = 0; i < 3; ++i) writer.number<int32_t>(3).number<int32_t>(1);
  }
  writer.number<int32_t>(42).number<int64_t>(1000000).number<int64_t>(60000).number<int64_t>(7);
  if (version == 3) writer.number<uint8_t>(detectionType);
  return writer.bytes;
}

Json::Ptr read(const std::vector<uint8_t>& blob) {
  return MetadataBlob::deserialize(blob.data(), static_cast<int>(blob.size()));
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    // Cuts the text from the last " at " onwards; without one, rfind gives npos and the whole
    // message is kept.
    return what.substr(0, what.rfind(" at "));
  }
  return "no error";
}

class LineRecorder : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  mutable std::vector<std::pair<int, std::string>> lines;
};

TEST(MetadataBlobTest, FixedLayoutVersionsAndByteOrders) {
  const auto v1 = read(wwmd(1, 0));
  EXPECT_EQ(v1->getMember("object_type_name")->asString(), "rxl_wakeword_metadata");
  EXPECT_EQ(v1->getMember("object_type_version")->asInt64(), 1);
  EXPECT_FALSE(v1->hasMember("kwDetectionType"));
  EXPECT_EQ(v1->getMember("engineVersion")->asString(), "2.1.0");
  EXPECT_EQ(v1->getMember("kwSampleEndIndex")->asInt64(), 0x0102030405LL);
  // The four version 1 scores differ, so getting 2.0 here shows that the three before it were read
  // at their proper width.
  EXPECT_DOUBLE_EQ(v1->getMember("kwSecondStageActiveThreshold")->asDouble(), 2.0);
  EXPECT_EQ(v1->getMember("deviceMetrics")->toString(),
            "{\"num_lfbe_out_of_bound_events\":7,\"ravix_latency_msec\":42,\"time_since_last_ww_msec\":60000,"
            "\"total_uptime_msec\":1000000}");

  const auto v3 = read(wwmd(3, 0));
  EXPECT_DOUBLE_EQ(v3->getMember("kwFirstStageScore")->asDouble(), 12.0556640625);
  EXPECT_DOUBLE_EQ(v3->getMember("kwSecondStageScore")->asDouble(), 1.5);
  EXPECT_EQ(v3->getMember("kwDetectionType")->asString(), "FingerprintMatch");
  // Big-endian numbers read the same values; the version stays little-endian.
  EXPECT_EQ(read(wwmd(3, 1))->toString(), v3->toString());
  EXPECT_EQ(read(wwmd(2, 1))->getMember("kwSampleStartIndex")->asInt64(), 16000);
}

TEST(MetadataBlobTest, UnknownDetectionTypeIsNamedUnknownAndLogged) {
  auto recorder = boost::make_shared<LineRecorder>();
  util::registerLogger(recorder, "");
  const auto json = read(wwmd(3, 0, 200));
  // Runs before the checks because a failing ASSERT_EQ returns from the test at once and would
  // leave the recorder registered.
  util::registerLogger(nullptr, "");
  EXPECT_EQ(json->getMember("kwDetectionType")->asString(), "Unknown");
  ASSERT_EQ(recorder->lines.size(), 1u);
  EXPECT_EQ(recorder->lines[0].second, "WARNING Unknown kwDetectionType reported from ravix_lite device, raw value = 200");
}

TEST(MetadataBlobTest, OtherKindsAreDispatched) {
  const auto lookahead = lookaheadmetadata::LookaheadMetadata::fromJson(Json::parse(
      R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":0,"kwName":"x"})"));
  EXPECT_EQ(read(lookahead->toBlob())->toString(), lookahead->toJson()->toString());

  litemetadata::MetadataNode root;
  root.key = litemetadata::kNttRootKey;
  // Version and endianness have to be the first two children, or the tree isn't accepted.
  for (auto [key, type, value] : {std::tuple<uint8_t, int8_t, int64_t>{litemetadata::kVersionKey, litemetadata::INT16, 4},
                                  {litemetadata::kEndiannessKey, litemetadata::INT8, 0},
                                  {116, litemetadata::INT32, 9}}) {
    litemetadata::MetadataNode node;
    node.key = key;
    node.type = type;
    node.value = value;
    root.children.push_back(node);
  }
  std::vector<uint8_t> tree;
  size_t position = 0;
  ASSERT_EQ(litemetadata::serializeMetadataNode(root, position, tree, 1024), 0);
  const auto ntt = read(tree);
  EXPECT_EQ(ntt->getMember("object_type_name")->asString(), "ravix_ntt_metadata");
  EXPECT_EQ(ntt->getMember("deviceMetrics")->getMember("ravix_wwf_latency_msec")->asInt64(), 9);
}

TEST(MetadataBlobTest, BadBlobsFailWithTheirMessages) {
  auto truncated = wwmd(3, 0);
  truncated.pop_back();
  auto unterminated = wwmd(1, 0);
  // Seven header bytes plus the five characters of 2.1.0 make 12, so the string loses its
  // terminating zero.
  unterminated.resize(12);  // inside the engine version string
  auto badVersion = wwmd(3, 0);
  badVersion[4] = 9;
  auto badEndianness = wwmd(3, 0);
  badEndianness[6] = 2;
  struct Case {
    std::vector<uint8_t> blob;
    std::string message;
  };
  // Five bytes that start with the magic are still too few for the fixed layout, so the first blob
  // falls through to the final error.
  const Case cases[] = {
      {{'W', 'W', 'M', 'D', 1}, "Given metadata blob did not have expected header"},
      {{'x', 'y', 'z'}, "Given metadata blob did not have expected header"},
      {unterminated, "Error: readStringFromBlob no string found in blob"},
      {badVersion, "Error: MetadataBlob deserialize: unknown version 9"},
      {badEndianness, "Error: MetadataBlob deserialize: unknown endianness 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { read(c.blob); }), c.message);
  EXPECT_EQ(errorOf([&] { read(truncated); }).rfind("Error: readBytesFromBlob: blob too short", 0), 0u);
  EXPECT_EQ(errorOf([] { MetadataBlob::deserialize(nullptr, 4); }), "assertion \"blob != NULL\" failed");
  const uint8_t one = 0;
  // The pointer is valid so that the size check, not the null check, is the one that fails.
  EXPECT_EQ(errorOf([&] { MetadataBlob::deserialize(&one, -1); }), "assertion \"size >= 0\" failed");
}

}  // namespace
}  // namespace ravix
