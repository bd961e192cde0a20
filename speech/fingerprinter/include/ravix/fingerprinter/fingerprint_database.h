// The reference fingerprint database: one "FPDB" file with the reference
// fingerprints that live audio is compared with and the search parameters.
// The file comes from the client: every field is checked against the
// file's end, and a path is only ever read as a file.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ravix/lookaheadmetadata/fingerprint.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

struct RAVIX_API ReferenceFingerprint : public lookaheadmetadata::Fingerprint {
  std::string uuid;
  float berThreshold = 0;
  uint16_t enableType = 0;  // 0 active, 1 shadow
  const std::vector<uint32_t>& getBitmask() const { return bitmasks; }
};
using ReferencePtr = boost::shared_ptr<const ReferenceFingerprint>;

struct RAVIX_API FingerprintDatabase {
  std::vector<ReferencePtr> activeReferences;
  std::vector<ReferencePtr> shadowCandidates;
  uint32_t coarseMaxFrameOffset = 0;
  uint32_t coarseFrameOffsetSubsampleCount = 0;
  uint32_t fineMaxFrameOffset = 0;
  uint32_t fineFrameOffsetSubsampleCount = 0;
  float berSearchThreshold = 0;
  std::string checksum;  // 32 hexadecimal characters
  uint32_t version = 0;
};

// Parses and checks the bytes of a file; the checksum is the attached one
// (versions 3 and 4) or the MD5 of the bytes. Throws std::runtime_error.
RAVIX_API boost::shared_ptr<const FingerprintDatabase> parseFingerprintDatabase(const std::vector<uint8_t>& bytes);

// Reads a database file: a path that is not a regular file, or ends in
// "|" (which the engine's reader would run as a command), is refused.
// Every failure sends the "FingerprintDBLoadError" metric and is rethrown
// as "Error parsing fingerprint db directory: <reason>"; a loaded file
// sends "FingerprintDBLoad" with its checksum, its reference count and the
// wake-word model checksum.
RAVIX_API boost::shared_ptr<const FingerprintDatabase> loadFingerprintDatabase(const std::string& path,
                                                                              const RecognitionContext& context,
                                                                              const std::string& wwChecksum);

}  // namespace ravix
