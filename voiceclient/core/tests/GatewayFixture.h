// What the gateway and publication tests share: a message sender that
// answers each request with the next status of a script (and records the
// events), a metric recorder that keeps every event, and an auth delegate
// that, like the SDK's, tells a new observer its current state at once.
#ifndef VANTOR_CORE_TESTS_GATEWAY_FIXTURE_H
#define VANTOR_CORE_TESTS_GATEWAY_FIXTURE_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clientsdk/Metrics.h"
#include "clientsdk/core/Connection.h"
#include "clientsdk/core/Messaging.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"

namespace gatewaytest {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
namespace metrics = orlinClientSDK::qvxCommon::utils::metrics;
using RequestStatus = sdk::MessageRequestObserverInterface::Status;
using std::chrono::milliseconds;

/* Answers the n-th request with the n-th status (the last repeats);
 * PENDING in the script leaves that request unanswered until `answer`. */
class ScriptedSender : public sdk::MessageSenderInterface {
public:
    explicit ScriptedSender(std::vector<RequestStatus> script) : m_script(std::move(script)) {}
    void sendMessage(std::shared_ptr<orlinClientSDK::qvxCommon::qvx::MessageRequest> request) override {
        RequestStatus status;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back(request->getJsonContent());
            status = m_script.empty() ? RequestStatus::SUCCESS
                                      : m_script[std::min(m_events.size(), m_script.size()) - 1];
            if (status == RequestStatus::PENDING) m_held.push_back(request);
            m_changed.notify_all();
        }
        if (status != RequestStatus::PENDING) request->sendCompleted(status);
    }
    // Completes the held requests with `status`.
    void answer(RequestStatus status) {
        std::deque<std::shared_ptr<orlinClientSDK::qvxCommon::qvx::MessageRequest>> held;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            held.swap(m_held);
        }
        for (auto& request : held) request->sendCompleted(status);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool waitForEvents(size_t count, milliseconds limit = milliseconds(20000)) {
        return port::testing::eventually([&] { return events().size() >= count; }, limit, milliseconds(2));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<RequestStatus> m_script;
    std::vector<std::string> m_events;
    std::deque<std::shared_ptr<orlinClientSDK::qvxCommon::qvx::MessageRequest>> m_held;
};

class RecordingMetrics : public metrics::MetricRecorderInterface {
public:
    void recordMetric(std::shared_ptr<metrics::MetricEvent> event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::shared_ptr<metrics::MetricEvent>> of(const std::string& activity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<metrics::MetricEvent>> out;
        for (auto& event : m_events) {
            if (event->getActivityName() == activity) out.push_back(event);
        }
        return out;
    }
    // "name=value" of each data point, in order.
    static std::vector<std::string> points(const metrics::MetricEvent& event) {
        std::vector<std::string> out;
        for (auto& point : event.getDataPoints()) {
            out.push_back(point.getName() + (point.getDataType() == metrics::DataType::DURATION ? "" : "=" + point.getValue()));
        }
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<metrics::MetricEvent>> m_events;
};

class RefreshedAuthDelegate : public sdk::AuthDelegateInterface {
public:
    explicit RefreshedAuthDelegate(std::string token) : m_token(std::move(token)) {}
    void addAuthObserver(std::shared_ptr<sdk::AuthObserverInterface> observer) override {
        sdk::AuthObserverInterface::State state;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_observers.push_back(observer);
            state = m_state;
        }
        observer->onAuthStateChange(state, sdk::AuthObserverInterface::Error::SUCCESS);
    }
    void removeAuthObserver(std::shared_ptr<sdk::AuthObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
    }
    std::string getAuthToken() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_token;
    }
    void onAuthFailure(const std::string& token) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failures.push_back(token);
    }
    // Tells every observer `state` (REFRESHED after an EXPIRED wakes).
    void report(sdk::AuthObserverInterface::State state) {
        std::vector<std::shared_ptr<sdk::AuthObserverInterface>> observers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_state = state;
            observers = m_observers;
        }
        for (auto& observer : observers) observer->onAuthStateChange(state, sdk::AuthObserverInterface::Error::SUCCESS);
    }
    std::vector<std::string> failures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failures;
    }
    size_t observers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_observers.size();
    }

private:
    std::mutex m_mutex;
    std::string m_token;
    sdk::AuthObserverInterface::State m_state = sdk::AuthObserverInterface::State::REFRESHED;
    std::vector<std::string> m_failures;
    std::vector<std::shared_ptr<sdk::AuthObserverInterface>> m_observers;
};

// What a checker program (sqlite3, jq) prints; it must succeed.
inline std::string toolOutput(const std::string& program, const std::vector<std::string>& args) {
    const auto result = port::testing::runProgram(program, args);
    EXPECT_EQ(result.code, 0) << program;
    return result.output;
}

// What sqlite3 reads of a database file a running client may be writing:
// a locked database is waited for instead of failing the read.
inline std::string sqliteOutput(const std::string& file, const std::string& command) {
    return toolOutput("/usr/bin/sqlite3", {"-cmd", ".timeout 10000", file, command});
}

// A member of an event's header or payload ("header.name", "payload.x").
inline std::string eventMember(const std::string& event, const char* part, const char* member) {
    rapidjson::Document document;
    document.Parse(event.c_str());
    if (document.HasParseError() || !document.HasMember("event")) return "";
    const auto& value = document["event"][part];
    if (!value.IsObject() || !value.HasMember(member) || !value[member].IsString()) return "";
    return value[member].GetString();
}

}  // namespace gatewaytest

#endif
