// The HCLG cache file: the composition tables and expanded states a decoder
// can start from, wrapped with the static model they were made for. The
// engine only reads this format; a file made for another static model is
// refused before any section is read.
#pragma once

#include <fst/arc.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ravix/fstext/compose_state_tables.h"
#include "ravix/fstext/rect_replace_state_table.h"
#include "ravix/fstext/state_compression_cache.h"
#include "ravix/precompute_lookahead_utils/precompute_runtime_map.h"
#include "ravix_export.h"

namespace ravix {

// Warns about a count above 2^40 read from a compose-cache stream; the
// read goes on.
RAVIX_API void checkReadCount(int64_t count);

// One expanded state of the composed graph as the cache keeps it: a state
// of the composition's cache (final weight, arcs, input and output epsilon
// counts, flags), never collected and never written once loaded.
using HclgCacheExpandedState = fst::sccache::CacheState;
using HclgCacheExpandedStates = std::vector<HclgCacheExpandedState>;

using HclgReplaceStaticData = fst::GReplaceStateTable::StaticData;

// The three optional sections; each is null when the file had none.
struct HclgCache {
  static constexpr int32_t kVersion = 1;
  boost::shared_ptr<HclgReplaceStaticData> replaceStaticData;
  std::unique_ptr<fst::StaticComposeStateTable> composeTable;
  std::unique_ptr<HclgCacheExpandedStates> expandedStates;
  // The expanded states by composition state id, as a composition's static
  // cache; filled with them.
  fst::sccache::StaticComposeCache staticStates;

  // The static cache of a composition started from this cache, null
  // without expanded states. Shared read-only by every such composition.
  const fst::sccache::StaticComposeCache* staticCache() const {
    return expandedStates ? &staticStates : nullptr;
  }
};

class RAVIX_API HclgCacheWrapper {
 public:
  static constexpr uint64_t kMagic = 0x460109D;
  static constexpr int32_t kVersion = 1;

  HclgCacheWrapper(std::vector<LmSubfstInfo> subfsts, std::string staticChecksum,
                   boost::shared_ptr<HclgCache> cache);

  // Fills the cache from the stream; throws std::runtime_error on any
  // failure, leaving the cache partly filled.
  std::istream& read(std::istream& in);

  const std::vector<LmSubfstInfo>& subfsts() const { return mSubfsts; }
  const std::string& staticChecksum() const { return mStaticChecksum; }
  const boost::shared_ptr<HclgCache>& cache() const { return mCache; }

 private:
  void readHeader(std::istream& in);
  void readReplaceData(std::istream& in);
  void readComposeTable(std::istream& in);
  void readExpandedStates(std::istream& in);
  void checkStatesHaveTuples() const;

  std::vector<LmSubfstInfo> mSubfsts;
  std::string mStaticChecksum;
  boost::shared_ptr<HclgCache> mCache;
};

// What the model set's init-data cache keeps per HCLG cache file.
class HclgInitData {
 public:
  boost::shared_ptr<HclgCacheWrapper> wrapper;
};

// Loaded caches kept alive by path while the model set holds them.
using HclgCacheRegistry = std::map<std::string, boost::shared_ptr<HclgCacheWrapper>>;

// Loads one cache file (plain, gzip, or "-" for standard input) for the
// init-data cache.
struct RAVIX_API HclgCacheReader {
  std::string path;
  std::string staticChecksum;
  std::vector<LmSubfstInfo> subfsts;
  HclgCacheRegistry* registry = nullptr;
  std::mutex* registryMutex = nullptr;

  // As the precompute loader's: the value, its cost (0: the cache does not
  // weigh it) and the cost's unit.
  struct Result {
    boost::shared_ptr<HclgCacheWrapper> value;
    uint64_t costBytes = 0;
    std::string unit;
  };
  Result operator()() const;
};

}  // namespace ravix
