// libglow_ctl over the socket transport: every operation through the proxy
// reaches the stub with its arguments and brings its result back; calls
// with the wrong interface token or cut short are refused.
#include <gtest/gtest.h>

#include <glowctl/IGlowCtl.h>
#include <port/testing/temp_root.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using binderlite::BBinder;
using binderlite::OK;
using binderlite::Parcel;
using binderlite::ServiceHost;
using binderlite::sp;
using corvane::BnGlowCtl;
using corvane::IGlowCtl;

// Records each call as text and answers with fixed results.
class Recorder : public BnGlowCtl {
public:
    // Returns a copy made under the mutex, because calls come in through the host on another
    // thread.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The last token that was not null, kept so the test can call back through it; a later start
    // without a token leaves it in place.
    sp<binderlite::IBinder> lastToken;

    int32_t ping() override { return note("ping", 0); }
    int32_t startAnimation(const sp<binderlite::IBinder>& token, const std::u16string& name, int32_t passThrough,
                           int32_t finishOnBlank) override {
        if (token) lastToken = token;
        // The text holds each argument, so one string comparison checks the decoding: a token,
        // "spin", 1 and 0 become "start spin 1 0 token".
        return note("start " + binderlite::utf16ToUtf8(name) + " " + std::to_string(passThrough) + " " +
                        std::to_string(finishOnBlank) + (token ? " token" : " none"),
                    0);
    }
    int32_t stopAnimation(const sp<binderlite::IBinder>& token) override {
        return note(std::string("stop") + (token ? " token" : " none"), 0);
    }
    // A result other than zero shows that the service's answer came back, not a default of 0.
    int32_t handoff() override { return note("handoff", kUnknownError); }
    int32_t stopAllAnimations() override { return note("stopall", 0); }
    int32_t stopAnimationByName(const std::u16string& name) override {
        return note("stopname " + binderlite::utf16ToUtf8(name), 0);
    }
    std::u16string getActiveAnimations() override {
        note("active", 0);
        // The trailing space belongs to the text, and the test expects it back unchanged.
        return u"a b ";
    }
    int32_t startAutoBrightness() override { return note("autostart", 0); }
    int32_t stopAutoBrightness() override { return note("autostop", 0); }
    int32_t setBrightness(int32_t brightness) override { return note("set " + std::to_string(brightness), 0); }
    int32_t getBrightness() override { return note("get", 42); }
    int32_t getLedCount() override { return note("count", 12); }

private:
    int32_t note(const std::string& call, int32_t result) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        return result;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A client token that lives in the test process. It counts release notices and remembers whether
// the latest one carried the client descriptor.
class Notified : public BBinder {
public:
    int notices = 0;
    bool rightToken = false;

protected:
    binderlite::status_t onTransact(uint32_t code, const Parcel& data, Parcel*, uint32_t) override {
        if (code != IGlowCtl::kReleasedCode) return binderlite::UNKNOWN_TRANSACTION;
        // Counted before the descriptor is checked, and OK is returned either way, so a test must
        // look at rightToken as well as the count.
        ++notices;
        rightToken = data.enforceInterface(IGlowCtl::kClientTokenDescriptor);
        return OK;
    }
};

// Runs a Recorder behind a ServiceHost on its own thread, with the test as client in the same
// process. The pipe is the stop signal: run gets the read end and stopHost writes to the other.
class GlowCtlInterface : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ASSERT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        service_ = std::make_shared<Recorder>();
        host_ = std::make_unique<ServiceHost>(IGlowCtl::kServiceName, service_);
        // Listening succeeds before the thread starts and the test body runs, so the first lookup
        // does not race with the service's start.
        ASSERT_EQ(host_->listen(), 0);
        thread_ = std::thread([this] { host_->run(stop_[0]); });
    }
    void TearDown() override {
        // The thread is joined before the pipe that was handed to run is closed.
        stopHost();
        ::close(stop_[0]);
        ::close(stop_[1]);
        PortRootTest::TearDown();
    }
    void stopHost() {
        // Makes a second call harmless: a test may stop the host itself before TearDown does. It
        // also covers a SetUp that failed before starting the thread.
        if (!thread_.joinable()) return;
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        // Destroyed only after the join, because the thread uses the host until run returns.
        host_.reset();
    }
    int stop_[2];
    sp<Recorder> service_;
    std::unique_ptr<ServiceHost> host_;
    std::thread thread_;
};

TEST_F(GlowCtlInterface, EveryOperationRoundTrips) {
    const sp<IGlowCtl> glow = IGlowCtl::getService();
    ASSERT_NE(glow, nullptr);
    auto token = std::make_shared<Notified>();
    EXPECT_EQ(glow->ping(), 0);
    EXPECT_EQ(glow->startAnimation(token, u"spin", 1, 0), 0);
    // Covers a missing token and a negative number, which must arrive as "none" and -3.
    EXPECT_EQ(glow->startAnimation(nullptr, u"fade", -3, 1), 0);
    EXPECT_EQ(glow->stopAnimation(token), 0);
    EXPECT_EQ(glow->handoff(), IGlowCtl::kUnknownError);
    EXPECT_EQ(glow->stopAllAnimations(), 0);
    EXPECT_EQ(glow->stopAnimationByName(u"spin"), 0);
    EXPECT_EQ(glow->getActiveAnimations(), u"a b ");
    EXPECT_EQ(glow->startAutoBrightness(), 0);
    EXPECT_EQ(glow->stopAutoBrightness(), 0);
    EXPECT_EQ(glow->setBrightness(-7), 0);
    EXPECT_EQ(glow->getBrightness(), 42);
    EXPECT_EQ(glow->getLedCount(), 12);
    EXPECT_EQ(service_->calls(),
              (std::vector<std::string>{"ping", "start spin 1 0 token", "start fade -3 1 none", "stop token",
                                        "handoff", "stopall", "stopname spin", "active", "autostart", "autostop",
                                        "set -7", "get", "count"}));
    // The token the service received calls back into this process.
    Parcel notice, reply;
    notice.writeInterfaceToken(IGlowCtl::kClientTokenDescriptor);
    ASSERT_NE(service_->lastToken, nullptr);
    // Plays the controller's part on release. The call has to travel back to the Notified object
    // created above, raising its count from 0 to 1.
    EXPECT_EQ(service_->lastToken->transact(IGlowCtl::kReleasedCode, notice, &reply), OK);
    EXPECT_EQ(token->notices, 1);
    EXPECT_TRUE(token->rightToken);
}

// Sends hand-made parcels to the remote binder, bypassing the proxy, whose methods take complete
// arguments and so cannot express these calls.
TEST_F(GlowCtlInterface, WrongTokenShortCallsAndUnknownCodesAreRefused) {
    const sp<binderlite::IBinder> remote = binderlite::getService(IGlowCtl::kServiceName);
    ASSERT_NE(remote, nullptr);
    struct Case {
        const char* what;
        uint32_t code;
        const char* descriptor;
        int32_t status;
    };
    // Each case breaks one thing: the first pairs a valid code with a foreign descriptor, the next
    // three end right after the interface token, and 99 lies beyond the twelve known codes. The
    // expected status tells which check refused the call.
    for (const Case& c : {Case{"wrong descriptor", IGlowCtl::PING, "other.Interface", binderlite::PERMISSION_DENIED},
                          Case{"start without arguments", IGlowCtl::START_ANIMATION, IGlowCtl::kDescriptor,
                               binderlite::BAD_VALUE},
                          Case{"brightness without value", IGlowCtl::SET_BRIGHTNESS, IGlowCtl::kDescriptor,
                               binderlite::BAD_VALUE},
                          Case{"stop by name without name", IGlowCtl::STOP_ANIMATION_BY_NAME, IGlowCtl::kDescriptor,
                               binderlite::BAD_VALUE},
                          Case{"unknown code", 99, IGlowCtl::kDescriptor, binderlite::UNKNOWN_TRANSACTION}}) {
        Parcel data, reply;
        data.writeInterfaceToken(c.descriptor);
        EXPECT_EQ(remote->transact(c.code, data, &reply), c.status) << c.what;
    }
    // The recorder logs each operation it is asked to run, so an empty list shows that the stub
    // refused these calls before dispatching them.
    EXPECT_TRUE(service_->calls().empty());
    // A service that is not running: no proxy.
    stopHost();
    EXPECT_EQ(IGlowCtl::getService(), nullptr);
}

}  // namespace
