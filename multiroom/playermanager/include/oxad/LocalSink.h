// Where the local player reads a pipeline's audio from.
#ifndef OXAD_LOCALSINK_H
#define OXAD_LOCALSINK_H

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
};

}  // namespace Oxad

#endif
