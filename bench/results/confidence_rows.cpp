/* Confidence annotation of the decoded utterances' results, one core.
 *
 * Each utterance's events are what a recognition files in its store: the
 * search counts of every frame (as the lattice decoder posts them), the
 * confusion-network arcs and the n-best generation events of its result
 * (the confusion-network stage and its n-best, 10 hypotheses). One store
 * per utterance, filled anew before every block, so that every block
 * annotates the same state; the annotator's own events (the utterance
 * event its hypothesis features read, the confidences) go to that store
 * as in a recognition.
 *
 * - The annotator (token and hypothesis confidences from DotProduct
 *   estimators over 12 features each) beside numpy computing the same
 *   features and dot products from the same events, result by result,
 *   vectorised within a result (a python3 process kept running beside this
 *   one, which reads the events once): CPU time per result, ratio
 *   ours / numpy (target <= 2). Both sides' confidences are compared
 *   ("difference": the largest, at most 1e-5).
 * - The MLP estimator's batch (a result's token feature vectors, 12 -> 16
 *   -> 2, made by torch and exported to ONNX) beside one bare TensilRt
 *   propagation of the same matrix per result: CPU time per batch, ratio
 *   ours / bare (target <= 1.1); outputs compared. The runtime's matrix
 *   products run on the calling thread only (BLAS with one thread), so that
 *   both sides' CPU time holds all of their work, on one core.
 */
#include "confidence_rows.h"

#include <dlfcn.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TensilRt/dnn.h"
#include "bench/peer.h"
#include "bench/timing.h"
#include "ravix/confidence/confidence_estimator.h"
#include "ravix/confidence/confidence_featex_factory_builder.h"
#include "ravix/decoder/lattice_search_statistics.h"
#include "ravix/dnn_runtime/dnn_rt_source.h"
#include "ravix/results/confidence_annotator.h"
#include "ravix/results/confusion_network_nbest.h"
#include "ravix/results/meta_data_events.h"
#include "ravix/results/meta_data_store.h"
#include "ravix/util/json.h"

namespace results_bench {
namespace {

constexpr int kRounds = 7;
constexpr int32_t kNbest = 10;
constexpr double kLargestDifference = 1e-5;
// The MLP's batches are short: every block runs them this many times.
constexpr int kMlpPasses = 20;
const char kMlpFile[] = "confidence_mlp.onnx";
const char kMlpInput[] = "features";
const char kMlpOutput[] = "probs";
constexpr int32_t kMlpColumn = 1;

using Event = boost::shared_ptr<const ravix::MetaDataElement>;

// A DotProduct estimator's task: its features (the "featex" section), one
// weight each, and its offset. The peer computes the same features in the
// same order. The weights keep most scores inside [0, 1] on these results,
// so that the clamp hides few differences.
struct LinearModel {
    const char* featex;
    std::vector<double> weights;
    double offset;
};

// The polynomial of the token posterior: coefficients c0 .. c6, and the
// straight line below the cutoff.
const std::vector<double> kPolynomial{0.02, 0.9, -0.3, 0.1, 0.05, -0.02, 0.01};
constexpr double kPolynomialCutoff = 0.05;
constexpr double kPolynomialScale = 0.1;

std::string polynomialFeature() {
    std::string coefficients;
    for (const double c : kPolynomial) coefficients += (coefficients.empty() ? "" : ", ") + bench::number(c);
    return R"({"name": "TokenPosteriorPolynomialTransform", "config": {"high_end_coefficients": [)" + coefficients +
           "], \"low_end_cutoff\": " + bench::number(kPolynomialCutoff) +
           ", \"low_end_scale\": " + bench::number(kPolynomialScale) + "}}";
}

const std::string kTokenFeatex = std::string(R"([
    {"name": "TokenPosterior"},
    {"name": "TokenFrameCount"},
    {"name": "TokenDecoderCost"},
    {"name": "TokenRescoringCost"},
    {"name": "TokenSubwordCount"},
    {"name": "ConfusionNetworkChoices", "config": {"transform": "RECIP"}},
    {"name": "TokenLetters", "config": {"transform": "LOG1P"}},
    )") + polynomialFeature() + R"(,
    {"name": "TokenNodesExplored", "config": {"transform": "LOG1P", "stat_type": "MEAN"}},
    {"name": "TokenArcsExplored", "config": {"transform": "LOG1P", "stat_type": "SUM"}},
    {"name": "TokenNodesPruned", "config": {"transform": "LOG1P", "stat_type": "MEAN"}},
    {"name": "TokenLinksAdded", "config": {"transform": "LOG1P", "stat_type": "MIN"}}])";

const LinearModel kTokenModel{kTokenFeatex.c_str(),
                              {0.8, 0.004, 0.0004, -0.002, 0.01, 0.5, 0.05, 0.3, 0.01, -0.01, -0.02, 0.01},
                              0.35};

const LinearModel kHypothesisModel{R"([
    {"name": "HypothesisPosterior"},
    {"name": "UttPosterior"},
    {"name": "UttNbestMaxDepth"},
    {"name": "UttWordCount"},
    {"name": "UttFrameCount"},
    {"name": "UttArcsExplored", "config": {"transform": "LOG1P", "stat_type": "MEAN"}},
    {"name": "UttNodesExplored", "config": {"transform": "LOG1P", "stat_type": "MEAN"}},
    {"name": "UttNodesPruned", "config": {"transform": "LOG1P", "stat_type": "SUM"}},
    {"name": "UttDecoderCost", "config": {"stat_type": "SUM"}},
    {"name": "UttRescoringCost", "config": {"stat_type": "MEAN"}},
    {"name": "UttSubwordCount", "config": {"stat_type": "SUM"}},
    {"name": "TokenLinksAdded", "config": {"transform": "LOG1P", "stat_type": "MEAN"}}])",
                                   {5.0, 2.0, 0.01, -0.004, 0.0005, 0.05, 0.05, -0.05, 0.0002, -0.01, 0.01, 0.02},
                                   0.2};

std::string weightsJson(const std::vector<double>& weights) {
    std::string text;
    for (const double w : weights) text += (text.empty() ? "" : ", ") + bench::number(w);
    return "[" + text + "]";
}

boost::shared_ptr<ravix::ConfidenceEstimator> buildEstimator(const std::shared_ptr<ravix::RecognitionContext>& context,
                                                             const std::string& featex, const std::string& estimator,
                                                             const std::string& directory) {
    const auto section = ravix::Json::parse("{\"featex\": " + featex + ", \"estimator\": " + estimator + "}");
    ravix::ConfidenceFeatexFactoryBuilder builder(context, nullptr);
    return ravix::buildConfidenceEstimator(*section, builder.build(section), directory,
                                           boost::make_shared<ravix::DnnRtDiskSource>());
}

boost::shared_ptr<ravix::ConfidenceEstimator> dotProduct(const std::shared_ptr<ravix::RecognitionContext>& context,
                                                         const LinearModel& model) {
    return buildEstimator(context, model.featex,
                          R"({"name": "DotProduct", "config": {"offset": )" + bench::number(model.offset) +
                              ", \"model_vector\": " + weightsJson(model.weights) + "}}",
                          "");
}

// Where the recognition's events go: the store of the utterance at hand
// and, while its result is made, that utterance's record of them.
class StoreSink : public ravix::MetaStreamSink {
public:
    void add(const Event& event) override {
        if (store != nullptr) store->add(event);
        if (recorded != nullptr) recorded->push_back(event);
    }

    ravix::MetaDataStore* store = nullptr;
    std::vector<Event>* recorded = nullptr;
};

struct Result {
    Payload payload;
    std::shared_ptr<ravix::MetaDataStore> store = std::make_shared<ravix::MetaDataStore>();
    // What the decoder and the result stages posted, in order.
    std::vector<Event> events;
    boost::shared_ptr<ravix::ConfidenceAnnotatorProcessor> annotator;
};

// The store as the result stages left it, before the annotator ran.
void refill(Result& result) {
    result.store->clear(ravix::MetaDataStore::ClearMode::ALL);
    for (const Event& event : result.events) result.store->add(event);
}

// The utterance's result through the confusion-network stage and its
// n-best, its events recorded.
Result makeResult(const Utterance& utterance, uint64_t index, const std::shared_ptr<ravix::RecognitionContext>& context,
                  StoreSink& sink, const std::shared_ptr<ravix::ID2TokenMap>& tokens) {
    Result result;
    sink.store = nullptr;
    sink.recorded = &result.events;
    for (const auto& counts : utterance.frameCounts) context->add(counts);
    result.payload = finalPayload(utterance.lattice, index);
    auto network = makeNetworkBuilder(context, tokens);
    auto nbest = boost::make_shared<ravix::ConfusionNetwork2NBestWordIDVectorsProcessor>(kNbest, context, tokens);
    network->addObserver(nbest);
    network->receive(result.payload);
    sink.recorded = nullptr;
    return result;
}

template <typename T>
const T* as(const Event& event) {
    return dynamic_cast<const T*>(event.get());
}

// The events the annotator reads, one per line, for the peer:
//   result UTTERANCE LAST_FRAME AUDIO_FRAMES NBEST_SIZE
//   frame INDEX SUBUNIT NODES_CONSIDERED NODES_PRUNED LINKS_ADDED NODES_ADDED
//   arc ID START END TOKEN POSTERIOR CHOICES COST1 COST2 SUBWORDS TEXT
//   hypothesis INDEX START END POSTERIOR ARC_ID...
//   token ARC_ID TOKEN_ID (the confusion network's tokens, in order)
void writeResult(std::FILE* out, const Result& result) {
    const ravix::LargeVocabResultPayload& p = *result.payload;
    std::fprintf(out, "result %llu %llu %llu %zu\n", static_cast<unsigned long long>(p.utteranceIndex),
                 static_cast<unsigned long long>(p.lastFrameIndex),
                 static_cast<unsigned long long>(p.numAudioFramesCurrentUtterance), p.nbest ? p.nbest->size() : 0);
    for (const Event& event : result.events) {
        if (const auto* e = as<ravix::PerFrameProcessEmittingData>(event)) {
            std::fprintf(out, "frame %llu %d %lld %lld %lld %lld\n", static_cast<unsigned long long>(e->frameIndex()),
                         e->subunitIndex(), static_cast<long long>(e->nodesConsidered),
                         static_cast<long long>(e->nodesPruned), static_cast<long long>(e->linksAdded),
                         static_cast<long long>(e->nodesAdded));
        } else if (const auto* e = as<ravix::ConfusionNetworkArcEvent>(event)) {
            std::fprintf(out, "arc %llu %llu %llu %d %.17g %.17g %.17g %.17g %.17g %s\n",
                         static_cast<unsigned long long>(e->arcId()), static_cast<unsigned long long>(e->startFrame()),
                         static_cast<unsigned long long>(e->endFrame()), e->tokenId(), e->arcPosterior(),
                         e->arcsCountAsDouble(), e->cost1AsDouble(), e->cost2AsDouble(), e->subwordCountAsDouble(),
                         e->tokenText().c_str());
        } else if (const auto* e = as<ravix::NbestHypothesisGenerationEvent>(event)) {
            std::fprintf(out, "hypothesis %d %llu %llu %.17g", e->nbestIndex(),
                         static_cast<unsigned long long>(e->startFrame()),
                         static_cast<unsigned long long>(e->endFrame()), e->hypothesisPosterior());
            for (const uint64_t arc : e->arcIds()) std::fprintf(out, " %llu", static_cast<unsigned long long>(arc));
            std::fprintf(out, "\n");
        }
    }
    if (!p.confusionNetwork) return;
    for (const auto& bin : *p.confusionNetwork) {
        for (const ravix::ResultToken& token : bin)
            std::fprintf(out, "token %llu %d\n", static_cast<unsigned long long>(token.arcId), token.tokenId);
    }
}

bool writeResults(const std::string& path, const std::vector<Result>& results) {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) return false;
    for (const auto* model : {&kTokenModel, &kHypothesisModel}) {
        std::fprintf(out, "model %s %.17g", model == &kTokenModel ? "token" : "hypothesis", model->offset);
        for (const double w : model->weights) std::fprintf(out, " %.17g", w);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "polynomial %.17g %.17g", kPolynomialCutoff, kPolynomialScale);
    for (const double c : kPolynomial) std::fprintf(out, " %.17g", c);
    std::fprintf(out, "\n");
    for (const Result& result : results) writeResult(out, result);
    return std::fclose(out) == 0;
}

// Every result's confidences in the peer's order: its hypotheses', then its
// confusion network's tokens but epsilons.
std::vector<float> confidencesOf(const std::vector<Result>& results) {
    std::vector<float> out;
    for (const Result& result : results) {
        const ravix::LargeVocabResultPayload& p = *result.payload;
        if (p.nbest)
            for (const ravix::Hypothesis& h : *p.nbest) out.push_back(h.confidence);
        if (!p.confusionNetwork) continue;
        for (const auto& bin : *p.confusionNetwork) {
            for (const ravix::ResultToken& token : bin)
                if (token.tokenId != 0) out.push_back(token.confidence);
        }
    }
    return out;
}

double annotateAll(std::vector<Result>& results, StoreSink& sink) {
    for (Result& result : results) refill(result);
    return bench::timed(bench::threadCpuSeconds, [&] {
        for (Result& result : results) {
            sink.store = result.store.get();
            result.annotator->receive(result.payload);
        }
    });
}

class Folder {
public:
    Folder() {
        const char* temporary = std::getenv("TMPDIR");
        std::string name = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                           "/results_benchXXXXXX";
        if (mkdtemp(&name[0]) != nullptr) path = name;
    }
    ~Folder() {
        for (const std::string& file : files) unlink(file.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    std::string file(const std::string& name) {
        files.push_back(path + "/" + name);
        return files.back();
    }

    std::string path;

private:
    std::vector<std::string> files;
};

// Row 1. The annotated results keep their confidences for row 2.
void annotationRow(bench::Report& report, std::vector<Result>& results, StoreSink& sink, bench::Peer& numpy,
                   const std::string& saved) {
    annotateAll(results, sink);
    const std::vector<float> ours = confidencesOf(results);
    const double difference =
        numpy.save("annotate", saved) ? bench::largestDifference(ours, bench::readFloats(saved)) : INFINITY;
    int clamped = 0;
    for (const float c : ours) clamped += c == 0.0f || c == 1.0f ? 1 : 0;
    printf("confidence annotation and numpy: %zu confidences (%d at 0 or 1); difference: largest %.2e\n", ours.size(),
           clamped, difference);
    if (!report.expect(difference <= kLargestDifference,
                       "the annotator's confidences differ from numpy's by more than 1e-5"))
        return;
    const bench::Blocks blocks = bench::alternate(
        kRounds, [&] { return annotateAll(results, sink); }, [&] { return numpy.time("annotate", 1); });
    const double usPerResult = 1e6 / static_cast<double>(results.size());
    const bool met = report.compare(
        "confidence annotation, DotProduct over 12 token and 12 hypothesis features, CPU time per result "
        "(numpy computing the same features and dot products from the same events as peer; ratio ours / numpy)",
        blocks.bestOurs() * usPerResult, blocks.bestPeer() * usPerResult, "us", blocks.bestOurs() / blocks.bestPeer(),
        bench::atMost(2.0));
    if (met) return;
    report.reason(
        "the annotator scores a result's hundreds of tokens one by one, as its extractors' contract asks: per token "
        "an aggregate of twelve new extractors (made in one block of the thread's lists through virtual calls, those "
        "holding nothing freed undestroyed), a query of the store (under its lock, one open-addressing lookup, the "
        "token's frame events copied from the store's one list), every frame event dispatched to the aggregate and "
        "handed to the search-count extractors in one call, twelve values extracted (five logarithms) and a "
        "confidence event posted and filed (one allocation); passing the events on, the store's query and the "
        "making of the aggregates are the largest parts left (perf). numpy computes each feature as one column over "
        "all tokens of a result from cumulative sums, with no per-token work");
}

// The token feature vectors of a result, as the annotator extracts them.
std::vector<std::vector<double>> tokenFeatures(const Result& result, const ravix::ConfidenceEstimator& estimator) {
    std::vector<std::vector<double>> rows;
    if (!result.payload->confusionNetwork) return rows;
    for (const auto& bin : *result.payload->confusionNetwork) {
        for (const ravix::ResultToken& token : bin) {
            if (token.tokenId == 0) continue;
            const auto extractor = estimator.createFeatureExtractor();
            for (const ravix::MetaDataElement* e : result.store->arcEvents(result.payload->utteranceIndex, token.arcId))
                e->accept(*extractor);
            rows.emplace_back();
            extractor->extractFeatures(rows.back());
        }
    }
    return rows;
}

// Row 2.
void mlpRow(bench::Report& report, const std::vector<Result>& results, ravix::ConfidenceEstimator& mlp,
            const std::string& onnx) {
    TensilRt::kaldi::DnnRt network;
    if (!report.expect(network.Read(onnx) == TensilRt::kaldi::kFormatOnnx, "TensilRt cannot read " + onnx)) return;
    auto bare = network.BuildNewContext();
    std::vector<std::vector<std::vector<double>>> features;
    std::vector<ravix::ConfidenceEstimator::FeatureVectors> batches;
    std::vector<TensilRt::kaldi::Matrix<float>> matrices;
    size_t rows = 0;
    for (const Result& result : results) {
        features.push_back(tokenFeatures(result, mlp));
        rows += features.back().size();
    }
    for (const auto& vectors : features) {
        if (vectors.empty()) continue;
        batches.emplace_back(vectors.begin(), vectors.end());
        TensilRt::kaldi::Matrix<float> matrix(static_cast<int>(vectors.size()), static_cast<int>(vectors[0].size()));
        for (size_t r = 0; r < vectors.size(); ++r) {
            for (size_t c = 0; c < vectors[r].size(); ++c)
                matrix(static_cast<int>(r), static_cast<int>(c)) = static_cast<float>(vectors[r][c]);
        }
        matrices.push_back(std::move(matrix));
    }
    std::vector<float> ours, theirs;
    for (size_t b = 0; b < batches.size(); ++b) {
        for (const double c : mlp.estimateBatch(batches[b])) ours.push_back(static_cast<float>(c));
        bare->SetInput(kMlpInput, matrices[b]);
        bare->Propagate();
        const TensilRt::kaldi::Matrix<float>& out = bare->GetOutputMatrix(kMlpOutput);
        for (int r = 0; r < out.NumRows(); ++r) theirs.push_back(out(r, kMlpColumn));
    }
    const double difference = bench::largestDifference(ours, theirs);
    printf("MLP estimator and bare TensilRt: %zu batches, %zu rows; difference: largest %.2e\n", batches.size(), rows,
           difference);
    if (!report.expect(difference <= kLargestDifference, "the MLP estimator's batch differs from TensilRt's")) return;
    const bench::Blocks blocks = bench::alternate(
        kRounds,
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                for (int pass = 0; pass < kMlpPasses; ++pass)
                    for (const auto& batch : batches) mlp.estimateBatch(batch);
            });
        },
        [&] {
            return bench::timed(bench::threadCpuSeconds, [&] {
                for (int pass = 0; pass < kMlpPasses; ++pass) {
                    for (const auto& matrix : matrices) {
                        bare->SetInput(kMlpInput, matrix);
                        bare->Propagate();
                        bare->GetOutputMatrix(kMlpOutput);
                    }
                }
            });
        });
    const double usPerBatch = 1e6 / static_cast<double>(batches.size() * kMlpPasses);
    const bool met = report.compare(
        "MLP estimator batch of a result's tokens, 12-16-2, CPU time per batch (one bare TensilRt propagation of "
        "the same matrix as peer; ratio ours / bare)",
        blocks.bestOurs() * usPerBatch, blocks.bestPeer() * usPerBatch, "us", blocks.bestOurs() / blocks.bestPeer(),
        bench::atMost(1.1));
    if (met) return;
    report.reason(
        "the estimator converts the tokens' feature vectors (doubles, one heap vector per token, 12 MB per pass "
        "here and out of cache) into its float input matrix; the bare propagation is handed that float matrix "
        "ready. The runtime's copy of the input, the network and the output matrix are the same on both sides");
}

// The BLAS library starts helper threads of its own when it loads; matrix
// products split over them would run beside the core and outside the
// calling thread's CPU clock.
void blasOnCallingThread() {
    using SetThreads = void (*)(int);
    const auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set == nullptr) return;
    set(1);
    printf("matrix products: BLAS on the calling thread only\n");
}

}  // namespace

void confidenceRows(bench::Report& report, const std::vector<Utterance>& utterances,
                    const std::shared_ptr<ravix::ID2TokenMap>& tokens) {
    blasOnCallingThread();
    auto context = ravix::makeDefaultRecognitionContext();
    auto sink = boost::make_shared<StoreSink>();
    context->setMetaStreamSink(sink);
    const auto tokenEstimator = dotProduct(context, kTokenModel);
    const auto hypothesisEstimator = dotProduct(context, kHypothesisModel);
    std::vector<Result> results;
    for (size_t u = 0; u < utterances.size(); ++u) {
        results.push_back(makeResult(utterances[u], u, context, *sink, tokens));
        results.back().annotator = boost::make_shared<ravix::ConfidenceAnnotatorProcessor>(
            context, results.back().store, hypothesisEstimator, tokenEstimator, true,
            ravix::HypothesisEstimationMode::UTTERANCE_FEATURES);
    }

    Folder folder;
    const std::string events = folder.file("events.txt");
    const std::string onnx = folder.file(kMlpFile);
    const std::string saved = folder.file("confidences.f32");
    if (!report.expect(!folder.path.empty() && writeResults(events, results), "cannot write the events for numpy"))
        return;
    bench::Peer numpy;
    std::string error;
    if (!numpy.start(bench::pythonPeer(RESULTS_BENCH_CONFIDENCE_SCRIPT, {events, onnx}), &error))
        return report.fail("numpy: " + error);
    annotationRow(report, results, *sink, numpy, saved);

    const auto mlp = buildEstimator(context, kTokenModel.featex,
                                    std::string(R"({"name": "MLP", "config": {"filepath": ")") + kMlpFile +
                                        R"(", "input_tag": ")" + kMlpInput + R"(", "output_tag": ")" + kMlpOutput +
                                        R"(", "output_index": )" + std::to_string(kMlpColumn) + "}}",
                                    folder.path);
    for (Result& result : results) refill(result);
    mlpRow(report, results, *mlp, onnx);
}

}  // namespace results_bench
