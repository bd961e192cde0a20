/*
 * Connects the grammar compiler to what the client supplies: a logging callback, pronunciations
 * fetched by request id, and an experiment value that decides where labels come from. The
 * callbacks are read from one process-wide settings object at the moment of use, so they must be
 * set before the work that needs them. Log text goes to the recognition context bound to the
 * calling thread, or else to smcLog. Pronunciations arrive as client structs, are copied into a
 * map and are then split into phones for the lazy provider.
 */
#include "srgs/smc_services.h"

#include <algorithm>
#include <boost/make_shared.hpp>
#include <iostream>

#include "ravix/util/recognition_context.h"

namespace srgs {

// Built on the first call, under the language's guard for concurrent first calls, so it does not
// depend on the initialisation order of other globals.
SmcSettings& smcSettings() {
  static SmcSettings settings;
  return settings;
}

// Without a client callback, fatal and error messages go to standard output and other levels are
// dropped. Whatever the callback throws ends here as a report: reportFailure calls this while
// guarded is handling an exception, and a second throw would leave the exported function.
void smcLog(int level, const std::string& text) {
  const SMC_LoggingCallback callback = smcSettings().logging;
  const char* name = "UNKNOWN";
  try {
    name = ravix::util::LevelString(level);
  } catch (const std::exception&) {
  }
  if (!callback) {
    if (level == ravix::util::LOG_FATAL || level == ravix::util::LOG_ERROR) std::cout << name << ": " << text << std::endl;
    return;
  }
  const auto report = [&](const std::string& what) {
    std::cout << "Caught exception from client logging callback function." << std::endl
              << "  Log level: " << level << std::endl
              << "  Log message: " << text << std::endl
              << "  Client exception: " << what << std::endl;
  };
  try {
    callback(level, name, text.c_str());
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("unknown");
  }
}

namespace {

// The recognition the calling thread runs, when it runs one.
thread_local boost::shared_ptr<ravix::RecognitionContext> threadContext;

}  // namespace

void GrxmlLogger::logMessage(int level, const std::string& text) const {
  if (threadContext) {
    threadContext->makeLoggingCallback(level, text);
    return;
  }
  smcLog(level, text);
}

// In secure mode the full text is dropped and the redacted one takes its place; an empty redacted
// text means that nothing is logged. Outside secure mode the redacted text is ignored.
void GrxmlLogger::logMessage(int level, const std::string& text, const std::string& redacted) {
  const GrxmlLogger& plain = *this;
  if (!smcSettings().secureMode) return plain.logMessage(level, text);
  if (!redacted.empty()) plain.logMessage(level, redacted);
}

// The binding holds for the calling thread alone and shares ownership, so it keeps the context
// alive until the same thread clears it, sets another or ends.
void GrxmlLogger::setLoggingContext(const boost::shared_ptr<ravix::RecognitionContext>& context) {
  threadContext = context;
}

void GrxmlLogger::clearLoggingContext() { threadContext.reset(); }

bool isGenericModelSet(const std::string& modelSetId) {
  return modelSetId == "generic" || modelSetId == "generic-transducer";
}

ExternalPronunciations fetchExternalPronunciations(const std::string& requestId) {
  const SMC_GetPronunciationsCallback callback = smcSettings().getPronunciations;
  if (!callback) throw std::runtime_error("GetPronunciationsCallback is not set");
  const SMC_GetPronunciationsResponse* response = callback(requestId.c_str());
  if (!response) throw std::runtime_error("SMC_GetPronunciationsResponse was null");
  if (response->errorCode != 0) throw std::runtime_error("Error while getting external pronunciations");
  ExternalPronunciations map;
  map.reserve(response->numWords);
  for (uint32_t i = 0; i < response->numWords; ++i) {
    const SMC_WordPronunciations& entry = response->wordPronunciations[i];
    // An entry without a word has no key and is left out. Null pronunciations are skipped as well,
    // so a word can end up with an empty list.
    if (!entry.word) continue;
    std::vector<std::string> prons;
    for (uint32_t p = 0; p < entry.numPronunciations; ++p) {
      if (entry.pronunciations[p]) prons.emplace_back(entry.pronunciations[p]);
    }
    map.emplace(entry.word, std::move(prons));
  }
  return map;
}

// The id is captured by value, so the function may outlive the caller's string. The callback is
// looked up when the function runs, so a missing one throws then and not here.
std::function<ExternalPronunciations()> makeExternalPronunciationsFetcher(const std::string& requestId) {
  return [requestId]() { return fetchExternalPronunciations(requestId); };
}

boost::shared_ptr<LazyBatchPronProvider> makeLazyBatchPronProvider(std::function<ExternalPronunciations()> batch) {
  // The provider answers pronunciations as phone lists; the client's texts
  // are split at their blanks (labels are not known here).
  return boost::make_shared<LazyBatchPronProvider>([batch]() {
    LazyBatchPronProvider::Map map;
    for (const auto& entry : batch()) {
      auto& prons = map[entry.first];
      for (const auto& text : entry.second) {
        Pronunciation pron;
        size_t from = 0;
        while (from <= text.size()) {
          // The end of the text counts as a last blank. For "a  b" with two blanks, from and space
          // are 0 and 1 (phone "a"), 2 and 2 (an empty piece, skipped), then 3 and 4 (phone "b");
          // from becomes 5, past the size 4, and the loop ends.
          const size_t space = std::min(text.find(' ', from), text.size());
          if (space > from) pron.emplace_back(text.substr(from, space - from), 0);
          from = space + 1;
        }
        prons.push_back(std::move(pron));
      }
    }
    return map;
  });
}

bool useSelfGeneratedLabels(const std::string& compilationId) {
  static const std::string kExperiment = "ORLIN_ZARNFST_RELABEL_WITH_SELF_GENERATED_LABEL_219964";
  auto& settings = smcSettings();
  int32_t type;
  std::string definitions;
  {
    std::lock_guard<std::mutex> lock(settings.registryLock);
    type = settings.splitbenchCacheType;
  }
  const SMC_SplitbenchValueCallback callback = settings.splitbenchValue;
  {
    std::lock_guard<std::mutex> lock(settings.registryLock);
    definitions = settings.splitbenchDefinitionsFile;
  }
  const auto holder = boost::make_shared<ravix::SmcApiSplitbenchCallback>(
      ravix::makeSplitbenchCallbackCache(type, compilationId, callback, definitions));
  if (holder->getTreatment(kExperiment) == "T1") {
    smcLog(ravix::util::LOG_INFO, "Building supplemental model with self generated labels.");
    return true;
  }
  smcLog(ravix::util::LOG_INFO, "Building supplemental model with labels from static model.");
  return false;
}

}  // namespace srgs

namespace ravix {

boost::shared_ptr<SplitbenchCallbackCache> makeSplitbenchCallbackCache(int type, const std::string& requestId,
                                                                       SplitbenchValueCallback callback,
                                                                       const std::string& definitionsPath) {
  boost::shared_ptr<SplitbenchCallbackCache> cache;
  createSplitbenchCallbackCache(cache, type, requestId, callback, definitionsPath);
  return cache;
}

}  // namespace ravix
