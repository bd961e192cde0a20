#include "oxad/GaplessMux.h"

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {

GaplessMux::GaplessMux() = default;

GaplessMux::~GaplessMux() = default;

std::string GaplessMux::localUrlPath(const std::shared_ptr<AudioPipeline> &pipeline, const std::string &ownPath,
                                     bool force) {
    (void)pipeline;
    auto lock = TrackedLock(mMetadataMutex, "GaplessMux", "localUrlPath", "mMetadataMutex");
    OXAD_LOG(kLogInfo, "GaplessMux:localUrlPath:new gapless stream,path=%s,force=%d", ownPath.c_str(), int(force));
    return ownPath;
}

GaplessMuxDataSink::GaplessMuxDataSink(uint32_t pipelineId, ReceiverPtr head, ReceiverPtr terminal,
                                       std::shared_ptr<GaplessMux> mux)
    : mPipelineId(pipelineId), mMux(std::move(mux)), mHead(head), mTerminal(std::move(terminal)) {}

GaplessMuxDataSink::~GaplessMuxDataSink() {
    close();
    disconnectAll();
}

const void *GaplessMuxDataSink::typeId() const { return &constants::kKindGaplessMux; }

GaplessMuxDataSink::ReceiverPtr GaplessMuxDataSink::head() const { return mHead.lock(); }

GaplessMuxDataSink::ReceiverPtr GaplessMuxDataSink::terminal() const {
    auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "terminal");
    return mTerminal;
}

void GaplessMuxDataSink::close() {
    ReceiverPtr released;
    {
        auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "close");
        if (mClosed) return;
        mClosed = true;
        released = std::move(mTerminal);
    }
    // Chunks that still arrive are dropped instead of waiting for a player.
    cancelPush();
}

bool GaplessMuxDataSink::isClosed() const {
    auto lock = TrackedLock(mMutex, "GaplessMuxDataSink", "isClosed");
    return mClosed;
}

void GaplessMuxDataSink::process(Chunk chunk) {
    if (isClosed()) return;
    push(std::move(chunk));
}

void GaplessMuxDataSink::eos() {
    if (isClosed()) return;
    pushEos();
}

}  // namespace Oxad
