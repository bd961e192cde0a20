/*
 * Forwards non-empty chunks to the local sink without copying: the completion callable captures
 * the data's shared_ptr, so the bytes live at least as long as that callable.
 */
#include "oxad/OSDataSink.h"

#include <stdexcept>

#include "oxad/EngineConstants.h"

namespace Oxad {

OSDataSink::OSDataSink(std::shared_ptr<LocalSink> sink)
    : qzf::Sink<Chunk>(false, nullptr, nullptr, nullptr, nullptr, "OSDataSink"), mSink(std::move(sink)) {
    if (!mSink) throw std::invalid_argument("OSDataSink without a local sink");
    worker().enable(true, true, true);
}

// stop() is called while mSink still exists; by the time the base destructor runs, mSink has
// already been destroyed.
OSDataSink::~OSDataSink() { stop(); }

const void *OSDataSink::typeId() const { return &constants::kKindOS; }

void OSDataSink::process(Chunk chunk) {
    if (chunk.empty()) return;
    if (chunk.timestamp != Chunk::kNoTimestamp && chunk.hasFormat) mSink->onPosition(chunk.timestamp, chunk.format.sampleRate);
    std::shared_ptr<Chunk::Data> held = chunk.data;
    mSink->newData(held->buffer, int(held->size), [held] {});
}

void OSDataSink::eos() { mSink->close(); }

}  // namespace Oxad
