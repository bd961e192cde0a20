/*
 * Takes in directives on callers' threads and works through them on one executor, holding back
 * those whose mediums are occupied by a running blocking directive. The public methods check their
 * input and post tasks to a shared core; there process drops stale dialogs, looks up the handler
 * and queues the directive, and schedule starts whatever is free to run. Handlers report through a
 * result object that posts onResult, which releases the mediums and schedules again. The routing
 * table and the dialog id have their own mutexes, while the queues rely on staying on the
 * executor. The interpreter at the end parses message text and feeds the sequencer.
 */
#include "clientsdk/core/DirectiveSequencer.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#include "clientsdk/Logger.h"
#include "clientsdk/Threading.h"

namespace orlinClientSDK {
namespace qvxCommon {
namespace qvx {

using sdkInterfaces::DirectiveHandlerInterface;
using sdkInterfaces::DirectiveHandlerResultInterface;
using sdkInterfaces::ExceptionEncounteredSenderInterface;
using utils::logger::LogEntry;
using utils::logger::ocsdkError;
using utils::logger::ocsdkWarn;

namespace {
const char* const kTag = "DirectiveSequencer";
}  // namespace

// State that posted tasks work on, kept apart from the public object: a task captures a shared
// pointer to the core, so the core outlives the DirectiveSequencer for as long as a task needs it.
// It must be owned by a shared_ptr, because process hands weak_from_this() to the results.
class DirectiveSequencer::Core : public std::enable_shared_from_this<Core> {
public:
    explicit Core(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender)
            : m_exceptionSender(std::move(exceptionSender)) {}

    bool addHandler(const std::shared_ptr<DirectiveHandlerInterface>& handler);
    bool removeHandler(const std::shared_ptr<DirectiveHandlerInterface>& handler);
    // Tasks go to the back so that they run in posting order. disable and setDialogRequestId
    // depend on it: their cancel task runs after the directives posted before it and so finds them
    // in the queues.
    bool post(std::function<void()> task) {
        return m_executor.execute(std::move(task), utils::threading::QueuePosition::Back);
    }
    void process(const std::shared_ptr<QVXDirective>& directive);
    void onResult(const std::string& messageId, bool failed, const std::string& description);
    void setDialog(const std::string& dialogRequestId);
    void cancelAll();
    void shutdown();

    // Atomic because onDirective reads it on the caller's thread without a lock. It gates new
    // directives only; cancelling what was already accepted is a separate task.
    std::atomic<bool> enabled{true};
    // Guards dialogRequestId, which callers read and write directly while process compares it on
    // the executor.
    std::mutex dialogMutex;
    std::string dialogRequestId;

private:
    // A directive together with the handler and policy found on arrival. The entry has its own
    // pointer to the handler, so removing that handler from the routing table later does not
    // change who handles or cancels the directive.
    struct Entry {
        std::shared_ptr<QVXDirective> directive;
        std::shared_ptr<DirectiveHandlerInterface> handler;
        BlockingPolicy policy;
    };

    bool findHandler(const QVXDirective& directive, Entry* entry);
    BlockingPolicy::Mediums busyMediums() const;
    void schedule();
    void cancel(const Entry& entry);
    template <typename Predicate>
    void cancelWhere(Predicate predicate);

    std::shared_ptr<ExceptionEncounteredSenderInterface> m_exceptionSender;
    // Handlers come and go on callers' threads while findHandler reads the table on the executor,
    // hence a mutex here and none for the queues.
    std::mutex m_handlersMutex;
    std::map<DirectiveRoutingRule, std::pair<std::shared_ptr<DirectiveHandlerInterface>, BlockingPolicy>> m_handlers;
    // Touched only on the executor.
    std::deque<Entry> m_waiting;               // pre-handled, not yet handled, in arrival order
    // Handled and not yet finished, so a new dialog cancels them; only the
    // blocking ones hold their mediums.
    std::map<std::string, Entry> m_running;
    utils::threading::Executor m_executor;     // last: it goes first
};

namespace {

/* The sequencer's result for one directive: reports once, on the
 * sequencer's thread; a result dropped without a report counts as failed,
 * so a blocking directive can never hold its mediums for ever. */
class SequencerResult : public DirectiveHandlerResultInterface {
public:
    SequencerResult(std::weak_ptr<DirectiveSequencer::Core> core, std::string messageId)
            : m_core(std::move(core)), m_messageId(std::move(messageId)) {}
    ~SequencerResult() override { report(true, "resultDropped"); }
    void setCompleted() override { report(false, ""); }
    void setFailed(const std::string& description) override { report(true, description); }

private:
    void report(bool failed, const std::string& description) {
        // exchange returns the old value, so the first of setCompleted, setFailed and the
        // destructor gets through, even across threads. After setCompleted, the destructor's
        // "resultDropped" ends here.
        if (m_reported.exchange(true)) return;
        auto core = m_core.lock();
        if (!core) return;
        // Posted, not called, since a handler may report from inside handleDirective while
        // schedule is still walking m_waiting, and onResult would change that queue under the
        // loop. The id and description are copied because the result may be destroyed before the
        // task runs.
        core->post([core, id = m_messageId, failed, description] { core->onResult(id, failed, description); });
    }
    // Weak, so a handler that keeps its result for long does not keep the core alive; a report
    // that comes after the core is gone is ignored.
    std::weak_ptr<DirectiveSequencer::Core> m_core;
    const std::string m_messageId;
    std::atomic<bool> m_reported{false};
};

}  // namespace

// Registers all of the handler's rules or none: the first loop checks each rule under the lock,
// and the second writes once nothing was refused. A rule counts as taken even when the same
// handler holds it, so adding a handler twice fails.
bool DirectiveSequencer::Core::addHandler(const std::shared_ptr<DirectiveHandlerInterface>& handler) {
    const auto configuration = handler->getConfiguration();
    if (configuration.empty()) {
        ocsdkError(LogEntry(kTag, "addDirectiveHandlerFailed").d("reason", "emptyConfiguration"));
        return false;
    }
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    for (const auto& entry : configuration) {
        const char* refusal = !entry.second.isValid() ? "invalidPolicy"
                              : m_handlers.count(entry.first) ? "ruleTaken"
                                                              : nullptr;
        if (refusal) {
            ocsdkError(LogEntry(kTag, "addDirectiveHandlerFailed")
                           .d("reason", refusal)
                           .d("namespace", entry.first.nameSpace)
                           .d("name", entry.first.name));
            return false;
        }
    }
    for (const auto& entry : configuration) m_handlers[entry.first] = {handler, entry.second};
    return true;
}

bool DirectiveSequencer::Core::removeHandler(const std::shared_ptr<DirectiveHandlerInterface>& handler) {
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_handlersMutex);
        for (auto it = m_handlers.begin(); it != m_handlers.end();) {
            if (it->second.first != handler) {
                ++it;
                continue;
            }
            it = m_handlers.erase(it);
            found = true;
        }
    }
    // Called after the lock is released, so a handler that adds or removes handlers from
    // onDeregistered does not block on m_handlersMutex. It is told once, however many rules it
    // had.
    if (found) handler->onDeregistered();
    return found;
}

bool DirectiveSequencer::Core::findHandler(const QVXDirective& directive, Entry* entry) {
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    const auto endpoint = directive.getEndpointId();
    // The exact name is tried before the wildcard, so a handler for one directive takes precedence
    // over one for its whole namespace. The endpoint id must match in both attempts.
    for (const auto& name : {directive.getName(), std::string(DirectiveRoutingRule::WILDCARD)}) {
        const auto found = m_handlers.find(DirectiveRoutingRule(endpoint, directive.getNamespace(), name));
        if (found == m_handlers.end()) continue;
        entry->handler = found->second.first;
        entry->policy = found->second.second;
        return true;
    }
    return false;
}

void DirectiveSequencer::Core::process(const std::shared_ptr<QVXDirective>& directive) {
    const auto dialog = directive->getDialogRequestId();
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        // Stale means that both ids are set and differ. With "d2" current, a directive of "d1" is
        // dropped, while one without a dialog id passes; with no current dialog, nothing is stale.
        if (!dialog.empty() && !dialogRequestId.empty() && dialog != dialogRequestId) {
            ocsdkWarn(LogEntry(kTag, "directiveDropped").d("reason", "staleDialog").d("messageId", directive->getMessageId()));
            return;
        }
    }
    Entry entry{directive, nullptr, BlockingPolicy()};
    if (!findHandler(*directive, &entry)) {
        ocsdkWarn(LogEntry(kTag, "noHandler").d("namespace", directive->getNamespace()).d("name", directive->getName()));
        m_exceptionSender->sendExceptionEncountered(directive->getUnparsedDirective(),
                                                    ExceptionEncounteredSenderInterface::ExceptionErrorType::UNSUPPORTED_OPERATION,
                                                    "Unsupported operation");
        return;
    }
    // With no medium to wait for and nothing to block, the directive skips both queues. It gets no
    // result object and cannot be cancelled later.
    if (entry.policy.getMediums().none() && !entry.policy.isBlocking()) {
        entry.handler->handleDirectiveImmediately(directive);
        return;
    }
    m_waiting.push_back(entry);
    // The handler learns of the directive before schedule can ask it to handle that message id,
    // even if the directive then has to wait for its mediums.
    entry.handler->preHandleDirective(directive,
                                      std::make_unique<SequencerResult>(weak_from_this(), directive->getMessageId()));
    schedule();
}

BlockingPolicy::Mediums DirectiveSequencer::Core::busyMediums() const {
    BlockingPolicy::Mediums busy;
    for (const auto& running : m_running) {
        // Non-blocking directives stay in m_running so that they can be cancelled, but they must
        // not hold others back.
        if (running.second.policy.isBlocking()) busy |= running.second.policy.getMediums();
    }
    return busy;
}

// Walks the waiting directives in arrival order and starts those whose mediums are free. With 01
// busy and 11 then 10 waiting, 11 overlaps and is held, busy grows to 11, and so 10 is held as
// well although its own medium is idle.
void DirectiveSequencer::Core::schedule() {
    BlockingPolicy::Mediums busy = busyMediums();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const auto mediums = it->policy.getMediums();
        if ((mediums & busy).any()) {
            // Held; it also holds the later directives on its mediums, so
            // each medium keeps arrival order.
            busy |= mediums;
            ++it;
            continue;
        }
        // Copied because the erase destroys the queue's element while the handler is still to be
        // called.
        const Entry entry = *it;
        it = m_waiting.erase(it);
        const auto messageId = entry.directive->getMessageId();
        m_running[messageId] = entry;
        // A non-blocking directive waits for busy mediums like the others, but once started it
        // does not occupy them.
        if (entry.policy.isBlocking()) busy |= mediums;
        if (!entry.handler->handleDirective(messageId)) {
            ocsdkError(LogEntry(kTag, "handleDirectiveFailed").d("messageId", messageId));
            // Nothing the handler knows of can finish it; free its mediums.
            m_running.erase(messageId);
            busy = busyMediums();
        }
    }
}

void DirectiveSequencer::Core::onResult(const std::string& messageId, bool failed, const std::string& description) {
    if (failed) ocsdkWarn(LogEntry(kTag, "directiveFailed").d("messageId", messageId).d("description", description));
    // The directive may have finished before it was started, so the waiting queue is searched too.
    // An id found in neither, such as one already cancelled, changes nothing.
    if (!m_running.erase(messageId)) {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
            if (it->directive->getMessageId() != messageId) continue;
            m_waiting.erase(it);
            break;
        }
    }
    schedule();
}

void DirectiveSequencer::Core::cancel(const Entry& entry) {
    entry.handler->cancelDirective(entry.directive->getMessageId());
}

template <typename Predicate>
void DirectiveSequencer::Core::cancelWhere(Predicate predicate) {
    std::vector<Entry> cancelled;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (!predicate(*it)) {
            ++it;
            continue;
        }
        cancelled.push_back(*it);
        it = m_waiting.erase(it);
    }
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (!predicate(it->second)) {
            ++it;
            continue;
        }
        cancelled.push_back(it->second);
        it = m_running.erase(it);
    }
    // Handlers are told after both queues have been cleaned, so a result they report in response
    // matches no entry when its onResult task runs.
    for (const auto& entry : cancelled) cancel(entry);
    schedule();
}

void DirectiveSequencer::Core::setDialog(const std::string& newDialog) {
    cancelWhere([&](const Entry& entry) {
        const auto dialog = entry.directive->getDialogRequestId();
        // When "d2" begins, entries of "d1" are cancelled, while those of "d2" and those without a
        // dialog id stay. An empty new id cancels all entries that have one.
        return !dialog.empty() && dialog != newDialog;
    });
}

void DirectiveSequencer::Core::cancelAll() {
    cancelWhere([](const Entry&) { return true; });
}

void DirectiveSequencer::Core::shutdown() {
    // The executor must stop first: the queues have no lock, so they may be cleared here only when
    // no task is using them any more.
    m_executor.shutdown();
    m_waiting.clear();
    m_running.clear();
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    m_handlers.clear();
}

std::unique_ptr<sdkInterfaces::DirectiveSequencerInterface> DirectiveSequencer::create(
    std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender) {
    if (!exceptionSender) {
        ocsdkError(LogEntry(kTag, "createFailed").d("reason", "nullExceptionSender"));
        return nullptr;
    }
    return std::unique_ptr<DirectiveSequencer>(new DirectiveSequencer(std::make_shared<Core>(std::move(exceptionSender))));
}

DirectiveSequencer::DirectiveSequencer(std::shared_ptr<Core> core)
        : DirectiveSequencerInterface(kTag), m_core(std::move(core)) {}

DirectiveSequencer::~DirectiveSequencer() {
    shutdown();
}

bool DirectiveSequencer::addDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) {
    if (!handler || isShutdown()) {
        ocsdkError(LogEntry(kTag, "addDirectiveHandlerFailed").d("reason", handler ? "shutDown" : "nullHandler"));
        return false;
    }
    return m_core->addHandler(handler);
}

bool DirectiveSequencer::removeDirectiveHandler(std::shared_ptr<DirectiveHandlerInterface> handler) {
    return handler && m_core->removeHandler(handler);
}

// The id changes at once on the caller's thread, so directives of the old dialog that are still
// queued for process are dropped there. The posted task then cancels those already waiting or
// running.
void DirectiveSequencer::setDialogRequestId(const std::string& dialogRequestId) {
    {
        std::lock_guard<std::mutex> lock(m_core->dialogMutex);
        m_core->dialogRequestId = dialogRequestId;
    }
    auto core = m_core;
    core->post([core, dialogRequestId] { core->setDialog(dialogRequestId); });
}

std::string DirectiveSequencer::getDialogRequestId() {
    std::lock_guard<std::mutex> lock(m_core->dialogMutex);
    return m_core->dialogRequestId;
}

// True means the directive was queued, not that a handler exists or has run; a missing handler
// shows up later on the executor.
bool DirectiveSequencer::onDirective(std::shared_ptr<QVXDirective> directive) {
    const char* refusal = !directive ? "nullDirective" : !m_core->enabled ? "disabled" : nullptr;
    if (refusal) {
        ocsdkWarn(LogEntry(kTag, "onDirectiveFailed").d("reason", refusal));
        return false;
    }
    auto core = m_core;
    return core->post([core, directive] { core->process(directive); });
}

void DirectiveSequencer::disable() {
    // The flag goes down before the cancel is posted, so later calls to onDirective are refused
    // while the cancel is still queued.
    m_core->enabled = false;
    auto core = m_core;
    core->post([core] { core->cancelAll(); });
}

void DirectiveSequencer::enable() {
    m_core->enabled = true;
}

void DirectiveSequencer::doShutdown() {
    m_core->shutdown();
}

MessageInterpreter::MessageInterpreter(std::shared_ptr<ExceptionEncounteredSenderInterface> exceptionSender,
                                       std::shared_ptr<sdkInterfaces::DirectiveSequencerInterface> directiveSequencer,
                                       std::shared_ptr<attachment::AttachmentManagerInterface> attachmentManager)
        : m_exceptionSender(std::move(exceptionSender)),
          m_directiveSequencer(std::move(directiveSequencer)),
          m_attachmentManager(std::move(attachmentManager)) {}

// Parses the message and passes the directive on. If parsing fails, the unparsed text goes back
// through the exception sender with the parse status, and the sequencer sees nothing. The answer
// of onDirective is not used, so a refusal shows only in the sequencer's log.
void MessageInterpreter::receive(const std::string& contextId, const std::string& message) {
    auto parsed = QVXDirective::create(message, m_attachmentManager, contextId);
    if (!parsed.first) {
        if (m_exceptionSender) {
            m_exceptionSender->sendExceptionEncountered(
                message, ExceptionEncounteredSenderInterface::ExceptionErrorType::UNEXPECTED_INFORMATION_RECEIVED,
                std::string("Parsing directive failed: ") + parseStatusToString(parsed.second));
        }
        return;
    }
    if (m_directiveSequencer) m_directiveSequencer->onDirective(std::move(parsed.first));
}

}  // namespace qvx
}  // namespace qvxCommon
}  // namespace orlinClientSDK
