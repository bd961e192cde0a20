#include "statpush/MetricsManager.h"

#include <mutex>

#include "statpush/Publishers.h"
#include "talkutil/Logger.h"
#include "talkutil/Platform.h"

namespace qzmp {
namespace {

using commsPackage::Logger;

// Plain character arrays: the executor's thread may still log while the
// process runs its static destructors.
constexpr char kTag[] = "COMMS-MetricsManager";
constexpr char kFactoryTag[] = "COMMS-PublisherFactory";
constexpr char kCustomTag[] = "CustomStatPush";

std::string orUnknown(const std::string &value, const std::string &name) {
    if (!value.empty()) {
        return value;
    }
    Logger::logDebug(name + " is empty. Replacing with Unknown", kTag);
    return "Unknown";
}

}  // namespace

PublisherConfiguration::~PublisherConfiguration() = default;
XQZMConfiguration::XQZMConfiguration(std::string first, std::string second, std::string third)
    : PublisherConfiguration(MetricInterface::PLATFORM), first(std::move(first)), second(std::move(second)),
      third(std::move(third)) {}
XQZMConfiguration::~XQZMConfiguration() = default;
VeinalConfiguration::VeinalConfiguration(int32_t endpoint, int32_t maxPayloadSize, uint32_t flushPeriodMilliseconds)
    : PublisherConfiguration(MetricInterface::VEINAL), endpoint(endpoint), maxPayloadSize(maxPayloadSize),
      flushPeriodMilliseconds(flushPeriodMilliseconds) {}
VeinalConfiguration::~VeinalConfiguration() = default;
PublisherInterface::~PublisherInterface() = default;
CustomStatPushAdapterInterface::~CustomStatPushAdapterInterface() = default;
MetricsManagerInterface::~MetricsManagerInterface() = default;

CustomStatPushImpl::CustomStatPushImpl(CustomStatPushAdapterInterface *adapter) : m_adapter(adapter) {}
CustomStatPushImpl::~CustomStatPushImpl() { Logger::logInfo("CustomStatPushImpl destroyed.", kCustomTag); }

bool CustomStatPushImpl::init() {
    m_state = kReady;
    return true;
}

bool CustomStatPushImpl::shutdown() {
    m_state = 0;
    m_adapter = nullptr;
    return true;
}

void CustomStatPushImpl::recordMetric(MetricPtr metric) {
    Logger::logInfo("recordMetric", kCustomTag);
    if (!metric) {
        Logger::logWarn("recordMetric: metric is NULL.", kCustomTag);
        return;
    }
    if (m_adapter == nullptr) {
        return;
    }
    if (m_adapter->recordMetric(metric)) {
        Logger::logInfo("recordMetric: metric recorded: " + metric->toString(), kCustomTag);
    } else {
        Logger::logError("recordMetric: failed to record metric event: " + metric->toString(), kCustomTag);
    }
}

PublisherFactory *PublisherFactory::m_instance = nullptr;

PublisherFactory *PublisherFactory::getInstance() {
    if (m_instance == nullptr) {
        m_instance = new PublisherFactory();
    }
    return m_instance;
}

void PublisherFactory::destroyInstance() {
    delete m_instance;
    m_instance = nullptr;
}

PublisherFactory::~PublisherFactory() = default;

PublisherInterface *PublisherFactory::getPublisher(const PublisherConfiguration *config) {
    if (config == nullptr) {
        return nullptr;
    }
    switch (config->destination) {
    case MetricInterface::VEINAL:
        if (auto veinal = dynamic_cast<const VeinalConfiguration *>(config)) {
            return new VeinalPublisherImpl(*veinal);
        }
        break;
    case MetricInterface::PLATFORM:
        return new XQZMPublisherUJOImpl();
    }
    Logger::logWarn("getPublisher: no publisher implementation is found, returning NULL", kFactoryTag);
    return nullptr;
}

PublisherInterface *PublisherFactory::getPublisher(CustomStatPushAdapterInterface *adapter) {
    if (adapter == nullptr) {
        Logger::logWarn("getPublisher: no adapter provided, returning NULL", kFactoryTag);
        return nullptr;
    }
    return new CustomStatPushImpl(adapter);
}

MetricsManager *MetricsManager::m_instance = nullptr;
commsPackage::CommsMutex MetricsManager::m_instanceMutex(std::string(kTag) + "InstanceLock");
PublisherFactory *MetricsManager::m_publisherFactory = nullptr;
commsPackage::CommsMutex MetricsManager::m_publisherFactoryMutex(std::string(kTag) + "PublisherFactoryLock");

MetricsManagerInterface *MetricsManagerInterface::getInstance() {
    return MetricsManager::getOrCreateInstance(nullptr, nullptr);
}

void MetricsManagerInterface::destroyInstance() { MetricsManager::destroyInstance(); }

MetricsManager *MetricsManager::getOrCreateInstance(commsPackage::Executor *executor, PublisherFactory *factory) {
    MetricsManager *manager;
    {
        std::lock_guard<commsPackage::CommsMutex> lock(m_instanceMutex);
        if (m_instance == nullptr) {
            m_instance = new MetricsManager(executor != nullptr ? executor : new commsPackage::Executor());
        }
        manager = m_instance;
    }
    std::lock_guard<commsPackage::CommsMutex> lock(m_publisherFactoryMutex);
    m_publisherFactory = factory != nullptr ? factory : PublisherFactory::getInstance();
    return manager;
}

void MetricsManager::destroyInstance() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_instanceMutex);
    Logger::logInfo("destroyInstance", kTag);
    delete m_instance;
    m_instance = nullptr;
}

MetricsManager::MetricsManager(commsPackage::Executor *executor)
    : m_executor(executor), m_initializedLock(std::string(kTag) + "InitializedLock") {}

MetricsManager::~MetricsManager() = default;

void MetricsManager::init(const std::vector<const PublisherConfiguration *> &configs,
                          CustomStatPushAdapterInterface *adapter) {
    Logger::logInfo("init", kTag);
    if (m_executor == nullptr) {
        Logger::logError("init: executor is null", kTag);
        return;
    }
    InitInfo info{configs, adapter};
    commsPackage::Platform::DeviceInfo device;
    commsPackage::Platform::getDeviceInfo(device);
    m_deviceType = orUnknown(device.deviceType, "deviceType");
    m_deviceSerial = orUnknown(device.deviceSerial, "deviceSerial");
    m_deviceName = orUnknown(device.deviceName, "deviceName");
    m_executor->submit("MetricsManager::init", this, &MetricsManager::executeInit, info);
}

void MetricsManager::executeInit(InitInfo info) {
    Logger::logInfo("executeInit", kTag);
    std::lock_guard<commsPackage::CommsMutex> initialized(m_initializedLock);
    if (m_initialized) {
        Logger::logWarn("executeInit: already initialized", kTag);
        return;
    }
    std::lock_guard<commsPackage::CommsMutex> factory(m_publisherFactoryMutex);
    for (const PublisherConfiguration *config : info.configs) {
        PublisherInterface *publisher = m_publisherFactory->getPublisher(config);
        MetricInterface::Destination destination = config != nullptr ? config->destination : MetricInterface::PLATFORM;
        if (publisher == nullptr) {
            Logger::logError("executeInit: NULL publisher", kTag);
            return;
        }
        auto existing = m_publishers.find(destination);
        if (existing != m_publishers.end() && existing->second != publisher) {
            delete existing->second;  // replaced by a later configuration
        }
        m_publishers[destination] = publisher;
        publisher->init();
    }
    if (info.adapter != nullptr) {
        Logger::logInfo("executeInit: adapter not null, getting publisher implementation", kTag);
        m_adapter = info.adapter;
        delete m_customPublisher;
        m_customPublisher = m_publisherFactory->getPublisher(info.adapter);
        if (m_customPublisher != nullptr) {
            m_customPublisher->init();
        }
    }
    m_initialized = true;
}

void MetricsManager::recordMetric(MetricPtr metric) {
    Logger::logInfo("recordMetric", kTag);
    if (m_executor == nullptr) {
        Logger::logError("recordMetric: executor is null", kTag);
        return;
    }
    metric->addMetadata("deviceTypeId", m_deviceType);
    metric->addMetadata("DSN", m_deviceSerial);
    metric->addMetadata("platform", m_deviceName);
    m_executor->submit("MetricsManager::recordMetric", this, &MetricsManager::executeRecordMetric, metric);
}

bool MetricsManager::isInitialized() {
    std::lock_guard<commsPackage::CommsMutex> lock(m_initializedLock);
    return m_initialized;
}

void MetricsManager::publish(PublisherInterface *publisher, const MetricPtr &metric) {
    if (publisher->getState() != PublisherInterface::kReady) {
        publisher->init();
    }
    publisher->recordMetric(metric);
}

void MetricsManager::executeRecordMetric(MetricPtr metric) {
    Logger::logInfo("executeRecordMetric", kTag);
    if (!isInitialized()) {
        Logger::logError("executeRecordMetric: not initialized", kTag);
        return;
    }
    for (MetricInterface::Destination destination : metric->getDestinations()) {
        auto found = m_publishers.find(destination);
        if (found == m_publishers.end() || found->second == nullptr) {
            continue;
        }
        publish(found->second, metric);
    }
    if (m_customPublisher != nullptr) {
        Logger::logInfo("executeRecordMetric: sending metric to custom metrics publisher", kTag);
        publish(m_customPublisher, metric);
    }
}

void MetricsManager::shutdown() {
    Logger::logInfo("shutdown", kTag);
    if (m_executor == nullptr) {
        Logger::logError("shutdown: executor is null", kTag);
        return;
    }
    m_executor->submit("MetricsManager::shutdown", this, &MetricsManager::executeShutdown);
    m_executor->flushTasks();
    m_executor->shutdown();
    delete m_executor;
    m_executor = nullptr;
    {
        std::lock_guard<commsPackage::CommsMutex> lock(m_publisherFactoryMutex);
        PublisherFactory::destroyInstance();
        m_publisherFactory = nullptr;
    }
    m_deviceType.clear();
    m_deviceSerial.clear();
    m_deviceName.clear();
}

void MetricsManager::executeShutdown() {
    Logger::logInfo("executeShutdown", kTag);
    std::lock_guard<commsPackage::CommsMutex> lock(m_initializedLock);
    if (!m_initialized) {
        Logger::logWarn("executeShutdown: already shut down", kTag);
        return;
    }
    for (auto &entry : m_publishers) {
        if (entry.second == nullptr) {
            Logger::logError("executeShutdown: NULL publisher", kTag);
            return;
        }
        entry.second->shutdown();
        delete entry.second;
        entry.second = nullptr;
    }
    m_publishers.clear();
    m_initialized = false;
    m_adapter = nullptr;
    delete m_customPublisher;
    m_customPublisher = nullptr;
}

}  // namespace qzmp
