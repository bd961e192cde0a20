/*
 * Moves adaptation state between live processors, a packed archive of named elements, and Kaldi
 * table files. A build request becomes an archive object, either empty or opened from bytes, and
 * applying it hands each requested blob to the processor registered under the same name. The
 * converters read Kaldi matrices into blobs stored under those element names and can write them
 * back, so the names are the contract that both paths share. A separate speaker-id archive packs
 * one i-vector and four figures into two elements when it is written.
 */
#include "ravix/speaker_id/mutable_model.h"

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <cstring>
#include <stdexcept>

#include "kaldi/util/table-types.h"
#include "ravix/serialization/model_object_serialization.h"
#include "ravix/system/json_files.h"
#include "ravix/util/json_object_type.h"
#include "ravix/util/located_error.h"
#include "ravix/util/logging.h"
#include "ravix/util/small_utils.h"

namespace ravix {
namespace {

// The path and line constants below are handed to throwRuntimeErrorAt as the reported location, so
// they are fixed values and do not follow edits to this file.
const char* const kBuilderSource = "speaker_id/mutable_model_builder.cpp";
constexpr int kSetBlobLine = 35;
constexpr int kConfigLine = 45;
const char* const kSpeakerIdSource = "speaker_id/speaker_id_model.cpp";
constexpr int kIVectorCtorLine = 31;
constexpr int kIVectorWriteLine = 73;
// Used just when a converter has no path: the statistics are then 64 zeros each. A matrix read
// from a file brings its own dimension.
constexpr int kDefaultChannelNormDimension = 64;
constexpr uint32_t kSpeakerIdEngineVersion = 3;
// The key under which the matrix is written. The reading side takes the first entry of the archive
// whatever its key.
const char* const kChannelNormKey = "channelNorm";
const char* const kDefaultConfigType = "default_mutable_model_config";
constexpr int kDefaultConfigVersion = 1;

EngineCompatibilityInfo engineInfo(uint32_t version, const std::string& type) {
  EngineCompatibilityInfo info;
  info.version = version;
  info.contentType = type;
  return info;
}

// Copies the bytes, so the result does not depend on the caller's buffer. A negative size would
// make an invalid range, which buildMutableModel rules out before calling.
std::vector<unsigned char> bytesOf(const unsigned char* data, int32_t size) {
  return std::vector<unsigned char>(data, data + size);
}

// 8 bytes, least significant first.
void appendLittleEndian(std::vector<unsigned char>& out, uint64_t bits) {
  // Shifting rather than copying memory makes the order independent of the host: 300 is 0x012c and
  // gives 0x2c, 0x01, then six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

// Copies the representation instead of converting the number, so 2.5 gives 0x4004000000000000 and
// not 2. Copying also avoids reading a double through an integer pointer.
uint64_t bitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

const char* const MutableModel::MODEL_TYPE = "mutable_model";
const char* const MutableModel::IVECTOR_ELEMENT = "IVectorAdaptationManager";
const char* const MutableModel::CHANNEL_NORM = "ChannelNorm";
const char* const MutableModel::VAD_CHANNEL_NORM = "VadChannelNorm";

MutableModel::MutableModel(const ModelCompatibilityInfo& model)
    : VersionedModel<5, 1>(model, engineInfo(kEngineVersion, MODEL_TYPE)) {}

// With a value in expected, bytes written for another major model version are refused; boost::none
// opens them without that comparison.
MutableModel::MutableModel(const Blob& bytes, const boost::optional<ModelCompatibilityInfo>& expected)
    : VersionedModel<5, 1>(bytes, MODEL_TYPE, expected) {}

void MutableModelBuildRequest::setBlob(const unsigned char* pointer, int32_t size) {
  if (!mSize != !mBlobPtr) throwRuntimeErrorAt("assertion \"!mSize == !mBlobPtr\" failed", kBuilderSource, kSetBlobLine);
  mBlobPtr = pointer;
  mSize = size;
}

// Three outcomes: no bytes gives an empty model and requires a config, bytes with a config are
// checked against the request's model, and bytes without a config are opened unchecked.
boost::shared_ptr<MutableModel> buildMutableModel(const MutableModelBuildRequest& request) {
  // Either a size below 1 or a null pointer counts as having no bytes, so the copy further down
  // gets a real pointer and a positive size.
  if (request.size() < 1 || !request.blob()) {
    if (!request.config())
      throwRuntimeErrorAt("assertion \"mMutableModelCompatibilityConfig\" failed", kBuilderSource, kConfigLine);
    return boost::make_shared<MutableModel>(request.model());
  }
  const MutableModel::Blob bytes = bytesOf(request.blob(), request.size());
  if (request.config()) return boost::make_shared<MutableModel>(bytes, request.model());
  return boost::make_shared<MutableModel>(bytes, boost::none);
}

// A missing name gives null, which the caller may tolerate, while a processor of the wrong kind
// throws. The first entry with the name decides.
boost::shared_ptr<Stateful> findStatefulProcessor(const NamedProcessors& processors, const std::string& name) {
  for (const auto& entry : processors) {
    if (entry.first != name) continue;
    // The cast gives null both for a processor that is not Stateful and for a null entry, so both
    // end in the same exception.
    auto stateful = boost::dynamic_pointer_cast<Stateful>(entry.second);
    if (!stateful) throw std::logic_error("The requested processor " + name + " has an unexpected type.");
    return stateful;
  }
  return nullptr;
}

// Works name by name in the sorted order of the set and does not roll back: if a later name
// throws, processors of earlier names already have their new state.
void applyMutableModel(const NamedProcessors& processors, const MutableModel& model,
                       const std::set<std::string>& elementNames) {
  for (const std::string& name : elementNames) {
    // An element the model does not carry leaves its processor's state as it was, without a log
    // entry.
    if (!model.hasBlob(name)) continue;
    const std::vector<uint8_t> bytes = model.getBlob(name);
    const boost::shared_ptr<Stateful> processor = findStatefulProcessor(processors, name);
    if (processor) {
      processor->setState(bytes);
    } else {
      util::logMessage(util::LOG_ERROR, "Mutable model incompatible with engine, no " + name + " in engine!");
    }
  }
}

// The file holds a matrix of 2 rows and D + 1 columns. Row 0 is the sums followed by the count,
// and row 1 is the sums of squares, whose last column is ignored. For a row 0 of 1.5, -2, 7 the
// count is 7 and D is 2. Without a path the result is zero statistics.
std::vector<unsigned char> ChannelNormConverter::kaldiFilesToBlob() {
  ChannelNormSerializer statistics;
  statistics.sums.Resize(kDefaultChannelNormDimension);
  statistics.sumsOfSquares.Resize(kDefaultChannelNormDimension);
  if (!path_.empty()) {
    kaldi::SequentialFloatMatrixReader reader("ark,o:" + path_);
    if (reader.Done()) throw std::runtime_error("No channel norm matrix in " + path_);
    const kaldi::Matrix<float>& m = reader.Value();
    if (m.NumRows() != 2) {
      throw std::runtime_error(
          (boost::format("The Channel norm matrix is expected to have %d rows, but got %d rows") % 2 % m.NumRows())
              .str());
    }
    // The count sits in the last column, so c - 1 is both its index and the length of the two
    // vectors. With c = 1 the vectors are empty and just the count is kept.
    const int32_t c = m.NumCols();
    const float count = m(0, c - 1);
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with negative counts.
    if (!(count >= 0.0f))
      throw std::runtime_error((boost::format("windowCount should be a non-negative number, but got %f") % count).str());
    statistics.count = count;
    statistics.sums = kaldi::Vector<float>(m.Row(0).Range(0, c - 1));
    statistics.sumsOfSquares = kaldi::Vector<float>(m.Row(1).Range(0, c - 1));
  }
  return statistics.toBlob();
}

// The inverse of kaldiFilesToBlob. With an empty path it returns before the blob is even parsed.
void ChannelNormConverter::blobToKaldiFiles(const std::vector<unsigned char>& blob) {
  if (path_.empty()) return;
  const ChannelNormSerializer statistics = ChannelNormSerializer::fromBlob(blob);
  const int32_t d = statistics.sums.Dim();
  // The loop below indexes both vectors with one bound, so unequal lengths have to be refused
  // first.
  if (statistics.sumsOfSquares.Dim() != d)
    throw std::runtime_error("Channel norm statistics of " + std::to_string(d) + " sums and " +
                             std::to_string(statistics.sumsOfSquares.Dim()) + " sums of squares");
  // A new Kaldi matrix is zeroed, so the unused last cell of row 1 is written as 0.
  kaldi::Matrix<float> m(2, d + 1);
  for (int32_t i = 0; i < d; ++i) {
    m(0, i) = statistics.sums(i);
    m(1, i) = statistics.sumsOfSquares(i);
  }
  m(0, d) = statistics.count;
  // The t option writes text and f flushes after each entry.
  kaldi::FloatMatrixWriter writer("ark,t,f:" + path_);
  writer.Write(kChannelNormKey, m);
  writer.Close();
}

MutableModelConverter::MutableModelConverter(boost::shared_ptr<RavixBlobAndKaldiFileConverter> iVector,
                                             boost::shared_ptr<RavixBlobAndKaldiFileConverter> channelNorm,
                                             boost::shared_ptr<RavixBlobAndKaldiFileConverter> vadChannelNorm,
                                             const ModelCompatibilityInfo& model)
    : iVector_(std::move(iVector)),
      channelNorm_(std::move(channelNorm)),
      vadChannelNorm_(std::move(vadChannelNorm)),
      model_(model) {
  // Checks the members because the parameters have been moved from by now. The voice-activity
  // converter may be null, which means the model has no such element.
  if (!iVector_ || !channelNorm_) throw std::invalid_argument("a mutable model needs i-vector and channel-norm converters");
}

// The converters run before the model is assembled, so an unreadable file throws before anything
// is packed. The voice-activity element is set only with a converter, which lets hasBlob tell its
// absence later.
std::vector<unsigned char> MutableModelConverter::kaldiFilesToBlob() {
  const std::vector<unsigned char> iVector = iVector_->kaldiFilesToBlob();
  const std::vector<unsigned char> channelNorm = channelNorm_->kaldiFilesToBlob();
  std::vector<unsigned char> vadChannelNorm;
  if (vadChannelNorm_) vadChannelNorm = vadChannelNorm_->kaldiFilesToBlob();
  MutableModel model(model_);
  model.setBlob(MutableModel::IVECTOR_ELEMENT, iVector);
  model.setBlob(MutableModel::CHANNEL_NORM, channelNorm);
  if (vadChannelNorm_) model.setBlob(MutableModel::VAD_CHANNEL_NORM, vadChannelNorm);
  std::vector<unsigned char> blob;
  model.write(blob);
  return blob;
}

void MutableModelConverter::blobToKaldiFiles(const std::vector<unsigned char>& blob) {
  const MutableModel model(blob, boost::none);
  const std::vector<unsigned char>& iVector = model.getBlob(MutableModel::IVECTOR_ELEMENT);
  const std::vector<unsigned char>& channelNorm = model.getBlob(MutableModel::CHANNEL_NORM);
  iVector_->blobToKaldiFiles(iVector);
  channelNorm_->blobToKaldiFiles(channelNorm);
  // The voice-activity element is optional on both sides: without a converter, without the
  // element, or with an empty blob, no file is written for it.
  if (vadChannelNorm_ && model.hasBlob(MutableModel::VAD_CHANNEL_NORM)) {
    const std::vector<unsigned char>& vad = model.getBlob(MutableModel::VAD_CHANNEL_NORM);
    if (!vad.empty()) vadChannelNorm_->blobToKaldiFiles(vad);
  }
}

// Paths in the config are resolved against baseDirectory, not against the config file's own
// directory. An empty configPath skips the reading, leaves the paths empty and so ends at the
// stats0 check.
std::vector<unsigned char> readDefaultMutableModel(const std::string& configPath, const std::string& baseDirectory,
                                                   int32_t iVectorDimension, const ModelCompatibilityInfo& model) {
  util::logMessage(util::LOG_DEBUG, "Reading default_mutable_model_config file: \"" + configPath + "\" ...");
  std::string nFramesAcc, stats0, stats1, channelNorm, vadChannelNorm;
  if (!configPath.empty()) {
    const boost::shared_ptr<Json> config = readJson(boost::filesystem::path(configPath));
    verifyJsonObjectType(*config, kDefaultConfigType, kDefaultConfigVersion);
    // The required keys are tested before any is read, and the first one missing in this order is
    // the one named. This happens outside the try below, so the message gets no prefix.
    for (const char* key : {"NFramesAcc_filepath", "stats0_filepath", "stats1_filepath", "channel_norm_filepath"}) {
      if (!config->hasMember(key))
        throw std::runtime_error("Config file '" + configPath + "' is missing the '" + key + "' parameters.");
    }
    const auto path = [&](const char* key) {
      return resolvePathRelativeTo(baseDirectory, config->getMember(key)->getString());
    };
    nFramesAcc = path("NFramesAcc_filepath");
    stats0 = path("stats0_filepath");
    stats1 = path("stats1_filepath");
    channelNorm = path("channel_norm_filepath");
    if (config->hasMember("vad_channel_norm_filepath")) vadChannelNorm = path("vad_channel_norm_filepath");
  }
  try {
    if (stats0.empty()) throw std::runtime_error("stats0File can't be empty string!");
    if (stats1.empty()) throw std::runtime_error("stats1File can't be empty string!");
    if (nFramesAcc.empty()) throw std::runtime_error("nFramesAccFile can't be empty string!");
    // A dimension of 0 or less passes false for the flag, so a caller that does not know the
    // dimension can pass 0.
    const auto iVector = boost::make_shared<IVectorConverter>(stats0, stats1, nFramesAcc, iVectorDimension > 0,
                                                              iVectorDimension);
    const auto channel = boost::make_shared<ChannelNormConverter>(channelNorm);
    boost::shared_ptr<ChannelNormConverter> vad;
    if (!vadChannelNorm.empty()) vad = boost::make_shared<ChannelNormConverter>(vadChannelNorm);
    return MutableModelConverter(iVector, channel, vad, model).kaldiFilesToBlob();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("Failed to create default mutable model.") + e.what());
  }
}

const char* const SpeakerIdModel::MODEL_TYPE = "speaker_id_model";
const char* const SpeakerIdModel::IVECTOR_ELEMENT = "speaker_id_ivector";
const char* const SpeakerIdModel::FRAMES_ELEMENT = "speaker_id_frames";

SpeakerIdModel::SpeakerIdModel(const ModelCompatibilityInfo& model, std::shared_ptr<kaldi::Vector<float>> iVector,
                               uint64_t totalFrames, uint64_t speechFrames, double meanLogSpeechFrames,
                               double logStreamCount)
    : VersionedModel<3, 3>(model, engineInfo(kSpeakerIdEngineVersion, MODEL_TYPE)),
      totalFrames_(totalFrames),
      speechFrames_(speechFrames),
      meanLogSpeechFrames_(meanLogSpeechFrames),
      logStreamCount_(logStreamCount),
      mIVector(std::move(iVector)) {
  // Tests the member, since the parameter was moved from in the initializer list.
  if (!mIVector) throwRuntimeErrorAt("assertion \"mIVector\" failed", kSpeakerIdSource, kIVectorCtorLine);
}

// Packs the fields into a temporary archive with this model's compatibility info, so the object
// itself is not changed and can be written repeatedly.
void SpeakerIdModel::write(Blob& out) const {
  if (!mIVector) throwRuntimeErrorAt("assertion \"mIVector\" failed", kSpeakerIdSource, kIVectorWriteLine);
  VersionedModel<3, 3> archive(getModelCompatibilityInfo(), engineInfo(kSpeakerIdEngineVersion, MODEL_TYPE));
  archive.setBlob(IVECTOR_ELEMENT, saveToBlob(*mIVector));
  std::vector<unsigned char> frames;
  {
    // The nested scopes fix the order: the Boost archive ends first, then the stream is flushed,
    // and only then is frames complete enough to store.
    BlobOStream stream(frames);
    {
      boost::archive::binary_oarchive ar(stream);
      std::vector<unsigned char> fields;
      appendLittleEndian(fields, totalFrames_);
      appendLittleEndian(fields, speechFrames_);
      appendLittleEndian(fields, bitsOf(meanLogSpeechFrames_));
      appendLittleEndian(fields, bitsOf(logStreamCount_));
      // save_binary adds no length of its own, so the element is Boost's archive header followed
      // by exactly 32 bytes, four fields of 8.
      ar.save_binary(fields.data(), fields.size());
    }
    stream.flush();
  }
  archive.setBlob(FRAMES_ELEMENT, frames);
  archive.write(out);
}

}  // namespace ravix
