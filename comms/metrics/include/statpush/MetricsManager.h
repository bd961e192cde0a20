// The process-wide metrics manager: configured once with publisher
// configurations, it dispatches every recorded metric on its own executor
// to the publisher of each destination the metric names.
#ifndef STATPUSH_METRICS_MANAGER_H
#define STATPUSH_METRICS_MANAGER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "statpush/Metric.h"
#include "statpush_export.h"
#include "talkutil/CommsMutex.h"
#include "talkutil/Executor.h"

namespace qzmp {

class STATPUSH_EXPORT PublisherConfiguration {
public:
    explicit PublisherConfiguration(MetricInterface::Destination destination) : destination(destination) {}
    virtual ~PublisherConfiguration();
    MetricInterface::Destination destination;
};

class STATPUSH_EXPORT XQZMConfiguration : public PublisherConfiguration {
public:
    XQZMConfiguration(std::string first = "", std::string second = "", std::string third = "");
    ~XQZMConfiguration() override;
    std::string first;
    std::string second;
    std::string third;
};

class STATPUSH_EXPORT VeinalConfiguration : public PublisherConfiguration {
public:
    VeinalConfiguration(int32_t endpoint, int32_t maxPayloadSize, uint32_t flushPeriodMilliseconds);
    ~VeinalConfiguration() override;
    int32_t endpoint;
    int32_t maxPayloadSize;
    uint32_t flushPeriodMilliseconds;
};

class STATPUSH_EXPORT PublisherInterface {
public:
    static constexpr int32_t kReady = 1;
    virtual bool init() = 0;
    virtual bool shutdown() = 0;
    virtual int32_t getState() const = 0;
    virtual void recordMetric(MetricPtr metric) = 0;
    virtual ~PublisherInterface();
};

// Implemented by a host process that wants the metrics too.
class STATPUSH_EXPORT CustomStatPushAdapterInterface {
public:
    virtual bool recordMetric(MetricPtr metric) = 0;
    virtual ~CustomStatPushAdapterInterface();
};

class STATPUSH_EXPORT CustomStatPushImpl : public PublisherInterface {
public:
    explicit CustomStatPushImpl(CustomStatPushAdapterInterface *adapter);
    ~CustomStatPushImpl() override;
    bool init() override;
    bool shutdown() override;
    int32_t getState() const override { return m_state; }
    void recordMetric(MetricPtr metric) override;

private:
    int32_t m_state = 0;
    CustomStatPushAdapterInterface *m_adapter;
};

class STATPUSH_EXPORT PublisherFactory {
public:
    static PublisherFactory *getInstance();
    static void destroyInstance();
    // The caller owns what is returned; null for an unknown destination.
    virtual PublisherInterface *getPublisher(const PublisherConfiguration *config);
    virtual PublisherInterface *getPublisher(CustomStatPushAdapterInterface *adapter);
    virtual ~PublisherFactory();

private:
    static PublisherFactory *m_instance;
};

class STATPUSH_EXPORT MetricsManagerInterface {
public:
    static MetricsManagerInterface *getInstance();
    static void destroyInstance();
    virtual void init(const std::vector<const PublisherConfiguration *> &configs,
                      CustomStatPushAdapterInterface *adapter) = 0;
    virtual void shutdown() = 0;
    virtual void recordMetric(MetricPtr metric) = 0;
    virtual bool isInitialized() = 0;
    virtual ~MetricsManagerInterface();
};

class STATPUSH_EXPORT MetricsManager : public MetricsManagerInterface {
public:
    struct InitInfo {
        std::vector<const PublisherConfiguration *> configs;
        CustomStatPushAdapterInterface *adapter;
    };

    // Creates the manager on first use (with `executor`, or one of its own;
    // the manager owns it) and sets the factory (the default when null).
    static MetricsManager *getOrCreateInstance(commsPackage::Executor *executor, PublisherFactory *factory);
    static void destroyInstance();

    void init(const std::vector<const PublisherConfiguration *> &configs,
              CustomStatPushAdapterInterface *adapter) override;
    // Runs the queued work, shuts the publishers down and drops the
    // executor; afterwards every request is refused.
    void shutdown() override;
    void recordMetric(MetricPtr metric) override;
    bool isInitialized() override;

    void executeInit(InitInfo info);
    void executeRecordMetric(MetricPtr metric);
    void executeShutdown();

private:
    explicit MetricsManager(commsPackage::Executor *executor);
    ~MetricsManager() override;
    void publish(PublisherInterface *publisher, const MetricPtr &metric);

    bool m_initialized = false;
    std::map<MetricInterface::Destination, PublisherInterface *> m_publishers;
    commsPackage::Executor *m_executor;
    commsPackage::CommsMutex m_initializedLock;
    CustomStatPushAdapterInterface *m_adapter = nullptr;
    PublisherInterface *m_customPublisher = nullptr;
    std::string m_deviceType;
    std::string m_deviceSerial;
    std::string m_deviceName;

    static MetricsManager *m_instance;
    static commsPackage::CommsMutex m_instanceMutex;
    static PublisherFactory *m_publisherFactory;
    static commsPackage::CommsMutex m_publisherFactoryMutex;
};

}  // namespace qzmp

#endif
