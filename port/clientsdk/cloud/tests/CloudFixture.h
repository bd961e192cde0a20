// What the connection tests share: the test cloud as a process, a manual
// clock for the library, an auth delegate whose token the test sets, and
// observers that record what they are told and let the test wait for it.
#ifndef CLIENTSDK_CLOUD_TESTS_CLOUD_FIXTURE_H
#define CLIENTSDK_CLOUD_TESTS_CLOUD_FIXTURE_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ClientSdkCloud.h"
// Relative, so that the tests of other folders that include this file
// need no further include path.
#include "../teststack/include/clientsdk/cloud/teststack/CloudLink.h"
#include "../teststack/include/clientsdk/cloud/teststack/TestCloud.h"
#include "port/testing/eventually.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

namespace cloudtest {

namespace sdk = orlinClientSDK::qvxCommon::sdkInterfaces;
using ConnectionStatus = sdk::ConnectionStatusObserverInterface::Status;
using ChangedReason = sdk::ConnectionStatusObserverInterface::ChangedReason;
using RequestStatus = sdk::MessageRequestObserverInterface::Status;
using std::chrono::milliseconds;

constexpr const char* kToken = "the-device-token";
using cloudteststack::FakeAuthDelegate;
using cloudteststack::kLongWait;

/* The test cloud of this build, with its certificates, record and files in
 * `folder`. */
class TestCloud : public cloudteststack::TestCloud {
public:
    explicit TestCloud(const std::string& folder, std::vector<std::string> extra = {})
            : cloudteststack::TestCloud(UJO_TESTCLOUD, folder, std::move(extra)) {}
};

/* The library's clock, moved by the test. */
class ManualScheduler : public orlinClientSDK::acl::SchedulerInterface {
public:
    Token schedule(milliseconds delay, std::function<void()> task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Token token = m_next++;
        m_tasks[token] = {m_now + delay, std::move(task), delay};
        m_requested.push_back(delay);
        m_changed.notify_all();
        return token;
    }
    void cancel(Token token) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.erase(token);
    }
    // Moves the time on and runs what fell due, in order of due time.
    void advance(milliseconds by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += by;
            std::multimap<milliseconds, Token> order;
            for (auto& task : m_tasks) {
                if (task.second.due <= m_now) order.emplace(task.second.due, task.first);
            }
            for (auto& entry : order) {
                due.push_back(std::move(m_tasks[entry.second].task));
                m_tasks.erase(entry.second);
            }
        }
        for (auto& task : due) task();
    }
    // Whether a task of exactly `delay` is pending.
    bool pending(milliseconds delay) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& task : m_tasks) {
            if (task.second.delay == delay) return true;
        }
        return false;
    }
    bool waitForPending(milliseconds delay, milliseconds limit = kLongWait) {
        return port::testing::eventually([&] { return pending(delay); }, limit, milliseconds(2));
    }
    std::vector<milliseconds> requested() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requested;
    }

private:
    struct Task {
        milliseconds due;
        std::function<void()> task;
        milliseconds delay;
    };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    milliseconds m_now{0};
    Token m_next = 1;
    std::map<Token, Task> m_tasks;
    std::vector<milliseconds> m_requested;
};

/* One log the observers and operations of a test write to, in order. */
class EventLog {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    bool has(const std::string& entry) {
        auto all = entries();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
    bool waitFor(const std::string& entry, milliseconds limit = kLongWait) {
        return port::testing::eventually([&] { return has(entry); }, limit, milliseconds(2));
    }
    size_t count(const std::string& entry) {
        auto all = entries();
        return static_cast<size_t>(std::count(all.begin(), all.end(), entry));
    }
    // Until `entry` has come `times` times.
    bool waitForCount(const std::string& entry, size_t times, milliseconds limit = kLongWait) {
        return port::testing::eventually([&] { return count(entry) >= times; }, limit, milliseconds(2));
    }
    // The entries that begin with `prefix`, in order.
    std::vector<std::string> starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& entry : entries()) {
            if (entry.rfind(prefix, 0) == 0) out.push_back(entry);
        }
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

inline std::string statusText(ConnectionStatus status, ChangedReason reason) {
    std::ostringstream out;
    out << "status " << status << " " << reason;
    return out.str();
}

class StatusObserver : public sdk::ConnectionStatusObserverInterface {
public:
    explicit StatusObserver(std::shared_ptr<EventLog> log) : m_log(std::move(log)) {}
    void onConnectionStatusChanged(Status status, ChangedReason reason) override {
        m_log->add(statusText(status, reason));
    }

private:
    std::shared_ptr<EventLog> m_log;
};

class MessageObserver : public sdk::MessageObserverInterface {
public:
    explicit MessageObserver(std::shared_ptr<EventLog> log) : m_log(std::move(log)) {}
    void receive(const std::string& contextId, const std::string& message) override {
        m_log->add("message " + message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_contextIds.push_back(contextId);
    }
    std::vector<std::string> contextIds() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_contextIds;
    }

private:
    std::shared_ptr<EventLog> m_log;
    std::mutex m_mutex;
    std::vector<std::string> m_contextIds;
};

/* A message whose outcome the test waits for. */
class RecordedRequest : public orlinClientSDK::qvxCommon::qvx::MessageRequest {
public:
    using MessageRequest::MessageRequest;
    void sendCompleted(Status status) override {
        MessageRequest::sendCompleted(status);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back(status);
        m_changed.notify_all();
    }
    void exceptionReceived(const std::string& message) override {
        MessageRequest::exceptionReceived(message);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exception = message;
    }
    // The first outcome; PENDING when none came within the limit.
    Status waitForOutcome(milliseconds limit = kLongWait) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, port::testing::scaled(limit), [this] { return !m_statuses.empty(); });
        return m_statuses.empty() ? Status::PENDING : m_statuses.front();
    }
    size_t outcomes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.size();
    }
    std::string exception() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_exception;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
    std::string m_exception;
};

inline std::string eventJson(const std::string& nameSpace, const std::string& name, const std::string& payload = "{}") {
    return orlinClientSDK::qvxCommon::qvx::buildJsonEventString(nameSpace, name, "", payload).second;
}

}  // namespace cloudtest

#endif
