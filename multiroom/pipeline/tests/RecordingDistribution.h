// A distribution manager that keeps the forced deletions it was asked for.
#ifndef OXAD_PIPELINE_TESTS_RECORDINGDISTRIBUTION_H
#define OXAD_PIPELINE_TESTS_RECORDINGDISTRIBUTION_H

#include <memory>
#include <mutex>
#include <vector>

#include "oxad/AudioDistributionManager.h"
#include "oxad/AudioPipeline.h"

namespace Oxad {
namespace test {

// Records each forced deletion posted to it as a pipeline id with its two flags, and deletes
// nothing itself. Posts and the reading of copies share one mutex, so other threads may post while
// a test looks.
class RecordingDistribution : public AudioDistributionManager {
public:
    void postForceDeletePipeline(std::shared_ptr<AudioPipeline> pipeline, bool headOfQueue, bool priority) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Keeps the id and not the pointer, so a record does not prolong the pipeline's life. A
        // null pipeline is recorded as id 0.
        mDeletions.push_back({pipeline ? pipeline->id() : 0u, headOfQueue, priority});
    }
    struct Deletion {
        unsigned id;
        bool headOfQueue;
        bool priority;
    };
    std::vector<Deletion> deletions() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mDeletions;
    }

private:
    std::mutex mMutex;
    std::vector<Deletion> mDeletions;
};

}  // namespace test
}  // namespace Oxad

#endif
