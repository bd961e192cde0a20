// The last element of the local player's chain: every chunk's bytes go to
// the platform's local sink, which the player reads. The chunk is held until
// the local sink has consumed its bytes; the end of the stream closes it.
#ifndef OXAD_OSDATASINK_H
#define OXAD_OSDATASINK_H

#include <memory>

#include "oxad/Chunk.h"
#include "oxad/LocalSink.h"
#include "oxad/qzf/Sink.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT OSDataSink : public qzf::Sink<Chunk> {
public:
    // Throws std::invalid_argument without a local sink.
    explicit OSDataSink(std::shared_ptr<LocalSink> sink);
    ~OSDataSink() override;

    const void *typeId() const override;
    void play(std::chrono::microseconds, std::chrono::nanoseconds) override {}
    void pause(std::chrono::nanoseconds) override {}
    std::shared_ptr<LocalSink> localSink() const { return mSink; }

protected:
    void process(Chunk chunk) override;
    void eos() override;
    void underrun() override {}

private:
    const std::shared_ptr<LocalSink> mSink;
};

}  // namespace Oxad

#endif
