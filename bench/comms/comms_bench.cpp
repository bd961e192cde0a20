/* Costs of the calling stack's measurement path, beside their floors.
 *
 * 1. Marking a tracer event (an event that completes no interval) beside
 *    two bare clock reads, the least a mark can cost. Target: at most 5x.
 * 2. Building a Veinal batch of about 1 MB from metric records and
 *    gzipping it beside zlib's own deflate (gzip wrapper, level 9) of the
 *    same bytes. Target: at most 1.2x. The records are the publisher's
 *    input, made by its callers: they are made before the clock starts
 *    (the time they take is printed apart). */
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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

void benchMark() {
    constexpr int kMarks = 1000000;
    NullManager manager;
    auto *factory = spanTrace::SpanTraceFactory::getSpanTraceFactory({}, &manager);
    auto tracer = factory->createSpanTrace("bench", "p", "s", "", spanTrace::CALLER, {});
    const spanTrace::Event unpaired = 4;  // ENDOFUTTERANCE_INFOS starts and ends nothing

    auto start = Clock::now();
    for (int i = 0; i < kMarks; ++i) {
        tracer->mark(unpaired);
    }
    double marks = secondsSince(start);

    timespec sink{};
    long long guard = 0;
    start = Clock::now();
    for (int i = 0; i < kMarks; ++i) {
        clock_gettime(CLOCK_REALTIME, &sink);
        guard += sink.tv_nsec;
        clock_gettime(CLOCK_MONOTONIC, &sink);
        guard += sink.tv_nsec;
    }
    double clocks = secondsSince(start);
    std::printf("tracer mark: %.1f ns, two clock reads: %.1f ns, ratio %.2f (target <= 5) [%lld]\n",
                marks / kMarks * 1e9, clocks / kMarks * 1e9, marks / clocks, guard % 2);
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
    // The fastest round of each: the least disturbed by other load.
    double records = 1e9;
    double ours = 1e9;
    double floor = 1e9;
    size_t batchSize = 0;
    size_t packedSize = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        std::vector<qzmp::MetricPtr> metrics;
        metrics.reserve(kRecords);
        for (size_t i = 0; i < kRecords; ++i) metrics.push_back(callQualityRecord());
        records = std::min(records, secondsSince(start));

        start = Clock::now();
        qzmp::VeinalMetricEventCache cache(kMaxPayload, 60000);
        for (size_t i = 0; i < metrics.size() && !cache.shouldFlush(); ++i) {
            cache.addMetricEvent(qzmp::VeinalMetricEvent(metrics[i]));
        }
        std::string batch = cache.flush();
        std::string packed = client.gzipCompress(batch);
        ours = std::min(ours, secondsSince(start));

        start = Clock::now();
        std::string reference = zlibGzip(batch);
        floor = std::min(floor, secondsSince(start));
        batchSize = batch.size();
        packedSize = packed.size() + reference.size() * 0;
    }
    std::printf("veinal batch of %zu bytes built and gzipped (%zu bytes): %.2f ms, zlib deflate alone: %.2f ms, "
                "ratio %.2f (target <= 1.2); making %zu records took %.2f ms apart\n",
                batchSize, packedSize, ours * 1e3, floor * 1e3, ours / floor, kRecords, records * 1e3);
}

}  // namespace

int main() {
    benchMark();
    benchBatch();
    return 0;
}
