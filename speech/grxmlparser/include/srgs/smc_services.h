// What the procedural interface and the compiles share: the process-wide
// client settings, the compiler log sink, the logger that routes the
// engine's lines into it, the generic model-set test and the fetch of the
// client's external pronunciations.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ravix/models/reconciliation_model.h"
#include "ravix/util/logging.h"
#include "ravix/util/splitbench_cache.h"
#include "ravix_export.h"
#include "srgs/smc_api.h"

namespace srgs {

// Set once for the process. The callbacks and the secure-mode flag are
// plain values clients set before they compile; the splitbench settings are
// read and written under the registry lock.
struct SmcSettings {
  SMC_LoggingCallback logging = nullptr;
  SMC_MetricsCallback metrics = nullptr;
  SMC_RequestPronunciationsCallback requestPronunciations = nullptr;
  SMC_GetPronunciationsCallback getPronunciations = nullptr;
  SMC_SplitbenchValueCallback splitbenchValue = nullptr;
  bool secureMode = true;

  std::mutex registryLock;
  std::string splitbenchDefinitionsFile;
  int32_t splitbenchCacheType = 1;
};

RAVIX_API SmcSettings& smcSettings();

// The compiler log sink: the client's logging callback when one is set,
// else levels FATAL and ERROR on standard output. Never throws.
RAVIX_API void smcLog(int level, const std::string& text);

// Routes engine lines to the compiler log sink (to the recognition's own
// callback on a thread that runs one); redacted lines are written in their
// redacted form while secure mode is on.
class RAVIX_API GrxmlLogger : public ravix::util::Logger {
 public:
  void logMessage(int level, const std::string& text) const override;
  void logMessage(int level, const std::string& text, const std::string& redacted) override;
  void setLoggingContext(const boost::shared_ptr<ravix::RecognitionContext>& context) override;
  void clearLoggingContext() override;
};

// True for exactly "generic" and "generic-transducer".
RAVIX_API bool isGenericModelSet(const std::string& modelSetId);

using ExternalPronunciations = std::unordered_map<std::string, std::vector<std::string>>;

// Asks the client's get-pronunciations callback once for the request's
// pronunciations; the first entry of a word wins. An exception of the
// callback passes.
RAVIX_API ExternalPronunciations fetchExternalPronunciations(const std::string& requestId);
RAVIX_API std::function<ExternalPronunciations()> makeExternalPronunciationsFetcher(const std::string& requestId);

// A provider over the batch function, asked on its first lookup only.
RAVIX_API boost::shared_ptr<LazyBatchPronProvider> makeLazyBatchPronProvider(
    std::function<ExternalPronunciations()> batch);

// Whether a compile against a static model labels its words itself (the
// splitbench experiment's treatment "T1") or takes the static model's
// labels; logs the choice.
RAVIX_API bool useSelfGeneratedLabels(const std::string& compilationId);

}  // namespace srgs

namespace ravix {

// The splitbench cache of one type for one request: type 1 answers "T1",
// type 0 asks the value callback for every experiment of the definitions
// file; another type is refused.
RAVIX_API boost::shared_ptr<SplitbenchCallbackCache> makeSplitbenchCallbackCache(int type, const std::string& requestId,
                                                                                 SplitbenchValueCallback callback,
                                                                                 const std::string& definitionsPath);

// The splitbench cache one compile holds.
class RAVIX_API SmcApiSplitbenchCallback {
 public:
  explicit SmcApiSplitbenchCallback(boost::shared_ptr<SplitbenchCallbackCache> cache) : cache_(std::move(cache)) {}
  std::string getTreatment(const std::string& experiment) const { return cache_->getValue(experiment); }

 private:
  boost::shared_ptr<SplitbenchCallbackCache> cache_;
};

}  // namespace ravix
