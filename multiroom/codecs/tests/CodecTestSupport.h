// What the codec and sink tests share: PCM made by ffmpeg, Debian's tools
// run on files, Ogg pages read back into packets, chunk helpers and a
// python checker.
#ifndef OXAD_CODECS_TESTS_CODECTESTSUPPORT_H
#define OXAD_CODECS_TESTS_CODECTESTSUPPORT_H

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../transport/tests/TransportTestSupport.h"
#include "oxad/Chunk.h"
#include "port/testing/child.h"

namespace Oxad {
namespace test {

using Samples = std::vector<int16_t>;

inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline Samples samplesOf(const std::string &bytes) {
    Samples s(bytes.size() / 2);
    if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

inline std::string bytesOf(const Samples &samples) {
    return std::string(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
}

// Bytes as lower-case hexadecimal text, as openssl takes keys and IVs.
inline std::string hex(const std::vector<unsigned char> &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A Debian tool's standard output (and error, when asked), failing the
// test when it does not exit with 0.
inline std::string tool(const std::string &program, const std::vector<std::string> &args, bool withStderr = false) {
    port::testing::ProgramResult r = port::testing::runProgram(program, args, "", withStderr);
    EXPECT_EQ(r.code, 0) << program << " failed:\n" << r.output;
    return r.output;
}

// Signed 16-bit interleaved PCM at 48 kHz from an ffmpeg source filter
// ("sine=frequency=440:duration=1", "anoisesrc=d=1:c=pink:a=0.3").
inline Samples ffmpegPcm(const std::string &lavfi, int channels) {
    return samplesOf(tool("/usr/bin/ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", lavfi, "-ac",
                                              std::to_string(channels), "-ar", "48000", "-f", "s16le", "-"}));
}

inline std::string pythonOutput(const std::string &script, const std::string &input = "") {
    port::testing::ProgramResult r = port::testing::runProgram("/usr/bin/python3", {"-c", script}, input, true);
    EXPECT_EQ(r.code, 0) << r.output;
    return r.output;
}

inline Chunk pcmChunk(const Samples &samples, size_t from, size_t count, int64_t timestamp = Chunk::kNoTimestamp) {
    return Chunk(Chunk::copyOf(reinterpret_cast<const uint8_t *>(samples.data() + from), uint32_t(count * 2)),
                 timestamp, false, OutputAudioFormat(), false, nullptr);
}

inline Chunk bytesChunk(size_t size, int64_t timestamp = Chunk::kNoTimestamp, uint8_t fill = 0) {
    const Bytes bytes(size, fill);
    return Chunk(Chunk::copyOf(bytes.data(), uint32_t(bytes.size())), timestamp, false, OutputAudioFormat(), false,
                 nullptr);
}

// The data chunks that reached a recorder, and their bytes joined.
inline std::vector<Chunk> dataChunks(const Recorder &recorder) {
    std::vector<Chunk> out;
    for (const Recorder::Event &e : recorder.events()) {
        if (e.kind == Recorder::Event::Data) out.push_back(e.chunk);
    }
    return out;
}

inline std::string joined(const std::vector<Chunk> &chunks) {
    std::string out;
    for (const Chunk &c : chunks) {
        if (c.data) out.append(reinterpret_cast<const char *>(c.data->buffer), c.data->size);
    }
    return out;
}

inline bool endedOnce(const Recorder &recorder) {
    int eos = 0;
    for (const Recorder::Event &e : recorder.events()) eos += e.kind == Recorder::Event::Eos;
    return eos == 1 && !recorder.events().empty() && recorder.events().back().kind == Recorder::Event::Eos;
}

struct OggPacket {
    std::string bytes;
    int64_t granule;
    bool bos;
};

// The packets of the first logical stream of an Ogg file, as libogg reads
// them back; false in `ok` when a page fails its checks.
inline std::vector<OggPacket> oggPackets(const std::string &file, bool *ok = nullptr) {
    std::vector<OggPacket> packets;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    bool streamOpen = false;
    bool good = true;
    char *buffer = ogg_sync_buffer(&sync, long(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, long(file.size()));
    ogg_page page;
    for (;;) {
        const int r = ogg_sync_pageout(&sync, &page);
        if (r == 0) break;
        if (r < 0) {
            good = false;
            continue;
        }
        if (!streamOpen) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            streamOpen = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) good = false;
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            packets.push_back(OggPacket{std::string(reinterpret_cast<const char *>(packet.packet), size_t(packet.bytes)),
                                        packet.granulepos, packet.b_o_s != 0});
        }
    }
    if (streamOpen) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    if (ok) *ok = good;
    return packets;
}

inline uint16_t le16(const std::string &bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

inline uint32_t le32(const std::string &bytes, size_t at) {
    return uint32_t(le16(bytes, at)) | uint32_t(le16(bytes, at + 2)) << 16;
}

}  // namespace test
}  // namespace Oxad

#endif
