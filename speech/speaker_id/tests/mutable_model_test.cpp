// Mutable models: applied element by element to the processors of their
// names (a real channel norm among them), converted from and to Kaldi
// files, the default one from its configuration file (listed by tar), the
// build request's rules; speaker-id models' two elements.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <fstream>

#include "kaldi/util/table-types.h"
#include "port/testing/child.h"
#include "port/testing/temp_root.h"
#include "ravix/serialization/model_object_serialization.h"
#include "ravix/speaker_id/mutable_model.h"
#include "ravix/testing/recording_logger.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace {

using test_support::Contains;
using test_support::ThrownText;

// Each vector is sized from its own argument, so the two lengths are independent of each other.
ChannelNormSerializer Statistics(float count, std::vector<float> sums, std::vector<float> squares) {
  ChannelNormSerializer s;
  s.count = count;
  s.sums.Resize(static_cast<int32_t>(sums.size()));
  s.sumsOfSquares.Resize(static_cast<int32_t>(squares.size()));
  for (size_t i = 0; i < sums.size(); ++i) s.sums(static_cast<int32_t>(i)) = sums[i];
  for (size_t i = 0; i < squares.size(); ++i) s.sumsOfSquares(static_cast<int32_t>(i)) = squares[i];
  return s;
}

// Everything except the name is fixed, so two norms made here differ by name alone. A fresh one
// reports a count of 0, which the tests rely on to see that nothing was applied.
boost::shared_ptr<ChannelNormProcessor> Norm(const std::string& name) {
  return boost::make_shared<ChannelNormProcessor>(contextOrDefault(nullptr), 2, true, 3.0, -1.0f, -1.0f, -1.0f, true,
                                                  2147483647, true, "", nullptr, 0, true, 0.01f, 100.0f, true, false,
                                                  name, false);
}

// Reads the state through the same blob format that setState accepts, so the tests see what a
// stored model would hold.
ChannelNormSerializer StateOf(Stateful& processor) {
  std::vector<uint8_t> blob;
  processor.getState(blob);
  return ChannelNormSerializer::fromBlob(blob);
}

// Keeps what it was given.
class Recorder : public PassThrough<int>, public Stateful {
 public:
  Recorder() : PassThrough<int>("IVectorAdaptationManager", nullptr) {}
  // Appends to the caller's blob, while setState replaces what was kept. The bytes are never
  // parsed, so a test may use arbitrary ones.
  void getState(std::vector<uint8_t>& blob) override { blob.insert(blob.end(), state.begin(), state.end()); }
  void setState(const std::vector<uint8_t>& blob) override { state = blob; }
  std::vector<uint8_t> state;
};

// Both models are built once and shared as const by the tests. The voice-activity statistics count
// 2 against 4 for the channel norm, so a blob that reached the wrong processor would show.
const MutableModel& Model(bool withVad) {
  static const auto make = [](bool vad) {
    auto model = std::make_shared<MutableModel>(ModelCompatibilityInfo(2, 7));
    model->setBlob(MutableModel::IVECTOR_ELEMENT, {1, 2, 3});
    model->setBlob(MutableModel::CHANNEL_NORM, Statistics(4, {2, 4}, {8, 16}).toBlob());
    if (vad) model->setBlob(MutableModel::VAD_CHANNEL_NORM, Statistics(2, {1, 1}, {3, 3}).toBlob());
    return model;
  };
  static const std::shared_ptr<MutableModel> without = make(false), with = make(true);
  return withVad ? *with : *without;
}

// Spelled out rather than taken from the MutableModel constants, so a changed element name makes
// the tests fail.
const std::set<std::string> kElements = {"ChannelNorm", "IVectorAdaptationManager", "VadChannelNorm"};

TEST(MutableModel, EachElementReachesTheProcessorOfItsName) {
  auto norm = Norm("ChannelNorm");
  auto vad = Norm("VadChannelNorm");
  auto ivector = boost::make_shared<Recorder>();
  const NamedProcessors processors = {{"ChannelNorm", norm}, {"VadChannelNorm", vad}, {"IVectorAdaptationManager", ivector}};
  // Taken before the first apply, to prove afterwards that a model lacking this element changed
  // nothing.
  const ChannelNormSerializer vadBefore = StateOf(*vad);
  applyMutableModel(processors, Model(false), kElements);
  const ChannelNormSerializer applied = StateOf(*norm);
  EXPECT_EQ(applied.count, 4.0f);
  EXPECT_EQ(applied.sums(1), 4.0f);
  EXPECT_EQ(applied.sumsOfSquares(0), 8.0f);
  EXPECT_EQ(ivector->state, (std::vector<uint8_t>{1, 2, 3}));
  // Without "VadChannelNorm" the voice-activity norm keeps its statistics.
  EXPECT_EQ(StateOf(*vad).count, vadBefore.count);
  applyMutableModel(processors, Model(true), kElements);
  EXPECT_EQ(StateOf(*vad).count, 2.0f);
  // Only the names asked for.
  auto other = Norm("ChannelNorm");
  // The model has a VadChannelNorm blob but no processor of that name is offered. The ChannelNorm
  // blob is in the model too, yet it was not asked for, so the count stays 0.
  applyMutableModel({{"ChannelNorm", other}}, Model(true), {"VadChannelNorm"});
  EXPECT_EQ(StateOf(*other).count, 0.0f);
}

TEST(MutableModel, AMissingProcessorIsLoggedAndOneOfTheWrongKindRefused) {
  test_support::ScopedLogSink log;
  auto ivector = boost::make_shared<Recorder>();
  // ChannelNorm comes first in the set and has no processor; it is logged and the loop goes on to
  // deliver the three i-vector bytes. VadChannelNorm is not in this model and is passed over.
  applyMutableModel({{"IVectorAdaptationManager", ivector}}, Model(false), kElements);
  EXPECT_TRUE(log.sink->has("Mutable model incompatible with engine, no ChannelNorm in engine!"));
  EXPECT_EQ(ivector->state.size(), 3u);
  // A PassThrough alone is not Stateful, so the lookup finds the name but the cast fails.
  auto plain = boost::make_shared<PassThrough<int>>("ChannelNorm", nullptr);
  EXPECT_EQ(ThrownText<std::logic_error>([&] { applyMutableModel({{"ChannelNorm", plain}}, Model(false), kElements); }),
            "The requested processor ChannelNorm has an unexpected type.");
  // An unknown name is not an error for the lookup itself; it gives a null pointer.
  EXPECT_FALSE(findStatefulProcessor({}, "ChannelNorm"));
}

class MutableModelFiles : public ::testing::Test {
 protected:
  // The writer is destroyed on return, which closes the file before the caller opens the path.
  std::string WriteNorm(const std::string& name, const kaldi::Matrix<float>& m) {
    const std::string path = root_.at(name);
    kaldi::FloatMatrixWriter writer("ark,t:" + path);
    writer.Write("channelNorm", m);
    return path;
  }
  // The written model is a tar archive, so the system's tar serves as an independent reader. The
  // temporary stream closes at the end of its statement, before tar starts.
  std::string Listing(const std::vector<unsigned char>& blob) {
    const std::string path = root_.at("listed.tar");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), static_cast<long>(blob.size()));
    const auto listed = port::testing::runProgram("/bin/tar", {"-tf", path});
    EXPECT_EQ(listed.code, 0) << listed.output;
    return listed.output;
  }
  port::testing::TempRoot root_;
};

// Three columns mean two dimensions plus the count: 7 in the last column of row 0 must come back
// as the count and not as a third sum.
TEST_F(MutableModelFiles, ChannelNormFilesAndBlobs) {
  kaldi::Matrix<float> m(2, 3);
  m(0, 0) = 1.5f;
  m(0, 1) = -2.0f;
  m(0, 2) = 7.0f;
  m(1, 0) = 4.0f;
  m(1, 1) = 9.0f;
  const ChannelNormSerializer read =
      ChannelNormSerializer::fromBlob(ChannelNormConverter(WriteNorm("norm.ark", m)).kaldiFilesToBlob());
  EXPECT_EQ(read.count, 7.0f);
  EXPECT_EQ(read.sums.Dim(), 2);
  EXPECT_EQ(read.sums(1), -2.0f);
  EXPECT_EQ(read.sumsOfSquares(1), 9.0f);
  // And back into a text archive that reads the same.
  const std::string back = root_.at("back.ark");
  // The last cell of row 1 was left at 0 above because the converter writes 0 there; any other
  // value would be lost on the way and fail the exact comparison below.
  ChannelNormConverter(back).blobToKaldiFiles(read.toBlob());
  kaldi::SequentialFloatMatrixReader reader("ark:" + back);
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), "channelNorm");
  EXPECT_TRUE(reader.Value().ApproxEqual(m, 0.0f));

  // One column is the smallest case: c - 1 is 0, so the count is read from column 0 and both
  // vectors are empty.
  kaldi::Matrix<float> one(2, 1);
  one(0, 0) = 5.0f;
  const ChannelNormSerializer counted =
      ChannelNormSerializer::fromBlob(ChannelNormConverter(WriteNorm("one.ark", one)).kaldiFilesToBlob());
  EXPECT_EQ(counted.count, 5.0f);
  EXPECT_EQ(counted.sums.Dim(), 0);
  // No path is not an error and gives zero statistics of the default dimension, 64.
  const ChannelNormSerializer none = ChannelNormSerializer::fromBlob(ChannelNormConverter("").kaldiFilesToBlob());
  EXPECT_EQ(none.sums.Dim(), 64);
  EXPECT_EQ(none.count, 0.0f);

  kaldi::Matrix<float> negative(m);
  // Overwrites just the count cell. The %f in the message prints six decimals, hence -1.000000.
  negative(0, 2) = -1.0f;
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { ChannelNormConverter(WriteNorm("neg.ark", negative)).kaldiFilesToBlob(); }),
            "windowCount should be a non-negative number, but got -1.000000");
  // Rows are checked before the count is looked at, so an all-zero matrix is enough here.
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { ChannelNormConverter(WriteNorm("rows.ark", kaldi::Matrix<float>(3, 2))).kaldiFilesToBlob(); }),
            "The Channel norm matrix is expected to have 2 rows, but got 3 rows");
}

TEST_F(MutableModelFiles, TheDefaultMutableModelFromItsConfiguration) {
  kaldi::Matrix<float> stats0(2, 2);
  stats0.SetUnit();
  // Each writer is a temporary, so its file is closed by the end of the statement and complete
  // when the model is read.
  kaldi::FloatMatrixWriter("ark,t:" + root_.at("stats0.ark")).Write("stats0", stats0);
  kaldi::Vector<float> stats1(2);
  stats1(0) = 0.5f;
  kaldi::FloatVectorWriter("ark,t:" + root_.at("stats1.ark")).Write("stats1", stats1);
  kaldi::FloatWriter("ark,t:" + root_.at("frames.ark")).Write("NFramesAcc", 12.0f);
  kaldi::Matrix<float> norm(2, 3);
  // Only the count differs from zero, and it is the value looked for in the finished model.
  norm(0, 2) = 3.0f;
  WriteNorm("norm.ark", norm);
  // Leaves the JSON object open, so each config below can add its remaining keys and the closing
  // brace.
  const std::string head =
      "{\"object_type_name\": \"default_mutable_model_config\", \"object_type_version\": 1, "
      "\"NFramesAcc_filepath\": \"frames.ark\", \"stats0_filepath\": \"stats0.ark\", ";
  std::ofstream(root_.at("config.json")) << head
                                         << "\"stats1_filepath\": \"stats1.ark\", \"channel_norm_filepath\": \"norm.ark\"}";
  // The config gives bare file names, which resolve against the root passed as base directory.
  // Dimension 2 matches the 2 by 2 stats0.
  const std::vector<unsigned char> blob =
      readDefaultMutableModel(root_.at("config.json"), root_.path(), 2, ModelCompatibilityInfo(3, 1));
  const std::string listed = Listing(blob);
  EXPECT_TRUE(Contains(listed, "IVectorAdaptationManager\n")) << listed;
  EXPECT_TRUE(Contains(listed, "ChannelNorm\n")) << listed;
  // Needed on its own, since "ChannelNorm\n" would also be found at the end of a VadChannelNorm
  // line.
  EXPECT_FALSE(Contains(listed, "VadChannelNorm")) << listed;
  const MutableModel model(blob, ModelCompatibilityInfo(3, 1));
  EXPECT_EQ(model.getBlobCount(), 3u);  // the meta file and the two elements
  EXPECT_EQ(ChannelNormSerializer::fromBlob(model.getBlob("ChannelNorm")).count, 3.0f);
  EXPECT_EQ(deserializeIVectorStats(model.getBlob("IVectorAdaptationManager")).nFramesAcc, 12.0f);

  // The key check runs outside the wrapping try, so the whole text is compared without the "Failed
  // to create" prefix.
  std::ofstream(root_.at("missing.json")) << head << "\"stats1_filepath\": \"stats1.ark\"}";
  EXPECT_EQ(ThrownText<std::runtime_error>(
                [&] { readDefaultMutableModel(root_.at("missing.json"), root_.path(), 2, ModelCompatibilityInfo()); }),
            "Config file '" + root_.at("missing.json") + "' is missing the 'channel_norm_filepath' parameters.");
  std::ofstream(root_.at("dim.json")) << head
                                      << "\"stats1_filepath\": \"stats1.ark\", \"channel_norm_filepath\": \"norm.ark\"}";
  // The files are good but 5 is asked for against a stats0 of dimension 2, so the converter's
  // error arrives with the prefix, joined without a space.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [&] { readDefaultMutableModel(root_.at("dim.json"), root_.path(), 5, ModelCompatibilityInfo()); }),
                       "Failed to create default mutable model.The dimension of stats0 should be 5"));
  // An empty config path reads no file, and stats0 is the first of the three empty paths to be
  // tested.
  EXPECT_EQ(ThrownText<std::runtime_error>([&] { readDefaultMutableModel("", "", 0, ModelCompatibilityInfo()); }),
            "Failed to create default mutable model.stats0File can't be empty string!");
}

TEST_F(MutableModelFiles, BuildRequests) {
  auto config = std::make_shared<const MutableModelCompatibilityConfig>();
  // No bytes were set, so the config alone allows an empty model that carries the request's
  // compatibility info.
  const auto empty = buildMutableModel(MutableModelBuildRequest(config, ModelCompatibilityInfo(4, 0)));
  EXPECT_EQ(empty->getModelCompatibilityInfo().major, 4);
  EXPECT_EQ(empty->getEngineCompatibilityInfo().version, 5u);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [] { buildMutableModel(MutableModelBuildRequest(nullptr, ModelCompatibilityInfo())); }),
                       "assertion \"mMutableModelCompatibilityConfig\" failed"));
  std::vector<unsigned char> blob;
  // These bytes carry model version 2, 7, which the three requests below meet in turn.
  Model(false).write(blob);
  // Major 2 matches and the lower minor, 0 against 7, is accepted.
  MutableModelBuildRequest checked(config, ModelCompatibilityInfo(2, 0));
  checked.setBlob(blob.data(), static_cast<int32_t>(blob.size()));
  EXPECT_TRUE(buildMutableModel(checked)->hasBlob("ChannelNorm"));
  // Here the major differs, 3 against 2, and because a config is given the comparison is made and
  // fails.
  MutableModelBuildRequest mismatched(config, ModelCompatibilityInfo(3, 0));
  mismatched.setBlob(blob.data(), static_cast<int32_t>(blob.size()));
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { buildMutableModel(mismatched); }), "incompatible MCID"));
  // The same mismatch passes without a config, as the bytes are then opened with boost::none.
  MutableModelBuildRequest unchecked(nullptr, ModelCompatibilityInfo(3, 0));
  unchecked.setBlob(blob.data(), static_cast<int32_t>(blob.size()));
  EXPECT_TRUE(buildMutableModel(unchecked)->hasBlob("IVectorAdaptationManager"));
  // A pointer without a size.
  MutableModelBuildRequest half(config, ModelCompatibilityInfo());
  half.setBlob(blob.data(), 0);
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>([&] { half.setBlob(blob.data(), 4); }),
                       "assertion \"!mSize == !mBlobPtr\" failed"));
}

TEST_F(MutableModelFiles, SpeakerIdModelsHoldTheIVectorAndTheFourFigures) {
  auto iVector = std::make_shared<kaldi::Vector<float>>(3);
  (*iVector)(1) = 0.25f;
  std::vector<unsigned char> zeros, figures;
  SpeakerIdModel(ModelCompatibilityInfo(1, 2), iVector, 0, 0, 0.0, 0.0).write(zeros);
  // Both frame counts need two bytes with different values, 0x012c and 0x0102, so a swapped byte
  // order or swapped fields would show.
  SpeakerIdModel(ModelCompatibilityInfo(1, 2), iVector, 300, 0x0102, 2.5, 0.0).write(figures);
  const std::string listed = Listing(zeros);
  EXPECT_TRUE(Contains(listed, "speaker_id_ivector\n")) << listed;
  EXPECT_TRUE(Contains(listed, "speaker_id_frames\n")) << listed;
  const VersionedModel<3, 3> back(zeros, SpeakerIdModel::MODEL_TYPE);
  const std::vector<unsigned char>& frames = back.getBlob("speaker_id_frames");
  ASSERT_GE(frames.size(), 32u);
  // Counted from the end, because Boost's header comes first and its length is not assumed.
  EXPECT_EQ(std::vector<unsigned char>(frames.end() - 32, frames.end()), std::vector<unsigned char>(32, 0));
  std::vector<unsigned char> header;
  {
    // An archive with nothing saved measures that header. The equal size below proves that the
    // fields add 32 bytes and no length prefix.
    BlobOStream stream(header);
    { boost::archive::binary_oarchive ar(stream); }
    stream.flush();
  }
  EXPECT_EQ(frames.size(), header.size() + 32);
  const VersionedModel<3, 3> other(figures, SpeakerIdModel::MODEL_TYPE);
  const std::vector<unsigned char>& f = other.getBlob("speaker_id_frames");
  // From here the fields start at offsets 0, 8, 16 and 24: total frames, speech frames, mean log
  // speech frames and log stream count.
  const size_t at = f.size() - 32;
  // 300 is 0x012c, so the low byte is 44 and the next is 1.
  EXPECT_EQ(f[at], 300 & 0xff);
  EXPECT_EQ(f[at + 1], 300 >> 8);
  EXPECT_EQ(f[at + 8], 0x02);
  EXPECT_EQ(f[at + 9], 0x01);
  // Offset 23 is the last byte of the third field, 16 + 7.
  EXPECT_EQ(f[at + 23], 0x40);  // 2.5 = 0x4004000000000000, most significant byte last
  kaldi::Vector<float> restored;
  loadFromBlob(other.getBlob("speaker_id_ivector"), restored, "i-vector");
  EXPECT_EQ(restored(1), 0.25f);
  // The null i-vector is refused by the constructor already, before any write.
  EXPECT_TRUE(Contains(ThrownText<std::runtime_error>(
                           [] { SpeakerIdModel(ModelCompatibilityInfo(), nullptr, 0, 0, 0.0, 0.0); }),
                       "assertion \"mIVector\" failed"));
}

}  // namespace
}  // namespace ravix
