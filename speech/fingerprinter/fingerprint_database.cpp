/*
 * Turns a binary blob into a validated, read-only fingerprint database and reports the outcome as
 * a metric. Loading reads the file, parses the header, then walks the references in sequence with
 * one shared cursor, checks the checksum, splits the references into active and shadow lists, and
 * finally tests the search settings that the matcher's arithmetic relies on. References are packed
 * back to back with no index, so each one must leave the cursor exactly at the start of the next.
 * A failure at any of these steps leaves the caller without a database, not with a partial one.
 */
#include "ravix/fingerprinter/fingerprint_database.h"

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "ravix/system/files.h"
#include "ravix/util/hash_calculator.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr size_t FINGERPRINT_DATABASE_CHECKSUM_LENGTH = 32;
constexpr uint32_t kLatestVersion = 4;
constexpr uint32_t kMinimumReferenceFrames = 70;
constexpr float kFractionScale = 10000.0f;
const std::string kDatabaseId = "FPDB";
const std::string kReferenceId = "REF_KWFP";

// Hashes only the first `count` bytes, so an attached checksum can be left out of its own input.
std::string md5Of(const std::vector<uint8_t>& bytes, size_t count) {
  std::istringstream in(std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count)));
  return util::computeStreamMd5(in);
}

// Big-endian reads, each checked against the end of the blob.
class Cursor {
 public:
  explicit Cursor(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  size_t at = 0;
  size_t left() const { return at < bytes_.size() ? bytes_.size() - at : 0; }
  void need(size_t n, const std::string& what) const {
    if (left() < n) throw std::runtime_error(what);
  }
  // The read methods move `at` without testing the bounds themselves. A caller has to establish
  // that the bytes exist first, through left, need or a size test of its own.
  uint8_t u8() { return bytes_[at++]; }
  uint16_t u16() {
    const uint16_t v = static_cast<uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
    at += 2;
    return v;
  }
  std::string text(size_t n) {
    std::string s(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    return s;
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

// Reads one reference at the cursor and leaves the cursor just past it. The layout is an 8-byte
// id, a version byte, a null-terminated UUID, a 16-bit threshold, an enable type in version 2
// only, and then the serialized fingerprint.
ReferencePtr parseReference(const std::vector<uint8_t>& databaseBlob, Cursor& c) {
  size_t blobIdx = c.at;
  RAVIX_ASSERT(blobIdx < databaseBlob.size());
  if (c.left() < kReferenceId.size() + 1)
    throw std::runtime_error("Invalid reference fingerprint size: " + std::to_string(c.left()));
  const std::string id = c.text(kReferenceId.size());
  if (id != kReferenceId)
    throw std::runtime_error("Invalid reference fingerprint header id. Expected: " + kReferenceId + " Got: " + id);
  const uint32_t version = c.u8();
  if (version == 0 || version > 2) throw std::runtime_error("Invalid reference fingerprint version: " + std::to_string(version));
  // The UUID has no length field, so its terminator is found before any text is taken. The scan
  // stops at the end of the blob if there is none.
  size_t t = c.at;
  while (t < databaseBlob.size() && databaseBlob[t] != 0) ++t;
  if (t >= databaseBlob.size()) throw std::runtime_error("Invalid reference fingerprint UUID: no null terminator found");
  auto ref = boost::make_shared<ReferenceFingerprint>();
  ref->uuid = c.text(t - c.at);
  c.at = t + 1;
  // t is the index of the terminator. The threshold takes bytes t + 1 and t + 2, and version 2
  // adds the enable type at t + 3 and t + 4, so a version 2 blob needs at least t + 5 bytes.
  const size_t minimum = t + (version == 2 ? 5 : 4);
  if (databaseBlob.size() < minimum)
    throw std::runtime_error("Invalid reference fingerprint size. Must be at least " + std::to_string(t + 4));
  // A stored 3500 becomes 0.35. The added epsilon lifts the threshold just above the stored
  // fraction, so an error rate of exactly 0.35 still leaves a small positive margin in the
  // matcher.
  ref->berThreshold = static_cast<float>(c.u16()) / kFractionScale + std::numeric_limits<float>::epsilon();
  if (version == 2) {
    const uint16_t enable = c.u16();
    if (enable > 1) throw std::runtime_error("Invalid FingerprintEnableType: '" + std::to_string(enable) + "'");
    ref->enableType = enable;
  }
  size_t cursor = c.at;
  const auto fingerprint = lookaheadmetadata::Fingerprint::deserialize(databaseBlob, cursor);
  // Assigns only the base part of the object, so what ReferenceFingerprint itself declares keeps
  // the values read above.
  static_cast<lookaheadmetadata::Fingerprint&>(*ref) = *fingerprint;
  c.at = cursor;
  if (ref->bitmasks.size() < kMinimumReferenceFrames)
    throw std::runtime_error("Fingerprint Database was not loaded since fingerprint " + ref->uuid + " is shorter than " +
                             std::to_string(kMinimumReferenceFrames) + " frames.");
  return ref;
}

// Enforces what the matcher's index arithmetic needs. It divides by the coarse subsample count,
// which therefore cannot be zero, and it subtracts the coarse maximum offset from a reference's
// length, which would wrap if the reference were not longer. The search threshold is a margin
// below zero, hence its range of -1 to 0.
void checkDatabase(const FingerprintDatabase& db, const std::vector<ReferencePtr>& fingerprints) {
  const uint32_t fineMaxFrameOffset = db.fineMaxFrameOffset;
  const uint32_t coarseMaxFrameOffset = db.coarseMaxFrameOffset;
  const uint32_t coarseFrameOffsetSubsampleCount = db.coarseFrameOffsetSubsampleCount;
  const uint32_t fineFrameOffsetSubsampleCount = db.fineFrameOffsetSubsampleCount;
  const float berSearchThreshold = db.berSearchThreshold;
  const uint32_t uint8Max = std::numeric_limits<uint8_t>::max();
  RAVIX_ASSERT(fineMaxFrameOffset <= uint8Max);
  RAVIX_ASSERT(coarseFrameOffsetSubsampleCount > 0);
  RAVIX_ASSERT((coarseMaxFrameOffset % coarseFrameOffsetSubsampleCount) == 0);
  RAVIX_ASSERT(fineMaxFrameOffset < coarseMaxFrameOffset);
  RAVIX_ASSERT(fineFrameOffsetSubsampleCount <= fineMaxFrameOffset);
  RAVIX_ASSERT(berSearchThreshold <= 0);
  RAVIX_ASSERT(berSearchThreshold >= -1.0);
  for (size_t i = 0; i < fingerprints.size(); ++i) RAVIX_ASSERT(fingerprints[i]->getBitmask().size() > coarseMaxFrameOffset);
  const std::string& checksum = db.checksum;
  if (!checksum.empty()) RAVIX_ASSERT(checksum.size() == FINGERPRINT_DATABASE_CHECKSUM_LENGTH);
}

}  // namespace

boost::shared_ptr<const FingerprintDatabase> parseFingerprintDatabase(const std::vector<uint8_t>& databaseBlob) {
  Cursor c(databaseBlob);
  if (databaseBlob.size() < 5)
    throw std::runtime_error("Invalid fingerprint database size: " + std::to_string(databaseBlob.size()));
  const std::string id = c.text(4);
  if (id != kDatabaseId)
    throw std::runtime_error("Invalid fingerprint database header id. Expected: " + kDatabaseId + " Got: " + id);
  auto db = boost::make_shared<FingerprintDatabase>();
  db->version = c.u8();
  if (db->version == 0 || db->version > kLatestVersion)
    throw std::runtime_error("Invalid fingerprint database version: " + std::to_string(db->version) +
                             " Earliest supported version:1 Latest supported version: " + std::to_string(kLatestVersion));
  // Version 1 has two offset bytes and a 16-bit count, 4 bytes in all. Later versions add two fine
  // search bytes and a 16-bit threshold, which makes 8.
  const size_t header = db->version == 1 ? 4 : 8;
  c.need(header, "Invalid fingerprint database size: " + std::to_string(databaseBlob.size()));
  db->coarseMaxFrameOffset = c.u8();
  db->coarseFrameOffsetSubsampleCount = c.u8();
  if (db->version >= 2) {
    db->fineMaxFrameOffset = c.u8();
    db->fineFrameOffsetSubsampleCount = c.u8();
    // The value is signed: bytes FF 9C are -100 and give -0.01. Read as unsigned they would give
    // 6.5436 and fail the range check.
    db->berSearchThreshold = static_cast<float>(static_cast<int16_t>(c.u16())) / kFractionScale;
  } else {
    // Version 1 stores no fine range, so it is set to reach just short of the next coarse start: a
    // subsample count of 4 gives 3. The zero case avoids wrapping here and is rejected later by
    // checkDatabase.
    db->fineMaxFrameOffset = db->coarseFrameOffsetSubsampleCount == 0 ? 0 : db->coarseFrameOffsetSubsampleCount - 1;
  }
  const uint32_t numFingerprints = c.u16();
  std::vector<ReferencePtr> fingerprints;
  for (uint32_t i = 0; i < numFingerprints; ++i) fingerprints.push_back(parseReference(databaseBlob, c));
  const size_t blobIdx = c.at;
  if (db->version <= 2) {
    RAVIX_ASSERT(blobIdx == databaseBlob.size());
    // Versions 1 and 2 carry no checksum, so one is computed over the whole blob to identify the
    // database.
    db->checksum = md5Of(databaseBlob, databaseBlob.size());
  } else {
    RAVIX_ASSERT(blobIdx + FINGERPRINT_DATABASE_CHECKSUM_LENGTH == databaseBlob.size());
    // From version 3 on, the last 32 bytes are the checksum text, and the hash covers everything
    // before them.
    const std::string computedChecksum = md5Of(databaseBlob, blobIdx);
    const std::string attachedChecksum = c.text(FINGERPRINT_DATABASE_CHECKSUM_LENGTH);
    RAVIX_ASSERT(computedChecksum == attachedChecksum);
    db->checksum = attachedChecksum;
  }
  for (const auto& ref : fingerprints) (ref->enableType == 0 ? db->activeReferences : db->shadowCandidates).push_back(ref);
  checkDatabase(*db, fingerprints);
  return db;
}

namespace {

boost::shared_ptr<const FingerprintDatabase> readDatabase(const std::string& path) {
  // A trailing "|" would make the engine's reader run the path as a shell
  // command: a client-given path is only ever a file.
  if (path.empty() || path.back() == '|' || !boost::filesystem::is_regular_file(path))
    throw std::runtime_error("Could not load fingerprint database: " + path + " is not a file");
  util::logMessage(util::LOG_INFO, "Loading reference fingerprints from: " + path);
  std::vector<char> bytes;
  readFile(path, bytes);
  return parseFingerprintDatabase(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace

// Sends a load metric on success, or an error metric before rethrowing with added context. Only
// exceptions derived from std::runtime_error take the error path; others pass through without a
// metric.
boost::shared_ptr<const FingerprintDatabase> loadFingerprintDatabase(const std::string& path,
                                                                    const RecognitionContext& context,
                                                                    const std::string& wwChecksum) {
  boost::shared_ptr<const FingerprintDatabase> db;
  try {
    db = readDatabase(path);
  } catch (const std::runtime_error& error) {
    context.makeZQMSMetricsCallback("RavixFingerprinter", "FingerprintDBLoadError", "1", nullptr, 0);
    throw std::runtime_error(std::string("Error parsing fingerprint db directory: ") + error.what());
  }
  util::logMessage(util::LOG_INFO, "Loading new fingerprint database.  Checksum: " + db->checksum);
  // Kept in a named string because the metadata below stores raw pointers, which have to stay
  // valid until the callback returns.
  const std::string count = std::to_string(db->activeReferences.size() + db->shadowCandidates.size());
  const ZqmsMetadataPair metadata[] = {
      {"fpDbChecksum", db->checksum.c_str()}, {"numFingerprints", count.c_str()}, {"wwChecksum", wwChecksum.c_str()}};
  context.makeZQMSMetricsCallback("RavixFingerprinter", "FingerprintDBLoad", "1", metadata, 3);
  return db;
}

}  // namespace ravix
