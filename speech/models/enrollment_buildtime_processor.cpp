#include <sstream>
#include <stdexcept>

#include "ravix/models/ivector_matrix_buildtime.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/recognition_context.h"

namespace ravix {

IVectorFeaturesCalculator::~IVectorFeaturesCalculator() = default;

kaldi::Vector<float> IVectorFeaturesCalculator::frameWeights(uint64_t, uint64_t) {
  throw std::runtime_error("This i-vector features calculator has no frame weights");
}

kaldi::Matrix<float> IVectorFeaturesCalculator::ubmPosteriors(uint64_t, uint64_t) {
  throw std::runtime_error("This i-vector features calculator has no UBM posteriors");
}

const char* const EnrollmentBuildtimeProcessor::NAME = "EnrollmentBuildtime";

EnrollmentBuildtimeProcessor::EnrollmentBuildtimeProcessor(const EnrollmentAcceptanceConfig& config,
                                                           boost::shared_ptr<Id2phone> id2phone,
                                                           std::shared_ptr<const fst::SymbolTable> wordSymbols)
    : Processor(NAME, makeDefaultRecognitionContext()),
      id2phone_(std::move(id2phone)),
      wordSymbols_(std::move(wordSymbols)),
      logLikelihoodThreshold_(config.logLikelihoodThreshold),
      consecutivePhonesThreshold_(config.consecutivePhonesThreshold) {
  RAVIX_ASSERT(id2phone_);
}

void EnrollmentBuildtimeProcessor::logWithStreamId(int level, const std::string& message) const {
  util::logMessage(level, "stream_id=" + streamId_ + ": " + message);
}

void EnrollmentBuildtimeProcessor::debugTrace(const LargeVocabResultPayload& payload) const {
  std::ostringstream alignment;
  alignment << "Alignments, size " << payload.alignment.size();
  for (int32_t id : payload.alignment) alignment << ' ' << id;
  logWithStreamId(util::LOG_DEBUG, alignment.str());
  std::string phones = "Phonemes";
  for (int32_t phone : payload.phoneSequence) phones += " " + id2phone_->getPhone(phone);
  logWithStreamId(util::LOG_DEBUG, phones);
  std::string words = "1-best Results:";
  for (int32_t word : payload.oneBestWords) words += " " + (wordSymbols_ ? wordSymbols_->Find(word) : std::string());
  logWithStreamId(util::LOG_DEBUG, words);
}

bool EnrollmentBuildtimeProcessor::phoneRunsPass(const std::vector<int32_t>& phones) const {
  int32_t longest = 0;
  int32_t longestPhone = -1;
  int32_t length = 1;
  int32_t phone = phones.front();
  auto close = [&] {
    if (id2phone_->isValid(phone) && length > longest) {
      longest = length;
      longestPhone = phone;
    }
  };
  for (size_t i = 1; i < phones.size(); ++i) {
    const int32_t p = phones[i];
    if (p == phone || (p == id2phone_->blankId() && id2phone_->foldsBlank())) {
      ++length;
      continue;
    }
    close();
    length = 1;
    phone = p;
  }
  close();
  if (longest < consecutivePhonesThreshold_) return true;
  logWithStreamId(util::LOG_INFO, "The number of consective phonemes " + id2phone_->getPhone(longestPhone) +
                                      " exceeds the threhold " + std::to_string(consecutivePhonesThreshold_));
  return false;
}

void EnrollmentBuildtimeProcessor::reject() {
  streamRecords_.push_back({streamId_, false});
  logWithStreamId(util::LOG_INFO, "Audio fails threshold check(s), will not be used to calculate iVector.");
}

void EnrollmentBuildtimeProcessor::process(LargeVocabResultPayloadPtr payload) {
  RAVIX_ASSERT(payload);
  debugTrace(*payload);
  const int32_t frames = static_cast<int32_t>(payload->alignment.size());
  framesSeen_ += frames;
  const float perFrame =
      -(payload->bestPathCosts.graphCost + payload->bestPathCosts.acousticCost) / static_cast<float>(frames);
  if (logLikelihoodThreshold_ >= perFrame) logWithStreamId(util::LOG_INFO, "loglik per frame under threshold.");
  if (!(perFrame > logLikelihoodThreshold_) || payload->phoneSequence.empty() ||
      !phoneRunsPass(payload->phoneSequence)) {
    reject();
    return;
  }
  framesUsed_ += frames;
  streamRecords_.push_back({streamId_, true});
  const auto& mIVectorFeaturesCalc = ivectorFeaturesCalc_;
  RAVIX_ASSERT(mIVectorFeaturesCalc);
  accumulate(payload->featureVectors, payload, ivectorFeaturesCalc_);
  logWithStreamId(util::LOG_INFO, "Stream will be used to build profile.");
}

}  // namespace ravix
