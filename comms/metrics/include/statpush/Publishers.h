// The two publishers: the platform metrics service (destination 0) and the
// Veinal ingestion service (destination 1) with its event cache and HTTPS
// client.
#ifndef STATPUSH_PUBLISHERS_H
#define STATPUSH_PUBLISHERS_H

#include <ujo_metric.h>

#include <atomic>
#include <mutex>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "statpush/MetricsManager.h"
#include "statpush_export.h"
#include "talkutil/Timer.h"

typedef void CURL;
struct curl_slist;

namespace qzmp {

// Records a metric as platform events of at most 16 data points each,
// every event repeating all of the metric's metadata.
class STATPUSH_EXPORT XQZMPublisherUJOImpl : public PublisherInterface {
public:
    static constexpr uint32_t kEventSizeKib = 8;
    static constexpr uint32_t kEventType = 1;
    static constexpr int kEntriesPerEvent = 16;
    static constexpr uint32_t kHighPriorityFlags = 0x40;

    ~XQZMPublisherUJOImpl() override;
    bool init() override;
    bool shutdown() override;
    int32_t getState() const override { return m_state; }
    void recordMetric(MetricPtr metric) override;

private:
    int32_t m_state = 0;
};

STATPUSH_EXPORT void recordToUjo(MetricPtr metric, ujoMetric_event_t event);
STATPUSH_EXPORT void addMetadataToMetric(std::vector<MetricInterface::Metadata> metadata, ujoMetric_event_t event);

// One metric as the JSON text of a Veinal event, built once.
class STATPUSH_EXPORT VeinalMetricEvent {
public:
    explicit VeinalMetricEvent(const MetricPtr &metric);
    std::string getSerializedEvent() const { return m_serializedEvent; }
    const std::string &text() const { return m_serializedEvent; }
    // Empty when the event cannot be built.
    static std::string serialize(const MetricPtr &metric);

private:
    std::string m_serializedEvent;
};

// Events waiting for upload, bounded by the size of the batch they make
// and by the time since the last flush.
class STATPUSH_EXPORT VeinalMetricEventCache {
public:
    VeinalMetricEventCache(int maximumCacheSize, int flushPeriodMilliseconds);
    ~VeinalMetricEventCache();
    void addMetricEvent(const VeinalMetricEvent &event);
    void addMetricEvent(VeinalMetricEvent &&event);
    bool shouldFlush();
    // The batch as one JSON array; the cache is empty afterwards.
    std::string flush();
    static std::string serialize(const std::deque<VeinalMetricEvent> &events);
    uint64_t getTimeLastFlush();
    int getCurrentCacheSize();
    size_t getNumCachedEvents();
    int getMaximumCacheSize() const { return m_maximumCacheSize; }
    uint32_t getFlushPeriodMilliseconds() const { return m_flushPeriodMilliseconds; }

private:
    int m_maximumCacheSize;
    uint32_t m_flushPeriodMilliseconds;
    int m_currentCacheSize = 2;
    uint64_t m_timeLastFlush;
    commsPackage::CommsMutex m_lock;
    // The batch so far, "[" and the events' texts joined by commas: each
    // event is written into it once, as it comes.
    std::string m_batch;
    size_t m_eventCount = 0;
};

class STATPUSH_EXPORT VeinalHTTPClient : public commsPackage::RefCountedThreadSafe<VeinalHTTPClient> {
public:
    enum Result : int32_t {
        OK = 200,
        REJECTED = 400,
        NO_RESPONSE = 0,
        NO_HANDLE = -1,
        CONFIGURE_FAILED = -2,
        EMPTY_BODY = -3,
        COMPRESSION_FAILED = -4,
        SEND_FAILED = -5,
        UNREADABLE_STATUS = -6,
    };
    virtual std::string getAPIBaseURL() const = 0;
    virtual int32_t POST(const std::string &path, const std::string &body, bool compress) = 0;
    static commsPackage::SharedPtr<VeinalHTTPClient> createHTTPClient(const std::string &baseURL);
};

class STATPUSH_EXPORT VeinalCurlHTTPClient : public VeinalHTTPClient {
public:
    static constexpr long kTimeoutMilliseconds = 10000;

    explicit VeinalCurlHTTPClient(const std::string &baseURL);
    ~VeinalCurlHTTPClient() override;
    std::string getAPIBaseURL() const override { return m_baseURL; }
    int32_t POST(const std::string &path, const std::string &body, bool compress) override;

    bool setupCurl();
    bool configureCurl(std::string url, std::string body, const curl_slist *headers);
    bool executeCurlRequest();
    int32_t parseCurlResponse();
    // Level-9 gzip of `input`; empty on failure.
    std::string gzipCompress(const std::string &input) const;

private:
    std::string m_baseURL;
    CURL *m_curl = nullptr;
    curl_slist *m_jsonHeaders = nullptr;
    curl_slist *m_gzipJsonHeaders = nullptr;
};

// Uploads one batch with up to three attempts; the last one goes
// uncompressed when the service refused the compressed body.
class STATPUSH_EXPORT VeinalIngestionClient {
public:
    enum Endpoint : int32_t { BETA = 0, PRODUCTION = 1 };
    // Waits between attempts; replaceable so tests need not sleep.
    using Sleeper = std::function<void(unsigned long seconds)>;

    explicit VeinalIngestionClient(Endpoint endpoint);
    VeinalIngestionClient(Endpoint endpoint, Sleeper sleeper);
    ~VeinalIngestionClient();
    bool uploadMetrics(const std::string &payload);
    // The origin of an endpoint: the property "persist.comms.veinal.prod_url"
    // or "persist.comms.veinal.beta_url" when set, else the built-in one.
    static std::string baseUrlFor(Endpoint endpoint);

private:
    commsPackage::SharedPtr<VeinalHTTPClient> m_httpClient;
    std::string m_baseURL;
    commsPackage::TableDrivenBackOff m_backOff;
    Sleeper m_sleeper;
};

// Process-wide replacement of the ingestion clients' waits (tests).
STATPUSH_EXPORT void setVeinalRetrySleeper(VeinalIngestionClient::Sleeper sleeper);

class STATPUSH_EXPORT VeinalPublisherImpl : public PublisherInterface {
public:
    enum State : int32_t { CREATED = 0, READY = 1, SHUT_DOWN = 2 };

    explicit VeinalPublisherImpl(const VeinalConfiguration &config);
    ~VeinalPublisherImpl() override;
    bool init() override;
    bool shutdown() override;
    int32_t getState() const override { return m_state; }
    void recordMetric(MetricPtr metric) override;
    int getMaxPayloadSize() const { return m_maxPayloadSize; }
    uint32_t getFlushPeriodMilliseconds() const { return m_flushPeriodMilliseconds; }

    void initializeVeinalFlushTimer();
    void handleVeinalFlushTimerExpiry();
    void executeVeinalFlushTimerExpiry();
    void executePublishToVeinal(std::string payload);

private:
    int32_t m_maxPayloadSize;
    uint32_t m_flushPeriodMilliseconds;
    VeinalIngestionClient::Endpoint m_endpoint;
    std::atomic<int32_t> m_state{CREATED};
    VeinalMetricEventCache *m_cache = nullptr;
    commsPackage::Executor *m_executor = nullptr;
    VeinalIngestionClient *m_ingestionClient = nullptr;
    void *m_flushTimer = nullptr;
    std::mutex m_timerMutex;
};

}  // namespace qzmp

#endif
