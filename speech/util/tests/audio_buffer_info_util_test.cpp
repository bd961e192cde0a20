/*
 * Checks how a list of audio windows is flattened into one window over the client buffers beneath
 * them. A window can rest on client buffers or on other windows, so the tests work out by hand
 * which buffers survive, how far into the first one the result starts and which samples it covers.
 */
#include "ravix/util/audio_buffer_info_util.h"

#include <gtest/gtest.h>

namespace ravix {
namespace {

using Ptr = AudioBufferInfo::ConstPtr;

Ptr client(int64_t start, int64_t size = 1600) {
  return std::make_shared<ClientBufferInfo>(size, start, 0, 0, ArrivalTime{0, 0},
                                            std::make_shared<const ClientPropertiesMap>(), 1, 0);
}

// The cast is unchecked and rests on the combined payload carrying an IndirectBufferInfo. The
// reference points into that object, so keep the payload alive while it is used.
const IndirectBufferInfo& described(const std::shared_ptr<AudioPayload>& payload) {
  return static_cast<const IndirectBufferInfo&>(*payload->bufferInfo());
}

TEST(CombineAudioPayloadsTest, OneClientBuffer) {
  const auto combined = combineAudioPayloads({client(0)});
  EXPECT_EQ(combined->channelCount(), 0);
  EXPECT_EQ(described(combined).parents().size(), 1u);
  EXPECT_EQ(described(combined).offsetIntoFirstParent(), 0);
  EXPECT_EQ(described(combined).getSize(), 1600);
}

TEST(CombineAudioPayloadsTest, SharedBuffersOnceAndTrimmedEnds) {
  const std::vector<Ptr> clients{client(0), client(1600), client(3200), client(4800)};
  // The first window starts 400 samples into the second buffer.
  const Ptr window1 = std::make_shared<IndirectBufferInfo>(std::vector<Ptr>{clients[1], clients[2]}, 400, 2000);
  // The last window overlaps the third buffer and ends with the fourth buffer unused.
  const Ptr window2 = std::make_shared<IndirectBufferInfo>(std::vector<Ptr>{clients[2], clients[3]}, 800, 900);
  // window1 covers 1600 + 400 = 2000 up to 4000 and window2 covers 3200 + 800 = 4000 up to 4900,
  // so they meet without a gap. Both rest on clients[2], which must appear once, and 4900 lies 100
  // samples into clients[3].
  const auto combined = combineAudioPayloads({window1, window2});
  const auto& info = described(combined);
  ASSERT_EQ(info.parents().size(), 3u);
  EXPECT_EQ(info.parents()[0], clients[1]);
  EXPECT_EQ(info.parents()[2], clients[3]);
  EXPECT_EQ(info.offsetIntoFirstParent(), 400);
  EXPECT_EQ(info.getSampleRange(), Range(2000, 4900));
}

TEST(CombineAudioPayloadsTest, SkipsBuffersBeforeTheStartAndDropsUnusedTails) {
  const std::vector<Ptr> clients{client(0), client(1600), client(3200)};
  const Ptr nested = std::make_shared<IndirectBufferInfo>(std::vector<Ptr>{clients[0], clients[1]}, 1000, 2200);
  // nested covers 1000 to 3200, so outer starts at 1000 + 1000 = 2000 and ends 1300 samples later
  // at 3300, which is 100 samples into clients[2].
  const Ptr outer = std::make_shared<IndirectBufferInfo>(std::vector<Ptr>{nested, clients[2]}, 1000, 1300);
  const auto combined = combineAudioPayloads({outer});
  const auto& info = described(combined);
  // Starts 2000 samples into the run: the first buffer is skipped, offset 400.
  EXPECT_EQ(info.parents().front(), clients[1]);
  EXPECT_EQ(info.offsetIntoFirstParent(), 400);
  EXPECT_EQ(info.getSampleRange(), Range(2000, 3300));
}

TEST(CombineAudioPayloadsTest, NothingLeftIsAnError) {
  try {
    combineAudioPayloads({});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("assertion \"!totalClientBufferInfos.empty()\" failed", 0), 0u);
  }
  // One sample is enough to succeed: offset 9 in a buffer of 10 gives the half-open range from 9
  // to 10.
  const Ptr window = std::make_shared<IndirectBufferInfo>(std::vector<Ptr>{client(0, 10)}, 9, 1);
  EXPECT_EQ(described(combineAudioPayloads({window})).getSampleRange(), Range(9, 10));
}

}  // namespace
}  // namespace ravix
