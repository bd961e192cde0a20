/*
 * Runs the operations due after a connection is made, one at a time in order of priority, on a
 * thread of their own, and tells an observer how it ended. The factory collects the operations
 * from its providers and hands them sorted to a sequencer; one such operation, also here, sends
 * the client's context as a SynchronizeState event. A disconnect reaches the operation in progress
 * through abortOperation(), which ends its waits. Sequencers and senders serve one connection
 * each, since their started, stopping and aborted flags are never cleared.
 */
#include "clientsdk/cloud/PostConnect.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace acl {

using qvxCommon::utils::logger::LogEntry;
using qvxCommon::utils::logger::ocsdkError;
using qvxCommon::utils::logger::ocsdkInfo;
using Status = qvxCommon::sdkInterfaces::MessageRequestObserverInterface::Status;
namespace sdk = qvxCommon::sdkInterfaces;

namespace {

const char* const kSequencerTag = "PostConnectSequencer";
const char* const kSynchronizeTag = "SynchronizeStateSender";

// The worker thread walks m_operations, which is const and needs no lock; m_mutex guards the flags
// and m_current, through which onDisconnect() finds the operation to abort.
class PostConnectSequencer : public sdk::PostConnectInterface,
                             public std::enable_shared_from_this<PostConnectSequencer> {
public:
    explicit PostConnectSequencer(std::vector<std::shared_ptr<sdk::PostConnectOperationInterface>> operations)
            : m_operations(std::move(operations)) {}
    ~PostConnectSequencer() override { onDisconnect(); }

    bool doPostConnect(std::shared_ptr<sdk::MessageSenderInterface> sender,
                       std::shared_ptr<sdk::PostConnectObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!sender || !observer || m_started) return false;
        // Set before the thread is tried and left set if that fails, so a sequencer can be started
        // only once.
        m_started = true;
        try {
            // The thread starts with m_mutex held here, and run() needs that mutex before its
            // first operation, so no operation begins before m_thread is assigned.
            m_thread = std::thread([this, sender, observer] { run(sender, observer); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void onDisconnect() override {
        std::shared_ptr<sdk::PostConnectOperationInterface> current;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            current = m_current;
        }
        // Called without the lock, because run() needs m_mutex when the operation returns; the
        // copied pointer keeps the operation alive meanwhile.
        if (current) current->abortOperation();
        // The join also has to happen without the lock, as run() may be waiting for it. On the
        // sequencer's own thread, for example from an observer call, it is left out, since a
        // thread cannot join itself.
        if (m_thread.joinable() && std::this_thread::get_id() != m_thread.get_id()) m_thread.join();
    }

private:
    void run(std::shared_ptr<sdk::MessageSenderInterface> sender, std::shared_ptr<sdk::PostConnectObserverInterface> observer) {
        for (const auto& operation : m_operations) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) return;
                // An abort can arrive from here on, even before performOperation() has begun, so
                // an operation must remember an early abort instead of only waking a wait in
                // progress.
                m_current = operation;
            }
            ocsdkInfo(LogEntry(kSequencerTag, "performOperation").d("priority", operation->getOperationPriority()));
            const bool succeeded = operation->performOperation(sender);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_current.reset();
                // Tested before the result: an operation cut off by onDisconnect() usually returns
                // false, and that must not be reported as an unrecoverable failure. The observer
                // hears nothing in this case.
                if (m_stopping) return;
            }
            if (!succeeded) {
                ocsdkError(LogEntry(kSequencerTag, "operationFailed").d("priority", operation->getOperationPriority()));
                // The first failure ends the run; later operations are not tried.
                observer->onUnRecoverablePostConnectFailure();
                return;
            }
        }
        observer->onPostConnected();
    }

    const std::vector<std::shared_ptr<sdk::PostConnectOperationInterface>> m_operations;
    std::mutex m_mutex;
    bool m_started = false;
    bool m_stopping = false;
    std::shared_ptr<sdk::PostConnectOperationInterface> m_current;
    std::thread m_thread;
};

/* Waits for one context, or for the abort. */
class ContextWaiter : public sdk::ContextRequesterInterface {
public:
    // May be called before wait() begins: the result is stored under the lock, and wait() looks at
    // it before sleeping.
    void onContextAvailable(const std::string& jsonContext) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_context = jsonContext;
        m_done = true;
        m_changed.notify_all();
    }
    void onContextFailure(sdk::ContextRequestError) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only m_done is set; the context stays empty, and wait() takes that as failure.
        m_done = true;
        m_changed.notify_all();
    }
    void abort() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The flag stays set, so a wait that starts after the abort returns at once.
        m_aborted = true;
        m_changed.notify_all();
    }
    // The context; false when it failed or the wait was aborted. The limit
    // only guards against a context manager that never answers.
    bool wait(std::chrono::milliseconds limit, std::string* context) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is checked before sleeping and after each wake-up, so neither an early
        // answer nor a spurious wake-up gives a wrong result.
        m_changed.wait_for(lock, limit, [this] { return m_done || m_aborted; });
        *context = m_context;
        // An abort wins even over a context that has arrived, and an empty context counts as none.
        return m_done && !m_aborted && !m_context.empty();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_context;
    bool m_done = false;
    bool m_aborted = false;
};

// Sends the state in two blocking steps, first waiting for the context and then for the answer to
// the event. An abort from another thread has to end either one, so it goes to both the waiter and
// the request.
class SynchronizeStateSender : public sdk::PostConnectOperationInterface {
public:
    explicit SynchronizeStateSender(std::shared_ptr<sdk::ContextManagerInterface> contextManager)
            : m_contextManager(std::move(contextManager)), m_waiter(std::make_shared<ContextWaiter>()) {}

    unsigned int getOperationPriority() override { return SynchronizeStateSenderFactory::SYNCHRONIZE_STATE_PRIORITY; }

    bool performOperation(const std::shared_ptr<sdk::MessageSenderInterface>& sender) override {
        if (!sender) {
            ocsdkError(LogEntry(kSynchronizeTag, "performOperationFailed").d("reason", "nullPostConnectSender"));
            return false;
        }
        m_contextManager->getContext(m_waiter, "", SynchronizeStateSenderFactory::CONTEXT_TIMEOUT);
        std::string context;
        // The wait is twice the limit given to the context manager, so a manager that keeps to its
        // own limit can still report the failure itself.
        if (!m_waiter->wait(SynchronizeStateSenderFactory::CONTEXT_TIMEOUT * 2, &context)) {
            ocsdkError(LogEntry(kSynchronizeTag, "performOperationFailed").d("reason", "noContext"));
            return false;
        }
        const auto event = qvxCommon::qvx::buildJsonEventString("System", "SynchronizeState", "", "{}", context);
        auto request = std::make_shared<qvxCommon::qvx::WaitableMessageRequest>(event.second);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Testing the flag and storing the request under one lock leaves no gap: either
            // abortOperation() finds the request, or this finds the flag and sends nothing.
            if (m_aborted) return false;
            m_request = request;
        }
        sender->sendMessage(request);
        const Status status = request->waitForCompletion();
        ocsdkInfo(LogEntry(kSynchronizeTag, "synchronizeStateSent").d("status", sdk::statusToString(status)));
        // Any other status makes the operation fail, which the sequencer reports as unrecoverable.
        return status == Status::SUCCESS || status == Status::SUCCESS_ACCEPTED || status == Status::SUCCESS_NO_CONTENT;
    }

    void abortOperation() override {
        std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> request;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_aborted = true;
            request = m_request;
        }
        // The flag is set before the wait is ended, so performOperation() cannot get past its own
        // check afterwards.
        m_waiter->abort();
        if (request) request->shutdown();
    }

private:
    std::shared_ptr<sdk::ContextManagerInterface> m_contextManager;
    std::shared_ptr<ContextWaiter> m_waiter;
    std::mutex m_mutex;
    bool m_aborted = false;
    std::shared_ptr<qvxCommon::qvx::WaitableMessageRequest> m_request;
};

}  // namespace

std::shared_ptr<PostConnectSequencerFactory> PostConnectSequencerFactory::create(
    const std::vector<std::shared_ptr<sdk::PostConnectOperationProviderInterface>>& providers,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface> metricRecorder) {
    // One null provider refuses the whole list, so createPostConnect() can call each without a
    // check.
    for (const auto& provider : providers) {
        if (!provider) {
            ocsdkError(LogEntry("PostConnectSequencerFactory", "createFailed").d("reason", "nullProvider"));
            return nullptr;
        }
    }
    return std::shared_ptr<PostConnectSequencerFactory>(
        new PostConnectSequencerFactory(providers, std::move(metricRecorder)));
}

// Builds new operations on each call because they are used up by one connection. Lower numbers run
// first: priorities 5, 1, 5 become 1, 5, 5. With no operations the sequencer reports success
// straight away.
std::shared_ptr<sdk::PostConnectInterface> PostConnectSequencerFactory::createPostConnect() {
    std::vector<std::shared_ptr<sdk::PostConnectOperationInterface>> operations;
    for (const auto& provider : m_providers) {
        // A provider may have nothing to do for this connection; its null is left out.
        if (auto operation = provider->createPostConnectOperation()) operations.push_back(std::move(operation));
    }
    // Equal priorities keep the providers' order.
    std::stable_sort(operations.begin(), operations.end(), [](const auto& a, const auto& b) {
        return a->getOperationPriority() < b->getOperationPriority();
    });
    return std::make_shared<PostConnectSequencer>(std::move(operations));
}

std::shared_ptr<SynchronizeStateSenderFactory> SynchronizeStateSenderFactory::create(
    std::shared_ptr<sdk::ContextManagerInterface> contextManager,
    std::shared_ptr<qvxCommon::utils::metrics::MetricRecorderInterface>) {
    // Refused here because performOperation() uses the manager without a check.
    if (!contextManager) {
        ocsdkError(LogEntry("SynchronizeStateSenderFactory", "createFailed").d("reason", "nullContextManager"));
        return nullptr;
    }
    return std::shared_ptr<SynchronizeStateSenderFactory>(new SynchronizeStateSenderFactory(std::move(contextManager)));
}

std::shared_ptr<sdk::PostConnectOperationInterface> SynchronizeStateSenderFactory::createPostConnectOperation() {
    return std::make_shared<SynchronizeStateSender>(m_contextManager);
}

}  // namespace acl
}  // namespace orlinClientSDK
