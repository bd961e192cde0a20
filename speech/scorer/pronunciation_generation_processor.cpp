#include "ravix/scorer/pronunciation_generation_processor.h"

#include <boost/make_shared.hpp>

#include "ravix/metrics/metrics_event_kinds.h"
#include "ravix/util/clocks.h"
#include "ravix/util/logging.h"

namespace ravix {
namespace {

constexpr int64_t kUsecPerMsec = 1000;
constexpr int64_t kPercent = 100;

void attach(ResultToken& token, const std::vector<srgs::Pronunciation>& prons) {
  for (const auto& pron : prons) token.phonemes.emplace_back(pron);
}

}  // namespace

PronunciationGenerationProcessor::PronunciationGenerationProcessor(std::shared_ptr<RecognitionContext> context,
                                                                   PronunciationSources sources)
    : Processor("PronunciationGenerationProcessor", std::move(context)), sources_(std::move(sources)) {}

void PronunciationGenerationProcessor::process(LargeVocabResultPayloadPtr payload) {
  if (!sources_.g2pPronProvider && !sources_.subwordLexicon) {
    util::logMessage(util::LOG_ERROR, "Neither G2P Pron Provider nor Subword Lexicon not found");
  } else if (!sources_.lexicon) {
    util::logMessage(util::LOG_ERROR, "Lexicon pronsDict not found");
  } else if (!payload->nbest) {
    util::logMessage(util::LOG_ERROR, "nbest list was not found");
  } else {
    const int64_t start = util::threadCpuTimeUsec();
    Counts counts;
    for (Hypothesis& hypothesis : *payload->nbest) {
      for (ResultToken& token : hypothesis.tokens) {
        if (!pronounce(*payload, token, counts)) {
          publish(payload);
          return;
        }
      }
    }
    if (payload->resultType != ASR_PREVIEW) reportMetrics(*payload, util::threadCpuTimeUsec() - start, counts);
  }
  publish(payload);
}

bool PronunciationGenerationProcessor::pronounce(const LargeVocabResultPayload& result, ResultToken& token,
                                                 Counts& counts) const {
  if (token.tokenId == sources_.skippedWordId) return true;
  const std::string word = sources_.wordSymbols ? sources_.wordSymbols->Find(token.tokenId) : std::string();
  if (sources_.skippedWords && sources_.skippedWords->count(word) != 0) return true;
  std::vector<srgs::Pronunciation> prons;
  if (sources_.lexicon->getPronunciations(word, prons) && !prons.empty()) {
    attach(token, prons);
    ++counts.lexiconHits;
    return true;
  }
  if (sources_.subwordLexicon) {
    if (!fromSubwords(result, token.tokenId, prons)) return true;
    attach(token, prons);
    ++counts.lexiconHits;
    return true;
  }
  if (!sources_.g2pPronProvider) {
    util::logMessage(util::LOG_ERROR, "Neither word nor subword lexicon succeeded, and G2P Pron Provider found");
    return false;
  }
  prons = sources_.g2pPronProvider->getPronunciations(word);
  if (prons.empty()) {
    util::logMessage(util::LOG_WARN, "Unable to generate prons for token:" + word);
    ++counts.g2pFailures;
  }
  attach(token, prons);
  ++counts.g2pUses;
  return true;
}

// One pronunciation: the phones of every pronunciation of each subword, in
// order. False when the word has no breakdown.
bool PronunciationGenerationProcessor::fromSubwords(const LargeVocabResultPayload& result, int32_t wordId,
                                                    std::vector<srgs::Pronunciation>& prons) const {
  const std::vector<int32_t>* subwords = nullptr;
  if (result.subwordsByWordId) {
    const auto found = result.subwordsByWordId->find(wordId);
    if (found != result.subwordsByWordId->end()) subwords = &found->second;
  }
  if (subwords == nullptr) {
    util::logMessage(util::LOG_ERROR, "No subword breakdown found for word ID: " + std::to_string(wordId) + ".");
    return false;
  }
  srgs::Pronunciation combined;
  for (int32_t subword : *subwords) {
    const auto& symbols = sources_.subwordSymbols;
    const bool known = symbols && subword >= 0 && static_cast<size_t>(subword) < symbols->size() &&
                       !(*symbols)[static_cast<size_t>(subword)].empty();
    if (!known) {
      util::logMessage(util::LOG_ERROR, "No symbol found for subword ID: " + std::to_string(subword) + ".");
      continue;
    }
    std::vector<srgs::Pronunciation> parts;
    sources_.subwordLexicon->getPronunciations((*symbols)[static_cast<size_t>(subword)], parts);
    for (const auto& part : parts) combined.insert(combined.end(), part.begin(), part.end());
  }
  prons.assign(1, combined);
  return true;
}

void PronunciationGenerationProcessor::reportMetrics(const LargeVocabResultPayload& result, int64_t cpuUsec,
                                                     const Counts& counts) const {
  if (!getContext()) return;
  // Each name carries the sub-unit of the result it measures.
  const std::string subunit = "_subunit" + std::to_string(result.mSubunitIndex);
  KeyValueMetricsEvent<IntMetricValue>::Entries entries;
  entries.emplace_back("prons_generation_cputime_msec" + subunit, static_cast<int>(cpuUsec / kUsecPerMsec));
  const int64_t pronounced = counts.lexiconHits + counts.g2pUses;
  if (pronounced != 0) {
    entries.emplace_back("prons_generation_lexicon_ratio" + subunit,
                         static_cast<int>(kPercent * counts.lexiconHits / pronounced));
  }
  entries.emplace_back("prons_generation_g2p_failures" + subunit, static_cast<int>(counts.g2pFailures));
  getContext()->add(boost::make_shared<KeyValueMetricsEvent<IntMetricValue>>(
      static_cast<int32_t>(result.resultIndex & 0xffffffffu), std::move(entries)));
}

}  // namespace ravix
