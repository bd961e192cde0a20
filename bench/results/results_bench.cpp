/* The result chain on lattices of the decoder benchmark's random graph
 * (200,000 states, 2,000 pdfs, words on a tenth of the arcs) and scores,
 * one core: utterances of 3 s (300 frames), each decoded by the lattice
 * search (beam 13, max_active 7,000, lattice beam 8) and determinised as
 * the lattice decoder does (a garbage-collection step of the online
 * determiniser every 25 frames, then the final lattice, sorted
 * topologically when it is not: the confusion-network builder needs that).
 *
 * - Lattice2NBest for 10 hypotheses beside OpenFST's n-shortest paths with
 *   unique word sequences of the same lattices (the lattice's words as a
 *   tropical acceptor, epsilons removed, made inside the peer's clock as
 *   both sides start from the compact lattice): CPU time per lattice, ratio
 *   ours / peer (target <= 1.5). The confusion network Lattice2NBest maps
 *   its paths onto is built before the clock starts. Both sides' best word
 *   sequences are compared ("difference": the lattices where they differ).
 * - The result chain per result beside the decoding of its utterance (the
 *   search and the lattice construction): CPU time of the chain over CPU
 *   time of the decoding, summed over the results (target <= 0.1). Stages
 *   a random graph cannot feed are left out; the line "result chain
 *   stages" names those run. The results must hold no muted word and no
 *   unsplit compound.
 * - The confidence annotation of the same lattices' results beside numpy,
 *   and the MLP estimator beside the bare network runtime
 *   (confidence_rows.cpp).
 */
#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench/random_decoding.h"
#include "bench/random_lattices.h"
#include "bench/report.h"
#include "bench/timing.h"
#include "confidence_rows.h"
#include "result_stages.h"
#include "fst/rmepsilon.h"
#include "fst/shortest-path.h"
#include "fst/topsort.h"
#include "ravix/decoder/online_determinizer.h"
#include "ravix/fstext/runtime_symbol_table.h"
#include "ravix/results/confusion_network_nbest.h"
#include "ravix/results/lattice_nbest.h"
#include "ravix/results/lattice_to_confusion_network.h"
#include "ravix/results/result_token_post_processor.h"
#include "ravix/results/result_token_splitter.h"
#include "ravix/results/sensitive_words_filter.h"
#include "ravix/results/token_muting_processor.h"
#include "ravix/util/recognition_context.h"

namespace {

// Scaled down from 1,000 utterances to keep the run well under a minute on
// one core.
constexpr int kUtterances = 200;
constexpr int kStates = 200000;
constexpr int kPdfs = 2000;
constexpr float kBeam = 13.0f;
constexpr int kMaxActive = 7000;
constexpr int32_t kNbest = 10;
constexpr int kRounds = 3;
// Every tenth word is a compound the splitter splits; the first hundred
// words are muted.
constexpr int kCompoundEvery = 10;
constexpr int kMutedWords = 100;
const char kDelimiter[] = "_";

using kaldi::CompactLattice;
using results_bench::finalPayload;
using results_bench::kFramesPerUtterance;
using results_bench::makeNetworkBuilder;
using results_bench::Payload;
using results_bench::Utterance;
using WordSequence = std::vector<int32_t>;

std::string wordText(int word) {
    const std::string text = "w" + std::to_string(word);
    return word % kCompoundEvery == 0 ? text + kDelimiter + "b" : text;
}

std::shared_ptr<ravix::SharedRuntimeSymbolTable> makeVocabulary() {
    fst::SymbolTable words("words");
    words.AddSymbol("<eps>", 0);
    for (int w = 1; w <= bench::kRandomGraphWords; ++w) words.AddSymbol(wordText(w), w);
    return std::make_shared<ravix::SharedRuntimeSymbolTable>(&words);
}

// The trivial tokenizer: every space-separated word is a token of its own.
class WordTokenizer : public zarn::Tokenizer {
protected:
    void tokenizeText(const std::string& text, std::vector<zarn::ScoredSpans>* out) override {
        zarn::ScoredSpans same;
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find(' ', start), text.size());
            same.spans.push_back(
                {static_cast<int32_t>(start), static_cast<int32_t>(end), text.substr(start, end - start)});
            start = end + 1;
        }
        out->push_back(same);
    }
    void tokenizeSpans(const std::vector<zarn::Span>& spans, std::vector<zarn::ScoredSpans>* out) override {
        out->push_back({spans, 0.0});
    }
};

class LastPayload : public ravix::ProcessorObserver<Payload> {
public:
    Payload payload;

protected:
    void process(Payload p) override { payload = p; }
};

boost::shared_ptr<ravix::Lattice2NBest> makeLatticeNbest(const std::shared_ptr<ravix::RecognitionContext>& context,
                                                         const std::shared_ptr<ravix::ID2TokenMap>& tokens) {
    return boost::make_shared<ravix::Lattice2NBest>(kNbest, context, tokens, ravix::chainsBins(nullptr, false), nullptr,
                                                    nullptr, false);
}

WordSequence wordsOf(const ravix::Hypothesis& hypothesis) {
    WordSequence words;
    for (const ravix::ResultToken& token : hypothesis.tokens) {
        if (token.tokenId != 0) words.push_back(token.tokenId);
    }
    return words;
}

WordSequence bestOfPayload(const ravix::LargeVocabResultPayload& payload) {
    if (!payload.nbest || payload.nbest->empty()) return {};
    return wordsOf(payload.nbest->front());
}

// The peer: the lattice's words as a tropical acceptor (graph plus acoustic
// cost), epsilons removed, its n shortest paths with distinct words.
WordSequence openFstBest(const CompactLattice& lattice) {
    fst::StdVectorFst words = bench::wordAcceptor(lattice);
    fst::RmEpsilon(&words);
    fst::StdVectorFst paths;
    fst::ShortestPath(words, &paths, kNbest, true);
    // Each arc of the start state begins one path; the cheapest is the best.
    WordSequence best;
    float bestCost = std::numeric_limits<float>::infinity();
    if (paths.Start() == fst::kNoStateId) return best;
    if (paths.Final(paths.Start()) != fst::TropicalWeight::Zero()) bestCost = paths.Final(paths.Start()).Value();
    for (fst::ArcIterator<fst::StdVectorFst> first(paths, paths.Start()); !first.Done(); first.Next()) {
        WordSequence path;
        float cost = 0;
        fst::StdArc arc = first.Value();
        for (;;) {
            if (arc.olabel != 0) path.push_back(arc.olabel);
            cost += arc.weight.Value();
            if (paths.Final(arc.nextstate) != fst::TropicalWeight::Zero()) {
                cost += paths.Final(arc.nextstate).Value();
                break;
            }
            arc = fst::ArcIterator<fst::StdVectorFst>(paths, arc.nextstate).Value();
        }
        if (cost < bestCost) {
            bestCost = cost;
            best = path;
        }
    }
    return best;
}

// The stages of the chain and their names, in chain order.
struct Chain {
    boost::shared_ptr<ravix::ProcessorObserver<Payload>> head;
    boost::shared_ptr<LastPayload> tail = boost::make_shared<LastPayload>();
    std::vector<std::string> names;
};

template <typename P>
void append(Chain& chain, boost::shared_ptr<ravix::ProcessorPublisher<Payload>>& last, const boost::shared_ptr<P>& p,
            const std::string& name) {
    if (last) {
        last->addObserver(p);
    } else {
        chain.head = p;
    }
    last = p;
    chain.names.push_back(name);
}

Chain makeChain(const std::shared_ptr<ravix::RecognitionContext>& context,
                const std::shared_ptr<ravix::SharedRuntimeSymbolTable>& vocabulary) {
    auto tokens = std::make_shared<ravix::ID2TokenMap>(vocabulary);
    auto muted = std::make_shared<std::unordered_set<std::string>>();
    for (int w = 1; w <= kMutedWords; ++w) muted->insert(wordText(w));
    // The filter without sensitive words: one final state and no symbols
    // but epsilon, so every hypothesis passes.
    auto filter = std::make_shared<fst::StdVectorFst>();
    filter->SetStart(filter->AddState());
    filter->SetFinal(0, fst::TropicalWeight::One());
    fst::SymbolTable filterSymbols("filter");
    filterSymbols.AddSymbol("<eps>", 0);
    filter->SetInputSymbols(&filterSymbols);
    filter->SetOutputSymbols(&filterSymbols);

    Chain chain;
    boost::shared_ptr<ravix::ProcessorPublisher<Payload>> last;
    // Muting goes right before token alignment (left out here), on the
    // lattice alone: the decoder's result has no n-best list yet.
    append(chain, last, boost::make_shared<ravix::TokenMutingProcessor>(context, muted, vocabulary, false), "muting");
    append(chain, last, makeNetworkBuilder(context, tokens), "confusion network");
    append(chain, last,
           boost::make_shared<ravix::ConfusionNetwork2NBestWordIDVectorsProcessor>(kNbest, context, tokens),
           "confusion-network n-best");
    append(chain, last, boost::make_shared<ravix::ConfusionNetwork2NBestTokenListProcessor>(kNbest, context, tokens),
           "confusion-network token lists");
    append(chain, last, makeLatticeNbest(context, tokens), "lattice n-best");
    append(chain, last, boost::make_shared<ravix::ResultTokenSplitter>(vocabulary, kDelimiter), "splitting");
    append(
        chain, last,
        boost::make_shared<ravix::ResultTokenPostProcessor>(vocabulary, boost::make_shared<WordTokenizer>(), context),
        "post-processing");
    append(chain, last, boost::make_shared<ravix::SensitiveWordsFilter>(filter, vocabulary, context),
           "sensitive-words filter");
    last->addObserver(chain.tail);
    return chain;
}

// Tokens the chain should have removed (muted words) or split (compounds).
int mutedOrCompoundTokens(const ravix::LargeVocabResultPayload& result, const ravix::RuntimeSymbolTable& vocabulary) {
    int found = 0;
    if (!result.nbest) return found;
    for (const ravix::Hypothesis& hypothesis : *result.nbest) {
        for (const ravix::ResultToken& token : hypothesis.tokens) {
            const std::string text = vocabulary.findSymbol(token.tokenId).text;
            const bool muted = token.tokenId >= 1 && token.tokenId <= kMutedWords;
            if (muted || text.find(kDelimiter) != std::string::npos) ++found;
        }
    }
    return found;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

}  // namespace

int main() {
    bench::Report report;
    bench::OneCore core;
    printf(
        "results_bench: %d utterances of %d frames (1,000 scaled down) on a random graph of %d states, "
        "%d pdfs, beam %.0f, max_active %d, one core\n",
        kUtterances, kFramesPerUtterance, kStates, kPdfs, kBeam, kMaxActive);
    const auto model = bench::makeTransitionModel(kPdfs);
    const fst::StdVectorFst graph = bench::randomGraph(kStates, kPdfs, 1);

    std::vector<Utterance> utterances(kUtterances);
    size_t latticeArcs = 0;
    int unsorted = 0;
    for (int u = 0; u < kUtterances; ++u) {
        const bench::ScoreRows rows = bench::randomScores(kFramesPerUtterance, kPdfs, 100 + static_cast<uint32_t>(u));
        Utterance& utterance = utterances[static_cast<size_t>(u)];
        utterance.decodingSeconds = bench::timed(bench::threadCpuSeconds, [&] {
            utterance.lattice = bench::decodeLattice(graph, rows, model, kBeam, kMaxActive,
                                                     &utterance.sortedByDeterminiser, &utterance.frameCounts);
        });
        unsorted += utterance.sortedByDeterminiser ? 0 : 1;
        if (utterance.lattice.Start() == fst::kNoStateId) {
            report.fail("utterance " + std::to_string(u) + " gave an empty lattice");
            return report.exitCode();
        }
        for (int32_t s = 0; s < utterance.lattice.NumStates(); ++s) latticeArcs += utterance.lattice.NumArcs(s);
    }
    printf("lattices: %zu arcs on average; %d of %d not in topological order after determinisation (sorted)\n",
           latticeArcs / utterances.size(), unsorted, kUtterances);

    // Row 1: the networks are made before the clock starts.
    auto context = ravix::makeDefaultRecognitionContext();
    auto vocabulary = makeVocabulary();
    auto tokens = std::make_shared<ravix::ID2TokenMap>(vocabulary);
    std::vector<Payload> networks;
    for (size_t u = 0; u < utterances.size(); ++u) {
        auto builder = makeNetworkBuilder(context, tokens);
        networks.push_back(finalPayload(utterances[u].lattice, u));
        builder->receive(networks.back());
    }
    auto nbest = makeLatticeNbest(context, tokens);
    std::vector<WordSequence> ours(utterances.size()), peer(utterances.size());
    const bench::Blocks nbestTimes = bench::alternate(
        kRounds,
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                for (size_t u = 0; u < networks.size(); ++u) {
                    nbest->receive(networks[u]);
                    ours[u] = bestOfPayload(*networks[u]);
                }
            });
        },
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                for (size_t u = 0; u < utterances.size(); ++u) peer[u] = openFstBest(utterances[u].lattice);
            });
        });
    int differing = 0;
    for (size_t u = 0; u < utterances.size(); ++u) differing += ours[u] != peer[u] ? 1 : 0;
    printf("Lattice2NBest and OpenFST's unique n-shortest paths: difference: best hypotheses differing %d of %zu\n",
           differing, utterances.size());
    report.expect(differing == 0, "Lattice2NBest's best hypotheses differ from OpenFST's shortest paths");
    const double usPerLattice = 1e6 / static_cast<double>(utterances.size());
    report.compare(
        "Lattice2NBest, 10 hypotheses, CPU time per lattice (OpenFST ShortestPath n-best with unique paths "
        "as peer; ratio ours / peer)",
        nbestTimes.bestOurs() * usPerLattice, nbestTimes.bestPeer() * usPerLattice, "us",
        nbestTimes.bestOurs() / nbestTimes.bestPeer(), bench::atMost(1.5));

    // Row 2: one chain for every result, as a recognition has.
    Chain chain = makeChain(context, vocabulary);
    printf(
        "result chain stages: %s; left out: token alignment (a random graph's word has no fixed phone sequence for a "
        "lexicon), "
        "first-stage acceptor and pronunciation generation (not fed by a decoder's lattice)\n",
        joined(chain.names).c_str());
    double chainSeconds = 0;
    double decodingSeconds = 0;
    std::vector<double> ratios;
    int empty = 0;
    int leftovers = 0;
    for (size_t u = 0; u < utterances.size(); ++u) {
        Payload payload = finalPayload(utterances[u].lattice, u);
        chain.tail->payload.reset();
        const double seconds = bench::timed(bench::threadCpuSeconds, [&] { chain.head->receive(payload); });
        if (!chain.tail->payload) {
            report.fail("the chain published nothing for utterance " + std::to_string(u));
            return report.exitCode();
        }
        if (!chain.tail->payload->nbest || chain.tail->payload->nbest->empty()) ++empty;
        leftovers += mutedOrCompoundTokens(*chain.tail->payload, *vocabulary);
        chainSeconds += seconds;
        decodingSeconds += utterances[u].decodingSeconds;
        ratios.push_back(seconds / utterances[u].decodingSeconds);
    }
    printf("result chain: %d of %zu results without hypotheses at the end; ratio per result: median %s, largest %s\n",
           empty, utterances.size(), bench::number(bench::median(ratios)).c_str(),
           bench::number(*std::max_element(ratios.begin(), ratios.end())).c_str());
    report.expect(leftovers == 0, std::to_string(leftovers) + " muted or compound tokens left in the chain's results");
    const double msPerResult = 1e3 / static_cast<double>(utterances.size());
    report.compare("result chain CPU time per result (the decoding of its utterance as peer; ratio chain / decoding)",
                   chainSeconds * msPerResult, decodingSeconds * msPerResult, "ms", chainSeconds / decodingSeconds,
                   bench::atMost(0.1));

    results_bench::confidenceRows(report, utterances, tokens);
    return report.exitCode();
}
