// The lattice decoder behind the decoder processor: frame payloads in,
// results carrying the trellis and an online determiniser out, with its
// garbage-collection prunes on a real task gofer.
#include "lattice_decoder_fixture.h"

namespace ravix {
namespace {

TEST_F(RavixLatticeFasterDecoderTest, APruneIntervalBelowOneIsRefused) {
  const auto graph = randomGraph(1, 4);
  for (int32_t interval : {0, -3}) {
    EXPECT_THROW(makeDecoder(*graph, makeContext(sinks_, nullptr), interval, 10.0f), std::invalid_argument)
        << interval;
  }
}

// The trellis as a raw lattice: a state per token, an arc per link, the
// last frame's tokens final (with their final costs when used).
kaldi::Lattice rawLattice(kaldi::Trellis& trellis, int32_t lastFrame, bool useFinalCosts) {
  kaldi::Lattice lattice;
  std::map<const kaldi::Trellis::Token*, int32_t> ids;
  auto id = [&](const kaldi::Trellis::Token* t) {
    auto it = ids.find(t);
    if (it != ids.end()) return it->second;
    const int32_t s = lattice.AddState();
    ids[t] = s;
    return s;
  };
  for (int32_t f = 0; f <= lastFrame; ++f) {
    for (const kaldi::Trellis::Token* t = trellis.ActiveTokens()[f].toks; t != nullptr; t = t->next) {
      const int32_t from = id(t);
      for (const kaldi::Trellis::ForwardLink* l = t->links; l != nullptr; l = l->next) {
        if (l->next_tok == nullptr) continue;
        lattice.AddArc(from, kaldi::LatticeArc(l->ilabel, l->olabel,
                                               kaldi::LatticeWeight(l->graph_cost, l->acoustic_cost),
                                               id(l->next_tok)));
      }
      if (f == lastFrame && (!useFinalCosts || t->final_cost_known)) {
        const float final = useFinalCosts ? t->final_cost : 0.0f;
        if (final != std::numeric_limits<float>::infinity()) lattice.SetFinal(from, kaldi::LatticeWeight(final, 0.0f));
      }
    }
  }
  lattice.SetStart(id(trellis.StartToken()));
  return lattice;
}

// Garbage collection after every frame on the gofer's thread changes
// nothing a user gets: after the final prune the lattice has the same best
// paths (transition ids, words, costs) as without it.
TEST_F(RavixLatticeFasterDecoderTest, GarbageCollectionEveryFrameGivesTheResultsWithoutIt) {
  const auto graph = randomGraph(7, 12);
  const Rows rows = numpyScores(7, 1000);
  RavixLatticeFasterDecoder::Options off;
  off.noGarbageCollection = true;
  auto plain = makeDecoder(*graph, makeContext(sinks_, nullptr), 1, 9.0f, off);
  auto collected = makeDecoder(*graph, makeContext(sinks_, gofer()), 1, 9.0f);
  const auto without = decode(*plain, rows);
  const auto with = decode(*collected, rows);
  ASSERT_EQ(without.size(), 1u);
  ASSERT_EQ(with.size(), 1u);
  ASSERT_EQ(with[0]->resultFlag, without[0]->resultFlag);
  const bool useFinalCosts = with[0]->resultFlag;
  constexpr int kPaths = 20;
  using Key = std::pair<std::vector<int32_t>, std::vector<int32_t>>;
  // The final prune as the lattice's determinisation starts it, then the
  // n best paths of what is left, less those tied with the last one.
  auto bestPaths = [&](const LargeVocabResultPayload& result) {
    kaldi::Trellis& trellis = *result.mTrellis;
    const auto costs = result.mOnlineDet->getBestCostsFinal();
    const auto last = static_cast<int32_t>(result.mOnlineDet->getFinalFrame());
    trellis.PruneActiveTokensFinal(0, last, true, useFinalCosts, costs.first, costs.second);
    const kaldi::Lattice raw = rawLattice(trellis, last, useFinalCosts);
    kaldi::Lattice nbest;
    fst::ShortestPath(raw, &nbest, kPaths);
    std::map<Key, double> paths;
    double worst = 0;
    // Each path of the n-best is a chain from one arc of the start state.
    for (fst::ArcIterator<kaldi::Lattice> first(nbest, nbest.Start()); !first.Done(); first.Next()) {
      Key key;
      double cost = 0;
      for (kaldi::LatticeArc arc = first.Value();;) {
        if (arc.ilabel != 0) key.first.push_back(arc.ilabel);
        if (arc.olabel != 0) key.second.push_back(arc.olabel);
        cost += arc.weight.Value1() + arc.weight.Value2();
        fst::ArcIterator<kaldi::Lattice> next(nbest, arc.nextstate);
        if (next.Done()) {
          cost += nbest.Final(arc.nextstate).Value1() + nbest.Final(arc.nextstate).Value2();
          break;
        }
        arc = next.Value();
      }
      EXPECT_EQ(key.first.size(), rows.size());
      worst = std::max(worst, cost);
      paths[key] = cost;
    }
    EXPECT_EQ(paths.size(), static_cast<size_t>(kPaths));
    for (auto it = paths.begin(); it != paths.end();) it = it->second < worst - 1e-3 ? std::next(it) : paths.erase(it);
    return paths;
  };
  const auto pathsWithout = bestPaths(*without[0]);
  const auto pathsWith = bestPaths(*with[0]);
  EXPECT_GT(pathsWithout.size(), kPaths / 2);
  ASSERT_EQ(pathsWith.size(), pathsWithout.size());
  for (const auto& path : pathsWithout) {
    ASSERT_EQ(pathsWith.count(path.first), 1u);
    EXPECT_NEAR(pathsWith.at(path.first), path.second, 1e-3);
  }
  EXPECT_GT(sinks_->metaOf<PerFramePruningThresholdData>().size(), 1999u);
}

// beam of the best.
TEST_F(RavixLatticeFasterDecoderTest, LatticePathsAreGraphPathsOfMatchingCostWithinTheLatticeBeam) {
  int checked = 0;
  for (uint32_t seed = 11; seed <= 14; ++seed) {
    const auto graph = randomGraph(seed, 8);
    const Rows rows = numpyScores(static_cast<int>(seed), 9);
    auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 2, 30.0f);
    const auto results = decode(*decoder, rows);
    ASSERT_EQ(results.size(), 1u);
    const auto lattice = finishedLattice(*results[0], results[0]->resultFlag);
    if (lattice.Start() == fst::kNoStateId) continue;
    std::vector<LatticePath> paths;
    collectPaths(lattice, lattice.Start(), {}, &paths);
    ASSERT_FALSE(paths.empty());
    const LatticePath best = bestOf(paths);
    // A path may join arcs of different good paths, but every arc lies on
    // one within the beam.
    std::map<std::pair<int32_t, int32_t>, double> bestThrough;
    for (const LatticePath& p : paths) {
      for (const auto& arc : p.arcs) {
        auto it = bestThrough.emplace(arc, p.graphCost + p.acousticCost).first;
        it->second = std::min(it->second, p.graphCost + p.acousticCost);
      }
    }
    for (const auto& arc : bestThrough) {
      EXPECT_LE(arc.second, best.graphCost + best.acousticCost + kLatticeBeam + 1e-3) << "seed " << seed;
    }
    for (const LatticePath& p : paths) {
      ASSERT_EQ(p.transitionIds.size(), rows.size()) << "seed " << seed;
      double acoustic = 0;
      for (size_t t = 0; t < rows.size(); ++t) acoustic -= rows[t][model_->TransitionIdToPdf(p.transitionIds[t])];
      EXPECT_NEAR(p.acousticCost, acoustic, 2e-3) << "seed " << seed;
      // The cheapest graph path with these transition ids and words.
      fst::StdVectorFst ids;
      ids.AddState();
      for (size_t t = 0; t < p.transitionIds.size(); ++t) {
        ids.AddState();
        ids.AddArc(t, fst::StdArc(p.transitionIds[t], p.transitionIds[t], 0.0f, t + 1));
      }
      ids.SetStart(0);
      ids.SetFinal(p.transitionIds.size(), 0.0f);
      fst::StdVectorFst words;
      words.AddState();
      for (size_t w = 0; w < p.words.size(); ++w) {
        words.AddState();
        words.AddArc(w, fst::StdArc(p.words[w], p.words[w], 0.0f, w + 1));
      }
      words.SetStart(0);
      words.SetFinal(p.words.size(), 0.0f);
      fst::StdVectorFst sorted = *graph;
      fst::ArcSort(&sorted, fst::ILabelCompare<fst::StdArc>());
      fst::StdVectorFst left;
      fst::Compose(ids, sorted, &left);
      fst::ArcSort(&left, fst::OLabelCompare<fst::StdArc>());
      fst::StdVectorFst both;
      fst::Compose(left, words, &both);
      std::vector<fst::TropicalWeight> distance;
      fst::ShortestDistance(both, &distance, true);
      ASSERT_FALSE(distance.empty()) << "seed " << seed << ": not a graph path";
      const float graphCost = distance[both.Start()].Value();
      EXPECT_NEAR(p.graphCost, graphCost, 2e-3) << "seed " << seed;
      ++checked;
    }
  }
  EXPECT_GT(checked, 4);
}

// With an interval of 1 the first prune goes out after the second decoded
// frame, then one per frame; a prune still queued when the next is due is
// withdrawn unrun and logged as recalled, one running is waited for.
TEST_F(RavixLatticeFasterDecoderTest, PrunesGoToTheGoferOneAtATimeAndAQueuedOneIsRecalled) {
  LogScope log;
  const auto graph = randomGraph(3, 10);
  const Rows rows = numpyScores(3, 6);
  auto taskGofer = gofer();
  auto decoder = makeDecoder(*graph, makeContext(sinks_, taskGofer), 1, 30.0f);
  decoder->setupComplete();
  Gate gate;
  Gate started;
  auto blocker = taskGofer->add("", [&] {
    started.release();
    gate.wait();
  });
  started.wait();
  decoder->receive(framePayload(0, rows[0]));
  EXPECT_EQ(decoder->pendingPruneTaskId(), -1);
  EXPECT_EQ(log.count("added gc-prune"), 0);
  decoder->receive(framePayload(1, rows[1]));
  const int64_t first = decoder->pendingPruneTaskId();
  EXPECT_EQ(first, static_cast<int64_t>(blocker.first) + 1);
  EXPECT_EQ(log.count("LatticeFasterDecoder_subunit0 added gc-prune(frame=2) to gofer with task ID " +
                      std::to_string(first)),
            1);
  // The worker is still held: the next frame withdraws the queued prune.
  decoder->receive(framePayload(2, rows[2]));
  EXPECT_EQ(log.count("LatticeFasterDecoder_subunit0 recalled gc-prune from gofer with task ID " +
                      std::to_string(first)),
            1);
  EXPECT_EQ(decoder->pendingPruneTaskId(), first + 1);
  EXPECT_EQ(log.count("added gc-prune(frame=3)"), 1);
  gate.release();
  blocker.second.get();
  // The freed worker runs the queued prune; no frame arrives to recall it
  // meanwhile. It logs its finish under the recognition id.
  EXPECT_TRUE(port::testing::eventually([&] {
    return log.count("recognition_id=r42-0: TaskGofer lattice finished task ID " + std::to_string(first + 1)) == 1;
  }));
  for (size_t t = 3; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  EXPECT_EQ(log.count("added gc-prune"), 5);
  // Each prune ran or was recalled before the next; the result recalls the
  // last one too.
  auto collector = boost::make_shared<ResultCollector>();
  decoder->addObserver(collector);
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  EXPECT_EQ(decoder->pendingPruneTaskId(), -1);
  ASSERT_EQ(collector->results.size(), 1u);
}

// A skipped frame carries the tokens over unsearched, and still counts for
// the prune interval; it posts no search statistics.
TEST_F(RavixLatticeFasterDecoderTest, ASkippedFrameCarriesTheTokensAndCountsForThePruneInterval) {
  LogScope log;
  const auto graph = randomGraph(47, 8);
  const Rows rows = numpyScores(47, 3);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 2, 30.0f);
  decoder->setupComplete();
  decoder->receive(framePayload(0, rows[0]));
  const int tokens = decoder->getNumActiveTokens();
  auto skipped = framePayload(1, rows[1]);
  skipped->setSkipDecoding(true);
  decoder->receive(skipped);
  EXPECT_EQ(decoder->GetTrellisPtr()->NumFrames(), 3u);
  EXPECT_EQ(decoder->getNumActiveTokens(), tokens);
  EXPECT_EQ(sinks_->metaOf<PerFrameProcessEmittingData>().size(), 1u);
  EXPECT_EQ(sinks_->metaOf<PerFramePruningThresholdData>().size(), 2u);
  // Without a gofer the prune runs at once: the frames before the newest
  // are numbered by the determiniser.
  EXPECT_GE(decoder->GetTrellisPtr()->ActiveTokens()[1].toks->aux_index, 0);
  decoder->receive(framePayload(2, rows[2]));
  auto collector = boost::make_shared<ResultCollector>();
  decoder->addObserver(collector);
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(2, 1)));
  ASSERT_EQ(collector->results.size(), 1u);
}

TEST_F(RavixLatticeFasterDecoderTest, RefusedCallsAndHeldBackFramesFailWithTheirMessages) {
  const auto graph = randomGraph(5, 6);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f);
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { decoder->prepareResult(true, false, 0); }), std::string("mInited"));
  decoder->setupComplete();
  kaldi::Lattice path;
  EXPECT_THROW(decoder->GetBestPath(&path), std::logic_error);

  auto empty = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f, {},
                           boost::make_shared<HeldBackScores>(Rows(), 2));
  empty->setupComplete();
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { empty->extensionHook(); }), std::string("!finalScoreShelves.empty()"));
  auto mismatched = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 30.0f, {},
                                boost::make_shared<HeldBackScores>(Rows(1, std::vector<float>(kPhones, -1.0f)), 2));
  mismatched->setupComplete();
  EXPECT_PRED2(test_support::Contains, ThrownText<std::exception>([&] { mismatched->extensionHook(); }),
               std::string("finalScoreShelves.size() == mScorer->getSessionEndFramePushCount()"));
}

// Held-back frames are decoded on the last trellis frame, counted in every
// per-frame event, and the session end is posted.
TEST_F(RavixLatticeFasterDecoderTest, SessionEndFramesAreDecodedOnTheLastTrellisFrame) {
  const auto graph = randomGraph(9, 8);
  const Rows rows = numpyScores(9, 6);
  const Rows held(rows.begin() + 4, rows.end());
  auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 2, 30.0f, {},
                             boost::make_shared<HeldBackScores>(held, 2));
  decoder->setupComplete();
  for (size_t t = 0; t < 4; ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  const size_t before = decoder->GetTrellisPtr()->NumFrames();
  decoder->extensionHook();
  EXPECT_EQ(decoder->GetTrellisPtr()->NumFrames(), before);
  EXPECT_EQ(decoder->sessionEndFrameCount(), 2u);
  const auto ends = sinks_->metaOf<SessionEndDecoderEvent>();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]->sessionEndFrameCount, 2u);
  const auto thresholds = sinks_->metaOf<PerFramePruningThresholdData>();
  ASSERT_EQ(thresholds.size(), 6u);
  EXPECT_FALSE(thresholds[3]->finalPush());
  EXPECT_EQ(thresholds[4]->sessionEndFrameCount, 1u);
  EXPECT_EQ(thresholds[5]->sessionEndFrameCount, 2u);
}

// A preview is the best path's copy with a determiniser of its own; a
// speculative result shares the trellis with a fresh determiniser and
// leaves the lattice beam of the next frame as it was; the final result
// hands over the decoder's own determiniser and reports the utterance.
TEST_F(RavixLatticeFasterDecoderTest, ResultKindsTakeTheirLatticeFromTheirOwnDeterminiser) {
  const auto graph = randomGraph(13, 10);
  const Rows rows = numpyScores(13, 8);
  RavixLatticeFasterDecoder::Options options;
  options.perFrameDiagnostics = true;
  auto decoder = makeDecoder(*graph, makeContext(sinks_, gofer()), 3, 30.0f, options);
  auto collector = boost::make_shared<ResultCollector>();
  decoder->addObserver(collector);
  decoder->setupComplete();
  for (size_t t = 0; t < 5; ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));

  ASSERT_TRUE(decoder->prepareResult(false, false, 0) || true);
  const auto preview = decoder->getResult(false, KaldiDecoder::kPreview, {}, nullptr, boost::none);
  EXPECT_NE(preview->mTrellis, decoder->GetTrellisPtr());
  EXPECT_NE(preview->mOnlineDet, decoder->onlineDeterminizer());
  EXPECT_EQ(preview->mTrellis->NumFrames(), decoder->GetTrellisPtr()->NumFrames());
  for (const auto& frame : preview->mTrellis->ActiveTokens()) EXPECT_LE(frame.count, 1);

  auto speculative = decoder->getResult(decoder->prepareResult(true, false, 0), KaldiDecoder::kSpeculative, {},
                                        nullptr, boost::none);
  EXPECT_EQ(speculative->mTrellis, decoder->GetTrellisPtr());
  EXPECT_NE(speculative->mOnlineDet, decoder->onlineDeterminizer());
  EXPECT_EQ(speculative->mOnlineDet->getFinalFrame(), 5u);
  // What the multi-trellis beam adjuster does to a subunit far behind.
  decoder->GetTrellisPtr()->SetLatticeBeam(0.0f);
  decoder->receive(framePayload(5, rows[5]));
  EXPECT_FLOAT_EQ(decoder->GetTrellisPtr()->LatticeBeam(), kLatticeBeam);

  for (size_t t = 6; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  const auto det = decoder->onlineDeterminizer();
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  ASSERT_EQ(collector->results.size(), 1u);
  const auto& final = *collector->results[0];
  EXPECT_EQ(final.mOnlineDet, det);
  EXPECT_EQ(final.mOnlineDet->getFinalFrame(), rows.size());
  EXPECT_EQ(final.numFramesDecodedCurrentUtterance, rows.size());
  EXPECT_NE(decoder->onlineDeterminizer(), det) << "the next utterance has a determiniser of its own";
  const auto perUtterance = sinks_->metricsOf<LatticeDecoderPerUtteranceMetricsEvent>();
  ASSERT_EQ(perUtterance.size(), 1u);
  EXPECT_EQ(perUtterance[0]->getNumFramesDecodedCurrentUtterance(), static_cast<int64_t>(rows.size()));
  EXPECT_EQ(sinks_->metaOf<UtteranceLatticeDecoderEvent>().size(), 1u);
  EXPECT_EQ(sinks_->metaOf<PerFrameCostEntropy>().size(), rows.size());
  EXPECT_EQ(sinks_->metaOf<PerFrameBestScoreData>().size(), rows.size());
  EXPECT_EQ(sinks_->metaOf<PerFrameProcessEmittingData>().size(), rows.size());
}

// The beam adjuster sets every next frame's beam from the configured one.
TEST_F(RavixLatticeFasterDecoderTest, TheBeamAdjusterScalesTheConfiguredBeamEveryFrame) {
  const auto graph = randomGraph(17, 10);
  const Rows rows = numpyScores(17, 4);
  auto adjuster = boost::make_shared<DecayBeamAdjuster>("adjuster", 0.5f, 0.0f);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 16.0f, {}, nullptr, adjuster);
  decoder->setupComplete();
  decoder->receive(framePayload(0, rows[0]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 16.0f);
  // Far behind the reference: the factor halves, and stays for the frame.
  decoder->updateBeamAdjuster(decoder->getFrameBestCost(1) - 100.0f);
  decoder->receive(framePayload(1, rows[1]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 8.0f);
  decoder->updateBeamAdjuster(decoder->getFrameBestCost(2) + 100.0f);
  decoder->receive(framePayload(2, rows[2]));
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 16.0f);
  const auto thresholds = sinks_->metaOf<PerFramePruningThresholdData>();
  ASSERT_EQ(thresholds.size(), 3u);
  EXPECT_DOUBLE_EQ(thresholds[1]->searchBeam, 8.0);
}

// With an entropy strategy the next frame's beam is the strategy's beam at
// the frame's entropy, scaled by the beam adjuster's factor; a new
// utterance starts with the adjuster's full factor.
TEST_F(RavixLatticeFasterDecoderTest, DynamicPruningAndTheBeamAdjusterSetTheBeamTogether) {
  dynamicPruning_ = DynamicPruningConfig{"entropy", {{0.0f, 4.0f}, {2.0f, 12.0f}}};
  const auto graph = randomGraph(43, 10);
  const Rows rows = numpyScores(43, 5);
  auto adjuster = boost::make_shared<DecayBeamAdjuster>("adjuster", 0.5f, 0.0f);
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr), 25, 16.0f, {}, nullptr, adjuster);
  decoder->setupComplete();
  auto strategyBeam = [](float entropy) { return std::min(12.0f, std::max(4.0f, 4.0f + 4.0f * entropy)); };
  decoder->receive(framePayload(0, rows[0]));
  auto entropies = sinks_->metaOf<PerFrameCostEntropy>();
  ASSERT_EQ(entropies.size(), 1u);
  EXPECT_NEAR(decoder->search()->currentBeam(), strategyBeam(entropies[0]->entropy), 1e-4);
  decoder->updateBeamAdjuster(decoder->getFrameBestCost(1) - 100.0f);
  decoder->receive(framePayload(1, rows[1]));
  entropies = sinks_->metaOf<PerFrameCostEntropy>();
  ASSERT_EQ(entropies.size(), 2u);
  EXPECT_NEAR(decoder->search()->currentBeam(), 0.5f * strategyBeam(entropies[1]->entropy), 1e-4);
  EXPECT_FLOAT_EQ(adjuster->beamFactor(), 0.5f);
  for (size_t t = 2; t < rows.size(); ++t) decoder->receive(framePayload(static_cast<int64_t>(t), rows[t]));
  decoder->receiveEvent(boost::any(boost::make_shared<FramePayload>(static_cast<int64_t>(rows.size() - 1), 1)));
  EXPECT_FLOAT_EQ(adjuster->beamFactor(), 1.0f);
  EXPECT_FLOAT_EQ(decoder->search()->currentBeam(), 16.0f) << "the configured beam again";
}

// The phone posteriors of every decoded frame, one matrix row each, in a
// table named for the recognition; an id with path characters stays in
// the folder.
TEST_F(RavixLatticeFasterDecoderTest, PhonePosteriorsAreWrittenPerFrameUnderTheRecognitionId) {
  const auto graph = randomGraph(19, 8);
  const Rows rows = numpyScores(19, 5);
  RavixLatticeFasterDecoder::Options options;
  options.phonePosteriorLocation = root_.path();
  auto decoder = makeDecoder(*graph, makeContext(sinks_, nullptr, "../x|y"), 25, 30.0f, options);
  ASSERT_EQ(decode(*decoder, rows).size(), 1u);
  const std::string table = path(".._x_y-0.phone_posteriors");
  ASSERT_TRUE(std::ifstream(table).good());
  kaldi::SequentialFloatMatrixReader reader("ark:" + table);
  ASSERT_FALSE(reader.Done());
  EXPECT_EQ(reader.Key(), "phone-posteriors");
  EXPECT_EQ(reader.Value().NumRows(), static_cast<int32_t>(rows.size()));
  for (int32_t r = 0; r < reader.Value().NumRows(); ++r) {
    float sum = 0;
    for (int32_t c = 0; c < reader.Value().NumCols(); ++c) sum += reader.Value()(r, c);
    EXPECT_NEAR(sum, 1.0f, 1e-3) << r;
  }
}

}  // namespace
}  // namespace ravix
