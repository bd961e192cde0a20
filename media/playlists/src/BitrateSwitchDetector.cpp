/*
 * Tracks which bitrate variant the bytes being read belong to, and turns that into playback
 * reports. enableABR opens a history with the first variant, addNewBitrate closes the last item at
 * a time and byte offset and appends the next, and doneReadingBitrate moves the read index on.
 * Before that, remainingBytesInBitrate and willBitrateSwitch tell whether a read would reach the
 * current item's end. An end byte offset of 0 is taken as an end not known yet. While ABR is
 * disabled, reads pass through uncut and no reports are made.
 */
#include "media/playlists/BitrateSwitchDetector.h"

#include "media/common/Logger.h"

namespace Media {
namespace Sourcer {

using Common::LogEntry;

namespace {
const char *const kTag = "BitrateSwitchDetector";
}

LogEntry BitrateSwitchDetector::entry(const char *event) const {
    LogEntry log(kTag, event);
    log.add("id", mSourceId);
    return log;
}

// Null while ABR is disabled or the index is past the history. The pointer leads into the vector,
// so it must not be kept across addNewBitrate, enableABR or reset.
const BitrateSwitchDetector::ABRHistoryItem *BitrateSwitchDetector::current() const {
    if (!mABREnabled || mBitrateSwitchIndex >= mABRHistory.size()) return nullptr;
    return &mABRHistory[mBitrateSwitchIndex];
}

void BitrateSwitchDetector::enableABR(const VariantInfo &variant) {
    mABREnabled = true;
    mABRHistory.clear();
    // This first item is what lets addNewBitrate call back() without checking for an empty
    // history.
    mABRHistory.emplace_back(variant, 0.0f);
    mLastReportOffset = std::chrono::milliseconds(0);
}

void BitrateSwitchDetector::addNewBitrate(const VariantInfo & /*previous*/, const VariantInfo &next, float timeOffset,
                                          unsigned byteOffset) {
    if (!mABREnabled) {
        Common::log(Common::LOG_ERROR, entry("addNewBitrate").add("reason", "abrIsDisabled"));
        return;
    }
    // The old item's end time is also the new item's start, so the history has no gaps.
    mABRHistory.back().endTimeOffset = timeOffset;
    mABRHistory.back().endByteOffset = byteOffset;
    mABRHistory.emplace_back(next, timeOffset);
    Common::log(Common::LOG_INFO, entry("addNewBitrate")
                                      .add("reason", "newBitrateSwitchAdded")
                                      .add("bitrate", toString(next))
                                      .add("timeOffset", timeOffset)
                                      .add("byteOffset", byteOffset)
                                      .add("abrHistorySize", mABRHistory.size()));
}

// Cuts a read at the current item's end. With 900 bytes read, an end at 1000 and a readSize of
// 200, it returns 100 and sets endReached; a readSize of 50 is returned unchanged. A read that
// lands exactly on the end counts as reaching it.
unsigned BitrateSwitchDetector::remainingBytesInBitrate(unsigned readSize, bool &endReached) {
    const ABRHistoryItem *item = current();
    endReached = false;
    if (item == nullptr || item->endByteOffset == 0) return readSize;
    endReached = mBytesRead + readSize >= item->endByteOffset;
    if (!endReached) return readSize;
    const uint32_t bytesToRead = item->endByteOffset - mBytesRead;
    Common::log(Common::LOG_INFO, entry("remainingBytesInBitrate")
                                      .add("reason", "endOfBitrate")
                                      .add("readSize", readSize)
                                      .add("mBytesRead", mBytesRead)
                                      .add("bytesToRead", bytesToRead)
                                      .add("endOffset", item->endByteOffset));
    // This holds when more was read than the item has: an end of 1000 with 1100 read wraps the
    // unsigned difference to 4294967196. Nothing may then be read, while endReached stays true.
    if (readSize < bytesToRead) {
        Common::log(Common::LOG_ERROR, entry("remainingBytesInBitrate").add("reason", "overflow"));
        return 0;
    }
    return bytesToRead;
}

// Makes the same comparison as remainingBytesInBitrate, without cutting the read or logging, so
// the two agree for the same readSize.
bool BitrateSwitchDetector::willBitrateSwitch(unsigned readSize) const {
    const ABRHistoryItem *item = current();
    if (item == nullptr || item->endByteOffset == 0) return false;
    return item->endByteOffset <= mBytesRead + readSize;
}

void BitrateSwitchDetector::doneReadingBitrate() {
    if (!mABREnabled) {
        Common::log(Common::LOG_ERROR, entry("doneReadingBitrate").add("reason", "abrIsDisabled"));
        return;
    }
    // The caller moves on only after the current variant's end was
    // reported; a call without a next variant keeps the last one current.
    if (mBitrateSwitchIndex + 1 >= mABRHistory.size()) {
        Common::log(Common::LOG_ERROR, entry("doneReadingBitrate").add("reason", "noNextBitrate"));
        return;
    }
    const VariantInfo old = mABRHistory[mBitrateSwitchIndex].variantInfo;
    ++mBitrateSwitchIndex;
    Common::log(Common::LOG_INFO, entry("doneReadingBitrate")
                                      .add("reason", "bitrateSwitchIndexUpdated")
                                      .add("newBitrateSwitchIndex", mBitrateSwitchIndex)
                                      .add("oldBitrateInfo", toString(old))
                                      .add("newBitrateInfo", toString(mABRHistory[mBitrateSwitchIndex].variantInfo)));
}

VariantInfo BitrateSwitchDetector::getCurrentVariantInfo() const {
    const ABRHistoryItem *item = current();
    return item != nullptr ? item->variantInfo : VariantInfo();
}

// Returns the spans played since the previous call. If item 0 ended at 10 s, item 1 is current and
// now is 15000, a first call gives 0 to 10000 and 10000 to 15000; a call at 20000 then gives 15000
// to 20000 for item 1.
std::vector<BitrateSwitchReport> BitrateSwitchDetector::getLatestBitrateSwitchReports(std::chrono::milliseconds now) {
    std::vector<BitrateSwitchReport> reports;
    if (!mABREnabled || mABRHistory.empty()) return reports;
    std::chrono::milliseconds start = mLastReportOffset;
    for (unsigned i = mLastReportedIndex; i <= mBitrateSwitchIndex && i < mABRHistory.size(); ++i) {
        BitrateSwitchReport report;
        report.startOffset = start;
        report.endOffset =
            std::chrono::milliseconds(static_cast<long long>(mABRHistory[i].endTimeOffset * 1000.0f));
        report.variantInfo = mABRHistory[i].variantInfo;
        reports.push_back(report);
        start = report.endOffset;
    }
    // The last span is still being played, so it ends at now instead of at its recorded end.
    if (!reports.empty()) reports.back().endOffset = now;
    // The current item is reported again next time, starting from now, because its playback goes
    // on.
    mLastReportedIndex = mBitrateSwitchIndex;
    mLastReportOffset = now;
    return reports;
}

// After this, enableABR has to be called before new bitrates are accepted.
void BitrateSwitchDetector::reset() {
    mBitrateSwitchIndex = 0;
    mBytesRead = 0;
    mABRHistory.clear();
    mABREnabled = false;
    mLastReportedIndex = 0;
    mLastReportOffset = std::chrono::milliseconds(0);
}

}  // namespace Sourcer
}  // namespace Media
