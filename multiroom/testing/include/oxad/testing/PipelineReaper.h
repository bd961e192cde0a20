// Pipelines made for a test are destroyed on a thread of their own, as the
// pipeline manager's are: a stream element's thread that held a pipeline
// last must not destroy the elements it runs in. The reaper outlives every
// pipeline it made (it waits, bounded, for the last to go).
#ifndef OXAD_TESTING_PIPELINEREAPER_H
#define OXAD_TESTING_PIPELINEREAPER_H

#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>

#include "oxad/AudioPipeline.h"

namespace Oxad {
namespace test {

class PipelineReaper {
public:
    PipelineReaper();
    ~PipelineReaper();
    PipelineReaper(const PipelineReaper &) = delete;
    PipelineReaper &operator=(const PipelineReaper &) = delete;

    template <class T, class... Args>
    std::shared_ptr<T> make(Args &&...args) {
        static_assert(std::is_base_of<AudioPipeline, T>::value, "the reaper destroys pipelines");
        std::unique_ptr<T> owned(new T(std::forward<Args>(args)...));
        std::weak_ptr<State> state = mState;
        counted();
        return std::shared_ptr<T>(owned.release(), [state](T *pipeline) { reap(state, pipeline); });
    }

    // Waits (bounded) until every pipeline made here is gone; the
    // destructor does too.
    void drain();

    // How long the reaper waits for pipelines still held elsewhere.
    static constexpr std::chrono::seconds kDrainLimit{30};

    struct State;

private:
    void counted();
    // Destroys `pipeline` on the reaper's thread, or here once it is gone.
    static void reap(const std::weak_ptr<State> &state, AudioPipeline *pipeline);

    std::shared_ptr<State> mState;
};

}  // namespace test
}  // namespace Oxad

#endif
