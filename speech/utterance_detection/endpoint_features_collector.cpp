#include <boost/functional/hash.hpp>
#include <boost/make_shared.hpp>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/utterance_detection/endpoint_features.h"

namespace ravix {
namespace {

void logError(const std::string& text) { util::logMessage(util::LOG_ERROR, text); }

}  // namespace

size_t EndpointFeaturesCollector::WordsHash::operator()(const std::vector<int32_t>& words) const {
  return boost::hash_range(words.begin(), words.end());
}

EndpointFeaturesCollector::EndpointFeaturesCollector(int32_t subunitCount, boost::weak_ptr<ProcessorBase> decoder)
    : mSubunitCount(subunitCount), mProcessor(std::move(decoder)) {
  RAVIX_ASSERT(mSubunitCount > 0);
}

void EndpointFeaturesCollector::setDecoder(boost::weak_ptr<ProcessorBase> decoder) {
  std::lock_guard<std::mutex> lock(mMutex);
  mProcessor = std::move(decoder);
}

void EndpointFeaturesCollector::add(const boost::shared_ptr<const MetaDataElement>& event) {
  if (event) event->accept(*this);
}

void EndpointFeaturesCollector::completeFrame(uint64_t frame, const std::vector<OneBestPtr>& items) {
  bool anyFlagged = false;
  bool anyPresent = false;
  for (const auto& item : items) {
    anyPresent = anyPresent || item;
    anyFlagged = anyFlagged || (item && item->flag);
  }
  OneBestPtr chosen;
  for (const auto& item : items) {
    if (!item || (anyFlagged && !item->flag) || std::isnan(item->cost)) continue;
    if (!chosen || item->cost < chosen->cost) chosen = item;
  }
  if (!chosen) {
    if (mSubunitCount == 1) {
      chosen = items.front();
    } else if (anyPresent) {
      if (!mChosen.empty() && mChosen.rbegin()->first == frame) {
        chosen = mChosen.rbegin()->second.info;
      } else {
        chosen = boost::make_shared<const OneBestInfo>();
      }
    }
  }
  const int32_t counter = static_cast<int32_t>(mChosen.size());
  mChosen[frame] = Chosen{chosen, counter};
  if (chosen) mLastFrameOfSequence[chosen->words] = frame;
}

void EndpointFeaturesCollector::visit(const EndpointFeaturesEvent& event) {
  std::lock_guard<std::mutex> lock(mMutex);
  const uint64_t frame = event.frameIndex;
  auto& items = mIncomplete[frame];
  items.push_back(event.oneBestInfo);
  if (static_cast<int32_t>(items.size()) >= mSubunitCount) {
    const std::vector<OneBestPtr> complete = std::move(items);
    mIncomplete.erase(frame);
    completeFrame(frame, complete);
  }
  if (frame < mCurrentFrame) return;
  if (frame > mCurrentFrame) {
    mCurrentFrame = frame;
    mReports.clear();
    mEndpointSignal = boost::none;
  }
  if (event.features) {
    if (mReports.count(event.subunitIndex))
      throw std::logic_error("More than one EndpointFeaturesEvent for subunit " + std::to_string(event.subunitIndex) +
                             " frame " + std::to_string(frame));
    mReports[event.subunitIndex] = event.features;
  }
  mEndpointSignal = event.endpointSignal;
}

bool EndpointFeaturesCollector::clearDecoderBacklog() {
  boost::shared_ptr<ProcessorBase> decoder;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    decoder = mProcessor.lock();
  }
  if (!decoder) return false;
  decoder->waitUntilIdle();
  return true;
}

SubunitReports EndpointFeaturesCollector::getEndpointFeatures(uint64_t frameIndex) {
  if (!clearDecoderBacklog())
    RAVIX_THROW_AT("Failed to acquire decoder in EndpointFeaturesCollector when requesting features for frame " +
                   std::to_string(frameIndex));
  std::lock_guard<std::mutex> lock(mMutex);
  if (frameIndex != mCurrentFrame)
    throw std::logic_error("Querying endpoint features from frame " + std::to_string(frameIndex) +
                           " but EndpointFeaturesCollector is currently on frame " + std::to_string(mCurrentFrame));
  SubunitReports reports;
  const int32_t held = static_cast<int32_t>(mReports.size());
  for (int32_t i = 0; i < held; ++i) {
    const auto it = mReports.find(i);
    if (it == mReports.end())
      RAVIX_THROW_AT("Missing EndpointFeaturesEvent for subunit " + std::to_string(i) + " frame " +
                     std::to_string(mCurrentFrame));
    reports.push_back(it->second);
  }
  return reports;
}

boost::optional<bool> EndpointFeaturesCollector::getEndpointSignal(uint64_t frameIndex) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (frameIndex != mCurrentFrame)
    throw std::logic_error("Querying endpoint signal from frame " + std::to_string(frameIndex) +
                           " but EndpointFeaturesCollector is currently on frame " + std::to_string(mCurrentFrame) +
                           ".");
  return mEndpointSignal;
}

int32_t EndpointFeaturesCollector::getFramesSinceOneBestSeen(uint64_t frameIndex) {
  const std::string f = std::to_string(frameIndex);
  if (!clearDecoderBacklog())
    RAVIX_THROW_AT("Failed to acquire decoder in EndpointFeaturesCollector when requesting 1-best info for frame " + f);
  std::lock_guard<std::mutex> lock(mMutex);
  const auto q = mChosen.lower_bound(frameIndex);
  if (q == mChosen.end()) {
    logError("EP feature collector failed to find EP features for frame " + f);
    return 0;
  }
  if (q->first != frameIndex)
    logError("EP feature collector failed to find EP features for frame " + f + ", found " + std::to_string(q->first) +
             " instead");
  if (!q->second.info) {
    logError("EP feature collector is missing one best stability features for frame " + std::to_string(q->first));
    return 0;
  }
  const auto last = mLastFrameOfSequence.find(q->second.info->words);
  if (last == mLastFrameOfSequence.end()) {
    logError("EP feature collector failed to find the last frame for a 1-best sequence");
    return 0;
  }
  const uint64_t x = last->second;
  const auto s = mChosen.lower_bound(x);
  if (s == mChosen.end()) {
    logError("EP feature collector failed to find EP features for frame " + std::to_string(x) +
             " when querying frame " + f);
    return 0;
  }
  if (s->first != x)
    logError("EP feature collector failed to find EP features for frame " + std::to_string(x) + ", found " +
             std::to_string(s->first) + " instead when querying frame " + f);
  return mChosen.rbegin()->second.counter - s->second.counter;
}

}  // namespace ravix
