// Which track states reach a pipeline's owner while a source repeats: under
// the seamless strategy the owner sees the buffering and playing of the
// first pass only, and never a finish.
#ifndef LYRANT_REPEAT_STATE_FILTER_H
#define LYRANT_REPEAT_STATE_FILTER_H

#include <set>

#include "lyrant/AudioFetcher.h"
#include "lyrant/AudioTrack.h"
#include "lyrant_export.h"

namespace lyrant {

class LYRANT_EXPORT RepeatStateFilter {
public:
    RepeatStateFilter();

    // For every new fetcher.
    void newTrack(bool shouldRepeat, RepeatStrategy strategy);
    bool allow(AudioTrack::State state) const;
    // Each time a repeating source starts over.
    void nextIteration();

private:
    bool mRepeating = false;
    bool mFirstIteration = true;
    std::set<AudioTrack::State> mBlockedStates;
};

}  // namespace lyrant

#endif
