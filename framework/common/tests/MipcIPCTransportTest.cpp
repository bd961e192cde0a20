/* The D-Bus property transport of the IPC router, on a private bus of this
 * test process: the transport on its own between two services, and two
 * routers in two processes calling each other through it. */
#include "vantorcommon/MipcIPCTransport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include <mipc.h>
#include <qvxipc/IPCRouter.h>
#include <ujo_log.h>
#include <vantorcommon/nanopb/NPBSerializer.h>
#include <vantorutil/MipcWrapper.h>

#include "port/testbus.h"
#include "port/testing/log_capture.h"
#include "port/testing/quiet.h"

using namespace orlinClientSDK::qvxShared::ipc;
using namespace std::chrono_literals;
using corvane::util::MipcWrapper;
using corvane::vantor::common::MipcIPCTransport;
using corvane::vantor::common::nanopb::NPBSerializer;
using port::testing::LogCapture;

static ::testing::Environment* const kBus = ::testing::AddGlobalTestEnvironment(new port::TestBusEnvironment);

namespace {

using Clock = std::chrono::steady_clock;

// Keeps every message it gets; may run the test's own step in each delivery.
class Recorder : public IPCMessageHandlerInterface {
public:
    ~Recorder() override = default;
    void handleIPCMessage(const std::vector<uint8_t>& bytes) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(bytes);
            ++m_entered;
        }
        m_changed.notify_all();
        if (m_onMessage) m_onMessage();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_left;
        }
        m_changed.notify_all();
    }

    bool waitForCount(size_t count, std::chrono::milliseconds within = 3000ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, within, [&] { return m_messages.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    int left() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_left;
    }

    std::function<void()> m_onMessage;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_messages;
    int m_entered = 0;
    int m_left = 0;
};

class MipcIPCTransportTest : public ::testing::Test {
protected:
    // Device paths live under a fresh folder.
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mipctransport-XXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        m_root = pattern;
        ::setenv("PORT_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("PORT_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    LogCapture m_log;
    std::string m_root;
};

}  // namespace

TEST_F(MipcIPCTransportTest, CreateNeedsAWrapperWhoseServiceCanPublish) {
    EXPECT_FALSE(MipcIPCTransport::create(nullptr));
    EXPECT_TRUE(m_log.containsAll({"MipcIPCTransport:createFailed:reason=nullMipcWrapper"})) << m_log.dump();

    // A wrapper whose handle did not open: nothing can be published on it.
    auto closed = std::make_shared<MipcWrapper>(std::string(300, 'n').c_str());
    ASSERT_EQ(closed->handle(), nullptr);
    m_log.clear();
    EXPECT_FALSE(MipcIPCTransport::create(closed));
    EXPECT_TRUE(m_log.containsAll({"createFailed", "reason=failedToRegisterUpstreamDataProperty",
                                   "errorCode=" + std::to_string(mipcErrInvalidHandle)}))
        << m_log.dump();

    m_log.clear();
    auto transport = MipcIPCTransport::create(MipcWrapper::create("com.test.transport"));
    ASSERT_TRUE(transport);
    EXPECT_TRUE(m_log.containsAll({"MipcIPCTransport created."})) << m_log.dump();
}

TEST_F(MipcIPCTransportTest, WritesIntoTheDestinationsPropertyReachItsHandlerByteForByte) {
    auto sender = MipcIPCTransport::create(MipcWrapper::create("com.test.sender"));
    auto receiverWrapper = MipcWrapper::create("com.test.receiver");
    auto receiver = MipcIPCTransport::create(receiverWrapper);
    ASSERT_TRUE(sender && receiver);
    auto recorder = std::make_shared<Recorder>();
    receiver->setIPCMessageHandler(recorder);

    std::vector<uint8_t> large(1 << 20);
    std::mt19937 random(7);
    for (auto& byte : large) byte = static_cast<uint8_t>(random());
    const std::vector<std::vector<uint8_t>> sent = {
        {1, 2, 3},
        {0, 0, 0xff, 0, 0x80},
        {0},
        large,
    };
    for (const auto& bytes : sent) EXPECT_TRUE(sender->sendMessage(bytes, "com.test.receiver"));
    ASSERT_TRUE(recorder->waitForCount(sent.size()));
    EXPECT_EQ(recorder->messages(), sent);

    // Through the property by name, as any client of the IPC would write it.
    const char raw[] = {'r', 'a', 'w'};
    EXPECT_EQ(MipcSetCharArrayProperty(receiverWrapper->handle(), "com.test.receiver", "MipcIPCTransport", raw, 3),
              mipcErrNone);
    ASSERT_TRUE(recorder->waitForCount(sent.size() + 1));
    EXPECT_EQ(recorder->messages().back(), std::vector<uint8_t>({'r', 'a', 'w'}));

    // Nothing is kept for readers.
    char* bytes = nullptr;
    unsigned length = 0;
    EXPECT_NE(
        MipcGetCharArrayProperty(receiverWrapper->handle(), "com.test.receiver", "MipcIPCTransport", &bytes, &length),
        mipcErrNone);
    if (bytes) MipcFreeCharArray(bytes);

    // A destination that is not on the bus.
    m_log.clear();
    EXPECT_FALSE(sender->sendMessage({1}, "com.test.nobody"));
    EXPECT_TRUE(
        m_log.containsAll({"MipcIPCTransport:sendMessageFailed", "Message send failed", "destination=com.test.nobody"}))
        << m_log.dump();
}

TEST_F(MipcIPCTransportTest, WithoutAHandlerWritesAreRefusedAndTheSenderFails) {
    auto sender = MipcIPCTransport::create(MipcWrapper::create("com.test.sender"));
    auto receiver = MipcIPCTransport::create(MipcWrapper::create("com.test.receiver"));
    ASSERT_TRUE(sender && receiver);

    // Not attached yet.
    EXPECT_FALSE(sender->sendMessage({1}, "com.test.receiver"));
    EXPECT_TRUE(m_log.containsAll({"receiveFailed", "reason=noMessageHandler"})) << m_log.dump();
    EXPECT_TRUE(m_log.containsAll({"Message send failed", "destination=com.test.receiver"})) << m_log.dump();

    auto first = std::make_shared<Recorder>();
    receiver->setIPCMessageHandler(first);
    EXPECT_TRUE(sender->sendMessage({2}, "com.test.receiver"));

    // Replaced: only the new handler gets messages.
    auto second = std::make_shared<Recorder>();
    receiver->setIPCMessageHandler(second);
    EXPECT_TRUE(sender->sendMessage({3}, "com.test.receiver"));
    EXPECT_EQ(first->messages(), std::vector<std::vector<uint8_t>>({{2}}));
    EXPECT_EQ(second->messages(), std::vector<std::vector<uint8_t>>({{3}}));

    // Detached: refused again, and the transport lets the handler go.
    std::weak_ptr<Recorder> weakSecond = second;
    second.reset();
    receiver->setIPCMessageHandler(nullptr);
    EXPECT_TRUE(weakSecond.expired());
    EXPECT_FALSE(sender->sendMessage({4}, "com.test.receiver"));

    // A transport that is gone no longer publishes the property.
    receiver->setIPCMessageHandler(first);
    receiver.reset();
    EXPECT_FALSE(sender->sendMessage({5}, "com.test.receiver"));
    EXPECT_EQ(first->messages(), std::vector<std::vector<uint8_t>>({{2}}));
}

TEST_F(MipcIPCTransportTest, DetachingWaitsForADeliveryInProgress) {
    auto sender = MipcIPCTransport::create(MipcWrapper::create("com.test.sender"));
    auto receiver = MipcIPCTransport::create(MipcWrapper::create("com.test.receiver"));
    ASSERT_TRUE(sender && receiver);
    // Tells on which thread it was destroyed.
    struct Tracked : Recorder {
        explicit Tracked(std::thread::id* destroyedOn) : m_destroyedOn(destroyedOn) {}
        ~Tracked() override { *m_destroyedOn = std::this_thread::get_id(); }
        std::thread::id* m_destroyedOn;
    };
    std::thread::id destroyedOn;
    auto slow = std::make_shared<Tracked>(&destroyedOn);
    // The delivery lasts until the test's thread is asleep in the detach
    // (every other thread of the process and of the bus asleep too).
    std::atomic<bool> detachWaited{false};
    slow->m_onMessage = [&detachWaited] { detachWaited = port::testing::waitQuiet({getpid()}, 30000ms); };
    std::weak_ptr<Tracked> weakSlow = slow;
    receiver->setIPCMessageHandler(slow);

    std::thread writer([&] { EXPECT_TRUE(sender->sendMessage({1}, "com.test.receiver")); });
    ASSERT_TRUE(slow->waitForCount(1));
    slow.reset();
    receiver->setIPCMessageHandler(nullptr);
    // The delivery had ended when detaching returned, and the handler was
    // released by the thread that detached it, not by the IPC's thread.
    EXPECT_TRUE(weakSlow.expired());
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
    writer.join();
    EXPECT_TRUE(detachWaited.load()) << "the detach never waited for the delivery";

    // A handler may detach itself from within its delivery.
    auto once = std::make_shared<Recorder>();
    std::weak_ptr<MipcIPCTransport> weakReceiver = receiver;
    once->m_onMessage = [weakReceiver] {
        if (auto transport = weakReceiver.lock()) transport->setIPCMessageHandler(nullptr);
    };
    receiver->setIPCMessageHandler(once);
    EXPECT_TRUE(sender->sendMessage({2}, "com.test.receiver"));
    EXPECT_FALSE(sender->sendMessage({3}, "com.test.receiver"));
    EXPECT_EQ(once->messages(), std::vector<std::vector<uint8_t>>({{2}}));
}
