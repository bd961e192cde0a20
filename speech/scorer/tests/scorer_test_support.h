// What the scorer tests share: the folder of gmm_ref.py's models and
// references, frames of feature vectors, and a sink that reads every score
// of a frame as it is published (a shelf answers for its latest frame only).
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/primitives/audio_payload.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/processing/processor.h"
#include "ravix/scorer/feature_scorer_processor.h"
#include "ravix/testing/thrown_text.h"
#include "ravix/util/recognition_context.h"

namespace ravix {
namespace scorer_test {

using FramePtr = boost::shared_ptr<FramePayload>;
using test_support::Contains;
using test_support::ThrownText;

inline const std::string& References() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/gmm_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

inline std::string RefFile(const std::string& name) { return References() + "/" + name; }

inline kaldi::Matrix<double> Ref(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(RefFile(name + ".mat"), std::ios::binary);
  bool binary = false;
  if (!in || !kaldi::InitKaldiInputStream(in, &binary)) {
    ADD_FAILURE() << "no reference " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

inline FramePtr Frame(int64_t index, const kaldi::Matrix<double>& rows, int32_t row, int32_t channels = 1) {
  auto frame = boost::make_shared<FramePayload>(index, channels);
  for (int32_t c = 0; c < channels; ++c) {
    auto v = boost::make_shared<kaldi::Vector<float>>(rows.NumCols());
    for (int32_t d = 0; d < rows.NumCols(); ++d) (*v)(d) = static_cast<float>(rows(row, d));
    frame->setChannelFeature(v, primitives::FeatureTypeT(), c);
  }
  return frame;
}

// A one-feature frame carrying its index; with a backlog, audio-buffer
// information reporting it.
inline FramePtr Numbered(int64_t index, int64_t backlog = -1) {
  kaldi::Matrix<double> row(1, 3);
  row(0, 0) = static_cast<double>(index);
  auto frame = Frame(index, row, 0);
  if (backlog >= 0) {
    auto info = std::make_shared<ClientBufferInfo>(160, 0, backlog, 0, ArrivalTime(),
                                                     std::make_shared<ClientPropertiesMap>(), 1, 0);
    frame->setOriginalAudio(std::make_shared<AudioPayload>(info, std::vector<AudioPayload::Channel>(1)));
  }
  return frame;
}

// Reads every score of each published frame at once, and keeps events.
class ScoreSink : public ProcessorObserver<FramePtr> {
 public:
  std::vector<FramePtr> frames;
  std::vector<std::vector<float>> scores;
  std::vector<boost::any> events;

 protected:
  void process(FramePtr payload) override {
    const auto shelf = payload->scores(primitives::FeatureTypeT(), DECODING_SCORES);
    std::vector<float> row;
    for (int p = 0; p < shelf->numScores(); ++p) row.push_back(shelf->getScore(p));
    scores.push_back(row);
    frames.push_back(payload);
  }
  void processEvent(boost::any event) override { events.push_back(event); }
};

// The torch-made window networks of tensilrt_ref.py and their references.
inline const std::string& TensilRtReferences() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/tensilrt_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

// The toolkit MLP of mlp_ref.py and its references.
inline const std::string& MlpReferences() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/mlp_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

// The torch-made network of network_ref.py and its references.
inline const std::string& NetworkReferences() {
  static const std::string dir = port::testing::scriptOutput(
      SCORER_TEST_PYTHON, std::string(SCORER_TEST_DIR) + "/network_ref.py",
      {std::string(SCORER_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, SCORER_REF_CACHE);
  return dir;
}

inline kaldi::Matrix<double> NetRef(const std::string& name) {
  kaldi::Matrix<double> m;
  std::ifstream in(NetworkReferences() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  EXPECT_TRUE(in && kaldi::InitKaldiInputStream(in, &binary)) << name;
  m.Read(in, binary);
  return m;
}

inline std::vector<float> RowOf(const kaldi::Matrix<double>& m, int32_t r) {
  std::vector<float> row;
  for (int32_t c = 0; c < m.NumCols(); ++c) row.push_back(static_cast<float>(m(r, c)));
  return row;
}

inline double RelativeError(double got, double want) { return std::fabs(got - want) / std::max(1.0, std::fabs(want)); }

// Every published frame t carries scale x reference row `firstRow` + t.
inline void ExpectScores(const ScoreSink& sink, const kaldi::Matrix<double>& want, double scale, double tolerance,
                         int32_t firstRow = 0) {
  for (size_t t = 0; t < sink.scores.size(); ++t) {
    const int32_t r = firstRow + static_cast<int32_t>(t);
    ASSERT_EQ(static_cast<int32_t>(sink.scores[t].size()), want.NumCols());
    for (int32_t p = 0; p < want.NumCols(); ++p) {
      EXPECT_LE(RelativeError(sink.scores[t][static_cast<size_t>(p)], scale * want(r, p)), tolerance)
          << "frame " << t << " pdf " << p << ": " << sink.scores[t][static_cast<size_t>(p)] << " vs "
          << scale * want(r, p);
    }
  }
}

}  // namespace scorer_test
}  // namespace ravix
