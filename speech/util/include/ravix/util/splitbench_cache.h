// Treatments of splitbench experiments answered from memory: asked of the
// client once, when a decoder's cache is built, or one fixed treatment.
#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ravix_export.h"

namespace ravix {

using SplitbenchValueCallback = std::string (*)(const std::string& decoderId, int seedType,
                                                const std::string& experiment);

// Answers which treatment an experiment has through one getValue interface with two
// implementations. One returns a constant whatever the name; the other holds a map of treatments,
// together with the callback and decoder id needed to ask for one. createSplitbenchCallbackCache
// takes the kind as a plain int and hands the cache back through its out parameter.
enum SplitbenchCallbackCacheType : int { DEFINITIONS_BASED = 0, DEFAULT_VALUE = 1 };

class RAVIX_API SplitbenchCallbackCache {
 public:
  virtual std::string getValue(const std::string& experiment) = 0;
  virtual ~SplitbenchCallbackCache();
};

class RAVIX_API DefaultValueSplitbenchCallbackCache : public SplitbenchCallbackCache {
 public:
  std::string getValue(const std::string&) override { return "T1"; }
};

class RAVIX_API DefinitionsBasedSplitbenchCallbackCache : public SplitbenchCallbackCache {
 public:
  DefinitionsBasedSplitbenchCallbackCache(std::string decoderId, SplitbenchValueCallback callback,
                                          const std::string& definitionsPath);
  std::string getValue(const std::string& experiment) override;
  // Reads the atomic without taking mutex_, so it can be polled while another thread is inside
  // getValue.
  uint64_t lookupTimeUsec() const { return lookupTimeUsec_.load(); }

 private:
  std::string lookup(const std::string& experiment, int seedType, bool afterCreation);
  uint64_t timedLookup(const std::string& experiment, int seedType, bool afterCreation, std::string& out);

  std::atomic<uint64_t> lookupTimeUsec_{0};
  std::string decoderId_;
  // A plain function pointer carries no state of its own, so decoderId_ is kept beside it to be
  // passed as an argument.
  SplitbenchValueCallback callback_;
  std::unordered_map<std::string, std::string> treatments_;
  std::mutex mutex_;
};

RAVIX_API void createSplitbenchCallbackCache(boost::shared_ptr<SplitbenchCallbackCache>& out, int type,
                                             const std::string& decoderId, SplitbenchValueCallback callback,
                                             const std::string& definitionsPath);

}  // namespace ravix
