// What the node tests share: the reference folder made by node_ref.py,
// configuration values built in code, and driving nodes packet by packet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kaldi/base/io-funcs.h"
#include "kaldi/matrix/kaldi-matrix.h"
#include "port/testing/script_output.h"
#include "ravix/node/node.h"
#include "ravix/primitives/frame_payload.h"
#include "ravix/testing/thrown_text.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace ravix {
namespace node_test {

using config::ConfigData;
using config::ConfigDataBuilder;
using primitives::FramePayload;

// The local static is set on the first call and kept for the process, so scriptOutput runs once
// however many references a test binary loads.
inline const std::string& ReferenceDir() {
  static const std::string dir = port::testing::scriptOutput(
      NODE_TEST_PYTHON, std::string(NODE_TEST_DIR) + "/node_ref.py",
      {std::string(NODE_TEST_KALDI_HELPERS) + "/kaldi_ref.py"}, NODE_REF_CACHE);
  return dir;
}

// An array the script wrote (vectors are one-row matrices).
inline kaldi::Matrix<double> Reference(const std::string& name) {
  // Stays empty, with 0 rows, on the failure path below. ADD_FAILURE marks the test failed but
  // lets it run on, so callers must check the size before indexing, as Samples does.
  kaldi::Matrix<double> m;
  std::ifstream in(ReferenceDir() + "/" + name + ".mat", std::ios::binary);
  bool binary = false;
  // InitKaldiInputStream consumes the binary marker and sets `binary`; a text-mode file is turned
  // down here.
  if (!in || !kaldi::InitKaldiInputStream(in, &binary) || !binary) {
    ADD_FAILURE() << "no reference named " << name;
    return m;
  }
  m.Read(in, binary);
  return m;
}

// The lines of a case table the script wrote, split into words.
inline std::vector<std::vector<std::string>> ReferenceCases(const std::string& name) {
  std::vector<std::vector<std::string>> cases;
  std::ifstream in(ReferenceDir() + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string word;
    while (words >> word) fields.push_back(word);
    if (!fields.empty()) cases.push_back(fields);
  }
  // The stream is not checked on opening: a missing file yields no lines and ends up here too.
  if (cases.empty()) ADD_FAILURE() << "no cases in " << name;
  return cases;
}

inline std::vector<short> Samples(const std::string& name) {
  const kaldi::Matrix<double> m = Reference(name);
  std::vector<short> samples;
  if (m.NumRows() == 0) return samples;
  // Takes row 0 only. The cast drops any fraction, and the values must fit a short.
  for (int32_t i = 0; i < m.NumCols(); ++i) samples.push_back(static_cast<short>(m(0, i)));
  return samples;
}

inline std::unique_ptr<ConfigData> Array(std::vector<std::unique_ptr<ConfigData>> elements) {
  ConfigDataBuilder::ArrayBuilder array;
  for (auto& element : elements) array.With(std::move(element));
  return array.Build();
}

// The frames a node returns for the samples pushed in packets of `push`
// samples per channel, then a last empty push in mode 1.
inline std::vector<FramePayload> PushAudio(node::Node& framer, const std::vector<short>& samples, size_t push,
                                           int32_t channels = 1) {
  std::vector<FramePayload> frames;
  // `push` counts samples per channel: 160 with 2 channels makes packets of 320 values. Both must
  // be positive, or `at` would not advance.
  const size_t step = push * static_cast<size_t>(channels);
  for (size_t at = 0; at < samples.size(); at += step) {
    // The last packet may be short: 1000 values in steps of 400 go in as 400, 400 and 200.
    const size_t end = std::min(samples.size(), at + step);
    auto packet = node::MakePacket<short>(std::vector<short>(samples.begin() + at, samples.begin() + end));
    auto out = node::PacketToTypedPacket<FramePayload>(
        framer.ProcessStreamData(std::unique_ptr<node::Packet>(std::move(packet)), node::ProcessingMode::kNormal));
    if (out) {
      for (auto& frame : out->values) frames.push_back(std::move(frame));
    }
  }
  // Only kNormal packets were sent, so the stream is still open; Finish sends the end.
  return frames;
}

inline std::vector<FramePayload> Process(node::Node& node, std::vector<FramePayload> frames,
                                         node::ProcessingMode mode = node::ProcessingMode::kNormal) {
  auto out = node::PacketToTypedPacket<FramePayload>(node.ProcessStreamData(
      std::unique_ptr<node::Packet>(node::MakePacket<FramePayload>(std::move(frames))), mode));
  // A null packet becomes an empty vector, so a test cannot tell it from a packet without frames.
  return out ? std::move(out->values) : std::vector<FramePayload>();
}

inline std::vector<FramePayload> Finish(node::Node& node, node::ProcessingMode mode = node::ProcessingMode::kEndOfStream) {
  auto out = node::PacketToTypedPacket<FramePayload>(node.ProcessStreamData(nullptr, mode));
  return out ? std::move(out->values) : std::vector<FramePayload>();
}

// The largest difference between a vector and a reference row, relative to
// max(1, |reference|) when `relative`.
inline double LargestDifference(const kaldi::VectorBase<float>& ours, const kaldi::Matrix<double>& reference,
                                int32_t row, bool relative = false) {
  // Infinity fails any upper limit a test sets, and returning here keeps reference(row, i) from
  // running past the columns. `row` itself is not checked.
  if (ours.Dim() != reference.NumCols()) return INFINITY;
  double worst = 0;
  for (int32_t i = 0; i < ours.Dim(); ++i) {
    const double expected = reference(row, i);
    double difference = std::fabs(ours(i) - expected);
    // With 200 expected and 201 found the result is 1 / 200 = 0.005; with 0.5 expected the divisor
    // stays 1, so values near zero do not blow the ratio up.
    if (relative) difference /= std::max(1.0, std::fabs(expected));
    worst = std::max(worst, difference);
  }
  return worst;
}

using test_support::Contains;
using test_support::ThrownText;


}  // namespace node_test
}  // namespace ravix
