/*
 * Packs chunks into an Ogg stream with libogg and pushes each finished page on as one chunk. A
 * packet is held back until the next one or eos() arrives, because only then is it known whether
 * it must carry the end-of-stream mark. The first process() or eos() call has the subclass write
 * its header; mPacketCount both triggers this and numbers the packets. The Opus subclass supplies
 * two header packets, each flushed before anything else is added.
 */
#include "oxad/OggEncapsulator.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "oxad/EngineConstants.h"
#include "oxad/Log.h"

namespace Oxad {
namespace {
constexpr const char kOpusHead[] = "OpusHead";
constexpr const char kOpusTags[] = "OpusTags";
constexpr size_t kMagicSize = 8;
constexpr uint8_t kOpusHeadVersion = 1;
constexpr size_t kOpusTagsFixedSize = 16;
const unsigned char kNoBytes[1] = {0};

// Least significant byte first, whatever the host's byte order: 312 is written as 0x38, 0x01.
void put16(unsigned char *at, uint16_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}

void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// Header packets need malloc() memory because ogg_packet_clear() releases them with free().
unsigned char *allocateOrThrow(size_t size) {
    auto *bytes = static_cast<unsigned char *>(std::malloc(size));
    if (!bytes) throw std::bad_alloc();
    return bytes;
}
}  // namespace

OggEncapsulator::OggEncapsulator(int serialNumber) {
    if (ogg_stream_init(&mStreamState, serialNumber) != 0) {
        OXAD_LOG(kLogError, "OggEncapsulator:Constructor:Failed to initialize ogg stream");
        throw std::runtime_error("Failure initializing ogg stream");
    }
}

OggEncapsulator::~OggEncapsulator() {
    disconnectAll();
    ogg_stream_clear(&mStreamState);
}

const void *OggEncapsulator::typeId() const { return &constants::kKindOggEncapsulator; }

void OggEncapsulator::process(Chunk chunk) {
    // In the Opus case writeHeader() raises mPacketCount by two, so the first audio packet gets
    // number 2 and no beginning-of-stream mark.
    if (mPacketCount == 0) writeHeader();
    submitHeld(false);
    ogg_packet packet{};
    const bool hasBytes = chunk.data && chunk.data->buffer && chunk.data->size > 0;
    packet.packet = hasBytes ? chunk.data->buffer : const_cast<unsigned char *>(kNoBytes);
    packet.bytes = hasBytes ? long(chunk.data->size) : 0;
    packet.b_o_s = mPacketCount == 0 ? 1 : 0;
    packet.e_o_s = 0;
    packet.granulepos = chunk.timestamp == Chunk::kNoTimestamp ? 0 : chunk.timestamp;
    packet.packetno = mPacketCount++;
    // mHeldPacket points into the chunk's data, so the chunk has to be kept until the packet is
    // submitted.
    mHeldChunk = std::move(chunk);
    mHeldPacket = packet;
    mHolding = true;
}

void OggEncapsulator::submitHeld(bool endOfStream) {
    if (!mHolding) return;
    mHolding = false;
    mHeldPacket.e_o_s = endOfStream ? 1 : 0;
    if (ogg_stream_packetin(&mStreamState, &mHeldPacket) == -1) {
        OXAD_LOG(kLogError, "OggEncapsulator:process:internal error submitting packet");
    }
    // libogg has copied the bytes by now, so the chunk can go. Pages come out below once libogg
    // regards them as complete; the rest waits for later packets or for flush().
    mHeldChunk = Chunk();
    ogg_page page;
    while (ogg_stream_pageout(&mStreamState, &page) != 0) pushOggPage(page);
}

// The page's pointers refer to the stream's own memory and hold only until the next libogg call on
// it, so header and body are copied into one block.
void OggEncapsulator::pushOggPage(const ogg_page &page) {
    const size_t size = size_t(page.header_len) + size_t(page.body_len);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    std::memcpy(bytes.get(), page.header, size_t(page.header_len));
    std::memcpy(bytes.get() + page.header_len, page.body, size_t(page.body_len));
    auto data = std::make_shared<Chunk::Data>(bytes.release(), uint32_t(size), true);
    push(Chunk(std::move(data), Chunk::kNoTimestamp, false, OutputAudioFormat(), false, nullptr));
}

void OggEncapsulator::flush() {
    ogg_page page;
    while (ogg_stream_flush(&mStreamState, &page) != 0) pushOggPage(page);
}

void OggEncapsulator::eos() {
    // Input that ends without a single chunk still gets its header pages.
    if (mPacketCount == 0) writeHeader();
    submitHeld(true);
    flush();
    pushEos();
}

// The packet's memory is freed whether or not it was accepted, so the caller must not use it
// afterwards.
bool OggEncapsulator::submitHeader(ogg_packet &packet) {
    const bool accepted = ogg_stream_packetin(&mStreamState, &packet) != -1;
    ogg_packet_clear(&packet);
    return accepted;
}

OggOpusEncapsulator::OggOpusEncapsulator(int serialNumber, uint8_t channelCount, uint16_t preSkip,
                                         uint32_t inputSampleRate, const std::string &vendor)
    : OggEncapsulator(serialNumber),
      mChannelCount(channelCount),
      mPreSkip(preSkip),
      mInputSampleRate(inputSampleRate),
      mVendor(vendor) {
    if (channelCount == 0) {
        OXAD_LOG(kLogError, "OggOpusEncapsulator:Constructor:channelCount must not be 0");
        throw std::runtime_error("Invalid channel count");
    }
}

OggOpusEncapsulator::~OggOpusEncapsulator() { disconnectAll(); }

const void *OggOpusEncapsulator::typeId() const { return &constants::kKindOggOpusEncapsulator; }

// Fills bytes 0 to 18, so kOpusHeadSize must be at least 19.
ogg_packet OggOpusEncapsulator::constructOpusHead(uint8_t channelCount, uint16_t preSkip, uint32_t inputSampleRate) {
    unsigned char *bytes = allocateOrThrow(kOpusHeadSize);
    std::memcpy(bytes, kOpusHead, kMagicSize);
    bytes[8] = kOpusHeadVersion;
    bytes[9] = channelCount;
    put16(bytes + 10, preSkip);
    put32(bytes + 12, inputSampleRate);
    put16(bytes + 16, 0);  // output gain
    bytes[18] = 0;         // channel mapping family
    ogg_packet packet{};
    packet.packet = bytes;
    packet.bytes = long(kOpusHeadSize);
    packet.b_o_s = 1;
    packet.packetno = mPacketCount++;
    return packet;
}

// The layout is 8 bytes of magic, a 4-byte vendor length, the vendor text and a 4-byte comment
// count. A vendor of 4 characters gives 20 bytes, with the text at 12 to 15 and the count at 16 to
// 19.
ogg_packet OggOpusEncapsulator::constructOpusTags(const std::string &vendor) {
    const size_t size = kOpusTagsFixedSize + vendor.size();
    unsigned char *bytes = allocateOrThrow(size);
    std::memcpy(bytes, kOpusTags, kMagicSize);
    put32(bytes + 8, uint32_t(vendor.size()));
    if (!vendor.empty()) std::memcpy(bytes + 12, vendor.data(), vendor.size());
    put32(bytes + 12 + vendor.size(), 0);  // user comments
    ogg_packet packet{};
    packet.packet = bytes;
    packet.bytes = long(size);
    packet.packetno = mPacketCount++;
    return packet;
}

void OggOpusEncapsulator::writeHeader() {
    ogg_packet head = constructOpusHead(mChannelCount, mPreSkip, mInputSampleRate);
    if (!submitHeader(head)) {
        OXAD_LOG(kLogError, "OggOpusEncapsulator:Constructor:internal error submitting id packet");
        throw std::runtime_error("Failure writing ogg opus headers");
    }
    // This closes the page although it is nearly empty, because Ogg Opus wants the identification
    // header alone on the first page. The second flush likewise makes the audio start on a new
    // page.
    flush();
    ogg_packet tags = constructOpusTags(mVendor);
    if (!submitHeader(tags)) {
        OXAD_LOG(kLogError, "OggOpusEncapsulator:Constructor:internal error submitting comment packet");
        throw std::runtime_error("Failure writing ogg opus headers");
    }
    flush();
}

}  // namespace Oxad
