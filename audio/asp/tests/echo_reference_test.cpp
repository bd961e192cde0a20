// Echo reference: pair validation, exact loopback alignment, the queue's
// bounds, the manager's reader/writer tables, device flags and the beam
// reporter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/echo_reference.h"

using namespace asp;
using port::testing::LogCapture;

namespace {

// Feeds synthetic audio through the echo reference and checks what comes back sample by sample. A
// writer queues reference frames, and a reader passes in captured blocks whose loopback channels
// tell the buffer where in the queue to start; the returned status says whether the two are
// aligned. Buffers are first tested alone, then through the manager, which keeps them by reader
// and writer pipeline and follows one active writer. The device flag mapping and the beam reporter
// are tested separately. The time argument plays no part in these checks, so one zero timestamp
// serves throughout.
constexpr timespec kNow{0, 0};

// The defaults describe six packed 24-bit input channels at 16 kHz and a stereo 16-bit reference
// at 48 kHz. The channels argument fills two fields, whereas tests that assign channel_count_
// afterwards change only one.
EchoReferenceReader asrReader(int32_t inFormat = ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED, int32_t inRate = 16000,
                              int32_t refRate = 48000, int32_t channels = 2) {
    return EchoReferenceReader{channels, 0, ASP_AUDIO_FORMAT_PCM_16_BIT, channels, refRate, inFormat, 6, inRate,
                               ASP_PIPELINE_ASR};
}
// The defaults agree with asrReader() in format, channels and rate, so a test can break or vary
// one property at a time.
EchoReferenceWriter speakerWriter(int32_t rate = 48000, int32_t format = ASP_AUDIO_FORMAT_PCM_16_BIT,
                                  int32_t channels = 2, asp_pipeline_type_t pipeline = ASP_PIPELINE_SPEAKER) {
    return EchoReferenceWriter{format, channels, rate, pipeline};
}

TEST(EchoReferenceBuffer, AcceptedPairs) {
    LogCapture log;
    auto buffer = EchoReferenceBuffer::Create(asrReader(), speakerWriter(), nullptr);
    ASSERT_TRUE(buffer);
    // The cast only gives access to the inspection methods; buffer still owns the object, so this
    // pointer must not outlive it.
    auto *matching = static_cast<EchoReferenceBufferMatching *>(buffer.get());
    // 48000 / 16000 = 3 reference frames for each input frame.
    EXPECT_EQ(matching->ratio(), 3);
    // Six input channels less two reference channels leave four in front of the loopback: 4 * 3
    // bytes = 12.
    EXPECT_EQ(matching->loopbackOffset(), 12);
    EXPECT_FALSE(matching->hasResampler());
    EXPECT_TRUE(matching->syncEnabled());
    EXPECT_TRUE(log.contains("EchoReferenceBuffer::Create writer (1 2 48000) reader (1 2 48000; 6 6 16000)"));
    EXPECT_TRUE(log.contains("sync is enabled for writer pipeline 3 (speaker)"));

    // A writer rate that differs from the reader's 48000 is no reason to refuse the pair; it adds
    // a resampler instead.
    auto resampled = EchoReferenceBuffer::Create(asrReader(), speakerWriter(44100), nullptr);
    ASSERT_TRUE(resampled);
    EXPECT_TRUE(static_cast<EchoReferenceBufferMatching *>(resampled.get())->hasResampler());
    EXPECT_TRUE(log.contains("EchoReferenceBufferMatching() speex resampler created"));
}

TEST(EchoReferenceBuffer, RejectedPairs) {
    EchoReferenceReader threeChannels = asrReader();
    threeChannels.channel_count_ = 3;
    // Reader and writer both get format 3, and likewise three channels in the case above, so that
    // the pair agrees and the refusal comes from the value itself rather than from a mismatch.
    EchoReferenceReader format3 = asrReader();
    format3.format_ = ASP_AUDIO_FORMAT_PCM_32_BIT;
    EchoReferenceReader fewInputs = asrReader();
    // Equal counts are refused too: with two inputs and two reference channels no microphone
    // channel would remain.
    fewInputs.in_channel_count_ = 2;
    // 48000 leaves a remainder of 3900 when divided by 44100, hence the first row. The last row
    // has an input rate of 0, which must be caught before it is used as a divisor.
    struct Case {
        EchoReferenceReader reader;
        EchoReferenceWriter writer;
        std::string message;
    } cases[] = {
        {asrReader(ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED, 44100), speakerWriter(),
         "Reference sample rate must be multiple of input sample rate. ref 48000 in 44100"},
        {format3, speakerWriter(48000, ASP_AUDIO_FORMAT_PCM_32_BIT), "Unsupported reference format: 3"},
        {threeChannels, speakerWriter(48000, 1, 3), "Invalid number of channels: 3 3"},
        {asrReader(ASP_AUDIO_FORMAT_PCM_16_BIT), speakerWriter(), "Unsupported input format: 1"},
        {asrReader(), speakerWriter(48000, 1, 4), "Read and write formats are different: reader (1 2 48000) writer (1 4 48000)"},
        {fewInputs, speakerWriter(), "Input channel count should be greater than ref channel count. in 2 ref 2"},
        {asrReader(ASP_AUDIO_FORMAT_PCM_24_BIT_PACKED, 0), speakerWriter(),
         "Reference sample rate must be multiple of input sample rate. ref 48000 in 0"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_FALSE(EchoReferenceBuffer::Create(c.reader, c.writer, nullptr)) << c.message;
        EXPECT_TRUE(log.contains(c.message)) << log.dump();
    }
}

// A reference stream and capture blocks whose loopback channels carry it.
struct Scene {
    static constexpr int kRatio = 3;
    static constexpr int kInChannels = 6;
    static constexpr int kInBytes = 3;  // packed 24-bit
    std::vector<int16_t> ref;           // interleaved stereo at 48 kHz
    explicit Scene(int frames) {
        // The fixed seed makes runs repeatable, and it also means that two scenes share the same
        // opening samples, whatever their lengths.
        std::mt19937 random(7);
        ref.resize(static_cast<size_t>(frames) * 2);
        for (auto &s : ref) s = static_cast<int16_t>(random());
    }
    // n capture frames whose loopback frame f equals reference frame start + 3f.
    std::vector<uint8_t> capture(int start, int n) const {
        // The 0x11 filling gives the four microphone channels a constant non-zero content that
        // does not resemble the reference.
        std::vector<uint8_t> block(static_cast<size_t>(n) * kInChannels * kInBytes, 0x11);
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < 2; ++c) {
                // The caller must keep start + 3 * (n - 1) below the number of frames. For
                // capture(130, 16) the last frame read is 130 + 45 = 175, within a scene of 200.
                const uint16_t s = static_cast<uint16_t>(ref[(start + kRatio * f) * 2 + c]);
                // Channels 4 and 5 carry the loopback, which matches the byte offset of 12 checked
                // above.
                uint8_t *sample = &block[(f * kInChannels + 4 + c) * kInBytes];
                sample[0] = 0x5a;  // the low byte is not compared
                // The 16-bit sample sits in the upper two bytes, low byte first, so a comparison
                // at 16 bits must skip byte 0.
                sample[1] = s & 0xff;
                sample[2] = s >> 8;
            }
        return block;
    }
};

// Stands in for the manager as the buffer's parent and counts how often alignment is announced.
class CountingParent : public EchoReferenceWithExternalSync {
public:
    void OnSynchronized() override { ++synced; }
    int synced = 0;
};

TEST(EchoReferenceBuffer, FindsTheLoopbackAndStaysLocked) {
    CountingParent parent;
    Scene scene(200);
    auto buffer = EchoReferenceBuffer::Create(asrReader(), speakerWriter(), &parent);
    ASSERT_EQ(buffer->Write(scene.ref.data(), 200, 0, kNow, nullptr), 0);
    const int n = 16;
    // Filled with 1 so that output the buffer failed to write cannot pass for silence.
    std::vector<int16_t> out(n * Scene::kRatio * 2, 1);
    LogCapture log;
    auto block = scene.capture(16, n);  // decimated frame 5 of phase 1
    EXPECT_EQ(buffer->Read(out.data(), n * 3, 0, kNow, block.data(), n), ASP_REF_SYNC_ACQUIRED);
    // 16 = 5 * 3 + 1, so the match lies in slice 1, and the 16 frames before it are dropped to
    // bring the queue level with the capture.
    EXPECT_TRUE(log.contains("Synchronized. Slice 1. Removing 16 samples from the buffer")) << log.dump();
    EXPECT_EQ(parent.synced, 1);
    EXPECT_EQ(std::memcmp(out.data(), &scene.ref[16 * 2], out.size() * 2), 0);

    // The first read took 48 frames from frame 16 on, so the queue now begins at 64 and a capture
    // from there continues without a search. The parent must not be told a second time.
    block = scene.capture(16 + 48, n);
    EXPECT_EQ(buffer->Read(out.data(), n * 3, 0, kNow, block.data(), n), ASP_REF_SYNC_LOCKED);
    EXPECT_EQ(std::memcmp(out.data(), &scene.ref[64 * 2], out.size() * 2), 0);
    EXPECT_EQ(parent.synced, 1);

    // A jump in the capture: the check fails, the search finds the new place.
    block = scene.capture(130, n);
    // Two reads have advanced the queue to frame 112, so frame 130 is still waiting in it and a
    // new search can reach it.
    EXPECT_EQ(buffer->Read(out.data(), n * 3, 0, kNow, block.data(), n), ASP_REF_SYNC_ACQUIRED);
    EXPECT_TRUE(log.contains("Out of sync, frames do not match"));
    EXPECT_EQ(std::memcmp(out.data(), &scene.ref[130 * 2], 22 * 4), 0);  // what was left of the queue
}

TEST(EchoReferenceBuffer, SilentLoopbackAndNoMatch) {
    Scene scene(400);
    auto buffer = EchoReferenceBuffer::Create(asrReader(), speakerWriter(), nullptr);
    buffer->Write(scene.ref.data(), 400, 0, kNow, nullptr);
    const int n = 8;
    // Eight frames of six 3-byte channels, 18 bytes each. A silent loopback offers nothing to
    // match, which is reported as WAITING rather than as a failed search.
    std::vector<uint8_t> silent(n * 18, 0);
    std::vector<int16_t> out(n * 3 * 2);
    EXPECT_EQ(buffer->Read(out.data(), n * 3, 0, kNow, silent.data(), n), ASP_REF_SYNC_WAITING);
    EXPECT_EQ(std::memcmp(out.data(), scene.ref.data(), out.size() * 2), 0);  // unaligned, but served

    // With the shared seed these samples equal the start of the first scene. The capture covers
    // frames 0 to 21, and the read above already took frames 0 to 23, so the queue no longer holds
    // them.
    Scene other(40);
    auto foreign = other.capture(0, n);
    // A non-zero filling proves that a failed search overwrites the output with silence.
    std::fill(out.begin(), out.end(), 3);
    EXPECT_EQ(buffer->Read(out.data(), n * 3, 0, kNow, foreign.data(), n), ASP_REF_SYNC_NONE);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    // 376 frames are below 80 reads of 24 frames: nothing trimmed.
    auto *matching = static_cast<EchoReferenceBufferMatching *>(buffer.get());
    // 400 - 24 = 376 stereo frames of 4 bytes: the failed search consumed nothing.
    EXPECT_EQ(matching->queuedBytes(), 376u * 4);
    // With requests of 1 frame, 376 frames is above 80: trimmed by 40.
    LogCapture log;
    // The limit follows the size of the request: 80 * 1 = 80 frames here, against 80 * 24 = 1920
    // before. The queue therefore goes from 376 to 336 frames.
    EXPECT_EQ(buffer->Read(out.data(), 1, 0, kNow, foreign.data(), 1), ASP_REF_SYNC_NONE);
    EXPECT_TRUE(log.contains("Reference buffer is too big. Trimming to 40 frames"));
    EXPECT_EQ(matching->queuedBytes(), 336u * 4);
}

TEST(EchoReferenceBuffer, UnsynchronisedPairsAndTheSecondReference) {
    Scene scene(100);
    std::vector<int16_t> second(scene.ref.size());
    // A simple ramp differs from the random primary, so the comparison tells which of the two
    // references was served.
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i);
    LogCapture log;
    auto a2dp = EchoReferenceBuffer::Create(asrReader(), speakerWriter(48000, 1, 2, ASP_PIPELINE_A2DP), nullptr);
    EXPECT_TRUE(log.contains("sync is disabled for writer pipeline 4 (a2dp)"));
    a2dp->Write(scene.ref.data(), 100, 0, kNow, second.data());
    std::vector<int16_t> out(60 * 2);
    // Without synchronisation no capture block is needed, and a read that can be filled counts as
    // LOCKED at once.
    EXPECT_EQ(a2dp->Read(out.data(), 60, 0, kNow, nullptr, 0), ASP_REF_SYNC_LOCKED);
    EXPECT_EQ(std::memcmp(out.data(), second.data(), out.size() * 2), 0);  // the second reference is read
    // Only 100 - 60 = 40 frames are left for a request of 60, so the reader gets silence and
    // WAITING.
    EXPECT_EQ(a2dp->Read(out.data(), 60, 0, kNow, nullptr, 0), ASP_REF_SYNC_WAITING);
    for (int16_t s : out) EXPECT_EQ(s, 0);

    // Two 16-bit input channels beside two reference channels would be refused for the asr reader,
    // but this pipeline is accepted. It is also served without a capture block, although the
    // speaker writer is one that asr synchronises with.
    EchoReferenceReader swwref = asrReader(ASP_AUDIO_FORMAT_PCM_16_BIT, 48000);
    swwref.pipeline = ASP_PIPELINE_SWWREF;
    swwref.in_channel_count_ = 2;
    auto sww = EchoReferenceBuffer::Create(swwref, speakerWriter(), nullptr);
    ASSERT_TRUE(sww);
    sww->Write(scene.ref.data(), 100, 0, kNow, second.data());
    EXPECT_EQ(sww->Read(out.data(), 60, 0, kNow, nullptr, 0), ASP_REF_SYNC_LOCKED);
    EXPECT_EQ(std::memcmp(out.data(), scene.ref.data(), out.size() * 2), 0);  // swwref reads the primary
}

TEST(EchoReferenceBuffer, ResampledWritesAndTheSizeWarning) {
    auto buffer = EchoReferenceBuffer::Create(asrReader(), speakerWriter(44100), nullptr);
    auto *matching = static_cast<EchoReferenceBufferMatching *>(buffer.get());
    // 441 frames at 44.1 kHz last 10 ms and correspond to 480 frames at 48 kHz.
    std::vector<int16_t> block(441 * 2, 100);
    std::vector<int16_t> second(441 * 2, 5);
    ASSERT_EQ(buffer->Write(block.data(), 441, 0, kNow, second.data()), 0);
    const size_t first = matching->queuedBytes();
    EXPECT_LE(first, 480u * 4);
    EXPECT_GT(first, 400u * 4);  // the filter's latency is held back at first
    for (int i = 0; i < 9; ++i) buffer->Write(block.data(), 441, 0, kNow, second.data());
    // Ten blocks make 4800 frames. The tolerance of 60 leaves room for what the filter still holds
    // back.
    EXPECT_NEAR(static_cast<double>(matching->queuedBytes()) / 4, 4800.0, 60.0);

    // 4410 frames at 44.1 kHz become 4800 at 48 kHz: 19200 bytes, too large.
    std::vector<int16_t> large(4410 * 2, 0);
    LogCapture log;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(buffer->Write(large.data(), 4410, 0, kNow, nullptr), 0);
    // Three oversized writes succeed, yet each warning appears once, so a steady stream of large
    // blocks does not flood the log.
    EXPECT_EQ(log.count("Size too large!! Before resampling, size = 19200"), 1u) << log.dump();
    EXPECT_EQ(log.count("Size too large!! After resampling"), 1u);
}

TEST(EchoReferenceManager, ReadersWritersAndTheActiveDevice) {
    EchoReferenceWithExternalSync manager;
    // With no writer present, the reader is entered under the invalid writer pipeline. Its four
    // channels are chosen to clash with the stereo writer that follows.
    EXPECT_EQ(manager.OnReaderCreated(ASP_PIPELINE_ASR, 0, 1, 4, 48000, 6, 6, 16000), 0);
    EXPECT_TRUE(manager.hasBufferEntry(ASP_PIPELINE_ASR, ASP_PIPELINE_INVALID));
    EXPECT_EQ(manager.GetRefReaderChannelCount(ASP_PIPELINE_ASR), 4);
    std::vector<uint8_t> in(18 * 4);
    std::vector<int16_t> refData(12 * 2);
    // Four input frames at 16 kHz cover the same time as the 12 reference frames at 48 kHz below.
    AspBuffer input{{6, 3, 6, 16000}, 4, in.data()};
    AspBuffer reference{{1, 2, 2, 48000}, 12, refData.data()};
    EXPECT_EQ(manager.Read(ASP_PIPELINE_ASR, input, &reference, 0, kNow), ASP_REF_SYNC_NONE);

    // The speaker writer (2 channels) becomes active; the reader follows it,
    // but its buffer was made with 4 channels and is refused (empty entry).
    EXPECT_EQ(manager.OnWriterCreated(ASP_PIPELINE_SPEAKER, 1, 2, 48000), ASP_STATUS_INVALID);
    // The error status concerns the buffer that could not be made for asr; the writer is
    // registered and active all the same.
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_SPEAKER);
    EXPECT_EQ(manager.GetRefReaderChannelCount(ASP_PIPELINE_ASR), 2);
    EXPECT_TRUE(manager.hasBufferEntry(ASP_PIPELINE_ASR, ASP_PIPELINE_SPEAKER));
    // An entry without a buffer gives WAITING, whereas NONE above meant that there was no active
    // writer.
    EXPECT_EQ(manager.Read(ASP_PIPELINE_ASR, input, &reference, 0, kNow), ASP_REF_SYNC_WAITING);

    // A second reader registered now gets a working buffer.
    EXPECT_EQ(manager.OnReaderCreated(ASP_PIPELINE_VOICE, 0, 1, 2, 48000, 6, 6, 16000), 0);
    EXPECT_TRUE(manager.buffer(ASP_PIPELINE_VOICE, ASP_PIPELINE_SPEAKER));
    LogCapture log;
    // Registering a pipeline twice is refused and leaves the existing entry in place.
    EXPECT_EQ(manager.OnWriterCreated(ASP_PIPELINE_SPEAKER, 1, 2, 48000), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("OnWriterCreated() Writer pipeline 3 already registered"));
    // asr now follows the speaker's two channels, so its a2dp buffer is made.
    EXPECT_EQ(manager.OnWriterCreated(ASP_PIPELINE_A2DP, 1, 2, 48000), 0);
    EXPECT_TRUE(manager.buffer(ASP_PIPELINE_ASR, ASP_PIPELINE_A2DP));
    // A later writer does not displace the active one; the switch comes from the playback device.
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_SPEAKER);
    manager.setActivePlaybackDevice(0x80);
    EXPECT_TRUE(log.contains("Switch active writer to 4"));
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_A2DP);
    // 0x82 combines 0x80 with 0x2. No writer is found for the combination, and the active one is
    // kept instead of being cleared.
    manager.setActivePlaybackDevice(0x82);
    EXPECT_TRUE(log.contains("Not find writer for this device"));
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_A2DP);

    // Supplying reference reaches the voice reader through its a2dp buffer.
    std::vector<int16_t> played(48 * 2, 9);
    AspBuffer supply{{1, 2, 2, 48000}, 48, played.data()};
    EXPECT_EQ(manager.SupplyReference(ASP_PIPELINE_A2DP, supply, 0, kNow, nullptr), 0);
    AspBuffer voiceRef{{1, 2, 2, 48000}, 12, refData.data()};
    // The input block is all zeros, but the a2dp buffer does not synchronise, so the read is
    // LOCKED and delivers the supplied 9s.
    EXPECT_EQ(manager.Read(ASP_PIPELINE_VOICE, input, &voiceRef, 0, kNow), ASP_REF_SYNC_LOCKED);
    EXPECT_EQ(refData[0], 9);
    EXPECT_EQ(manager.SupplyReference(ASP_PIPELINE_HDMI, supply, 0, kNow, nullptr), ASP_STATUS_INVALID);

    // Removing the active writer falls back to one that is still registered.
    EXPECT_EQ(manager.OnWriterDestroyed(ASP_PIPELINE_A2DP), 0);
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_SPEAKER);
    EXPECT_EQ(manager.OnWriterDestroyed(ASP_PIPELINE_SPEAKER), 0);
    EXPECT_EQ(manager.activeWriter(), ASP_PIPELINE_INVALID);
    // With the last writer gone, the reader gets back the four channels it was created with, not
    // the two taken over from the speaker.
    EXPECT_EQ(manager.GetRefReaderChannelCount(ASP_PIPELINE_ASR), 4);
    EXPECT_EQ(manager.Read(ASP_PIPELINE_VOICE, input, &voiceRef, 0, kNow), ASP_REF_SYNC_NONE);
    EXPECT_EQ(manager.OnWriterDestroyed(ASP_PIPELINE_SPEAKER), ASP_STATUS_INVALID);
    EXPECT_EQ(manager.OnReaderDestroyed(ASP_PIPELINE_ASR), 0);
    EXPECT_EQ(manager.OnReaderDestroyed(ASP_PIPELINE_ASR), ASP_STATUS_INVALID);
    // For an unregistered reader the count is 2, not an error value.
    EXPECT_EQ(manager.GetRefReaderChannelCount(ASP_PIPELINE_ASR), 2);
    EXPECT_EQ(manager.Read(ASP_PIPELINE_ASR, input, &reference, 0, kNow), ASP_REF_SYNC_NONE);
    EXPECT_TRUE(log.contains("Read() Invalid reader 0"));
    // The voice reader was never destroyed, so creating it again is refused even though no writer
    // is left.
    EXPECT_EQ(manager.OnReaderCreated(ASP_PIPELINE_VOICE, 0, 1, 2, 48000, 6, 6, 16000), ASP_STATUS_INVALID);
}

TEST(EchoReferenceManager, CommandsStatusAndSyncCallback) {
    EchoReferenceWithExternalSync manager;
    EXPECT_EQ(manager.GetExtRefSyncStatus(), ASP_REF_SYNC_WAITING);
    manager.SetExtRefSyncStatus(ASP_REF_SYNC_LOCKED);
    EXPECT_EQ(manager.GetExtRefSyncStatus(), ASP_REF_SYNC_LOCKED);
    // Any non-zero value has to count as playing, which is why 7 is sent rather than 1.
    EXPECT_EQ(manager.HandleCmd(Command{NOTIFY_PLAYBACK_STATUS, 7}), 0);
    EXPECT_TRUE(manager.inPlayback());
    EXPECT_EQ(manager.HandleCmd(Command{NOTIFY_PLAYBACK_STATUS, 0}), 0);
    EXPECT_FALSE(manager.inPlayback());
    LogCapture log;
    // An unknown command is logged but still returns 0, so the status does not tell a caller that
    // it was ignored.
    EXPECT_EQ(manager.HandleCmd(Command{static_cast<CmdId>(9), 1}), 0);
    EXPECT_TRUE(log.contains("HandleCmd() Not handled cmd 9"));

    // The callback runs when a buffer aligns itself.
    int synced = 0;
    manager.SetSyncCallback([&] { ++synced; });
    // The writer comes first here and the channel counts agree, so creating the reader makes a
    // working buffer straight away.
    manager.OnWriterCreated(ASP_PIPELINE_SPEAKER, 1, 2, 48000);
    manager.OnReaderCreated(ASP_PIPELINE_ASR, 0, 1, 2, 48000, 6, 6, 16000);
    Scene scene(120);
    AspBuffer supply{{1, 2, 2, 48000}, 120, scene.ref.data()};
    manager.SupplyReference(ASP_PIPELINE_SPEAKER, supply, 0, kNow, nullptr);
    // The block spans reference frames 30 to 51, and the aligned read needs frames 30 to 53, both
    // well inside the 120 supplied.
    auto block = scene.capture(30, 8);
    std::vector<int16_t> out(24 * 2);
    AspBuffer input{{6, 3, 6, 16000}, 8, block.data()};
    AspBuffer reference{{1, 2, 2, 48000}, 24, out.data()};
    EXPECT_EQ(manager.Read(ASP_PIPELINE_ASR, input, &reference, 0, kNow), ASP_REF_SYNC_ACQUIRED);
    EXPECT_EQ(synced, 1);
    // The callback refers to the local counter, which is destroyed before the manager, so it is
    // detached while both still exist.
    manager.SetSyncCallback(nullptr);
    EXPECT_EQ(manager.RefSilenceInsertedInMs(ASP_PIPELINE_ASR), 0);
}

TEST(DeviceFlags, AfeDeviceIds) {
    EXPECT_EQ(toAfeDeviceId(0x2), 0x1u);
    // Flags are translated one by one and combined: 0x2 gives 0x1 and 0x80 gives 0x10, together
    // 0x11. A flag without a counterpart, such as 0x10 below, adds nothing.
    EXPECT_EQ(toAfeDeviceId(0x80 | 0x2), 0x11u);
    EXPECT_EQ(toAfeDeviceId(0x400), 0x80u);
    EXPECT_EQ(toAfeDeviceId(0x10), 0u);
    EXPECT_EQ(toAfeDeviceId(0x80000 | 0x40000 | 0x20000 | 0x8 | 0x4), 0x200u | 0x100u | 0x8u | 0x2u | 0x4u);
}

TEST(BeamReporter, LooksEverySixtyFirstCall) {
    std::vector<int32_t> reported;
    BeamReporter reporter([&](int32_t code, int32_t size, const void *data) {
        EXPECT_EQ(code, 3);
        EXPECT_EQ(size, 4);
        int32_t beam;
        // The payload arrives as an untyped pointer, so its four bytes are copied rather than read
        // through a cast.
        std::memcpy(&beam, data, 4);
        reported.push_back(beam);
        return 0;
    });
    for (int i = 0; i < 60; ++i) reporter.ReportBeam(2);
    EXPECT_TRUE(reported.empty());
    reporter.ReportBeam(2);  // the 61st
    ASSERT_EQ(reported.size(), 1u);
    // The beam changes to 5 at call 70, but nothing is reported until the next look at call 122 =
    // 2 * 61.
    for (int call = 62; call <= 121; ++call) reporter.ReportBeam(call >= 70 ? 5 : 2);
    EXPECT_EQ(reported.size(), 1u);
    reporter.ReportBeam(5);  // the 122nd
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[1], 5);

    BeamReporter quiet([&](int32_t, int32_t, const void *) {
        ADD_FAILURE() << "beam -1 reported";
        return 0;
    });
    // The 61st call does look, so the silence comes from the value -1 and not from the call count.
    for (int i = 0; i < 61; ++i) quiet.ReportBeam(-1);
}

}  // namespace

namespace {

// A 1 kHz tone written at 44.1 kHz comes out at 48 kHz as scipy's
// polyphase resampler gives it (checked by resample_check.py).
TEST(EchoReferenceBuffer, ResamplesA44k1ToneTo48k) {
    port::testing::TempRoot root("rs");
    EchoReferenceReader reader = asrReader();
    // The a2dp writer needs no synchronisation, so the reads can do without a capture block and
    // the output depends on the resampler alone.
    auto buffer = EchoReferenceBuffer::Create(reader, speakerWriter(44100, 1, 2, ASP_PIPELINE_A2DP), nullptr);
    ASSERT_TRUE(buffer);
    // 200 blocks of 441 frames make 88200 frames, two seconds of tone.
    const int periods = 200;
    const int inFrames = 441;
    std::vector<int16_t> in(static_cast<size_t>(periods) * inFrames * 2);
    for (size_t i = 0; i < in.size() / 2; ++i)
        in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2 * M_PI * 1000.0 * i / 44100.0)));
    std::vector<int16_t> out;
    std::vector<int16_t> block(480 * 2);
    for (int p = 0; p < periods; ++p) {
        ASSERT_EQ(buffer->Write(&in[static_cast<size_t>(p) * inFrames * 2], inFrames, 0, kNow, nullptr), 0);
        // Only LOCKED blocks are kept. While the filter's latency leaves fewer than 480 frames
        // queued, a read gives zeros, which would spoil the comparison.
        if (buffer->Read(block.data(), 480, 0, kNow, nullptr, 0) == ASP_REF_SYNC_LOCKED)
            out.insert(out.end(), block.begin(), block.end());
    }
    // Requires more than one second of stereo output, so that the script cannot be satisfied by an
    // almost empty file.
    ASSERT_GT(out.size(), 48000u * 2u);
    const std::string inPath = root.at("/in.raw");
    const std::string outPath = root.at("/out.raw");
    // The temporary stream closes at the end of the statement, so the data is on disk before the
    // script opens it. Sizes are in bytes, two for each sample.
    std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char *>(in.data()), in.size() * 2);
    std::ofstream(outPath, std::ios::binary).write(reinterpret_cast<const char *>(out.data()), out.size() * 2);
    auto result = port::testing::runProgram("/usr/bin/python3", {VOXDSP_RESAMPLE_CHECK, inPath, outPath}, "", true);
    EXPECT_EQ(result.code, 0) << result.output;
}

}  // namespace
