// Live fingerprints against the references of the loaded database: every
// frame, the newest bitmasks of the sink are compared with each reference
// at many alignments (a coarse grid, then a fine one around a near miss),
// and the best match so far of the active and of the shadow references is
// attached to the frame.
#pragma once

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ravix/fingerprinter/fingerprint_database.h"
#include "ravix/fingerprinter/fingerprint_sink.h"
#include "ravix/signalprocessing/frontend_processor.h"
#include "ravix_export.h"

namespace ravix {

class RAVIX_API BitErrorCalculator {
 public:
  // Differing bits of a[0..n) and b[0..n).
  uint64_t count(const uint32_t* a, const uint32_t* b, size_t n) const;
};

struct RAVIX_API FingerprintBestMatch {
  bool found = false;
  bool fromCoarseSearch = true;
  std::string uuid;
  int32_t offset = 0;
  float ber = 1.0f;
  float delta = -1.0f;
  uint32_t comparedFrames = 0;
  uint32_t initialFrames = 0;
  uint64_t startFrameIndex = 0;
  uint32_t referenceIndex = 0;
  std::string databaseChecksum = "NO_DB";
};

// One tracker's alignment hypotheses over its references.
class RAVIX_API FingerprintTracker {
 public:
  struct Candidate {
    std::string uuid;
    float berThreshold = 0;
    int32_t offset = 0;
    uint32_t bitErrors = 0;
    uint32_t comparedFrames = 0;
    uint32_t initialFrames = 0;
    uint64_t startFrameIndex = 0;
    uint32_t referenceIndex = 0;
    bool armed = false;
    std::string databaseChecksum;
  };

  FingerprintTracker(boost::shared_ptr<FingerprintSink> sink, std::vector<ReferencePtr> references,
                     boost::shared_ptr<const FingerprintDatabase> database,
                     boost::shared_ptr<const BitErrorCalculator> calculator);
  bool empty() const { return references_.empty(); }
  boost::shared_ptr<FingerprintBestMatch> bestMatch(uint64_t frameIndex);

 private:
  using Queue = boost::circular_buffer<Candidate>;
  void start(uint32_t n, int32_t offset, uint64_t startFrame, uint32_t live, uint32_t referenceIndex, bool fine);
  void advance(Queue& queue, bool fine, uint32_t x, const ReferenceFingerprint& reference);
  void offer(const Candidate& candidate, bool coarse);
  void fineSearch();

  boost::shared_ptr<FingerprintSink> sink_;
  std::vector<ReferencePtr> references_;
  boost::shared_ptr<const FingerprintDatabase> database_;
  boost::shared_ptr<const BitErrorCalculator> calculator_;
  std::vector<Queue> coarse_;
  Queue fine_;
  // This frame's live bitmasks and best match.
  std::vector<uint32_t> live_;
  boost::shared_ptr<FingerprintBestMatch> best_;
};

class RAVIX_API FingerprintMatcher : public FrontendProcessor {
 public:
  FingerprintMatcher(ContextPtr context, boost::shared_ptr<FingerprintSink> sink, int32_t shadowReferenceLimit);
  // Loads and installs a database; on any failure the previous one stays.
  void loadDatabase(const std::string& path, const std::string& wwChecksum);
  std::string databaseChecksum() const;

 protected:
  void processPayloadImpl(const FramePayloadPtr& payload) override;

 private:
  boost::shared_ptr<FingerprintSink> sink_;
  boost::shared_ptr<const FingerprintDatabase> database_;
  boost::shared_ptr<const BitErrorCalculator> calculator_;
  std::string databaseChecksum_ = "NO_DB";
  std::unique_ptr<FingerprintTracker> trackers_[2];
  int32_t shadowReferenceLimit_;
  mutable std::mutex mutex_;
};

}  // namespace ravix
