/*
 * Instantiates the cache base and the compression cache once for each of two cache state types.
 */
#include "ravix/fstext/state_compression_cache.h"

namespace fst {

template class sccache::CacheBaseImpl<sccache::CacheState>;
template class sccache::CacheBaseImpl<sccache::ReplaceCacheState>;
template class StateCompressionCacheImpl<sccache::CacheState>;
template class StateCompressionCacheImpl<sccache::ReplaceCacheState>;

}  // namespace fst
