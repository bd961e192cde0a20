/* The node graph's front end beside torchaudio and numpy.
 *
 * One run, one core: 10 minutes of sox-made 16 kHz audio (noise, a tone in
 * noise, silence, a sweep) through the audio framer, the "lfbe" feature
 * extractor (64 bins) and channel normalisation with fixed statistics, in
 * pushes of 160 samples, as CPU time over audio time; beside
 * torchaudio.compliance.kaldi.fbank of the same audio (float32, one
 * thread, floored at 1.0 like the engine's mel banks) and numpy CMVN with
 * the same statistics in a Python peer that stays running beside this
 * program. Both sides on their thread's CPU clock, in blocks alternated
 * over the same rounds, best of them. Prints the shares, the ratio (peer
 * time / ours) and the largest difference of the normalised features, which
 * must be within 0.05. Target: ours at most 1.5 times the peer's time
 * (ratio at least 0.67). */
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "kaldi/util/kaldi-io.h"
#include "ravix/node/audio_framer.h"
#include "ravix/node/channel_norm.h"
#include "ravix/node/feature_extractor.h"
#include "ravixconf/ConfigDataBuilder.h"

namespace {

using ravix::config::ConfigData;
using ravix::config::ConfigDataBuilder;
using ravix::node::NodeMetaData;
using ravix::primitives::FramePayload;

constexpr double kRate = 16000.0;
constexpr size_t kPush = 160;
constexpr int kRuns = 3;
constexpr double kTargetRatio = 1.0 / 1.5;
// The peer computes in float32: bands far below a loud tone differ by more.
constexpr double kEqualWithin = 0.05;

std::unique_ptr<ravix::node::Node> Framer() {
  std::unique_ptr<ConfigData> entry = ConfigDataBuilder::MakeObject("per_featuretype_config")
                                          .WithMember("feature_type", std::string("LFBE"))
                                          .WithMember("use_energy", false)
                                          .WithMember("use_raw_energy", true)
                                          .WithMember("preemphasis_coefficient", 0.97)
                                          .WithMember("remove_dc_offset", true)
                                          .WithMember("round_to_power_of_two", true)
                                          .Build();
  ConfigDataBuilder::ArrayBuilder entries;
  entries.With(std::move(entry));
  ravix::node_audio_framer::NodeBuilderAudioFramer builder(std::make_shared<NodeMetaData>("NodeAudioFramer"));
  builder.Configure(*ConfigDataBuilder::MakeObject("node_audio_framer")
                         .WithMember("channel_count", 1LL)
                         .WithMember("frame_length_ms", 25.0)
                         .WithMember("frame_shift_ms", 10.0)
                         .WithMember("sample_frequency_hz", 16000LL)
                         .WithMember("window_type", std::string("povey"))
                         .WithMember("use_max_abs_amplitude", false)
                         .WithMember("use_energy_feature", false)
                         .WithMember("per_featuretype_array", entries.Build())
                         .Build());
  return builder.Build();
}

std::unique_ptr<ravix::node::Node> Extractor() {
  ravix::node_feature_extractor::NodeBuilderFeatureExtractor builder(
      std::make_shared<NodeMetaData>("NodeFeatureExtractor"));
  builder.Configure(*ConfigDataBuilder::MakeObject("lfbe")
                         .WithMember("num_bins", 64LL)
                         .WithMember("preemphasis_coeff", 0.97)
                         .WithMember("use_energy", false)
                         .Build());
  return builder.Build();
}

std::unique_ptr<ravix::node::Node> Normaliser(const std::string& statistics) {
  ravix::node_channel_norm::NodeBuilderChannelNorm builder(std::make_shared<NodeMetaData>("NodeChannelNorm"));
  builder.Configure(*ConfigDataBuilder::MakeObject("NodeChannelNorm")
                         .WithMember("adapt_norm_stats", false)
                         .WithMember("continuous_norm_estimation", false)
                         .WithMember("do_mean_norm", true)
                         .WithMember("do_variance_norm", true)
                         .WithMember("min_frames_norm", 1LL)
                         .WithMember("mean_and_var_min_variance", 0.01)
                         .WithMember("mean_and_var_max_variance", 100.0)
                         .WithMember("mean_and_var_stats_file_path", statistics)
                         .WithMember("feature_config", ConfigDataBuilder::MakeObject("DEFAULT")
                                                           .WithMember("feature_dimensions", 64LL)
                                                           .Build())
                         .Build());
  return builder.Build();
}

// Pushes the audio through the three nodes; the normalised features, one row per frame.
std::vector<std::vector<float>> RunOnce(const std::vector<short>& samples, const std::string& statistics) {
  auto framer = Framer();
  auto extractor = Extractor();
  auto normaliser = Normaliser(statistics);
  std::vector<std::vector<float>> rows;
  rows.reserve(samples.size() / kPush);
  const ravix::primitives::FeatureTypeT type;
  for (size_t at = 0; at < samples.size(); at += kPush) {
    const size_t end = std::min(samples.size(), at + kPush);
    auto packet = ravix::node::MakePacket<short>(std::vector<short>(samples.begin() + at, samples.begin() + end));
    std::unique_ptr<ravix::node::Packet> frames =
        framer->ProcessStreamData(std::move(packet), ravix::node::ProcessingMode::kNormal);
    if (!frames) continue;
    frames = extractor->ProcessStreamData(std::move(frames), ravix::node::ProcessingMode::kNormal);
    auto out = ravix::node::PacketToTypedPacket<FramePayload>(
        normaliser->ProcessStreamData(std::move(frames), ravix::node::ProcessingMode::kNormal));
    if (!out) continue;
    for (const FramePayload& frame : out->values) {
      const auto feature = frame.channelFeature(type, 0);
      rows.emplace_back(feature->Data(), feature->Data() + feature->Dim());
    }
  }
  return rows;
}

// Largest absolute difference from the peer's rows (saved as 32-bit
// floats, row by row); infinity when the shapes differ.
double LargestDifference(const std::vector<std::vector<float>>& ours, const std::vector<float>& theirs) {
  size_t at = 0;
  double largest = 0;
  for (const auto& row : ours) {
    if (at + row.size() > theirs.size()) return INFINITY;
    for (float value : row) largest = std::max(largest, static_cast<double>(std::fabs(value - theirs[at++])));
  }
  return at == theirs.size() ? largest : INFINITY;
}

kaldi::Matrix<double> ReadMatrix(const std::string& folder, const std::string& name) {
  kaldi::Matrix<double> m;
  kaldi::ReadKaldiObject(folder + "/" + name + ".mat", &m);
  return m;
}

}  // namespace

int main() {
  bench::Report report;
  char pattern[] = "/tmp/nodegraphbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  const std::string folder = pattern;
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      const std::string command = "rm -rf '" + folder + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "left %s\n", folder.c_str());
    }
  } cleanup{folder};
  bench::Peer peer;
  std::string error;
  if (!peer.start(bench::pythonPeer(NODEGRAPH_BENCH_SCRIPT, {folder, NODEGRAPH_BENCH_HELPERS}), &error)) {
    report.fail("the torchaudio/numpy side: " + error);
    return report.exitCode();
  }
  const kaldi::Matrix<double> wave = ReadMatrix(folder, "wave");
  std::vector<short> samples(static_cast<size_t>(wave.NumCols()));
  for (int32_t i = 0; i < wave.NumCols(); ++i) samples[static_cast<size_t>(i)] = static_cast<short>(wave(0, i));
  const double audioSeconds = static_cast<double>(samples.size()) / kRate;
  const std::string statistics = folder + "/stats.mat";

  std::vector<std::vector<float>> rows;
  const bench::Blocks blocks = bench::alternate(
      kRuns, [&] { return bench::timed(bench::threadCpuSeconds, [&] { rows = RunOnce(samples, statistics); }); },
      [&] { return peer.time("frontend", 1); });
  const std::string saved = folder + "/reference.f32";
  const double largest = peer.save("frontend", saved) ? LargestDifference(rows, bench::readFloats(saved)) : INFINITY;
  if (!report.expect(blocks.bestPeer() > 0, "the peer's kernel failed")) return report.exitCode();
  const double ours = blocks.bestOurs() / audioSeconds;
  const double theirs = blocks.bestPeer() / audioSeconds;

  printf("nodegraph_bench: %.0f s of 16 kHz audio in %zu-sample pushes, one core, %zu frames, best of %d alternated "
         "rounds; largest difference of the features %.3g\n",
         audioSeconds, kPush, rows.size(), kRuns, largest);
  if (report.expect(largest <= kEqualWithin, "the features differ from the peer's by more than " +
                                                 bench::number(kEqualWithin))) {
    report.compare("framer + lfbe 64 + fixed CMVN vs torchaudio fbank + numpy CMVN, CPU share", ours, theirs,
                   "of a core", theirs / ours, bench::atLeast(kTargetRatio));
  }
  return report.exitCode();
}
