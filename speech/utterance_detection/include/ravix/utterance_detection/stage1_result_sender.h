// The first stage of a two-stage recognition: each result becomes the
// record the client hands to the second stage (metrics, the lattice in
// OpenFST's binary form, the utterance's acoustic embedding); final
// results, and partial ones on request, go on down the chain.
#pragma once

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravix/metrics/minimal_upl_metrics_processor.h"
#include "ravix/processing/processor.h"
#include "ravix/util/meta_data.h"
#include "ravix/util/recognition_context.h"
#include "ravix_export.h"

namespace ravix {

// The record of one first-stage result, as the client receives it and
// hands it to the second stage.
struct RAVIX_API Stage1Result {
  std::string recognitionId = "uninitialized";
  uint32_t utteranceIds[2] = {0, 0};  // the utterance index, the result index
  int32_t resultType = 2;
  uint64_t frameCount = 0;
  uint64_t lastFrameIndex = 0;
  std::vector<std::pair<int32_t, int32_t>> metrics;  // (metric index, low 32 bits of the value)
  int32_t count = 0;
  std::vector<uint8_t> lattice;  // OpenFST binary form
  boost::optional<std::pair<std::string, int64_t>> extraRecord;
  std::vector<double> acousticEmbedding;
  // Whether the lattice's arcs are whole words with their frames.
  uint8_t wordAligned = 0;
  // Texts of the first stage with a number each; the second stage reads
  // the first.
  std::vector<std::pair<int32_t, std::string>> textEntries;
  int32_t totalAudioLengthSamples = 0;
};
namespace datatypes {
using Stage1Result = ::ravix::Stage1Result;
}

// The stage-1 metric names by index.
RAVIX_API const std::vector<std::string>& stage1MetricNames();

// Gives the metadata elements of an utterance.
class RAVIX_API UtteranceMetadataSource {
 public:
  virtual ~UtteranceMetadataSource();
  virtual std::vector<boost::shared_ptr<const MetaDataElement>> getMetadataElements(
      uint64_t utteranceIndex) const = 0;
};

// Keeps the acoustic embedding of the elements it visits (the last one).
class RAVIX_API AcousticEmbeddingFeatureExtractor : public MetaDataElementVisitor {
 public:
  AcousticEmbeddingFeatureExtractor(std::string name, size_t embeddingSize)
      : name_(std::move(name)), embeddingSize_(embeddingSize) {}
  void visit(const AcousticEmbeddingMetaDataEvent& event) override;
  const std::string& name() const { return name_; }
  size_t embeddingSize() const { return embeddingSize_; }
  bool received() const { return received_; }
  const std::vector<double>& embedding() const { return embedding_; }

 private:
  std::string name_;
  size_t embeddingSize_;
  bool received_ = false;
  std::vector<double> embedding_;
};

// Writes a lattice in OpenFST's binary form; false when the write fails.
RAVIX_API bool writeLatticeBinary(const kaldi::CompactLattice& lattice, std::ostream& out);

class RAVIX_API Stage1ResultSender : public PassThrough<LargeVocabResultPayloadPtr> {
 public:
  // `embeddingSize`: the zeros sent when no embedding was received.
  Stage1ResultSender(ContextPtr context, boost::shared_ptr<const UtteranceMetadataSource> metadataSource,
                     int32_t sendPartials, size_t embeddingSize = 0);

 protected:
  void process(LargeVocabResultPayloadPtr payload) override;

 private:
  boost::shared_ptr<const UtteranceMetadataSource> metadataSource_;
  int32_t sendPartials_;
  size_t embeddingSize_;
};

}  // namespace ravix
