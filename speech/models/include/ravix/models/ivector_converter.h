// Serialized i-vector statistics and their conversion to and from three
// Kaldi text tables (first-order statistics, second statistics, frame
// count).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravix/adaptation/ivector_stats.h"
#include "ravix_export.h"

namespace ravix {

// The i-vector statistics as a blob: a binary archive of the record.
RAVIX_API std::vector<unsigned char> serializeIVectorStats(const IVectorStats& stats);
// Throws std::runtime_error for a blob that is no such archive.
RAVIX_API IVectorStats deserializeIVectorStats(const std::vector<unsigned char>& blob);

class RAVIX_API RavixBlobAndKaldiFileConverter {
 public:
  virtual void blobToKaldiFiles(const std::vector<unsigned char>& blob) = 0;
  virtual std::vector<unsigned char> kaldiFilesToBlob() = 0;
  virtual ~RavixBlobAndKaldiFileConverter();
};

class RAVIX_API IVectorConverter : public RavixBlobAndKaldiFileConverter {
 public:
  // With `checkDimension`, stats0 must be `expectedDimension` square.
  IVectorConverter(std::string stats0Path, std::string stats1Path, std::string framesPath, bool checkDimension,
                   int32_t expectedDimension);
  // Writes "stats0", "stats1" and "NFramesAcc" as text tables.
  void blobToKaldiFiles(const std::vector<unsigned char>& blob) override;
  // Reads the first entry of each table and checks their dimensions.
  std::vector<unsigned char> kaldiFilesToBlob() override;

 private:
  std::string stats0Path_;
  std::string stats1Path_;
  std::string framesPath_;
  bool checkDimension_;
  int32_t expectedDimension_;
};

}  // namespace ravix
