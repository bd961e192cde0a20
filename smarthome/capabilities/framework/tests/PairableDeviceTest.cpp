// Devices and the pieces that carry a request: the capability list set once
// and then updated (removed capabilities lose their stored rows), the
// refresh of what is reported and retrievable, the label hash against
// openssl, action contexts, tokens and the records of folded requests.
#include <gtest/gtest.h>

#include <climits>

#include "BusTestTools.h"
#include "CapTestTools.h"
#include "ScriptedInstance.h"
#include "port/testing/child.h"
#include "port/testing/log_capture.h"
#include "traitkit/ActionContext.h"
#include "traitkit/PairableDevice.h"

namespace smarthome {
namespace {

using captest::ScriptedAdapter;
using captest::ScriptedInstance;
using port::testing::LogCapture;
namespace bus = pallox::outreach;

constexpr char LABEL[] = "plug-3";

// What openssl and base64 make of the label.
std::string referenceHash(const std::string& label) {
    // The label travels as an argument of the shell and is not pasted into the script, so spaces
    // and quotes in it do no harm; "hash" fills $0 and the label $1. printf %s adds no newline,
    // which would change the digest.
    const auto result = port::testing::runProgram(
        "/bin/sh", {"-c", "printf %s \"$1\" | openssl dgst -sha256 -binary | base64", "hash", label});
    // An ASSERT cannot stand here, because it returns without a value and this function returns a
    // string.
    EXPECT_EQ(result.code, 0) << result.output;
    return result.output.substr(0, result.output.find('\n'));
}

TEST(PairableDeviceHashTest, TheLabelHashIsTheBase64OfItsSha256) {
    // The labels cover an empty input, bytes outside ASCII and 1000 bytes, which is more than one
    // 64-byte block of SHA-256.
    for (const std::string& label : std::vector<std::string>{"", "plug-3", "a label with spaces and ünïcode", std::string(1000, 'x')}) {
        SCOPED_TRACE(label.substr(0, 20));
        PairableDevice device(label);
        // The preset text shows that the call replaces what the string held and does not append to
        // it.
        std::string hash = "unchanged";
        ASSERT_EQ(device.calculateLabelHash(hash), 0);
        EXPECT_EQ(hash, referenceHash(label));
        // A digest has 32 bytes: the first 30 give 40 characters, and the last 2 give three
        // characters and one '=', 44 in all.
        EXPECT_EQ(hash.size(), 44u);
        EXPECT_EQ(hash.back(), '=');
    }
}

// Supplies a device without capabilities and the leaf, looper and adapter that the scripted
// instances share. Since the adapter is shared, its refresh list counts over all instances of a
// test.
class PairableDeviceTest : public captest::CapDatabaseTest {
protected:
    void SetUp() override {
        CapDatabaseTest::SetUp();
        leaf_ = bus_.join("Owner");
    }
    void TearDown() override {
        looper_->flush();  // idle first: the instances go on this thread
        // The device goes before the base tears down the database that its capabilities write to.
        device_.reset();
        CapDatabaseTest::TearDown();
    }

    std::shared_ptr<ScriptedInstance> capability(const std::string& label, bool reported, bool retrievable) {
        ScriptedInstance::Options options;
        auto properties = std::make_unique<JsonValue>();
        JsonDocument document;
        document.Parse((std::string(R"({"metadata":{"properties":{"proactivelyReported":)") +
                        (reported ? "true" : "false") + R"(,"retrievable":)" + (retrievable ? "true" : "false") +
                        "}}}")
                           .c_str());
        properties->Swap(document);
        options.properties = std::move(properties);
        auto instance = std::make_shared<ScriptedInstance>(leaf_, adapter_, looper_, label, std::move(options));
        // Publishing hands work to the looper, and the flush waits for it, so a returned instance
        // has its row in the database already.
        instance->publish();
        looper_->flush();
        return instance;
    }

    std::string rows() const {
        // Reads the file with the sqlite3 shell and not through the device, sorted so that the
        // result does not depend on the order of insertion.
        return captest::sqlite(databaseFile("PROT_MOCK"),
                               "SELECT group_concat(ContainerLabel) FROM (SELECT ContainerLabel FROM "
                               "CAP_POWER_CONTROLLER ORDER BY ContainerLabel);");
    }

    captest::TestBus bus_;
    std::shared_ptr<bus::Leaf> leaf_;
    std::shared_ptr<Looper> looper_ = std::make_shared<Looper>();
    std::shared_ptr<ScriptedAdapter<std::string>> adapter_ = std::make_shared<ScriptedAdapter<std::string>>();
    std::shared_ptr<PairableDevice> device_ = std::make_shared<PairableDevice>(LABEL);
};

TEST_F(PairableDeviceTest, CapabilitiesAreSetOnceAndThenUpdated) {
    const auto first = capability("a", true, true);
    const auto second = capability("b", true, true);
    EXPECT_EQ(device_->getProtocol(), Capability::PROT_UNKNOWN);
    LogCapture capture;
    // An update needs a list that was set before, even an empty one.
    EXPECT_FALSE(device_->updateCapabilities({first}));
    EXPECT_TRUE(capture.contains("updateCapabilities:reason=CapabilitiesForDeviceNotSet"));
    EXPECT_FALSE(device_->setCapabilities({first, first}));  // a duplicate refuses the whole list
    EXPECT_TRUE(capture.contains("setCapabilities:event=foundDuplicateCapabilityEntry,capability=PowerControllerCapability"));
    EXPECT_TRUE(device_->getCapabilities().empty());
    // The refused list above did not count as setting, so this first accepted call still works;
    // the next call is refused although the list is empty.
    ASSERT_TRUE(device_->setCapabilities({}));  // an empty list sets them
    EXPECT_FALSE(device_->setCapabilities({first}));
    EXPECT_TRUE(capture.contains("setCapabilities:reason=capabilitiesAlreadySetFor"));
    EXPECT_FALSE(device_->updateCapabilities({}));
    EXPECT_TRUE(capture.contains("updateCapabilities:reason=NewCapabilitiesNotFound"));
    ASSERT_TRUE(device_->updateCapabilities({first}));
    EXPECT_EQ(device_->getCapabilities(), (PairableDevice::Capabilities{first}));
    // The row of b is there although the device does not hold it: the instance wrote it when it
    // was published.
    EXPECT_EQ(rows(), "a,b\n");
    // A list that shares nothing: the old ones are destroyed, their rows gone.
    ASSERT_TRUE(device_->updateCapabilities({second}));
    EXPECT_EQ(device_->getCapabilities(), (PairableDevice::Capabilities{second}));
    EXPECT_TRUE(capture.contains("event=foundNewCapability,name=PowerControllerCapability"));
    EXPECT_TRUE(capture.contains("operator():event=removingCapability,name=PowerControllerCapability"));
    EXPECT_EQ(rows(), "b\n");
}

TEST_F(PairableDeviceTest, OnlyCapabilitiesBothReportedAndRetrievableAreRefreshed) {
    // Three instances with one capability name are accepted, so a shared name alone does not make
    // a duplicate.
    ASSERT_TRUE(device_->setCapabilities({capability("both", true, true), capability("reported", true, false),
                                          capability("retrievable", false, true)}));
    LogCapture capture;
    device_->refreshCapabilities();
    // The flush lets a refresh queued on the looper reach the adapter before it is counted. All
    // three instances are looked at, and one passes both conditions.
    looper_->flush();
    EXPECT_EQ(adapter_->refreshes.size(), 1u);
    EXPECT_EQ(capture.count("refreshCapabilities:IsProactivelyReported="), 3u);
    EXPECT_EQ(capture.count("event=RefreshingCapability,name=PowerControllerCapability"), 1u);
}

// Receives acknowledgements.
class AckRecorder : public ICapabilityCallback, public captest::Journal {
public:
    void ack(std::shared_ptr<CapActionContext> context, bool success, const Capability::AckSource& source) override {
        // Writes token, outcome and source into one entry, for instance "7:0:ACK_SRC_DEVICE" for a
        // failure of token 7.
        add(std::to_string(context->getToken()) + ":" + (success ? "1" : "0") + ":" + Capability::toString(source));
    }
};

TEST(ActionContextTest, AnAcknowledgementReachesTheCallbackAndMarksTheContext) {
    AckRecorder callback;
    const auto context = std::make_shared<CapActionContext>(7, "PowerControllerCapability", "TurnOn", callback);
    EXPECT_EQ(context->toString(), "(token:7,action:TurnOn,ack:false)");
    EXPECT_EQ(context->getSender(), "PowerControllerCapability");
    context->ack(false, Capability::ACK_SRC_DEVICE);
    EXPECT_TRUE(context->getAck());  // whatever the outcome
    EXPECT_EQ(callback.entries(), (std::vector<std::string>{"7:0:ACK_SRC_DEVICE"}));
    // Through a closed gate an acknowledgement goes nowhere.
    const auto gate = std::make_shared<CapCallbackGate>(callback);
    const auto late = std::make_shared<CapActionContext>(8, "x", "TurnOff", gate);
    gate->close();
    LogCapture capture;
    late->ack(true, Capability::ACK_SRC_LOCAL);
    EXPECT_EQ(callback.size(), 1u);
    EXPECT_TRUE(capture.contains("ack:event=CallbackGone,action=DropAck,token=8"));
}

TEST(ActionContextTest, TokensCountFromOneAndStartAgainAfterTheLargestInt) {
    // The counter is shared by the whole process, so its start has to be fixed before exact values
    // can be expected.
    Token::setNextForTesting(1);
    EXPECT_EQ(Token::getNext(), 1);
    EXPECT_EQ(Token::getNext(), 2);
    Token::setNextForTesting(INT_MAX);
    LogCapture capture;
    EXPECT_EQ(Token::getNext(), INT_MAX);
    // The overflow is noticed while INT_MAX is handed out, before the next call, so INT_MAX + 1 is
    // not computed and the following token is 1.
    EXPECT_TRUE(capture.contains("event=OverflowDetected,action=ResetToken"));
    EXPECT_EQ(Token::getNext(), 1);
}

TEST(ActionContextTest, ARouterFoldedTwiceIsKeptOnce) {
    // The methods are empty because just the identity of the pointers matters here.
    class Router : public bus::IResponseRouter {
    public:
        void resolve() override {}
        void resolve(const bus::ObjectDictionary&) override {}
        void reject(const bus::OutreachError&) override {}
        void defer() override {}
        void defer(std::chrono::milliseconds) override {}
    };
    const auto first = std::make_shared<Router>();
    const auto second = std::make_shared<Router>();
    // The constructor already records first, so adding it again changes nothing and second brings
    // the set to two.
    IdempotentPendingRequest request("TurnOn", first);
    request.setToken(5);
    request.addResponseRouter(first);
    request.addResponseRouter(second);
    EXPECT_EQ(request.getResponseSet().size(), 2u);
    EXPECT_EQ(request.getToken(), 5);
    EXPECT_EQ(request.getAction(), "TurnOn");
}

}  // namespace
}  // namespace smarthome
