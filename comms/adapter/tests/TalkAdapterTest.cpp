// The adapter with a proxy of the caller's own: every operation is forwarded
// unchanged while initialised, refused with its warning otherwise; the log
// bridge hands every line to the host's function.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "port/testing/log_capture.h"
#include "talkadapter/SipUserAgentInterface.h"

using commsPackage::commsInterface::SipUserAgentInterface;
using commsPackage::commsInterface::TalkAdapter;
using port::testing::LogCapture;

namespace {

// Proxy calls in the order they happen. It sits at file level, so it outlives each test and SetUp
// has to empty it.
std::vector<std::string> g_calls;
std::vector<std::pair<int, std::string>> g_hostLog;

// The text is copied into a std::string, so a recorded line stays valid whatever happens to the
// caller's buffer after the return.
int hostLog(int level, const char *text) {
    g_hostLog.push_back({level, text});
    return 0;
}
void onEvent(const char *, const char *, const char *) {}
void onTones(const char *) {}

class RecordingProxy : public commsPackage::talkClientProxy::TalkClientProxyInterface {
public:
    // Set to false to make initialize fail; the call is recorded either way.
    bool initializeResult = true;
    bool initialize(const SipUserAgentInterfaceCreateParameters &) override {
        g_calls.push_back("initialize");
        return initializeResult;
    }
    void shutdown() override { g_calls.push_back("shutdown"); }
    void addSipUserAgentEventObserver(SipUserAgentEventObserverInterface) override { g_calls.push_back("addEvent"); }
    void removeSipUserAgentEventObserver(SipUserAgentEventObserverInterface) override {
        g_calls.push_back("removeEvent");
    }
    void addSipUserAgentStateObserver(SipUserAgentStateObserverInterface) override { g_calls.push_back("addState"); }
    void removeSipUserAgentStateObserver(SipUserAgentStateObserverInterface) override {
        g_calls.push_back("removeState");
    }
    void addSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface) override {
        g_calls.push_back("addFocus");
    }
    void removeSipUserAgentFocusObserver(SipUserAgentFocusManagerObserverInterface) override {
        g_calls.push_back("removeFocus");
    }
    void addDtmfObserver(DtmfObserverInterface) override { g_calls.push_back("addDtmf"); }
    void removeDtmfObserver(DtmfObserverInterface) override { g_calls.push_back("removeDtmf"); }
    // Name and payload are joined by spaces: "D" and "{}" give "directive D {}".
    bool handleDirective(const std::string &name, const std::string &payload) override {
        g_calls.push_back("directive " + name + " " + payload);
        return true;
    }
    // The fields differ from one another, so a test that reads one of them also notices if they
    // were swapped on the way back.
    SipUserAgentStateContext getSipUserAgentStateContext() override { return {"I", "N", "P"}; }
    // std::to_string sees the bool as an int, so true is recorded as "network 1". The false result
    // differs from the other handlers' true, which shows that the adapter passes back the proxy's
    // own answer.
    bool handleNetworkConnectivityEvent(bool c) override {
        g_calls.push_back("network " + std::to_string(c));
        return false;
    }
    bool handleQvxConnectivityEvent(bool c) override {
        g_calls.push_back("qvx " + std::to_string(c));
        return true;
    }
    bool handleRegistrationStatusChange(bool r) override {
        g_calls.push_back("registration " + std::to_string(r));
        return true;
    }
    void muteOther() override { g_calls.push_back("muteOther"); }
    void unmuteOther() override { g_calls.push_back("unmuteOther"); }
    void muteSelf() override { g_calls.push_back("muteSelf"); }
    void unmuteSelf() override { g_calls.push_back("unmuteSelf"); }
    void acceptCall() override { g_calls.push_back("acceptCall"); }
    void sendDtmf(DTMFTone tone) override { g_calls.push_back("dtmf " + std::to_string(static_cast<int>(tone))); }
    void hangupCall() override { g_calls.push_back("hangupCall"); }
    void enableVideo() override { g_calls.push_back("enableVideo"); }
    void disableVideo() override { g_calls.push_back("disableVideo"); }
    // One word is enough to show that the configuration arrived: {1, 2, 3} is recorded as "media
    // 3".
    void setMediaFrameworkConfig(const MediaFrameworkConfig &c) override {
        g_calls.push_back("media " + std::to_string(c.words[2]));
    }
};

// Zeroing the whole struct leaves every callback that is not set here null. This works only while
// the struct is plain data; a std::string member, for instance, would be overwritten by memset.
SipUserAgentInterfaceCreateParameters parameters(bool withLog) {
    SipUserAgentInterfaceCreateParameters p;
    std::memset(&p, 0, sizeof p);
    p.logObserver.onLog = withLog ? hostLog : nullptr;
    return p;
}

// Gives each test empty records and its own proxy. The adapter is handed a plain pointer to
// proxy_, so the proxy has to live as long as the adapter uses it.
class TalkAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        g_hostLog.clear();
    }
    // Runs even when an ASSERT ends the test early, and before proxy_ is destroyed, so the adapter
    // goes away while its proxy still exists.
    void TearDown() override { SipUserAgentInterface::destroyInstance(); }
    RecordingProxy proxy_;
};

// Calls the operations in the same order as the expected list, so a new forwarded operation needs
// its entry at the matching position.
TEST_F(TalkAdapterTest, ForwardsEveryOperationToTheCallersProxy) {
    TalkAdapter *adapter = TalkAdapter::createInstance();
    auto p = parameters(false);
    ASSERT_TRUE(adapter->initialize(p, &proxy_));
    EXPECT_TRUE(adapter->isInitialized());
    adapter->addSipUserAgentEventObserver({onEvent});
    adapter->removeSipUserAgentEventObserver({onEvent});
    adapter->addSipUserAgentStateObserver({nullptr});
    adapter->removeSipUserAgentStateObserver({nullptr});
    adapter->addSipUserAgentFocusObserver({nullptr, nullptr});
    adapter->removeSipUserAgentFocusObserver({nullptr, nullptr});
    adapter->addDtmfObserver({onTones});
    adapter->removeDtmfObserver({onTones});
    EXPECT_TRUE(adapter->handleDirective("D", "{}"));
    // Here and on the next line the expected result is the opposite of the argument, so an adapter
    // that merely echoed its argument would fail both checks.
    EXPECT_FALSE(adapter->handleNetworkConnectivityEvent(true));
    EXPECT_TRUE(adapter->handleQvxConnectivityEvent(false));
    EXPECT_TRUE(adapter->handleRegistrationStatusChange(true));
    adapter->muteOther();
    adapter->unmuteOther();
    adapter->muteSelf();
    adapter->unmuteSelf();
    adapter->acceptCall();
    adapter->sendDtmf(static_cast<DTMFTone>(4));
    adapter->hangupCall();
    adapter->enableVideo();
    adapter->disableVideo();
    adapter->setMediaFrameworkConfig(MediaFrameworkConfig{{1, 2, 3}});
    // This call and the next have no entry in the expected list: they are made on an initialised
    // adapter but do not show up at the proxy.
    adapter->setDeviceVersion("1.0", 3);
    adapter->handleXQZMMetricsRegionChangeEvent("EU");
    EXPECT_STREQ(adapter->getSipUserAgentStateContext().contextName, "N");
    const std::vector<std::string> expected = {
        "initialize", "addEvent", "removeEvent", "addState", "removeState", "addFocus", "removeFocus",
        "addDtmf", "removeDtmf", "directive D {}", "network 1", "qvx 0", "registration 1", "muteOther",
        "unmuteOther", "muteSelf", "unmuteSelf", "acceptCall", "dtmf 4", "hangupCall", "enableVideo",
        "disableVideo", "media 3"};
    // Comparing whole vectors catches a missing, extra or misplaced call, not just a wrong label.
    EXPECT_EQ(g_calls, expected);
    // Shutting down shuts the caller's proxy down (and the default one's
    // singleton, which never existed).
    LogCapture log;
    adapter->shutdown();
    // The list was compared before shutdown, so only the newly added last entry needs checking.
    EXPECT_EQ(g_calls.back(), "shutdown");
    EXPECT_TRUE(log.contains("TalkProxy already destroyed"));
    EXPECT_FALSE(adapter->isInitialized());
}

// initialize is not called here, so each operation takes the refusing path. The warnings have the
// form "operation:TalkAdapterNotInitialized", and shutdown is refused like the others.
TEST_F(TalkAdapterTest, NotInitialisedOperationsWarnAndForwardNothing) {
    LogCapture log;
    TalkAdapter *adapter = TalkAdapter::createInstance();
    adapter->muteOther();
    EXPECT_FALSE(adapter->handleDirective("D", "{}"));
    // A context is returned even without a proxy to ask, and it still names its interface.
    SipUserAgentStateContext context = adapter->getSipUserAgentStateContext();
    EXPECT_STREQ(context.interfaceName, "SipUserAgent");
    EXPECT_STREQ(context.contextName, "");
    adapter->shutdown();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(log.contains("muteOther:TalkAdapterNotInitialized"));
    EXPECT_TRUE(log.contains("handleDirective:TalkAdapterNotInitialized"));
    EXPECT_TRUE(log.contains("getSipUserAgentStateContext:TalkAdapterNotInitialized"));
    EXPECT_TRUE(log.contains("shutdown:TalkAdapterNotInitialized"));
}

// A proxy that fails to initialise is shut down by the adapter itself, and the adapter stays
// uninitialised.
TEST_F(TalkAdapterTest, FailedProxyInitialisationShutsItDownAndAllowsAnotherTry) {
    TalkAdapter *adapter = TalkAdapter::createInstance();
    proxy_.initializeResult = false;
    auto p = parameters(false);
    EXPECT_FALSE(adapter->initialize(p, &proxy_));
    EXPECT_EQ(g_calls, (std::vector<std::string>{"initialize", "shutdown"}));
    EXPECT_FALSE(adapter->isInitialized());
    proxy_.initializeResult = true;
    // The same proxy object can be used again after a failure. The next line then shows that a
    // further initialize is refused while the adapter is running.
    EXPECT_TRUE(adapter->initialize(p, &proxy_));
    EXPECT_FALSE(adapter->initialize(p, &proxy_));
    adapter->shutdown();
}

// Levels are translated for the host: logError arrives as 1, logWarn as 2 and logDebug as 4.
TEST_F(TalkAdapterTest, LogLinesReachTheHostWithMappedLevels) {
    TalkAdapter *adapter = TalkAdapter::createInstance();
    auto p = parameters(true);
    ASSERT_TRUE(adapter->initialize(p, &proxy_));
    commsPackage::Logger::logError("broken", "Tag");
    commsPackage::Logger::logDebug("detail", "Tag");
    commsPackage::Logger::logWarn("careful", "Tag");
    // A minimum rather than an exact count, so further lines from the adapter do not break the
    // test.
    ASSERT_GE(g_hostLog.size(), 3u);
    // Returns the first line that ends in the suffix, so whatever precedes the tag does not
    // matter. The size check comes first because the unsigned subtraction would wrap around for a
    // line shorter than the suffix.
    auto find = [](const std::string &suffix) -> std::pair<int, std::string> {
        for (const auto &line : g_hostLog) {
            if (line.second.size() >= suffix.size() &&
                line.second.compare(line.second.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return line;
            }
        }
        // Level 0 stands for "not found"; it cannot be confused with the levels 1, 2 and 4
        // expected below.
        return {0, ""};
    };
    EXPECT_EQ(find(":Tag:broken\n").first, 1);
    EXPECT_EQ(find(":Tag:detail\n").first, 4);
    EXPECT_EQ(find(":Tag:careful\n").first, 2);
    // The 0 shows that the line is absent after one initialize. The second initialize produces it,
    // and the same search then finds level 2, the one logWarn maps to.
    EXPECT_EQ(find(":TalkAdapter:initialize:TalkAdapterInitializedAlready\n").first, 0);
    adapter->initialize(p, &proxy_);
    EXPECT_EQ(find(":TalkAdapter:initialize:TalkAdapterInitializedAlready\n").first, 2);
    adapter->shutdown();
}

// Exercises the exported C-style functions, which report through return codes. It uses no fixture,
// so its own delete calls do the cleaning up.
TEST(TalkAdapterExportsTest, DeleteWithoutCreateAndNullTexts) {
    LogCapture log;
    EXPECT_EQ(SipUserAgentInterface_isInitialized(), 0);
    // Null text gives -4 although the adapter is not initialised either, the case that gives -1
    // below; the null check therefore decides the result.
    EXPECT_EQ(SipUserAgentInterface_handleDirective("N", nullptr), -4);
    EXPECT_EQ(SipUserAgentInterface_handleDirective(nullptr, "{}"), -4);
    EXPECT_EQ(SipUserAgentInterface_setDeviceVersion(nullptr, 1), -4);
    EXPECT_EQ(SipUserAgentInterface_handleXQZMMetricsRegionChangeEvent(nullptr), -4);
    EXPECT_EQ(SipUserAgentInterface_handleRegistrationStatusChange(true), -1);
    // Deleting succeeds with nothing initialised, but still passes through shutdown, which logs
    // its warning.
    EXPECT_EQ(SipUserAgentInterface_delete(), 0);
    EXPECT_TRUE(log.contains("shutdown:TalkAdapterNotInitialized"));
    // Again: a fresh adapter is made, and destroyed with its logger.
    EXPECT_EQ(SipUserAgentInterface_delete(), 0);
    // Two deletes give exactly two warnings, so each one goes through shutdown once.
    EXPECT_EQ(log.count("shutdown:TalkAdapterNotInitialized"), 2u);
}

}  // namespace
