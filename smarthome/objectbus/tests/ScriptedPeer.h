// A test party that takes a leaf's (or the bridge's) place on a connection:
// it sends scripted texts and records, as text, everything it receives.
#ifndef PALLOXBUS_TESTS_SCRIPTED_PEER_H
#define PALLOXBUS_TESTS_SCRIPTED_PEER_H

#include <rapidjson/document.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "palloxbus/Connector.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

namespace palloxtest {

using pallox::outreach::Connector;

// Stands at one end of a connection for a test. acceptConnection keeps the connector for send and
// hands back a Handler, whose callbacks append the arriving texts to the peer's lists. The test
// reads those lists as copies or polls them with waitForAction. One mutex guards the connector and
// the lists, because callbacks and test code may run on different threads. wireViolations stands
// apart and checks collected texts with jq.
class ScriptedPeer : public Connector::IConnectorAcceptor {
public:
    // Holds a plain reference, so the peer must outlive the handlers it gave out.
    class Handler : public Connector::IConnectorHandler {
    public:
        explicit Handler(ScriptedPeer& peer) : mPeer(peer) {}
        void onReady(const std::string& text) override { mPeer.record(mPeer.mReady, text); }
        bool onMessage(const std::string& text) override {
            mPeer.record(mPeer.mReceived, text);
            return true;
        }
        void onClose(const std::string& text) override { mPeer.record(mPeer.mClosed, text); }
        std::string getId() override { return "peer"; }

    private:
        ScriptedPeer& mPeer;
    };

    std::shared_ptr<Connector::IConnectorHandler> acceptConnection(std::shared_ptr<Connector> connector) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // A later connection replaces the connector, while the recorded lists carry on across
        // both.
        mConnector = std::move(connector);
        return std::make_shared<Handler>(*this);
    }

    bool send(const std::string& text) {
        std::shared_ptr<Connector> connector;
        {
            // The lock covers only the copy and the log entry. Were it held during
            // connector->send, a reply delivered on the same thread would enter record and lock
            // mMutex a second time.
            std::lock_guard<std::mutex> lock(mMutex);
            connector = mConnector;
            // Logged before the attempt, so sent() also lists texts for which send returns false.
            mSent.push_back(text);
        }
        return connector && connector->send(text);
    }

    std::vector<std::string> received() const { return copy(mReceived); }
    std::vector<std::string> sent() const { return copy(mSent); }
    std::vector<std::string> closes() const { return copy(mClosed); }
    std::vector<std::string> readies() const { return copy(mReady); }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Only the received texts go; sent, closes and readies keep their history.
        mReceived.clear();
    }

    // The first received text (from `from` on) whose "action" is `action`
    // and for which `extra` holds; "" when none arrives in time.
    std::string waitForAction(const std::string& action,
                              const std::function<bool(const rapidjson::Document&)>& extra = nullptr,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        std::string found;
        port::testing::eventually(
                [&]() {
                    // Each poll starts again at the oldest text, so one that arrived before the
                    // call matches at once. Call clear() first to wait for a new one.
                    for (const auto& text : received()) {
                        rapidjson::Document message;
                        message.Parse(text.c_str());
                        // The order matters: RapidJSON's member lookup needs an object that has
                        // the member, and GetString needs a string.
                        if (message.HasParseError() || !message.IsObject() || !message.HasMember("action") ||
                            !message["action"].IsString() || action != message["action"].GetString()) {
                            continue;
                        }
                        if (extra && !extra(message)) continue;
                        found = text;
                        return true;
                    }
                    return false;
                },
                limit);
        return found;
    }

    // How many received texts have that action.
    size_t countAction(const std::string& action) const {
        size_t count = 0;
        for (const auto& text : received()) {
            // A match on raw text, not a parse: a space after the colon would hide the action, and
            // a text counts once at most.
            if (text.find("\"action\":\"" + action + "\"") != std::string::npos) ++count;
        }
        return count;
    }

private:
    void record(std::vector<std::string>& list, const std::string& text) {
        std::lock_guard<std::mutex> lock(mMutex);
        list.push_back(text);
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return list;
    }

    mutable std::mutex mMutex;
    std::shared_ptr<Connector> mConnector;
    std::vector<std::string> mReceived;
    std::vector<std::string> mSent;
    std::vector<std::string> mClosed;
    std::vector<std::string> mReady;
};

// Checks every text against the wire tables with jq; the texts that fail.
inline std::vector<std::string> wireViolations(const std::vector<std::string>& texts) {
    std::string input;
    for (const auto& text : texts) input += text + "\n";
    auto result = port::testing::runProgram("/usr/bin/jq", {"-c", "-f", PALLOXBUS_WIRE_JQ}, input, true);
    std::vector<std::string> failed;
    // A failed run becomes an entry too, so an empty result means that jq ran and printed nothing.
    if (result.code != 0) {
        failed.push_back("jq failed: " + result.output);
        return failed;
    }
    size_t start = 0;
    while (start < result.output.size()) {
        size_t end = result.output.find('\n', start);
        // The last line may lack its newline. For "a\n\nb" the loop takes "a", skips the empty
        // line and takes "b" up to the end.
        if (end == std::string::npos) end = result.output.size();
        if (end > start) failed.push_back(result.output.substr(start, end - start));
        start = end + 1;
    }
    return failed;
}

}  // namespace palloxtest

#endif
