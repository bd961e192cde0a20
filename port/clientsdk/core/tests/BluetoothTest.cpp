#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "clientsdk/core/Bluetooth.h"
#include "port/testing/eventually.h"

using namespace orlinClientSDK::qvxCommon::utils::bluetooth;
using port::testing::eventually;

namespace {

// Keeps (sender, sequence) of each event it hears.
class RecordingListener : public BluetoothEventListenerInterface {
public:
    void onEventFired(const BluetoothEvent& event) override {
        if (onEvent) onEvent(event);
        std::lock_guard<std::mutex> lock(mutex_);
        heard_.emplace_back(event.getType(), event.getAvrcpValue1(), event.getAvrcpValue2());
    }
    std::vector<std::tuple<BluetoothEventType, int32_t, int32_t>> heard() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return heard_;
    }
    std::function<void(const BluetoothEvent&)> onEvent;

private:
    mutable std::mutex mutex_;
    std::vector<std::tuple<BluetoothEventType, int32_t, int32_t>> heard_;
};

BluetoothEvent event(BluetoothEventType type, int32_t sender, int32_t sequence) {
    return BluetoothEvent(type, nullptr, DeviceState::IDLE, 0, nullptr, nullptr, false, false, sender, sequence);
}

TEST(SdkBluetoothEventBusTest, EachListenerHearsEachEventOfItsTypesOnceInSendOrder) {
    BluetoothEventBus bus;
    auto scanning = std::make_shared<RecordingListener>();
    auto both = std::make_shared<RecordingListener>();
    bus.addListener({BluetoothEventType::SCANNING_STATE_CHANGED}, scanning);
    bus.addListener({BluetoothEventType::SCANNING_STATE_CHANGED, BluetoothEventType::DEVICE_STATE_CHANGED}, both);
    bus.addListener({BluetoothEventType::SCANNING_STATE_CHANGED}, both);  // not twice

    constexpr int kSenders = 4;
    constexpr int kEach = 200;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&bus, sender] {
            for (int i = 0; i < kEach; ++i) {
                bus.sendEvent(event(i % 2 ? BluetoothEventType::DEVICE_STATE_CHANGED
                                          : BluetoothEventType::SCANNING_STATE_CHANGED,
                                    sender, i));
            }
        });
    }
    for (auto& thread : senders) thread.join();
    ASSERT_TRUE(eventually([&] { return both->heard().size() == kSenders * kEach; })) << both->heard().size();
    ASSERT_TRUE(eventually([&] { return scanning->heard().size() == kSenders * kEach / 2; }));

    // Per sender the sequence rises by one step for each event of a type
    // heard; the two listeners hear scanning events in the same order.
    std::vector<int> next(kSenders, 0);
    std::vector<std::tuple<BluetoothEventType, int32_t, int32_t>> bothScanning;
    for (const auto& heard : both->heard()) {
        const int sender = std::get<1>(heard);
        EXPECT_EQ(std::get<2>(heard), next[sender]++);
        if (std::get<0>(heard) == BluetoothEventType::SCANNING_STATE_CHANGED) bothScanning.push_back(heard);
    }
    EXPECT_EQ(scanning->heard(), bothScanning);
}

TEST(SdkBluetoothEventBusTest, ListenerMaySendAndRemovedListenerHearsNothingMore) {
    BluetoothEventBus bus;
    auto relay = std::make_shared<RecordingListener>();
    auto sink = std::make_shared<RecordingListener>();
    relay->onEvent = [&bus](const BluetoothEvent& e) {
        bus.sendEvent(event(BluetoothEventType::MEDIA_COMMAND_RECEIVED, e.getAvrcpValue1(), e.getAvrcpValue2()));
    };
    bus.addListener({BluetoothEventType::DEVICE_DISCOVERED}, relay);
    bus.addListener({BluetoothEventType::MEDIA_COMMAND_RECEIVED}, sink);
    bus.addListener({BluetoothEventType::DEVICE_DISCOVERED}, nullptr);  // refused
    bus.sendEvent(event(BluetoothEventType::DEVICE_DISCOVERED, 0, 1));
    ASSERT_TRUE(eventually([&] { return sink->heard().size() == 1; }));
    bus.removeListener({BluetoothEventType::MEDIA_COMMAND_RECEIVED}, sink);
    bus.sendEvent(event(BluetoothEventType::DEVICE_DISCOVERED, 0, 2));
    ASSERT_TRUE(eventually([&] { return relay->heard().size() == 2; }));
    EXPECT_EQ(sink->heard().size(), 1u);
}

TEST(SdkBluetoothEventTest, UnusedFieldsAreEmpty) {
    const BluetoothEvent e(BluetoothEventType::SCANNING_STATE_CHANGED, nullptr, DeviceState::IDLE, 0, nullptr, nullptr,
                           true);
    const BluetoothEvent copy = e;
    EXPECT_TRUE(copy.isScanning());
    EXPECT_EQ(copy.getDeviceState(), DeviceState::IDLE);
    EXPECT_FALSE(copy.getDevice());
    EXPECT_FALSE(copy.getA2DPRole());
    EXPECT_TRUE(copy.getAvrcpAttributeIds().empty());
}

}  // namespace

namespace {

TEST(SdkFormattedAudioStreamAdapterTest, DataReachesTheListenerOnlyWhileSet) {
    struct Listener : FormattedAudioStreamAdapterListener {
        void onFormattedAudioStreamAdapterData(orlinClientSDK::qvxCommon::utils::AudioFormat format,
                                               const unsigned char* buffer, size_t size) override {
            received.append(reinterpret_cast<const char*>(buffer), size);
            rate = format.sampleRateHz;
        }
        std::string received;
        unsigned int rate = 0;
    };
    orlinClientSDK::qvxCommon::utils::AudioFormat format;
    format.sampleRateHz = 44100;
    FormattedAudioStreamAdapter adapter(format);
    const unsigned char data[] = {'a', 'b', 'c'};
    EXPECT_EQ(adapter.send(data, 3), 0u);
    auto listener = std::make_shared<Listener>();
    adapter.setListener(listener);
    EXPECT_EQ(adapter.send(data, 3), 3u);
    EXPECT_EQ(listener->received, "abc");
    EXPECT_EQ(listener->rate, 44100u);
    adapter.setListener(nullptr);
    EXPECT_EQ(adapter.send(data, 3), 0u);
    adapter.setListener(listener);
    listener.reset();  // kept only weakly
    EXPECT_EQ(adapter.send(data, 3), 0u);
    EXPECT_EQ(adapter.getAudioFormat().sampleRateHz, 44100u);
}

}  // namespace
