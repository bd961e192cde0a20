// The daemon's metrics in the platform metrics pipeline. A failing metric
// is logged and never affects the analysis.
#include <sys/time.h>

#include <atomic>
#include <string>

#include "lurex_inference.h"
#include "ujo_log.h"

namespace {

constexpr const char *kTag = "lurexd";
constexpr const char *kGroup = "zf3aoewa";
constexpr int kSampling = 100;
constexpr int kPredefined[] = {0, 1, 4, 6, 7, 8, 9, 10, 12, 11};

std::atomic<tavira_client_s *> gClient{nullptr};

// One data point to add: a text, a 64-bit integer or a double.
struct Point {
    enum Kind { kText, kLong, kDouble } kind;
    const char *name;
    const char *text;
    int64_t integer;
    double real;
    const char *failure;  // "add ANALYZER failed", ...
};

void record(const char *function, const char *schema, const std::string &description,
            std::initializer_list<Point> points) {
    tavira_client_s *client = gClient.load();
    if (!client) return;
    tavira_metric_event_s *event = ujoTavira_createMetricEvent(kGroup, schema, kSampling);
    if (!event) {
        ujo_log(0, UJO_LOG_ERROR, kTag, "Can not create tavira metric event");
        return;
    }
    for (int code : kPredefined) ujoTavira_addPredefined(event, code);
    for (const Point &p : points) {
        int rc = 0;
        if (p.kind == Point::kText)
            rc = ujoTavira_addStringDatapoint(event, p.name, p.text);
        else if (p.kind == Point::kLong)
            rc = ujoTavira_addLong64Datapoint(event, p.name, p.integer);
        else
            rc = ujoTavira_addDoubleDatapoint(event, p.name, p.real);
        if (rc != 0) {
            ujo_log(0, UJO_LOG_ERROR, kTag, "%s:%d: %s (%s)", __FILE__, __LINE__, description.c_str(), p.failure);
            ujoTavira_freeMetricEvent(event);
            return;
        }
    }
    if (ujoTavira_recordMetricEvent(client, event) != 0)
        ujo_log(0, UJO_LOG_ERROR, kTag, "%s: metric record call failed", function);
}

Point text(const char *name, const char *value, const char *failure) { return {Point::kText, name, value, 0, 0, failure}; }
Point integer(int64_t value) { return {Point::kLong, "Counter", nullptr, value, 0, "add COUNTER failed"}; }
Point real(const char *name, double value, const char *failure) { return {Point::kDouble, name, nullptr, 0, value, failure}; }

double sinceMs(uint64_t startMs) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    const uint64_t nowMs = uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000;
    return double(nowMs >= startMs ? nowMs - startMs : 0);
}

bool named(const char *name, const char *what) {
    if (name) return true;
    ujo_log(0, UJO_LOG_ERROR, kTag, "%s", what);
    return false;
}

}  // namespace

extern "C" void lurexMetrics_setClient(tavira_client_s *client) { gClient = client; }

extern "C" void reportAnalyzerInferenceCount(const char *analyzer, const char *inference, int64_t count) {
    if (!named(analyzer, "Metric name is null") || !named(inference, "inference name is null")) return;
    record("reportAnalyzerInferenceCount", "bckv/2/03330410",
           "reportAnalyzerInferenceCount:[" + std::string(analyzer) + "][" + inference + "][" + std::to_string(count) + "]",
           {text("Analyzer", analyzer, "add ANALYZER failed"), text("Inference", inference, "add INFERENCE failed"),
            integer(count)});
}

extern "C" void reportAnalyzerSeverityCount(const char *analyzer, const char *severity, int64_t count) {
    if (!named(analyzer, "Metric name is null") || !named(severity, "severity name is null")) return;
    record("reportAnalyzerSeverityCount", "unwl/2/02330410",
           "reportAnalyzerSeverityCount:[" + std::string(analyzer) + "][" + severity + "][" + std::to_string(count) + "]",
           {text("Analyzer", analyzer, "add ANALYZER failed"), text("Severity", severity, "add SEVERITY failed"),
            integer(count)});
}

extern "C" void reportAnalyzerSuccessfulCompletionCount(const char *analyzer, double count) {
    if (!named(analyzer, "Metric name is null")) return;
    record("reportAnalyzerSuccessfulCompletionCount", "r0f2/2/03330410",
           "reportAnalyzerSuccessfulCompletionCount:[" + std::string(analyzer) + "]",
           {text("Analyzer", analyzer, "add ANALYZER failed"), real("Counter", count, "add COUNTER failed")});
}

extern "C" void reportAnalyzerErrorCount(const char *analyzer, double count) {
    if (!named(analyzer, "Metric name is null")) return;
    record("reportAnalyzerErrorCount", "n35b/2/02330410", "reportAnalyzerErrorCount:[" + std::string(analyzer) + "]",
           {text("Analyzer", analyzer, "add ANALYZER failed"), text("Exception", "Analyzer Error", "add EXCEPTION failed"),
            real("Counter", count, "add COUNTER failed")});
}

extern "C" void reportAnalyzerTime(uint64_t startMs, const char *analyzer) {
    if (!named(analyzer, "Metric name is null")) return;
    record("reportAnalyzerTime", "r0f2/2/03330410", "reportAnalyzerTime:[" + std::string(analyzer) + "]",
           {text("Analyzer", analyzer, "add ANALYZER failed"), real("Timer", sinceMs(startMs), "add TIMER failed")});
}

extern "C" void reportTime(uint64_t startMs, const char *metric) {
    if (!named(metric, "Metric name is null")) return;
    record("reportTime", "cn1v/2/02330410", "reportTime:[" + std::string(metric) + "]",
           {text("Metric", metric, "add METRIC failed"), real("Timer", sinceMs(startMs), "add TIMER failed")});
}

extern "C" void reportCount(const char *metric, int64_t count) {
    if (!named(metric, "Metric name is null")) return;
    record("reportCount", "cn1v/2/02330410", "reportCount:[" + std::string(metric) + "]",
           {text("Metric", metric, "add METRIC failed"), integer(count)});
}
