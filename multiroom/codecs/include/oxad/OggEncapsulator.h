// Ogg pages around codec packets: each chunk in becomes one Ogg packet (its
// timestamp the granule position), each chunk out is one whole page. The
// Ogg-Opus variant writes the identification and comment headers, each on
// a page of its own, before the first packet. Paging, lacing and checksums
// are libogg's. Each packet goes to libogg when the next one comes, so that
// the last one, at the end of the stream, is marked as the stream's end
// (readers trim the last page by its granule position only then).
#ifndef OXAD_OGGENCAPSULATOR_H
#define OXAD_OGGENCAPSULATOR_H

#include <ogg/ogg.h>

#include <cstdint>
#include <string>

#include "oxad/Chunk.h"
#include "oxad/qzf/Filter.h"
#include "oxaengine_export.h"

namespace Oxad {

class OXA_EXPORT OggEncapsulator : public qzf::SyncFilter<Chunk, Chunk> {
public:
    // Throws std::runtime_error "Failure initializing ogg stream".
    explicit OggEncapsulator(int serialNumber);
    ~OggEncapsulator() override;

    const void *typeId() const override;
    // Sends out the current page, full or not.
    virtual void flush();
    // The stream's header packets, before the first data packet; none here.
    virtual void writeHeader() {}

    // Packets submitted so far.
    int64_t packetCount() const { return mPacketCount; }

protected:
    void process(Chunk chunk) override;
    void eos() override;
    void pushOggPage(const ogg_page &page);
    // Hands the held packet to libogg and sends the pages it completes.
    void submitHeld(bool endOfStream);
    // Submits a header packet built with malloc (libogg keeps a copy) and
    // frees it; false when libogg refuses it.
    bool submitHeader(ogg_packet &packet);

    int64_t mPacketCount = 0;
    ogg_stream_state mStreamState;
    // The latest data packet, until the next one or the end comes.
    bool mHolding = false;
    Chunk mHeldChunk;
    ogg_packet mHeldPacket{};
};

class OXA_EXPORT OggOpusEncapsulator : public OggEncapsulator {
public:
    static constexpr size_t kOpusHeadSize = 19;

    // Throws std::runtime_error "Invalid channel count" for 0 channels.
    OggOpusEncapsulator(int serialNumber, uint8_t channelCount, uint16_t preSkip, uint32_t inputSampleRate,
                        const std::string &vendor);
    ~OggOpusEncapsulator() override;

    const void *typeId() const override;
    // Throws std::runtime_error "Failure writing ogg opus headers".
    void writeHeader() override;

    // Header packets in newly allocated buffers, numbered by the packet count.
    ogg_packet constructOpusHead(uint8_t channelCount, uint16_t preSkip, uint32_t inputSampleRate);
    ogg_packet constructOpusTags(const std::string &vendor);

private:
    const uint8_t mChannelCount;
    const uint16_t mPreSkip;
    const uint32_t mInputSampleRate;
    const std::string mVendor;
};

}  // namespace Oxad

#endif
