// Where the local player reads a pipeline's audio from.
#ifndef OXAD_LOCALSINK_H
#define OXAD_LOCALSINK_H

#include <cstdint>
#include <functional>
#include <string>

#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT LocalSink {
public:
    virtual ~LocalSink() = default;
    // The URI under which the local player reads the sink.
    virtual std::string uri() const = 0;
    // Called when the player has consumed the stream; the engine's own
    // sinks accept it and do not call it.
    virtual void setCompletionCallback(std::function<void()> callback) { (void)callback; }
    virtual bool isSafeToStop() = 0;
    // Takes `length` bytes (not copied; valid until `done` runs) for the
    // player and answers how many it took. The engine's own sinks queue
    // them; this default takes none and releases them at once.
    virtual int newData(const unsigned char *data, int length, const std::function<void()> &done) {
        (void)data;
        (void)length;
        if (done) done();
        return 0;
    }
    // Where in the track the bytes given next begin (samples at `rate`),
    // for a sink that keeps positions; the default ignores it.
    virtual void onPosition(int64_t timestamp, uint32_t rate) {
        (void)timestamp;
        (void)rate;
    }
    // No more data comes.
    virtual void close() {}
};

}  // namespace Oxad

#endif
