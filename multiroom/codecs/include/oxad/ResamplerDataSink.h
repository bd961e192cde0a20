// Converts interleaved PCM chunks to one output format (rate, sample
// format, layout) with libswresample in front of local rendering; chunks it
// cannot or need not convert pass unchanged. The converter is rebuilt, its
// tail drained first, whenever the input format changes; failures are
// collected and reported as one counter metric when the sink goes.
#ifndef OXAD_RESAMPLERDATASINK_H
#define OXAD_RESAMPLERDATASINK_H

#include <cstdint>
#include <map>
#include <string>

#include "oxad/AudioFormat.h"
#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

struct SwrContext;

namespace Oxad {

class OXA_EXPORT ResamplerDataSink : public qzf::SyncFilter<Chunk, Chunk> {
public:
    explicit ResamplerDataSink(const OutputAudioFormat &output);
    // Records the "ResamplerError" metric when anything failed.
    ~ResamplerDataSink() override;
    const void *typeId() const override;

    bool init(const OutputAudioFormat &input);
    void resampleAndPush(unsigned outSamples, const uint8_t **input, unsigned inSamples);
    void flush();
    void recordErrorMetric(const std::string &reason);

protected:
    void process(Chunk chunk) override;
    void eos() override;

private:
    void freeResampler();

    SwrContext *mResampler = nullptr;
    OutputAudioFormat mOutputFormat;
    OutputAudioFormat mInputFormat;
    bool mNoFormatWarned = false;
    bool mNonPcmWarned = false;
    std::map<std::string, std::string> mErrorReasons;
};

}  // namespace Oxad

#endif
