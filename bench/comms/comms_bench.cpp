/* Costs of the calling stack's measurement path, beside their floors.
 *
 * 1. Marking a tracer event (an event that completes no interval) beside
 *    two bare clock reads, the least a mark can cost. Target: at most 5x.
 * 2. Building a Veinal batch of about 1 MB from metric records and
 *    gzipping it beside zlib's own deflate (gzip wrapper, level 9) of the
 *    same bytes. Target: at most 1.2x. The records are the publisher's
 *    input, made by its callers: they are made before the clock starts
 *    (the time they take is printed apart). Both gzip texts must unpack to
 *    the batch.
 * Both sides in blocks alternated over the same rounds, the side that goes
 * first changing every round, best block each. */
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/report.h"
#include "bench/timing.h"
#include "spantrace/SpanTrace.h"
#include "statpush/Publishers.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A manager that drops everything: the tracer's own cost is measured.
class NullManager : public qzmp::MetricsManagerInterface {
public:
    void init(const std::vector<const qzmp::PublisherConfiguration *> &, qzmp::CustomStatPushAdapterInterface *) override {}
    void shutdown() override {}
    void recordMetric(qzmp::MetricPtr) override {}
    bool isInitialized() override { return true; }
};

bench::Report gReport;

void benchMark() {
    constexpr int kMarks = 100000;  // per block
    constexpr int kBlocks = 10;
    NullManager manager;
    auto *factory = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, &manager);
    auto tracer = factory->createSpanTrace("bench", "p", "s", "", spanTrace::CALLER, {});
    const spanTrace::Event unpaired = 4;  // ENDOFUTTERANCE_INFOS starts and ends nothing

    timespec sink{};
    long long guard = 0;
    const bench::Blocks blocks = bench::alternate(
        kBlocks,
        [&] {
            return bench::timed(bench::wallSeconds, [&] {
                for (int i = 0; i < kMarks; ++i) tracer->mark(unpaired);
            });
        },
        [&] {
            return bench::timed(bench::wallSeconds, [&] {
                for (int i = 0; i < kMarks; ++i) {
                    clock_gettime(CLOCK_REALTIME, &sink);
                    guard += sink.tv_nsec;
                    clock_gettime(CLOCK_MONOTONIC, &sink);
                    guard += sink.tv_nsec;
                }
            });
        });
    std::printf("[%lld]\n", guard % 2);
    gReport.compare("tracer mark vs two clock reads", blocks.bestOurs() / kMarks * 1e9,
                    blocks.bestPeer() / kMarks * 1e9, "ns", blocks.bestOurs() / blocks.bestPeer(), bench::atMost(5));
    tracer = nullptr;
    delete factory;
}

std::string zlibGzip(const std::string &input) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string output(deflateBound(&stream, input.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef *>(&output[0]);
    stream.avail_out = static_cast<uInt>(output.size());
    deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    return output;
}

// The bytes a gzip text unpacks to; empty when it does not unpack.
std::string gunzip(const std::string &packed) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) return "";
    std::string output;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    stream.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        output.append(buffer, sizeof buffer - stream.avail_out);
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END ? output : "";
}

qzmp::MetricPtr callQualityRecord() {
    auto metric = qzmp::MetricInterface::createMetric("COMMS-CCS", "CallQualityStats", {qzmp::MetricInterface::VEINAL},
                                                      qzmp::MetricInterface::NORMAL, "");
    // Values as calls give them: random call ids, device time, varying
    // counts.
    char callId[40];
    std::snprintf(callId, sizeof(callId), "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random() & 0xffff), static_cast<unsigned>(random() & 0xfff),
                  static_cast<unsigned>(random() & 0xffff), static_cast<unsigned long long>(random()) * 65536ULL);
    metric->addMetadata("callId", callId);
    metric->addMetadata("DSN", "G090XXXXXXXXXXXX");
    metric->addMetadata("DeviceTimeStamp", std::to_string(1766000000000LL + random() % 100000000));
    metric->addCounter("CallRxTotalPackets", static_cast<int>(random() % 200000));
    metric->addCounter("CallRxPacketLoss", static_cast<int>(random() % 500));
    metric->addCounter("CallRxAvgJitterUsec", static_cast<int>(random() % 40000));
    metric->addTimer("CallLatency_O_S", static_cast<double>(random() % 3000));
    return metric;
}

void benchBatch() {
    constexpr int kMaxPayload = 1000000;
    constexpr int kRounds = 9;
    constexpr size_t kRecords = 6000;  // more than one batch takes
    qzmp::VeinalCurlHTTPClient client("https://127.0.0.1:1");
    double records = 1e9;
    double building = 1e9;  // the batch's building alone, best round
    size_t batchSize = 0;
    size_t packedSize = 0;
    bool unpacked = true;
    std::string batch;  // the last batch built, which the floor packs
    std::vector<qzmp::MetricPtr> metrics;
    const auto makeRecords = [&] {
        auto start = Clock::now();
        metrics.clear();
        metrics.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i) metrics.push_back(callQualityRecord());
        records = std::min(records, secondsSince(start));
    };
    makeRecords();
    {
        qzmp::VeinalMetricEventCache cache(kMaxPayload, 60000);
        for (size_t i = 0; i < metrics.size() && !cache.shouldFlush(); ++i) {
            cache.addMetricEvent(qzmp::VeinalMetricEvent(metrics[i]));
        }
        batch = cache.flush();
    }
    const bench::Blocks blocks = bench::alternate(
        kRounds,
        [&] {
            makeRecords();
            std::string packed;
            std::string built;
            double builtAt = 0;
            const double start = bench::wallSeconds();
            {
                qzmp::VeinalMetricEventCache cache(kMaxPayload, 60000);
                for (size_t i = 0; i < metrics.size() && !cache.shouldFlush(); ++i) {
                    cache.addMetricEvent(qzmp::VeinalMetricEvent(metrics[i]));
                }
                built = cache.flush();
                builtAt = bench::wallSeconds();
                packed = client.gzipCompress(built);
            }
            const double seconds = bench::wallSeconds() - start;
            building = std::min(building, builtAt - start);
            unpacked = unpacked && !built.empty() && gunzip(packed) == built;
            batch = built;
            batchSize = built.size();
            packedSize = packed.size();
            return seconds;
        },
        [&] {
            std::string reference;
            const double seconds = bench::timed(bench::wallSeconds, [&] { reference = zlibGzip(batch); });
            unpacked = unpacked && gunzip(reference) == batch;
            return seconds;
        });
    if (!gReport.expect(unpacked, "a gzip text does not unpack to its batch")) return;
    std::printf("veinal batch of %zu bytes built (best %.2f ms of it) and gzipped (%zu bytes); making %zu records "
                "took %.2f ms apart\n",
                batchSize, building * 1e3, packedSize, kRecords, records * 1e3);
    gReport.compare("veinal batch built and gzipped vs zlib deflate alone", blocks.bestOurs() * 1e3,
                    blocks.bestPeer() * 1e3, "ms", blocks.bestOurs() / blocks.bestPeer(), bench::atMost(1.2));
}

}  // namespace

int main() {
    benchMark();
    benchBatch();
    return gReport.exitCode();
}
