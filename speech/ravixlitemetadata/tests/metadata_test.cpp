/*
 * Checks the node tree format in both directions: trees are built by hand, written to bytes,
 * parsed back and converted to JSON, and some are converted directly without the byte step. Small
 * builders put the trees together, with numeric keys where the JSON has names. The two root keys
 * lead to different conversions, so there are tests for each. In the trees that are written and
 * parsed, version and endianness come first under the root, because detection looks for them at
 * fixed places. The error tests compare the message text.
 */
#include "ravix/litemetadata/metadata.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "ravix/util/logging.h"

namespace ravix {
namespace litemetadata {
namespace {

// Sets only the integer value; strings, arrays and floats leave it at zero and fill their own
// field afterwards.
MetadataNode leaf(uint8_t key, int8_t type, int64_t value) {
  MetadataNode node;
  node.key = key;
  node.type = type;
  node.value = value;
  return node;
}

MetadataNode sampleTree() {
  MetadataNode root;
  root.key = kRxlRootKey;
  root.children.push_back(leaf(kVersionKey, INT16, 3));
  root.children.push_back(leaf(kEndiannessKey, INT8, 0));
  MetadataNode wakeword;
  wakeword.key = 131;
  MetadataNode name = leaf(136, STRING, 0);
  name.text = "ALEXA";
  wakeword.children.push_back(name);
  wakeword.children.push_back(leaf(134, INT64, 16000));
  // Mantissa and fraction bits are sibling nodes that become one member: 3 / 2^1 = 1.5 in
  // kwFirstStageScore. The mantissa has to come first, as the fraction node is applied to the
  // value decoded before it.
  wakeword.children.push_back(leaf(137, FIXED_MANTISSA, 3));
  wakeword.children.push_back(leaf(138, FIXED_FRACTION_BITS, 1));
  wakeword.children.push_back(leaf(145, INT32, 42));
  root.children.push_back(wakeword);
  // A container without children, put here to show that the writer drops it: five children go in
  // and four come back.
  MetadataNode empty;
  empty.key = 150;
  root.children.push_back(empty);
  MetadataNode array = leaf(197, INT16_ARRAY, 0);
  array.integers = {-2, 300};
  root.children.push_back(array);
  return root;
}

std::string errorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    const std::string what = e.what();
    return what.substr(0, what.rfind(" at "));
  }
  return "no error";
}

TEST(LiteMetadataTest, WriteReadAndConvert) {
  std::vector<uint8_t> blob;
  size_t position = 0;
  ASSERT_EQ(serializeMetadataNode(sampleTree(), position, blob, 4096), 0);
  EXPECT_EQ(blob.size() % 8, 0u);
  // The root header takes three bytes, so the version key is at 3. Its key, its type and two value
  // bytes fill 3 to 6, which puts the endianness key at 7.
  EXPECT_EQ(blob[3], kVersionKey);
  EXPECT_EQ(blob[7], kEndiannessKey);
  EXPECT_TRUE(detectMetadataType(blob.data(), static_cast<int64_t>(blob.size())));
  MetadataNode tree;
  parseMetadataNode(blob.data(), static_cast<int64_t>(blob.size()), tree);
  ASSERT_EQ(tree.children.size(), 4u);  // the empty container is not written
  EXPECT_EQ(tree.children[2].children[0].text, "ALEXA");
  EXPECT_EQ(tree.children[3].integers, (std::vector<int64_t>{-2, 300}));
  Json json;
  metadataTreeToJson(std::move(tree), json);
  EXPECT_EQ(json.getMember("object_type_name")->getString(), "rxl_wakeword_metadata");
  EXPECT_EQ(json.getMember("object_type_version")->asInt(), 3);
  EXPECT_EQ(json.getMember("kwName")->getString(), "ALEXA");
  EXPECT_DOUBLE_EQ(json.getMember("kwFirstStageScore")->asDouble(), 1.5);
  // Key 145 sits among the wakeword children but its value lands under deviceMetrics, so JSON
  // nesting doesn't follow tree nesting here.
  EXPECT_EQ(json.getMember("deviceMetrics")->getMember("ravix_latency_msec")->asInt(), 42);
  EXPECT_EQ(json.getMember("spProfile")->toString(), "[-2,300]");
}

TEST(LiteMetadataTest, BigEndianTreesReadTheSame) {
  // The version comes before the byte that names the byte order, yet 0x00 0x03 has to read as 3,
  // so the order has to be known before the version is decoded. The last value, 0x3E80, is 16000.
  std::vector<uint8_t> blob = {kRxlRootKey, 0, 3, kVersionKey, INT16, 0x00, 0x03, kEndiannessKey, INT8, 1,
                               134, INT32, 0x00, 0x00, 0x3E, 0x80};
  MetadataNode tree;
  parseMetadataNode(blob.data(), static_cast<int64_t>(blob.size()), tree);
  EXPECT_EQ(tree.children[0].value, 3);
  EXPECT_EQ(tree.children[2].value, 16000);
}

TEST(LiteMetadataTest, BadBlobs) {
  // Four magic bytes and one more are refused; with a sixth byte the result points just past the
  // magic.
  const uint8_t shortMagic[] = {'W', 'W', 'M', 'D', 1};
  EXPECT_EQ(hasMetadataMagic(shortMagic, 5), nullptr);
  const uint8_t magic[] = {'W', 'W', 'M', 'D', 1, 2};
  EXPECT_EQ(hasMetadataMagic(magic, 6), magic + 4);
  // A foreign root key gives a plain false, so the caller can go on to something else, while a
  // known root key with misplaced leading nodes throws.
  const uint8_t other[] = {125, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(detectMetadataType(other, sizeof other));
  const uint8_t noVersion[] = {kRxlRootKey, 0, 2, 1, INT16, 0, 0, kEndiannessKey, INT8, 0};
  EXPECT_EQ(errorOf([&] { detectMetadataType(noVersion, sizeof noVersion); }),
            "Error: Blob either does not contain version info in the correct place or it is missing!");
  const uint8_t noEndianness[] = {kRxlRootKey, 0, 2, kVersionKey, INT16, 0, 0, 131, INT8, 0};
  EXPECT_EQ(errorOf([&] { detectMetadataType(noEndianness, sizeof noEndianness); }),
            "Error: Blob either does not contain endianness info in the correct place or is missing! 131 Wakeword");
  const std::vector<uint8_t> unterminated = {kRxlRootKey, 0, 3, kVersionKey, INT16, 0, 0, kEndiannessKey, INT8, 0,
                                             136, STRING, 'A', 'B'};
  MetadataNode tree;
  EXPECT_EQ(errorOf([&] { parseMetadataNode(unterminated.data(), static_cast<int64_t>(unterminated.size()), tree); }),
            "Error: readStringFromBlob no string found in blob");
  const std::vector<uint8_t> badType = {kRxlRootKey, 0, 3, kVersionKey, INT16, 0, 0, kEndiannessKey, INT8, 0, 140, 99};
  EXPECT_EQ(errorOf([&] { parseMetadataNode(badType.data(), static_cast<int64_t>(badType.size()), tree); }),
            "Error: Unrecognized node type = 99 metadata->key = 140.");
  std::vector<uint8_t> truncated = {kRxlRootKey, 0, 3, kVersionKey, INT16, 0, 0, kEndiannessKey, INT8, 0, 134, INT64, 1};
  EXPECT_EQ(errorOf([&] { parseMetadataNode(truncated.data(), static_cast<int64_t>(truncated.size()), tree); })
                .rfind("Error: readBytesFromBlob: blob too short", 0),
            0u);
  MetadataNode unsupported = leaf(140, UNSUPPORTED, 0);
  std::vector<uint8_t> out;
  size_t position = 0;
  EXPECT_EQ(serializeMetadataNode(unsupported, position, out, 100), -1);
  // The same node now gives -2 instead of -1, which shows that the limit is checked before the
  // type: 200 is past 100.
  position = 200;
  EXPECT_EQ(serializeMetadataNode(unsupported, position, out, 100), -2);
  // A fraction with no mantissa before it has nothing to scale and must fail.
  MetadataNode fraction;
  fraction.key = kRxlRootKey;
  fraction.children.push_back(leaf(138, FIXED_FRACTION_BITS, 1));
  Json json;
  EXPECT_EQ(errorOf([&] { metadataTreeToJson(std::move(fraction), json); }),
            "Error: Previously decoded node did not contain a fix point value\n");
}

TEST(LiteMetadataTest, MergeKeepsExistingMembers) {
  auto destination = Json::parse(R"({"a":1,"o":{"x":1}})");
  // Members already present win, even inside nested objects: a stays 1 and o.x stays 1, while o.y,
  // b and the whole object n are added.
  mergeMissingMembers(*destination, *Json::parse(R"({"a":2,"b":3,"o":{"x":9,"y":2},"n":{"z":1}})"));
  EXPECT_EQ(destination->toString(), "{\"a\":1,\"b\":3,\"n\":{\"z\":1},\"o\":{\"x\":1,\"y\":2}}");
}

class LineRecorder : public util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override { lines.emplace_back(level, text); }
  mutable std::vector<std::pair<int, std::string>> lines;
};

Json::Ptr convertWithDetectionType(int64_t code) {
  MetadataNode root;
  root.key = kRxlRootKey;
  root.children.push_back(leaf(kVersionKey, INT16, 3));
  root.children.push_back(leaf(kEndiannessKey, INT8, 0));
  MetadataNode wakeword;
  wakeword.key = 131;
  MetadataNode name = leaf(136, STRING, 0);
  name.text = "ALEXA";
  wakeword.children.push_back(name);
  wakeword.children.push_back(leaf(149, INT8, code));
  root.children.push_back(wakeword);
  auto json = Json::newObject();
  metadataTreeToJson(std::move(root), *json);
  return json;
}

TEST(LiteMetadataTest, DetectionTypesAreNamedAndUnknownCodesOnlyLogged) {
  EXPECT_EQ(convertWithDetectionType(5)->getMember("kwDetectionType")->asString(), "FingerprintMatch");
  EXPECT_EQ(convertWithDetectionType(0)->getMember("kwDetectionType")->asString(), "NearMiss");
  auto recorder = boost::make_shared<LineRecorder>();
  util::registerLogger(recorder, "");
  const auto unknown = convertWithDetectionType(-100);
  util::registerLogger(nullptr, "");
  // Unlike the fixed-layout reader, which writes Unknown, the tree conversion leaves the member
  // out.
  EXPECT_FALSE(unknown->hasMember("kwDetectionType"));
  ASSERT_EQ(recorder->lines.size(), 1u);
  EXPECT_EQ(recorder->lines[0],
            std::make_pair(int(util::LOG_WARN),
                           std::string("WARNING Unknown kwDetectionType reported from ravix_lite device, raw value = -100")));
  EXPECT_EQ(kwDetectionTypeName(6), std::string("ErleSuppression"));
  EXPECT_EQ(kwDetectionTypeName(7), nullptr);
}

TEST(LiteMetadataTest, RxlDocumentsGainMissingClientProperties) {
  // The tree holds no client properties at all, so these come from the conversion, with -1 for the
  // ones checked here.
  const auto json = convertWithDetectionType(2);
  const auto properties = json->getMember("clientProperties");
  EXPECT_EQ(properties->size(), 8u);
  EXPECT_EQ(properties->getMember("AlarmState")->asInt64(), -1);
  EXPECT_EQ(properties->getMember("AutomotiveMode")->asInt64(), -1);
  EXPECT_EQ(json->getMember("kwName")->asString(), "ALEXA");
}

MetadataNode container(uint8_t key, std::vector<MetadataNode> children) {
  MetadataNode node;
  node.key = key;
  node.children = std::move(children);
  return node;
}

MetadataNode array(uint8_t key, int8_t type, std::vector<int64_t> values) {
  MetadataNode node = leaf(key, type, 0);
  node.integers = std::move(values);
  return node;
}

MetadataNode text(uint8_t key, const std::string& value) {
  MetadataNode node = leaf(key, STRING, 0);
  node.text = value;
  return node;
}

// One client property is a container with a name node and a value node; the conversion turns it
// into one member, name to value.
MetadataNode property(const std::string& name, int64_t value) {
  return container(104, {text(103, name), leaf(102, INT32, value)});
}

// Packs the angle into the high 16 bits and the confidence into the low 16. Without the uint16_t
// cast a negative confidence would be sign-extended and overwrite the angle: word(5, -32767) has
// to be 0x58001, with 0x0005 above 0x8001.
int64_t word(int angle, int16_t confidence) { return (static_cast<int64_t>(angle) << 16) | static_cast<uint16_t>(confidence); }

// An NTT tree with every special member; `dtdEntries` status entries and the
// given directedness scores.
MetadataNode nttTree(size_t dtdEntries, std::vector<int64_t> scores) {
  // Slots left at -1 give no direction. Slots 0 to 3 belong to the first event and slot 4 to the
  // second, so the first event gets angles 30 and 0 and the second gets 90.
  std::vector<int64_t> events(32, -1);
  events[0] = word(30, 16383);
  events[2] = word(5, -32767);  // confidence -1: no direction
  events[3] = word(0, 0);
  events[4] = word(90, 100);
  // Low word: byte 0 = -3, byte 2 = 127, byte 3 = -127; high word halves 16384 and -16384.
  const auto first = static_cast<int64_t>(0xC0004000817F00FDull);
  std::vector<int64_t> status(dtdEntries, 0);
  if (!status.empty()) status[0] = first;
  MetadataNode root = container(kNttRootKey, {leaf(kVersionKey, INT16, 2), leaf(kEndiannessKey, INT8, 0)});
  root.children.push_back(container(101, {array(94, INT32_ARRAY, events), array(93, INT32_ARRAY, {100, 200, 300, 400, 500, 600})}));
  root.children.push_back(container(
      113, {leaf(110, INT32, 2), array(109, INT64_ARRAY, status),
            container(88, {leaf(85, INT32, 5), leaf(86, INT8, 3),
                           container(74, {array(71, INT32_ARRAY, std::move(scores)), leaf(70, INT8, 2)})})}));
  root.children.push_back(container(108, {container(107, {property("AlarmState", 1), property("n/a", 5)})}));
  root.children.push_back(leaf(116, INT32, 42));
  root.children.push_back(leaf(127, INT8, 9));
  MetadataNode score = leaf(118, FLOAT32, 0);
  score.floatValue = 0.5f;
  root.children.push_back(score);
  return root;
}

TEST(NttMetadataTest, ConvertsThroughBytesWithEverySpecialCase) {
  std::vector<uint8_t> blob;
  size_t position = 0;
  ASSERT_EQ(serializeMetadataNode(nttTree(120, {32767, -1, 16384, 0, -1}), position, blob, 1 << 16), 0);
  ASSERT_TRUE(detectMetadataType(blob.data(), static_cast<int64_t>(blob.size())));
  MetadataNode parsed;
  parseMetadataNode(blob.data(), static_cast<int64_t>(blob.size()), parsed);
  Json json;
  metadataTreeToJson(std::move(parsed), json);

  EXPECT_EQ(json.getMember("object_type_name")->asString(), "ravix_ntt_metadata");
  EXPECT_EQ(json.getMember("object_type_version")->asInt64(), 2);
  EXPECT_EQ(json.getMember("deviceMetrics")->getMember("ravix_wwf_latency_msec")->asInt64(), 42);
  EXPECT_DOUBLE_EQ(json.getMember("score")->asDouble(), 0.5);
  EXPECT_EQ(json.getMember("clientProperties")->toString(), "{\"AlarmState\":1}");

  const auto ssl = json.getMember("ntt_ssl");
  EXPECT_FALSE(ssl->hasMember("sosOffsetMsec"));
  const auto events = ssl->getMember("events");
  // Six offsets go in, but events without a direction are dropped, which leaves the two with 100
  // and 200.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ(events->at(0)->getMember("sosOffsetMsec")->asInt64(), 100);
  EXPECT_EQ(events->at(1)->getMember("sosOffsetMsec")->asInt64(), 200);
  const auto directions = events->at(0)->getMember("directions");
  ASSERT_EQ(directions->size(), 2u);
  EXPECT_EQ(directions->at(0)->getMember("angle")->asInt64(), 30);
  EXPECT_DOUBLE_EQ(directions->at(0)->getMember("conf")->asDouble(), 16383 / 32767.0);
  // A confidence of 0 still counts as a direction; the entry with confidence -1 between the two is
  // gone.
  EXPECT_EQ(directions->at(1)->getMember("angle")->asInt64(), 0);
  EXPECT_EQ(events->at(1)->getMember("directions")->at(0)->getMember("angle")->asInt64(), 90);

  const auto selfWake = json.getMember("ntt_self_wake");
  EXPECT_EQ(selfWake->getMember("version")->asInt64(), 3);
  // Thresholds are signed bytes of the first status word divided by 127: 127 / 127 = 1.0 and -127
  // / 127 = -1.0.
  EXPECT_DOUBLE_EQ(selfWake->getMember("lowDTDThreshold")->asDouble(), 1.0);
  EXPECT_DOUBLE_EQ(selfWake->getMember("highDTDThreshold")->asDouble(), -1.0);
  const auto status = selfWake->getMember("dtdStatusInfo");
  ASSERT_EQ(status->size(), 2u);
  EXPECT_DOUBLE_EQ(status->at(0)->at(0)->asDouble(), 16384 / 32767.0);
  EXPECT_DOUBLE_EQ(status->at(0)->at(1)->asDouble(), -16384 / 32767.0);
  EXPECT_EQ(status->at(0)->at(2)->asInt64(), -3);
  const auto cv = selfWake->getMember("cv");
  // The value 5 is 101 in binary and comes out as three separate flags.
  EXPECT_EQ(cv->getMember("multipleFacesDetectedJournal")->toString(), "[1,0,1]");
  const auto scores = cv->getMember("fusionDecision")->getMember("directednessScoresArr");
  // Five scores go in and two come out, 32767 / 32767 = 1.0 and 16384 / 32767; neither -1 entry
  // appears.
  ASSERT_EQ(scores->size(), 2u);
  EXPECT_DOUBLE_EQ(scores->at(0)->asDouble(), 1.0);
  EXPECT_DOUBLE_EQ(scores->at(1)->asDouble(), 16384 / 32767.0);
}

TEST(NttMetadataTest, BadSpecialMembersFailAndLeaveTheOutputAlone) {
  struct Case {
    size_t dtdEntries;
    std::vector<int64_t> scores;
    const char* message;
  };
  // In each case just one input is bad: ten status entries with valid scores, then 120 entries
  // with a score above 32767.
  const Case cases[] = {
      {10, {1, 2, 3, 4, 5}, "Attempting to remove element 119 but we only have 10 elements."},
      {120, {40000, 0, 0, 0, 0}, "40000 cannot be converted to a signed 16-bit value"},
  };
  for (const auto& c : cases) {
    Json json;
    // Gives the output a known value first, to prove that a failed conversion leaves it as it was.
    json.setString("untouched");
    EXPECT_EQ(errorOf([&] { metadataTreeToJson(nttTree(c.dtdEntries, c.scores), json); }), c.message);
    EXPECT_EQ(json.asString(), "untouched");
  }
}

TEST(NttMetadataTest, FloatTypesAreOnlyNttValues) {
  MetadataNode rxl = container(kRxlRootKey, {leaf(kVersionKey, INT16, 1), leaf(kEndiannessKey, INT8, 0)});
  // The same type is accepted under the NTT root in nttTree, so the refusal depends on the root
  // and not on the type itself.
  MetadataNode value = leaf(137, FLOAT32, 0);
  rxl.children.push_back(value);
  Json json;
  EXPECT_EQ(errorOf([&] { metadataTreeToJson(std::move(rxl), json); }),
            "Error: Unrecognized metadata val type in getRavixLiteMetadataJsonObj()\n");
}

}  // namespace
}  // namespace litemetadata
}  // namespace ravix
