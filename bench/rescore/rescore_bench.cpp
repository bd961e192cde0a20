/* Lattice rescoring on lattices of the decoder benchmark's random graph
 * (200,000 states, 2,000 pdfs, words 1 .. 10,000 on a tenth of the arcs),
 * made as the result benchmark makes them (3 s utterances, beam 13,
 * max_active 7,000, the lattice decoder's online determiniser), one core.
 *
 * - Push-forward rescoring without pruning with a random back-off n-gram
 *   model over 20,000 words (4,000 states, 1 to 400 words a state, every
 *   state backing off to a lower one and the root to itself, so that every
 *   word is taken everywhere; every state final) beside OpenFST's
 *   composition of the same lattice's words, both costs and alignment
 *   numbers (made inside the peer's clock, as both sides start from the
 *   compact lattice) with the model's FST over lattice arcs (its costs as
 *   graph costs), its back-off arcs as failure (phi) transitions, every
 *   state expanded straight into a compact lattice with the alignments put
 *   back, as ours builds one (each block freeing the block before's): CPU
 *   time per lattice, ratio ours / peer (target <= 1.5). Both sides' best
 *   paths (words, costs, alignments) are compared ("difference").
 * - The same lattices rescored with the ONNX word model of the neural-model
 *   tests beside bare runtime propagations of the batches it was asked
 *   (neural_rows.h), and its network runs per lattice against its waves.
 * - The composition model's network runs per lattice against its waves
 *   (composition_rows.h).
 * - The lattice attender's word graph of the same lattices beside OpenFST's
 *   epsilon removal, pushing, determinisation, minimisation and sorting of
 *   the word acceptor: CPU time per lattice, ratio ours / peer (target <=
 *   1.2); best paths ("difference") and graph sizes compared.
 * - Augmentation of the same lattices with a 5,000-arc word-to-word FST
 *   (phi copying the words it does not name) beside OpenFST's composition
 *   of the lattice's words (both costs and alignment numbers) with that
 *   FST, the alignments put back, epsilon removal and determinisation of
 *   the compact lattice (target <= 1.5); best paths and their alignments
 *   compared.
 */
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "attender_rows.h"
#include "bench/random_decoding.h"
#include "bench/random_lattices.h"
#include "bench/report.h"
#include "augment_rows.h"
#include "composition_rows.h"
#include "neural_rows.h"
#include "numbered_lattice.h"
#include "bench/timing.h"
#include "fst/arcsort.h"
#include "fst/compose.h"
#include "fst/matcher.h"
#include "ravix/decoder/ngram_lm_adapters.h"
#include "ravix/decoder/push_forward_compact_lattice_lm_rescorer.h"
#include "ravix/fstext/ngram_fst.h"

namespace {

constexpr int kUtterances = 40;
constexpr int kFramesPerUtterance = 300;
constexpr int kStates = 200000;
constexpr int kPdfs = 2000;
constexpr float kBeam = 13.0f;
constexpr int kMaxActive = 7000;
constexpr int kLmWords = 20000;
constexpr int kLmStates = 4000;
constexpr int kLmMaxArcs = 400;
constexpr int kRounds = 7;
// The label the peer's model carries its back-off arcs under.
constexpr int kPhiLabel = kLmWords + 1;
constexpr double kCostTolerance = 1e-2;

using kaldi::CompactLattice;

// The n-gram FST with its back-off arcs labelled phi, sorted for matching.
fst::StdVectorFst phiModel(const fst::RavixNgramFst& ngram) {
    fst::StdVectorFst model(ngram);
    for (int32_t s = 0; s < model.NumStates(); ++s) {
        for (fst::MutableArcIterator<fst::StdVectorFst> arcs(&model, s); !arcs.Done(); arcs.Next()) {
            fst::StdArc arc = arcs.Value();
            if (arc.ilabel != ngram.GetImpl()->backoffLabel()) continue;
            arc.ilabel = arc.olabel = kPhiLabel;
            arcs.SetValue(arc);
        }
    }
    fst::ArcSort(&model, fst::ILabelCompare<fst::StdArc>());
    return model;
}

// The same lattice and model as the rescorer sees them, both costs and the
// alignments carried: the numbered lattice composed with the model (its
// back-off arcs matched as failure transitions), every state of the
// composition expanded straight into a compact lattice with the alignments
// put back (no expanded lattice between, which the rescorer never makes).
CompactLattice compose(const CompactLattice& lattice, const fst::VectorFst<kaldi::LatticeArc>& model) {
    using Phi = fst::PhiMatcher<fst::SortedMatcher<fst::Fst<kaldi::LatticeArc>>>;
    std::vector<const std::vector<int32_t>*> alignments;
    std::deque<std::vector<int32_t>> finals;
    const kaldi::Lattice numbered = rescore_bench::numberedLattice(lattice, &alignments, &finals);
    fst::ComposeFstOptions<kaldi::LatticeArc, Phi> options;
    options.gc_limit = 0;
    options.matcher1 = new Phi(numbered, fst::MATCH_NONE, fst::kNoLabel);
    options.matcher2 = new Phi(model, fst::MATCH_INPUT, kPhiLabel);
    return rescore_bench::withAlignments(fst::ComposeFst<kaldi::LatticeArc>(numbered, model, options), alignments);
}

// Writes the random model; empty on failure.
std::string writeModel(bench::Report& report) {
    char folder[] = "/tmp/rescore_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) return "";
    const std::string file = std::string(folder) + "/lm.fst";
    const std::string command = std::string("/usr/bin/python3 ") + NGRAM_LM_WRITER + " " + NGRAM_FST_WRITER_DIR +
                                " 7 " + file + " " + std::to_string(kLmStates) + " " + std::to_string(kLmWords) + " " +
                                std::to_string(kLmMaxArcs);
    if (std::system(command.c_str()) != 0) {
        report.fail("the n-gram model could not be written: " + command);
        return "";
    }
    return file;
}

}  // namespace

int main() {
    bench::Report report;
    bench::OneCore core;
    printf("rescore_bench: %d utterances of %d frames on a random graph of %d states, %d pdfs, beam %.0f, "
           "max_active %d; an n-gram model of %d words and %d states; one core\n",
           kUtterances, kFramesPerUtterance, kStates, kPdfs, kBeam, kMaxActive, kLmWords, kLmStates);
    const auto transitions = bench::makeTransitionModel(kPdfs);
    const fst::StdVectorFst graph = bench::randomGraph(kStates, kPdfs, 1);
    std::vector<boost::shared_ptr<const CompactLattice>> lattices;
    size_t arcs = 0;
    for (int u = 0; u < kUtterances; ++u) {
        const bench::ScoreRows rows = bench::randomScores(kFramesPerUtterance, kPdfs, 100 + static_cast<uint32_t>(u));
        bool sorted = false;
        auto lattice = boost::make_shared<CompactLattice>(
            bench::decodeLattice(graph, rows, transitions, kBeam, kMaxActive, &sorted));
        if (lattice->Start() == fst::kNoStateId) {
            report.fail("utterance " + std::to_string(u) + " gave an empty lattice");
            return report.exitCode();
        }
        for (int32_t s = 0; s < lattice->NumStates(); ++s) arcs += lattice->NumArcs(s);
        lattices.push_back(lattice);
    }
    printf("lattices: %zu arcs on average\n", arcs / lattices.size());

    const std::string file = writeModel(report);
    if (file.empty()) return report.exitCode();
    const std::shared_ptr<const fst::RavixNgramFst> ngram(fst::RavixNgramFst::Read(file));
    // The model stays mapped; its file and folder go now.
    unlink(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
    if (!ngram) {
        report.fail("the n-gram model could not be read");
        return report.exitCode();
    }
    const fst::VectorFst<kaldi::LatticeArc> peerModel = rescore_bench::latticeFst(phiModel(*ngram));
    auto lm = ravix::makeNgramLanguageModel(std::make_shared<ravix::RavixNgramLm>("lm", ngram), *ngram);
    ravix::PushForwardCompactLatticeLmRescorer rescorer(std::make_unique<ravix::DefaultRescoringModelSelector>(lm),
                                                        ravix::PushForwardCompactLatticeLmRescorer::kNoHistogramLimit);

    // Each side's block frees the outputs of its block before while it makes
    // new ones; a round before the clocks gives every timed block outputs
    // to free (a first block without them did less than the others, and
    // the best block was often that one).
    std::vector<CompactLattice> ours(lattices.size());
    std::vector<CompactLattice> peer(lattices.size());
    const auto oursBlock = [&] {
        for (size_t i = 0; i < lattices.size(); ++i) {
            boost::shared_ptr<const CompactLattice> rescored;
            ravix::RescoringStatistics statistics;
            ours[i].DeleteStates();
            rescorer.rescore(lattices[i], rescored, &ours[i], statistics, nullptr, nullptr);
        }
    };
    const auto peerBlock = [&] {
        for (size_t i = 0; i < lattices.size(); ++i) peer[i] = compose(*lattices[i], peerModel);
    };
    oursBlock();
    peerBlock();
    const bench::Blocks times =
        bench::alternate(kRounds, [&] { return bench::timed(bench::threadCpuSeconds, oursBlock); },
                         [&] { return bench::timed(bench::threadCpuSeconds, peerBlock); });

    const rescore_bench::BestPathDifferences differences = rescore_bench::compareBestPaths(ours, peer, kCostTolerance);
    printf("push-forward rescoring and OpenFST's composition with the n-gram FST, alignments carried: difference: best "
           "paths (words, alignments) differing %d of %zu, largest cost difference %s\n",
           differences.differing, lattices.size(), bench::number(differences.largestCost).c_str());
    report.expect(differences.differing == 0, "the rescored best paths differ from the composition's");
    const double perLattice = 1e3 / static_cast<double>(lattices.size());
    const double oursMs = times.bestOurs() * perLattice;
    const double peerMs = times.bestPeer() * perLattice;
    report.compare("push-forward rescoring with a 20,000-word n-gram LM, CPU time per lattice (OpenFST's expanded "
                   "composition of the lattice's words, both costs and alignment numbers with the LM FST, the "
                   "alignments put back into a compact lattice, as peer; ratio ours / peer)",
                   oursMs, peerMs, "ms", oursMs / peerMs, bench::atMost(1.5));
    rescore_bench::neuralWordLmRows(report, lattices);
    rescore_bench::compositionLmRows(report, lattices, lm);
    rescore_bench::attenderWordGraphRows(report, lattices);
    rescore_bench::augmenterRows(report, lattices);
    return report.exitCode();
}
