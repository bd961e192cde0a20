/*
 * Joins several audio records into one payload described by client buffers. A record may be a tree
 * of indirect buffers, which is flattened depth first; combineAudioPayloads then drops what lies
 * before the first record's start and after the last one's end. Records have to come in ascending
 * order of start index, and the result has an empty channel list.
 */
#include "ravix/util/audio_buffer_info_util.h"

#include "ravix/util/located_error.h"

namespace ravix {

void collectClientBufferInfos(const AudioBufferInfo::ConstPtr& description,
                              std::vector<AudioBufferInfo::ConstPtr>& list) {
  if (description->isClientBuffer()) {
    list.push_back(description);
    return;
  }
  const auto& indirect = static_cast<const IndirectBufferInfo&>(*description);
  for (const auto& parent : indirect.parents()) collectClientBufferInfos(parent, list);
}

int64_t startOffsetOf(const AudioBufferInfo::ConstPtr& description) {
  if (description->isClientBuffer()) return 0;
  const auto& indirect = static_cast<const IndirectBufferInfo&>(*description);
  return indirect.offsetIntoFirstParent() + startOffsetOf(indirect.parents().front());
}

std::shared_ptr<AudioPayload> combineAudioPayloads(const std::vector<AudioBufferInfo::ConstPtr>& records) {
  std::vector<AudioBufferInfo::ConstPtr> totalClientBufferInfos;
  int64_t startOffset = 0;
  int64_t totalSampleCount = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<AudioBufferInfo::ConstPtr> c;
    collectClientBufferInfos(records[i], c);
    int64_t j = 0;
    int64_t k = static_cast<int64_t>(c.size()) - 1;
    if (i == 0) {
      // Whole buffers before the start are skipped and the remainder becomes startOffset. With
      // three buffers of 100 samples, an offset of 130 and 120 samples after the end, the first
      // and last are dropped, s is 30, t is 20 and the total is 100 - 30 - 20 = 50.
      int64_t s = startOffsetOf(records[i]);
      while (j < static_cast<int64_t>(c.size()) && s >= c[static_cast<size_t>(j)]->getSize()) {
        s -= c[static_cast<size_t>(j)]->getSize();
        ++j;
      }
      startOffset = s;
      totalSampleCount = -s;
    }
    if (i + 1 == records.size()) {
      int64_t t = records[i]->getSamplesAfterEnd();
      while (k >= 0 && t >= c[static_cast<size_t>(k)]->getSize()) {
        t -= c[static_cast<size_t>(k)]->getSize();
        --k;
      }
      totalSampleCount -= t;
    }
    for (int64_t m = j; m <= k; ++m) {
      const auto& buffer = c[static_cast<size_t>(m)];
      // Neighbouring records can share a client buffer; one is added only if it starts later than
      // the last one kept, so a shared buffer is counted once.
      if (totalClientBufferInfos.empty() || buffer->getStartIndex() > totalClientBufferInfos.back()->getStartIndex()) {
        totalClientBufferInfos.push_back(buffer);
        totalSampleCount += buffer->getSize();
      }
    }
  }
  RAVIX_ASSERT(!totalClientBufferInfos.empty());
  RAVIX_ASSERT(startOffset >= 0);
  RAVIX_ASSERT(totalSampleCount > 0);
  auto info = std::make_shared<IndirectBufferInfo>(std::move(totalClientBufferInfos), startOffset, totalSampleCount);
  return std::make_shared<AudioPayload>(info, std::vector<AudioPayload::Channel>());
}

}  // namespace ravix
