/*
 * Checks how lookahead metadata moves between JSON, the in-memory record and the gzip-based blob.
 * The JSON cases show that the object version decides which members become known fields and which
 * are merely carried along, and that both survive a write. The blob cases compare the header
 * arithmetic with the real bytes, let outside tools read the payload, and then feed in malformed
 * headers whose messages must match.
 */
#include "ravix/lookaheadmetadata/lookahead_metadata.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <limits>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace lookaheadmetadata {
namespace {

// Version 3 input with one member of each sort: known ones, a nested match record, a member no
// version knows, and two with the client_ prefix. The other versions are derived from it by
// swapping the version number.
const char* const kV3 = R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":3,
  "kwSampleStartIndex":100,"kwSampleEndIndex":9000,"kwName":"ALEXA","kwDetectionType":"HMM",
  "kwHmmScore":0.5,"kwClassificationScore":0.25,"kwStats":{"a":[1,2]},"kwSensitivityValue":4,
  "cmsSampleIndex":5,"cmsWindowCount":2,"cmsWindowSums":"1,2","cmsWindowSumOfSquares":"3,4",
  "fingerprintMatchInfo":{"strongMatch":7,"fingerprintUUID":"u","frameOffset":3,"matchBER":0.125,
    "matchDeltaFromThreshold":0.5,"numMatchedFrames":9},
  "futureField":"kept","client_foo":1,"client_bar":"b"})";

std::string errorOf(const std::vector<uint8_t>& blob) {
  try {
    LookaheadMetadata::fromBlob(blob.data(), blob.size());
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

std::vector<uint8_t> bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(LookaheadMetadataTest, VersionsDecideWhatIsKnown) {
  auto v3 = LookaheadMetadata::fromJson(Json::parse(kV3));
  EXPECT_EQ(v3->get("kwName")->getString(), "ALEXA");
  EXPECT_TRUE(v3->has("kwStats"));
  EXPECT_TRUE(v3->has("cmsWindowSums"));
  // The input says 7, but the field is kept as a flag, so any non-zero number should come back as
  // 1.
  EXPECT_EQ(v3->get("fingerprintMatchInfo")->getMember("strongMatch")->asInt(), 1);
  // The client_ prefix is stripped on reading and put back by toJson(). The text lists bar before
  // foo although the input has them the other way round.
  EXPECT_EQ(v3->clientData->toString(), "{\"bar\":\"b\",\"foo\":1}");
  EXPECT_EQ(v3->unknownMembers->toString(), "{\"futureField\":\"kept\"}");
  const auto written = v3->toJson();
  EXPECT_EQ(written->getMember("client_foo")->asInt(), 1);
  // enableType is absent from the input; the nested record is written with a 0 for it.
  EXPECT_EQ(written->getMember("fingerprintMatchInfo")->getMember("enableType")->asInt(), 0);

  auto v1Json = Json::parse(kV3);
  // The old version member is removed first so that the object holds a single version when it is
  // read.
  v1Json->removeMember("object_type_version");
  v1Json->addInt("object_type_version", 1);
  auto v1 = LookaheadMetadata::fromJson(v1Json);
  EXPECT_FALSE(v1->has("kwStats"));
  // Under version 1 the newer members are not dropped but kept as unknown ones. The client_ names
  // stay whole there, since they are not split off into client data.
  EXPECT_TRUE(v1->unknownMembers->hasMember("kwStats"));
  EXPECT_TRUE(v1->unknownMembers->hasMember("client_foo"));
  EXPECT_EQ(v1->toJson()->getMember("kwStats")->toString(), "{\"a\":[1,2]}");

  auto v0Json = Json::parse(R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":0,"kwName":"x","z":1})");
  auto v0 = LookaheadMetadata::fromJson(v0Json);
  // At version 0 even kwName is unknown, and the output must equal the input text, member order
  // included.
  EXPECT_FALSE(v0->has("kwName"));
  EXPECT_EQ(v0->toJson()->toString(), v0Json->toString());
}

// Collects log texts in order and ignores their level. The list is mutable because logMessage() is
// const in the interface.
class CapturingLogger : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.push_back(text); }
  mutable std::vector<std::string> lines;
};

TEST(LookaheadMetadataTest, ClampingAndDuplicates) {
  LookaheadMetadata record;
  // Infinity in kwHmmScore is written as the largest finite float, about 3.4028e+38, whereas
  // prevKwMaxScore keeps its infinity. The limit therefore belongs to particular fields, not to
  // setFloat() in general.
  record.setFloat("kwHmmScore", std::numeric_limits<float>::infinity());
  record.setFloat("prevKwMaxScore", std::numeric_limits<float>::infinity());
  const auto json = record.toJson();
  EXPECT_DOUBLE_EQ(json->getMember("kwHmmScore")->asDouble(), 3.4028234663852886e+38);
  EXPECT_TRUE(std::isinf(json->getMember("prevKwMaxScore")->asDouble()));

  auto sink = boost::make_shared<CapturingLogger>();
  util::registerLogger(sink, "");
  auto v0 = LookaheadMetadata::fromJson(
      Json::parse(R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":0,"kwName":"old"})"));
  // The version 0 read left "old" among the unknown members, so kwName now exists twice. The set
  // value must win on writing, with one log line per clash; toJson() is called once while the sink
  // is registered, hence exactly one line.
  v0->setString("kwName", "new");
  EXPECT_EQ(v0->toJson()->getMember("kwName")->getString(), "new");
  // The sink is taken out before its lines are compared. The local shared pointer keeps it alive
  // for that.
  util::registerLogger(nullptr, "");
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"Unexpected duplicate metadata json field: kwName"}));
}

TEST(LookaheadMetadataTest, JsonErrors) {
  EXPECT_THROW(LookaheadMetadata::fromJson(Json::parse(R"({"object_type_name":"other","object_type_version":1})")),
               std::runtime_error);
  try {
    LookaheadMetadata::fromJson(Json::parse(R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":4})"));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Lookahead metadata blob has invalid json object version. Earliest supported version: 0 "
                           "Highest supported version: 3 Got: 4");
  }
  // Version 1 requires the keyword members.
  EXPECT_ANY_THROW(LookaheadMetadata::fromJson(
      Json::parse(R"({"object_type_name":"ravix_lookahead_metadata","object_type_version":1})")));
  LookaheadMetadata record;
  // The version limit holds for writing too: a record set to 4 by hand must be refused by
  // toJson().
  record.jsonObjectVersion = 4;
  EXPECT_THROW(record.toJson(), std::runtime_error);
}

TEST(LookaheadMetadataTest, BlobsCheckedByZcatAndJq) {
  auto record = LookaheadMetadata::fromJson(Json::parse(kV3));
  const auto blob = record->toBlob();
  EXPECT_TRUE(isLookaheadMetadataBlob(blob.data(), blob.size()));
  EXPECT_EQ(blob.size() % 8, 0u);
  size_t header = 0, json = 0, fp = 0;
  // json is the compressed length, as it appears in decimal in the header.
  parseBlobHeader(blob.data(), blob.size(), header, json, fp);
  // The header is the 8-byte id with its zero, the decimal digits and a closing zero. A 200-byte
  // payload gives 8 + 3 + 1 = 12, and 212 bytes in total are padded to 216.
  EXPECT_EQ(header, 8 + std::to_string(json).size() + 1);
  EXPECT_EQ(blob.size(), (header + json + 7) / 8 * 8);
  port::testing::TempRoot root;
  const std::string gz = root.writeFile("meta.json.gz", std::string(blob.begin() + header, blob.begin() + header + json));
  // Reading the payload with zcat and jq proves it is ordinary gzip around ordinary JSON, which a
  // round trip through the same library could not show.
  const auto jq = port::testing::runProgram("/bin/sh", {"-c", "zcat '" + gz + "' | jq -c '.kwName, .object_type_version, .client_bar'"});
  EXPECT_EQ(jq.output, "\"ALEXA\"\n3\n\"b\"\n");
  auto back = LookaheadMetadata::fromBlob(blob.data(), blob.size());
  EXPECT_EQ(back->toJson()->toString(), record->toJson()->toString());

  record->fingerprintPayload.assign(100, 0xAB);
  const auto withFp = record->toBlob();
  // The length 15 is given so that the zero after the 14 letters is part of the comparison.
  EXPECT_EQ(std::string(withFp.begin(), withFp.begin() + 15), std::string("JSON_GZ_AND_FP\0", 15));
  EXPECT_EQ(withFp.size() % 8, 0u);
  // The payload must come back with its 100 bytes exactly, so the padding to a multiple of 8 may
  // not leak into it.
  EXPECT_EQ(LookaheadMetadata::fromBlob(withFp.data(), withFp.size())->fingerprintPayload, record->fingerprintPayload);
}

TEST(LookaheadMetadataTest, BadBlobs) {
  EXPECT_EQ(errorOf(bytes(std::string("JSON_GZ\0", 8))),
            "Lookahead metadata blob must be at least of size: 10. Received size: 8");
  // Adjacent literals are kept apart because "\0" followed directly by a digit would be read as a
  // longer octal escape. Ten bytes is the minimum: id, one digit and a zero.
  EXPECT_EQ(errorOf(bytes(std::string("JSON_GZ\0" "0\0", 10))),
            "Lookahead metadata blob json size header field contains invalid value: '0'");
  // The size field must be a number as a whole; the leading 12 is not accepted on its own.
  EXPECT_EQ(errorOf(bytes(std::string("JSON_GZ\0" "12abc\0", 14))),
            "Lookahead metadata blob json size header field contains invalid value: '12abc'");
  EXPECT_EQ(errorOf(bytes(std::string("JSON_XX\0" "12\0\0", 12))),
            "Lookahead metadata blob does not begin with a known id. Expected one of: [JSON_GZ, JSON_GZ_AND_FP]");
  // The header promises 50 payload bytes and two follow.
  EXPECT_EQ(errorOf(bytes(std::string("JSON_GZ\0" "50\0" "xx", 13))), "Lookahead metadata blob is malformed or has the wrong size.");
  // Here the sizes agree but "xx" is not gzip. Only the start of the message is compared, since
  // the rest comes from the decompression step.
  EXPECT_EQ(errorOf(bytes(std::string("JSON_GZ\0" "2\0" "xx", 12))).rfind(
                "Lookahead metadata pBlob has invalid json payload. Exception: Failed to decompress gzip-ed buffer. ", 0),
            0u);
  EXPECT_EQ(errorOf(bytes("no zero bytes here")), "Lookahead metadata blob is malformed or has the wrong size.");
  // The seven letters without the closing zero do not count as an id.
  EXPECT_FALSE(isLookaheadMetadataBlob(bytes("JSON_GZ").data(), 7));
}

}  // namespace
}  // namespace lookaheadmetadata
}  // namespace ravix
