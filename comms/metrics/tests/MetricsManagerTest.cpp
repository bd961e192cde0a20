#include "statpush/MetricsManager.h"

#include <gtest/gtest.h>

#include <mutex>

#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "statpush/Publishers.h"
#include "talkutil/Logger.h"

namespace {

using qzmp::MetricInterface;
using qzmp::MetricsManager;

// Publishers that note their calls in one shared journal.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string &call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
};

class FakePublisher : public qzmp::PublisherInterface {
public:
    FakePublisher(Journal &journal, std::string name) : journal_(journal), name_(std::move(name)) {}
    bool init() override {
        state_ = kReady;
        journal_.add(name_ + ".init");
        return true;
    }
    bool shutdown() override {
        state_ = 0;
        journal_.add(name_ + ".shutdown");
        return true;
    }
    int32_t getState() const override { return state_; }
    void recordMetric(qzmp::MetricPtr metric) override { journal_.add(name_ + ".record " + metric->getProgramName()); }

private:
    Journal &journal_;
    std::string name_;
    int32_t state_ = 0;
};

class FakeFactory : public qzmp::PublisherFactory {
public:
    explicit FakeFactory(Journal &journal) : journal_(journal) {}
    qzmp::PublisherInterface *getPublisher(const qzmp::PublisherConfiguration *config) override {
        if (config->destination > 1) {
            return nullptr;
        }
        return new FakePublisher(journal_, "pub" + std::to_string(config->destination));
    }
    qzmp::PublisherInterface *getPublisher(qzmp::CustomStatPushAdapterInterface *adapter) override {
        return qzmp::PublisherFactory::getPublisher(adapter);
    }

private:
    Journal &journal_;
};

class Adapter : public qzmp::CustomStatPushAdapterInterface {
public:
    bool recordMetric(qzmp::MetricPtr metric) override {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(metric->getProgramName());
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

class StatManager : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        commsPackage::Logger::setLogger(commsPackage::LoggerProvider::getLogger());
    }
    void TearDown() override {
        MetricsManager::destroyInstance();
        commsPackage::Logger::setLogger(nullptr);
        PortRootTest::TearDown();
    }
    void writeDeviceInfo(const std::string &json) {
        std::FILE *file = std::fopen((root_ + "/devinfo.json").c_str(), "w");
        std::fputs(json.c_str(), file);
        std::fclose(file);
    }
};

TEST_F(StatManager, DispatchesByDestinationInTheMetricsOrderAndAddsDeviceMetadata) {
    writeDeviceInfo(R"({"3":"","10":"G0123","11":"A3XYZ"})");
    Journal journal;
    FakeFactory factory(journal);
    Adapter adapter;
    MetricsManager *manager = MetricsManager::getOrCreateInstance(nullptr, &factory);
    qzmp::XQZMConfiguration platform;
    qzmp::VeinalConfiguration veinal(1, 1000, 1000);
    manager->init({&platform, &veinal}, &adapter);

    auto metric = MetricInterface::createMetric("m1", "s", {MetricInterface::VEINAL, MetricInterface::PLATFORM},
                                                MetricInterface::NORMAL, "");
    manager->recordMetric(metric);
    auto unrouted = MetricInterface::createMetric("m2", "s", {static_cast<MetricInterface::Destination>(5)},
                                                  MetricInterface::NORMAL, "");
    manager->recordMetric(unrouted);
    manager->shutdown();

    EXPECT_EQ(journal.calls, (std::vector<std::string>{"pub0.init", "pub1.init", "pub1.record m1", "pub0.record m1",
                                                       "pub0.shutdown", "pub1.shutdown"}));
    EXPECT_EQ(adapter.seen, (std::vector<std::string>{"m1", "m2"}));
    auto metadata = metric->getMetadata();
    ASSERT_EQ(metadata.size(), 3u);
    EXPECT_EQ(metadata[0].name + "=" + metadata[0].value, "deviceTypeId=A3XYZ");
    EXPECT_EQ(metadata[1].name + "=" + metadata[1].value, "DSN=G0123");
    EXPECT_EQ(metadata[2].name + "=" + metadata[2].value, "platform=Unknown");
}

TEST_F(StatManager, RefusesWorkBeforeInitAfterShutdownAndWithUnknownDestinations) {
    port::testing::LogCapture capture;
    Journal journal;
    FakeFactory factory(journal);
    MetricsManager *manager = MetricsManager::getOrCreateInstance(nullptr, &factory);
    auto early = MetricInterface::createMetric("early", "s", {MetricInterface::PLATFORM}, MetricInterface::NORMAL, "");
    manager->recordMetric(early);
    EXPECT_TRUE(capture.waitFor("executeRecordMetric: not initialized"));
    EXPECT_EQ(early->getMetadata().size(), 3u);
    EXPECT_EQ(early->getMetadata()[1].value, "");

    qzmp::XQZMConfiguration platform;
    qzmp::PublisherConfiguration unknown(static_cast<MetricInterface::Destination>(2));
    manager->init({&platform, &unknown}, nullptr);
    EXPECT_TRUE(capture.waitFor("executeInit: NULL publisher"));
    EXPECT_FALSE(manager->isInitialized());

    manager->init({&platform}, nullptr);
    manager->init({&platform}, nullptr);
    EXPECT_TRUE(capture.waitFor("executeInit: already initialized"));
    EXPECT_TRUE(manager->isInitialized());
    manager->shutdown();
    EXPECT_FALSE(manager->isInitialized());

    manager->recordMetric(early);
    EXPECT_TRUE(capture.contains("recordMetric: executor is null"));
    MetricsManager::destroyInstance();
    auto *fresh = qzmp::MetricsManagerInterface::getInstance();
    EXPECT_FALSE(fresh->isInitialized());
    fresh->shutdown();
}

}  // namespace
