// How fast a fork's fetcher may fetch, and who asks: each rate source of a
// fork asks for a mode, and the lowest mode asked for wins.
#ifndef OXAD_FETCHERRATEMODE_H
#define OXAD_FETCHERRATEMODE_H

namespace Oxad {

enum class FetcherRateMode : int { Paused = 0, Trickle = 1, Full = 2 };

enum class FetcherRateSource : int { CacheEntry = 0, Transcoder = 1 };

}  // namespace Oxad

#endif
