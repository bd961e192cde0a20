/*
 * Normalises feature frames through a channel-norm node and saves or restores the node's
 * statistics as a Boost binary blob. A payload is copied into the node by push. Without adaptation
 * the single result is published at once; with it, payloads wait in pending_ and results in
 * outputs_ until a release rule or the session end pairs them in order. accumulated_ counts frames
 * towards the minimum; it may start from a statistics file or from setState, and reset returns it
 * to zero. The constructor settles channel, window mode and limits before buildNode, which needs
 * them.
 */
#include "ravix/signalprocessing/channel_norm_processor.h"

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/make_shared.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/level.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/version.hpp>
#include <cmath>
#include <stdexcept>
#include <string>

#include "ravix/serialization/model_object_serialization.h"
#include "ravix/signalprocessing/feature_norm.h"
#include "ravix/system/blob_streams.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace detail {

// The archived form of the statistics. Version 0 also held two queues
// before the count, which are read and dropped.
// A queue of the earlier layout, read in the archive's own form of a
// collection (its class record, count, item version, items) and dropped.
// Every item takes at least one byte of the blob, so a count beyond
// `limit` is refused before anything is allocated.
template <class T>
struct SkippedQueue {
  size_t limit;
  template <class Archive>
  void save(Archive&, unsigned) const {}
  // limit is read from the object being loaded, so it has to be set before the object is handed to
  // >>. The reads follow the order of the archive, since a binary archive has no markers by which
  // to find the place again. With a limit of 120, a declared count of 121 throws before any item
  // is read.
  template <class Archive>
  void load(Archive& ar, unsigned) {
    boost::serialization::collection_size_type count;
    ar >> count;
    if (static_cast<size_t>(count) > limit)
      throw std::runtime_error("Channel norm state declares " + std::to_string(static_cast<size_t>(count)) +
                               " entries in a blob of " + std::to_string(limit) + " bytes");
    // Archives of library version 3 or lower carry no item version; reading one there would eat
    // the first bytes of the items.
    if (boost::archive::library_version_type(3) < ar.get_library_version()) {
      boost::serialization::item_version_type itemVersion(0);
      ar >> itemVersion;
    }
    // One local item per turn, so skipping a long queue holds a single item in memory.
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
      T item;
      ar >> item;
    }
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

// Adapter that gives the statistics a class version in the archive. It only borrows the pointer,
// so the ChannelNormSerializer must outlive the archive call.
struct ChannelNormArchive {
  ChannelNormSerializer* statistics;
  size_t limit;  // bytes of the blob read

  // The field order is the format: load must read in the same sequence, and a change here needs a
  // higher BOOST_CLASS_VERSION together with a new branch in load.
  template <class Archive>
  void save(Archive& ar, unsigned) const {
    ar << statistics->count << statistics->sums << statistics->sumsOfSquares;
  }
  template <class Archive>
  void load(Archive& ar, unsigned version) {
    // Both queues must be consumed although nothing uses them, or count would be read from the
    // bytes of the first queue.
    if (version == 0) {
      SkippedQueue<float> counts{limit};
      SkippedQueue<kaldi::Vector<float>> vectors{limit};
      ar >> counts >> vectors;
    }
    ar >> statistics->count >> statistics->sums >> statistics->sumsOfSquares;
  }
  BOOST_SERIALIZATION_SPLIT_MEMBER()
};

}  // namespace detail
}  // namespace ravix

// Stored in new blobs and handed to load as version when they are read back.
BOOST_CLASS_VERSION(ravix::detail::ChannelNormArchive, 1)
// As the archive writes a queue of a primitive type: without a class record.
BOOST_CLASS_IMPLEMENTATION(ravix::detail::SkippedQueue<float>, boost::serialization::object_serializable)

namespace ravix {
namespace {

using config::ConfigData;
using config::ConfigDataBuilder;

constexpr int32_t kBeamformed = 0;
// With adaptation only these two window sizes are accepted. The unbounded one releases frames once
// enough have been counted; the stream one has no such release.
constexpr int32_t kUnboundedWindow = 2147483647;
constexpr int32_t kStreamWindow = -1;
// A window count at most this many floats away from 1 is treated by getState as that of decayed
// statistics.
constexpr int kUlpsOfOne = 4;
constexpr const char* kDecayMessage =
    "a CMVN statistics decay rate is not supported for window sizes that are not 2147483647";

// Float to double widens exactly, so the limits reach the node unrounded.
std::unique_ptr<ConfigData> FloatArray(const std::vector<float>& values) {
  ConfigDataBuilder::ArrayBuilder array;
  for (float v : values) array.With(std::make_unique<ConfigData>(static_cast<double>(v), -1, -1));
  return array.Build();
}

std::vector<float> ReadLimits(const ConfigData& ranges, const char* key) {
  std::vector<float> limits;
  for (const ConfigData& value : ranges[key].AsA<config::ConfigArray>()) limits.push_back(value.AsIf<float>());
  return limits;
}

// Whether a is within `ulps` floats of b.
bool WithinUlps(float a, float b, int ulps) {
  float x = b;
  // nextafter stays at a once x has reached it, so for an a within range x ends equal to a. From
  // 1.0f, four steps up cover 4 * 2^-23 but four steps down only 4 * 2^-24, as floats lie closer
  // together below 1. A NaN in a fails each comparison and gives false.
  for (int i = 0; i < ulps; ++i) x = std::nextafter(x, a);
  return a == b || (a > b ? a <= x : a >= x);
}

}  // namespace

Stateful::~Stateful() = default;

// Goes through ChannelNormArchive so that the blob carries a class version. The const_cast is
// needed because the adapter also serves loading and holds a non-const pointer; save only reads
// through it. The limit of 0 plays no part in saving.
std::vector<uint8_t> ChannelNormSerializer::toBlob() const {
  std::vector<uint8_t> blob;
  {
    BlobOStream stream(blob);
    boost::archive::binary_oarchive archive(stream);
    const detail::ChannelNormArchive archived{const_cast<ChannelNormSerializer*>(this), 0};
    archive << archived;
    // Flushed while the archive still exists; the block then ends archive and stream before blob
    // is returned.
    stream.flush();
  }
  return blob;
}

ChannelNormSerializer ChannelNormSerializer::fromBlob(const std::vector<uint8_t>& blob) {
  // Has to come before the binary_iarchive is built, because its constructor already reads the
  // archive header from the stream.
  checkArchiveSignature(blob);
  ChannelNormSerializer statistics;
  BlobIStream stream(blob);
  boost::archive::binary_iarchive archive(stream);
  detail::ChannelNormArchive archived{&statistics, blob.size()};
  archive >> archived;
  return statistics;
}

// The order of the steps matters: buildNode uses the index from findBeamformedChannel and the
// limits copied from cmsRanges, and decideWindowMode refuses bad window or decay settings before a
// statistics file is read. With a null cmsRanges the limits stay empty, which buildNode takes as
// no range.
ChannelNormProcessor::ChannelNormProcessor(ContextPtr context, int32_t dimension, bool doMeanNorm, double minNumFrames,
                                           float decayWeight, float decayMinFrames, float statsTrimFrames,
                                           bool doVarianceNorm, int32_t normWindowSize, bool continuousNormEstimation,
                                           const std::string& statisticsPath,
                                           std::shared_ptr<const ConfigData> cmsRanges, int32_t outOfBoundsTimeoutMins,
                                           bool adaptNormStats, float minVariance, float maxVariance,
                                           bool requireMinFramesToNorm, bool saveChannelHistory,
                                           const std::string& name, bool dynamicCmvnResetEnabled)
    : FeatureTransformProcessor(name, std::move(context)),
      dynamicReset_(dynamicCmvnResetEnabled),
      dimension_(dimension),
      minNumFrames_(minNumFrames),
      statsTrimFrames_(statsTrimFrames) {
  const struct {
    float minVariance;
    float maxVariance;
  } varianceRange{minVariance, maxVariance};
  // The variance bounds must be positive and in order; equal bounds pass.
  RAVIX_ASSERT(varianceRange.minVariance > 0);
  RAVIX_ASSERT(varianceRange.maxVariance >= varianceRange.minVariance);
  findBeamformedChannel();
  decideWindowMode(normWindowSize, adaptNormStats, decayWeight);
  readInitialStatistics(statisticsPath, statsTrimFrames);
  if (cmsRanges) {
    const ConfigData& ranges = (*cmsRanges)["out-of-bounds-cms-ranges"];
    const std::vector<float> lowerCmsRange = ReadLimits(ranges, "lower-cms-limit");
    const std::vector<float> upperCmsRange = ReadLimits(ranges, "upper-cms-limit");
    const size_t mDimension = static_cast<size_t>(dimension_);
    // One lower and one upper limit is needed per feature dimension: with dimension 64 both lists
    // must hold 64 values.
    RAVIX_ASSERT((mDimension == lowerCmsRange.size()) && (mDimension == upperCmsRange.size()));
    lowerCms_ = lowerCmsRange;
    upperCms_ = upperCmsRange;
  }
  buildNode(adaptNormStats, continuousNormEstimation, decayMinFrames, decayWeight, doMeanNorm, doVarianceNorm,
            minVariance, maxVariance, statisticsPath, normWindowSize, outOfBoundsTimeoutMins, requireMinFramesToNorm,
            saveChannelHistory, statsTrimFrames);
}

// Takes the first channel of the beamformed type. With types 1, 0, 0 the index becomes 1, and
// channel 2 only causes a log entry. A negative beamformed_ means none found yet, so it must be
// negative on entry.
void ChannelNormProcessor::findBeamformedChannel() {
  const std::vector<ChannelType>& types = context_->getChannelTypeList().types;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].type != kBeamformed) continue;
    if (beamformed_ < 0) {
      beamformed_ = static_cast<int32_t>(i);
    } else {
      util::logMessage(util::LOG_ERROR, "ChannelNormProcessor: more than one beamformed channel exists.");
    }
  }
  if (beamformed_ < 0) throw std::runtime_error("ChannelNormProcessor: no beamformed channel exists.");
}

// Sets mode_, which later decides when frames are published. Without adaptation the method returns
// before it looks at the window size and the minimum, so a window of 0 and a minimum of 0 pass. A
// decay weight above zero needs both adaptation and the unbounded window; zero or less means no
// decay.
void ChannelNormProcessor::decideWindowMode(int32_t normWindowSize, bool adaptNormStats, float decayWeight) {
  if (!adaptNormStats) {
    mode_ = kNoAdaptation;
    if (decayWeight > 0) throw std::invalid_argument(kDecayMessage);
    return;
  }
  if (normWindowSize == kStreamWindow) {
    mode_ = kStream;
  } else if (normWindowSize == kUnboundedWindow) {
    mode_ = kUnbounded;
  } else {
    throw std::invalid_argument("Invalid window size specified for normalization, supported sizes are -1 and 2147483647");
  }
  if (minNumFrames_ < 1.0) {
    throw std::invalid_argument("mMinNumFrames must be at least 1 or there is no data to estimate means/variances");
  }
  if (decayWeight > 0 && mode_ != kUnbounded) throw std::invalid_argument(kDecayMessage);
}

// Takes only the frame count; the statistics themselves reach the node through the path that
// buildNode passes on. The count sits in row 0 of the column after the last dimension, so
// dimension 64 needs a matrix of 65 columns. An empty path leaves accumulated_ as it is.
void ChannelNormProcessor::readInitialStatistics(const std::string& path, float statsTrimFrames) {
  if (path.empty()) return;
  const kaldi::Matrix<float> statistics = readKaldiMatrixFile(path);
  if (statistics.NumCols() != dimension_ + 1) {
    throw std::invalid_argument("There are inconsistent dimensions in ChannelNormProcessor between the initial "
                                "statistics file (" +
                                std::to_string(statistics.NumCols()) + ") and the dimension parameter (" +
                                std::to_string(dimension_ + 1) + ").");
  }
  accumulated_ = statistics.NumRows() > 0 ? statistics(0, dimension_) : 0.0;
  // Limits the weight of old data: a count of 500 with a limit of 300 starts at 300. A limit of
  // zero or less applies no cap here.
  if (statsTrimFrames > 0 && statsTrimFrames < accumulated_) accumulated_ = statsTrimFrames;
}

void ChannelNormProcessor::buildNode(bool adaptNormStats, bool continuousNormEstimation, float decayMinFrames,
                                     float decayWeight, bool doMeanNorm, bool doVarianceNorm, float minVariance,
                                     float maxVariance, const std::string& statisticsPath, int32_t normWindowSize,
                                     int32_t outOfBoundsTimeoutMins, bool requireMinFramesToNorm,
                                     bool saveChannelHistory, float statsTrimFrames) {
  auto config = ConfigDataBuilder::MakeObject("node_channel_norm");
  // outOfBoundsTimeoutMins goes in twice and differs when negative: -1 becomes 4294967295 under
  // out_of_bounds_timeout and 0 under cms_out_of_bounds_timeout_mins.
  config.WithMember("adapt_norm_stats", adaptNormStats)
      .WithMember("beamformed_channel", static_cast<long long>(beamformed_))
      .WithMember("channel_count", static_cast<long long>(context_->getChannelTypeList().types.size()))
      .WithMember("continuous_norm_estimation", continuousNormEstimation)
      .WithMember("current_frame_decay_min_frames", static_cast<double>(decayMinFrames))
      .WithMember("do_mean_norm", doMeanNorm)
      .WithMember("do_variance_norm", doVarianceNorm)
      .WithMember("dynamic_cmvn_reset_enabled", dynamicReset_)
      .WithMember("feature_config", ConfigDataBuilder::MakeObject("DEFAULT")
                                        .WithMember("feature_dimensions", static_cast<long long>(dimension_))
                                        .Build())
      .WithMember("global_cmn_basedon_mean_sigma", false)
      .WithMember("mean_and_var_max_variance", static_cast<double>(maxVariance))
      .WithMember("mean_and_var_min_variance", static_cast<double>(minVariance))
      .WithMember("min_frames_norm", static_cast<long long>(minNumFrames_))
      .WithMember("out_of_bounds_timeout", static_cast<long long>(static_cast<uint32_t>(outOfBoundsTimeoutMins)))
      .WithMember("cms_out_of_bounds_timeout_mins", static_cast<long long>(std::max(outOfBoundsTimeoutMins, 0)))
      .WithMember("require_min_frames_to_norm", requireMinFramesToNorm)
      .WithMember("save_channel_history", saveChannelHistory)
      .WithMember("stats_trim_frames", static_cast<double>(statsTrimFrames));
  // The node refuses a weight that is not positive (no decay), an empty
  // path (no file) and, without adaptation, any window but its two.
  if (decayWeight > 0) config.WithMember("current_frame_decay_weight", static_cast<double>(decayWeight));
  if (!statisticsPath.empty()) config.WithMember("mean_and_var_stats_file_path", statisticsPath);
  if (adaptNormStats) config.WithMember("norm_window_size", static_cast<long long>(normWindowSize));
  if (!lowerCms_.empty()) {
    config.WithMember("mean_and_var_stats_range", ConfigDataBuilder::MakeObject("mean_and_var_stats_range")
                                                      .WithMember("lower_cms_limit", FloatArray(lowerCms_))
                                                      .WithMember("upper_cms_limit", FloatArray(upperCms_))
                                                      .Build());
  }
  node_channel_norm::NodeBuilderChannelNorm builder(std::make_shared<node::NodeMetaData>("NodeChannelNorm"));
  builder.SetLogEventHandler(node::EventHandlerLog(
      "ChannelNormProcessor", [](std::string text) { util::logMessage(util::LOG_INFO, text); }, 0));
  builder.Configure(*config.Build());
  std::unique_ptr<node::Node> built = builder.Build();
  node_.reset(dynamic_cast<node_channel_norm::NodeChannelNorm*>(built.release()));
  // Events are only queued here; forwardMetricsEvent sends them on as frames move. The lambda
  // holds a raw this, so the processor must stay at its address while the node can raise events.
  node_->SetOutboundEventHandler(node::TypedEventHandler<FrameHistoryMetricsEvent>(
      "frame_history_metrics_event", [this](FrameHistoryMetricsEvent e) { metrics_.push_back(e); }, 0));
  // A local copy is captured so that this handler does not depend on this.
  ContextPtr context = context_;
  node_->SetOutboundEventHandler(node::TypedEventHandler<FeatureOutOfBoundsEvent>(
      "out_of_bounds_cms_event",
      [context](FeatureOutOfBoundsEvent e) { context->add(boost::make_shared<const FeatureOutOfBoundsEvent>(e)); }, 0));
  // The recognition context keeps no channel-norm history, so the saved
  // statistics have nowhere to go; the node is not asked for them.
}

// Appends whatever the node returns to outputs_, in the order returned. A call may yield no frame,
// one or several, which is why callers compare the size of outputs_ before and after. A null
// packet is used for the flush at the end of the session.
void ChannelNormProcessor::push(std::unique_ptr<node::Packet> packet, node::ProcessingMode mode) {
  auto out = node::PacketToTypedPacket<primitives::FramePayload>(node_->ProcessStreamData(std::move(packet), mode));
  if (!out) return;
  for (auto& frame : out->values) outputs_.push_back(std::move(frame));
}

// Sends at most one event, the oldest, so events leave at the pace of the calls: one when a
// payload is queued and one per released frame. The event is a reference into the queue, hence the
// pop comes last.
void ChannelNormProcessor::forwardMetricsEvent() {
  if (metrics_.empty()) return;
  const FrameHistoryMetricsEvent& event = metrics_.front();
  emitStageMetricsEvent(context_, event.frameIndex(), event.milestone(), getName());
  metrics_.pop_front();
}

// Moves the result into the payload that came in, so the next stage gets the same object with new
// content. Only the primitives::FramePayload part is overwritten. The metrics event goes out ahead
// of the frame.
void ChannelNormProcessor::releaseInto(const FramePayloadPtr& payload, primitives::FramePayload&& frame) {
  static_cast<primitives::FramePayload&>(*payload) = std::move(frame);
  forwardMetricsEvent();
  publish(payload);
}

// Held frames are released in two cases: in unbounded mode once the count reaches the minimum, or
// when a silent frame arrives while the count is still below it. With a minimum of 3 in unbounded
// mode, two voiced frames wait; the third brings the count to 3 and lets go all that the node has
// returned. Silent frames do not raise the count.
void ChannelNormProcessor::processPayloadImpl(const FramePayloadPtr& payload) {
  checkChannelCountMatchesContext(*context_, *payload);
  const primitives::FeatureTypeT& type = getFeatureType();
  // Done before the payload joins pending_, so the frame that asks for the reset is not dropped by
  // it.
  if (dynamicReset_ && payload->isFeatureEnabled(type) && payload->isResetRequested(type)) reset();
  payload->setCurrentFeatureType(type);
  const bool silent = payload->digitalSilence() && *payload->digitalSilence();
  const size_t before = outputs_.size();
  // The node gets a copy, which leaves payload intact while it waits in pending_.
  push(node::MakePacket<primitives::FramePayload>(primitives::FramePayload(*payload)), node::ProcessingMode::kNormal);
  if (mode_ == kNoAdaptation) {
    const size_t produced = outputs_.size() - before;
    // Without adaptation nothing is held back, so one input must give exactly one output, found at
    // the back where push put it.
    RAVIX_ASSERT(produced == 1);
    static_cast<primitives::FramePayload&>(*payload) = std::move(outputs_.back());
    outputs_.pop_back();
    metrics_.clear();
    publish(payload);
    return;
  }
  pending_.push_back(payload);
  forwardMetricsEvent();
  if (!silent) accumulated_ += 1.0;
  const bool release = (accumulated_ >= minNumFrames_ && mode_ == kUnbounded) || (accumulated_ < minNumFrames_ && silent);
  if (!release) return;
  // Oldest result meets oldest payload; when one queue runs out, the rest of the other waits.
  while (!outputs_.empty() && !pending_.empty()) {
    const FramePayloadPtr head = pending_.front();
    pending_.pop_front();
    primitives::FramePayload frame = std::move(outputs_.front());
    outputs_.pop_front();
    releaseInto(head, std::move(frame));
  }
}

// Flushes the node, then prepares the count for what follows: stream mode with a negative trim
// limit starts over, while a limit of zero or more caps the count, so 800 frames with a limit of
// 300 become 300.
void ChannelNormProcessor::onSessionEnd() {
  const size_t waiting = outputs_.size();
  push(nullptr, node::ProcessingMode::kEndOfStream);
  // Only what this push returned; earlier outputs stay where they are.
  while (outputs_.size() > waiting) {
    RAVIX_ASSERT(!pending_.empty());
    const FramePayloadPtr head = pending_.front();
    pending_.pop_front();
    primitives::FramePayload frame = std::move(outputs_[waiting]);
    // Erasing moves the next new result into the same slot. With 2 earlier outputs and 3 new ones,
    // index 2 is taken three times.
    outputs_.erase(outputs_.begin() + static_cast<std::ptrdiff_t>(waiting));
    releaseInto(head, std::move(frame));
  }
  if (mode_ == kStream && statsTrimFrames_ < 0) reset();
  if (statsTrimFrames_ >= 0 && statsTrimFrames_ < accumulated_) accumulated_ = statsTrimFrames_;
}

// Waiting payloads are let go here without being published.
void ChannelNormProcessor::reset() {
  pending_.clear();
  accumulated_ = 0.0;
}

// Appends to blob and keeps the bytes already in it. Of the node's per-channel rows only the
// beamformed one is saved.
void ChannelNormProcessor::getState(std::vector<uint8_t>& blob) {
  const int32_t b = node_->BeamformedChannel();
  ChannelNormSerializer statistics;
  statistics.count = node_->WindowCount();
  statistics.sums = kaldi::Vector<float>(node_->WindowSums().Row(b));
  statistics.sumsOfSquares = kaldi::Vector<float>(node_->WindowSumOfSquares().Row(b));
  // With 200 frames, a mean of 0.5 becomes a sum of 100. The count is replaced first because both
  // Scale calls use it.
  if (WithinUlps(statistics.count, 1.0f, kUlpsOfOne)) {
    // The sums are means after decay: make them sums over the frames seen.
    statistics.count = static_cast<float>(node_->WindowNumFrames());
    statistics.sums.Scale(statistics.count);
    statistics.sumsOfSquares.Scale(statistics.count);
  }
  const std::vector<uint8_t> bytes = statistics.toBlob();
  blob.insert(blob.end(), bytes.begin(), bytes.end());
}

// The blob must begin with the archive. accumulated_ takes the restored count, so in unbounded
// mode a count at or above the minimum lets the next frame through without a wait.
void ChannelNormProcessor::setState(const std::vector<uint8_t>& blob) {
  const ChannelNormSerializer statistics = ChannelNormSerializer::fromBlob(blob);
  node_->SetStatistics(statistics.count, statistics.sums, statistics.sumsOfSquares);
  accumulated_ = statistics.count;
}

}  // namespace ravix
