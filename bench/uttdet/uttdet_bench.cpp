/* The fingerprint matcher beside numpy.
 *
 * One run, one core: 3,000 frames of live bitmasks against a database of
 * 1,000 active references (100 bitmasks each, coarse search only), the
 * matcher fed one frame at a time as the generator would, beside numpy's
 * xor and bit count of the same alignments (the peer stays running,
 * alternated blocks of one whole pass on each side's thread CPU clock, best
 * of three). Every frame's best match (delta and reference) must equal the
 * peer's. Target: at most half numpy's time per frame. */
#include <stdio.h>
#include <stdlib.h>

#include <boost/make_shared.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "bench/peer.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "ravix/fingerprinter/fingerprint_matcher.h"

namespace {

constexpr int kRounds = 3;
constexpr double kPeerTarget = 0.5;
constexpr int kBands = 32;            // 31 bits per bitmask
constexpr uint32_t kSinkMsec = 3000;  // 300 bitmasks kept

std::vector<uint32_t> ReadLive(const std::string& path) {
  std::ifstream in(path);
  std::vector<uint32_t> words;
  uint64_t v;
  while (in >> v) words.push_back(static_cast<uint32_t>(v));
  return words;
}

// One pass over the live stream on a fresh matcher; per frame the best
// delta and reference index (-1, -1 without a match). The database is
// loaded before the clock starts.
double Match(const std::string& database, const std::vector<uint32_t>& live, std::vector<float>* out) {
  auto context = ravix::contextOrDefault(nullptr);
  auto sink = boost::make_shared<ravix::FingerprintSink>(kSinkMsec, context->getFrameModel(), kBands, "", 0);
  auto matcher = boost::make_shared<ravix::FingerprintMatcher>(context, sink, 0);
  matcher->loadDatabase(database, "bench");
  std::vector<ravix::FramePayload::BestMatchPtr> matches(live.size());
  const double seconds = bench::timed(bench::threadCpuSeconds, [&] {
    for (size_t i = 0; i < live.size(); ++i) {
      sink->bitmasks.push_back(live[i]);
      auto frame = boost::make_shared<ravix::FramePayload>(static_cast<int64_t>(i), 1);
      matcher->receive(frame);
      matches[i] = frame->fingerprintBestMatch(0);
    }
  });
  out->clear();
  for (const auto& match : matches) {
    const bool found = match && match->found;
    out->push_back(found ? match->delta : -1.0f);
    out->push_back(found ? static_cast<float>(match->referenceIndex) : -1.0f);
  }
  return seconds;
}

}  // namespace

int main() {
  bench::Report report;
  char pattern[] = "/tmp/uttdetbench.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    report.fail("no temporary folder");
    return report.exitCode();
  }
  const std::string folder = pattern;
  bench::Peer peer;
  std::string error;
  if (!peer.start(bench::pythonPeer(UTTDET_BENCH_SCRIPT, {folder}), &error)) {
    report.fail("the numpy side: " + error);
    (void)!system(("rm -rf '" + folder + "'").c_str());
    return report.exitCode();
  }
  const std::vector<uint32_t> live = ReadLive(folder + "/live.txt");
  const std::string database = folder + "/refs.fpdb";
  printf("uttdet_bench: fingerprint matcher, %zu frames against 1000 references, one core, %d alternated rounds (best)\n",
         live.size(), kRounds);
  std::vector<float> ours;
  const bench::Blocks blocks =
      bench::alternate(kRounds, [&] { return Match(database, live, &ours); }, [&] { return peer.time("matcher", 1); });
  if (report.expect(blocks.bestOurs() > 0 && blocks.bestPeer() > 0, "the matcher: the peer did not time its pass") &&
      report.expect(peer.save("matcher", folder + "/matcher.f32"), "the matcher: the peer saved nothing")) {
    const std::vector<float> theirs = bench::readFloats(folder + "/matcher.f32");
    size_t differing = ours.size() == theirs.size() ? 0 : ours.size() + theirs.size();
    size_t matched = 0;
    for (size_t i = 0; ours.size() == theirs.size() && i < ours.size(); i += 2) {
      if (ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1]) {
        if (differing++ == 0)
          printf("matcher: frame %zu: ours %.9g at %.0f, numpy's %.9g at %.0f\n", i / 2, ours[i], ours[i + 1], theirs[i],
                 theirs[i + 1]);
      }
      if (ours[i] >= 0) ++matched;
    }
    printf("matcher: %zu frames differ from numpy's, %zu frames with a strong match\n", differing, matched);
    if (report.expect(differing == 0 && matched > 0, "the matcher: best matches differ from numpy's")) {
      const double frames = static_cast<double>(live.size());
      const double mine = blocks.bestOurs() / frames, peers = blocks.bestPeer() / frames;
      report.compare("fingerprint matcher per frame (1000 references) vs numpy xor + bit count", mine, peers,
                     "s per frame", mine / peers, bench::atMost(kPeerTarget));
    }
  }
  if (system(("rm -rf '" + folder + "'").c_str()) != 0) report.fail("cannot remove " + folder);
  return report.exitCode();
}
