/*
 * Passes chunks on unchanged, but pushes one zero-filled chunk ahead of the first, as long as an
 * RF64 or a WAV header depending on the constructor's flag. mSent keeps this to once per object.
 */
#include "oxad/LeadingSilenceDataSink.h"

#include "oxad/WAVDataSink.h"

namespace Oxad {
namespace {
const char kTypeTag = 0;
}

LeadingSilenceDataSink::LeadingSilenceDataSink(bool rf64) : mRF64(rf64) {}

LeadingSilenceDataSink::~LeadingSilenceDataSink() { disconnectAll(); }

const void *LeadingSilenceDataSink::typeId() const { return &kTypeTag; }

void LeadingSilenceDataSink::process(Chunk chunk) {
    if (!mSent) {
        const uint32_t size = uint32_t(mRF64 ? WAVDataSink::kRF64HeaderSize : WAVDataSink::kWAVHeaderSize);
        // The empty parentheses zero the buffer; without them its bytes would be indeterminate.
        auto data = std::make_shared<Chunk::Data>(new uint8_t[size](), size, true);
        mSent = true;
        push(Chunk(std::move(data), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
    }
    push(std::move(chunk));
}

}  // namespace Oxad
