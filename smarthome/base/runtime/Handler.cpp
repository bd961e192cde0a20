/*
 * Wraps messages and callables into queue entries, passes them to a Looper and runs them on
 * delivery. Each entry carries the address of its Handler, and the matchers compare it, so entries
 * of other Handlers on the same Looper are left alone. Delivery goes through
 * processHandlerMessage, which gives a message to the callback or calls the callable. Once
 * quitSafely has set the quit flag, sends return false, removals do nothing and entries that still
 * arrive are dropped. A callback may destroy its own Handler.
 */
#include "hearthbase/Looper.h"

#include "EntryPool.h"

namespace smarthome {

// The members are made from the arguments, not made empty and assigned:
// every post builds one entry.
MessageOrRunnable::MessageOrRunnable(std::unique_ptr<Message> message, Handler* handler)
        : m_contents{std::move(message), nullptr, handler, true} {}

MessageOrRunnable::MessageOrRunnable(std::function<void()> runnable, Handler* handler)
        : m_contents{nullptr, std::move(runnable), handler, false} {}

MessageOrRunnable::~MessageOrRunnable() = default;

void* MessageOrRunnable::operator new(std::size_t size) {
    return entrypool::allocate(size);
}

// The size decides between pool and heap in release, so it must be the value operator new received
// for this block.
void MessageOrRunnable::operator delete(void* block, std::size_t size) {
    entrypool::release(block, size);
}

Handler* MessageOrRunnable::getHandler() const {
    return m_contents.handler;
}

// Returns a reference so that the message can be moved out of the entry. It is null for a callable
// entry, and after such a move.
std::unique_ptr<Message>& MessageOrRunnable::getMessage() {
    return m_contents.message;
}

const std::unique_ptr<Message>& MessageOrRunnable::getMessage() const {
    return m_contents.message;
}

// Returns a copy and leaves the entry's callable in place, unlike takeRunnable, which moves it
// out.
std::function<void()> MessageOrRunnable::getRunnable() const {
    return m_contents.runnable;
}

std::function<void()> MessageOrRunnable::takeRunnable() {
    return std::move(m_contents.runnable);
}

bool MessageOrRunnable::isMsg() const {
    return m_contents.isMsg;
}

Handler::Handler(const Callback& callback) : Handler(std::make_shared<Looper>(), callback) {}

// The looper must not be null: sends and the destructor dereference it unchecked.
Handler::Handler(const std::shared_ptr<Looper>& looper, const Callback& callback)
        : m_looper(looper), m_callback(callback) {}

Handler::~Handler() {
    // Has to run while m_looper is still set, hence the reset at the very end. It does nothing if
    // the Handler has already quit.
    quitSafely();
    // A Handler destroyed by one of its own callbacks must not receive the
    // rest of the batch being delivered.
    if (m_looper->isLoopThread()) {
        m_looper->removeFromBatch(getMatcherForAll());
    }
    // Points at a local of processHandlerMessage while a message callback runs, and tells that
    // frame not to touch the members again.
    if (m_destroyedInCallback != nullptr) {
        *m_destroyedInCallback = true;
    }
    m_callback = nullptr;
    m_looper.reset();
}

std::shared_ptr<Looper> Handler::getLooper() const {
    return m_looper;
}

std::unique_ptr<Message> Handler::obtainMessage(int what) const {
    return std::make_unique<Message>(what);
}

std::unique_ptr<Message> Handler::obtainMessage(int what, int firstArg, int secondArg) const {
    auto message = obtainMessage(what);
    message->firstArg = firstArg;
    message->secondArg = secondArg;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int what, int firstArg, int secondArg,
                                                std::shared_ptr<void> payload) const {
    auto message = obtainMessage(what, firstArg, secondArg);
    message->payload = std::move(payload);
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int what, std::shared_ptr<void> payload) const {
    auto message = obtainMessage(what);
    message->payload = std::move(payload);
    return message;
}

// The message keeps obj as a bare pointer, so the caller must keep its target alive until the
// message is handled; a shared payload holds its own reference.
std::unique_ptr<Message> Handler::obtainMessage(int what, int firstArg, int secondArg, void* obj) const {
    auto message = obtainMessage(what, firstArg, secondArg);
    message->obj = obj;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int what, void* obj) const {
    auto message = obtainMessage(what);
    message->obj = obj;
    return message;
}

std::unique_ptr<Message> Handler::obtainMessage(int what, void* obj, std::shared_ptr<void> payload) const {
    auto message = obtainMessage(what, obj);
    message->payload = std::move(payload);
    return message;
}

// After quit the message is destroyed along with the parameter; the other sends treat their
// argument the same way.
bool Handler::sendMessage(std::unique_ptr<Message> message) {
    if (quit()) {
        return false;
    }
    return m_looper->sendMessageOrRunnable(std::make_unique<MessageOrRunnable>(std::move(message), this));
}

bool Handler::sendEmptyMessage(int what) {
    return sendMessage(obtainMessage(what));
}

bool Handler::sendMessageDelayed(std::unique_ptr<Message> message, std::chrono::milliseconds delay) {
    if (quit()) {
        return false;
    }
    return m_looper->sendDelayedMessageOrRunnable(std::make_unique<MessageOrRunnable>(std::move(message), this),
                                                  delay);
}

bool Handler::sendEmptyMessageDelayed(int what, std::chrono::milliseconds delay) {
    return sendMessageDelayed(obtainMessage(what), delay);
}

bool Handler::sendMessageAtFrontOfQueue(std::unique_ptr<Message> message) {
    if (quit()) {
        return false;
    }
    return m_looper->sendMessageOrRunnableToFront(std::make_unique<MessageOrRunnable>(std::move(message), this));
}

bool Handler::post(std::function<void()> runnable) {
    if (quit()) {
        return false;
    }
    return m_looper->sendMessageOrRunnable(std::make_unique<MessageOrRunnable>(std::move(runnable), this));
}

bool Handler::postDelayed(std::function<void()> runnable, std::chrono::milliseconds delay) {
    if (quit()) {
        return false;
    }
    return m_looper->sendDelayedMessageOrRunnable(std::make_unique<MessageOrRunnable>(std::move(runnable), this),
                                                  delay);
}

void Handler::removeMessages(int what) {
    if (quit()) {
        return;
    }
    m_looper->remove(getMatcherForMsgsWithCodeWhat(what));
}

void Handler::removeMessages(int what, void* obj) {
    if (quit()) {
        return;
    }
    m_looper->remove(getMatcherForMsgsWithCodeWhatAndObj(what, obj));
}

void Handler::removeLatestMessage(int what, const void* obj) {
    if (quit()) {
        return;
    }
    m_looper->removeLatest(this, what, obj);
}

void Handler::removeCallbacksAndMessages() {
    if (quit()) {
        return;
    }
    removeCallbacksAndMessagesHelper();
}

// Has no quit check because quitSafely calls it after setting m_quit, when
// removeCallbacksAndMessages would return at once.
void Handler::removeCallbacksAndMessagesHelper() {
    m_looper->remove(getMatcherForAll());
}

bool Handler::hasMessages(int what) const {
    if (quit()) {
        return false;
    }
    return m_looper->hasMessages(getMatcherForMsgsWithCodeWhat(what));
}

bool Handler::hasMessages(int what, void* obj) const {
    if (quit()) {
        return false;
    }
    return m_looper->hasMessages(getMatcherForMsgsWithCodeWhatAndObj(what, obj));
}

void Handler::quitSafely() {
    // The exchange lets only the first caller through. The flag is set before the removal, so that
    // sends which see it add nothing to the queue afterwards.
    if (m_quit.exchange(true)) {
        return;
    }
    removeCallbacksAndMessagesHelper();
    m_looper->flush();
}

EntryMatcher Handler::getMatcherForMsgsWithCodeWhat(int what) const {
    const Handler* self = this;
    return [self, what](const std::unique_ptr<MessageOrRunnable>& entry) {
        // An entry built from a null message still has isMsg true, so the pointer is tested before
        // its code is read. Only getMatcherForAll matches such an entry.
        return entry->getHandler() == self && entry->isMsg() && entry->getMessage() &&
               entry->getMessage()->what == what;
    };
}

EntryMatcher Handler::getMatcherForMsgsWithCodeWhatAndObj(int what, void* obj) const {
    auto byCode = getMatcherForMsgsWithCodeWhat(what);
    return [byCode, obj](const std::unique_ptr<MessageOrRunnable>& entry) {
        return byCode(entry) && entry->getMessage()->payload.get() == obj;
    };
}

EntryMatcher Handler::getMatcherForAll() const {
    const Handler* self = this;
    return [self](const std::unique_ptr<MessageOrRunnable>& entry) { return entry->getHandler() == self; };
}

void Handler::processHandlerMessage(std::unique_ptr<MessageOrRunnable> entry) {
    if (quit()) {
        return;
    }
    if (entry->isMsg()) {
        if (!m_callback) {
            return;
        }
        // The callback runs from a local: it may destroy this Handler, whose
        // destructor would otherwise free the callable while it runs.
        bool destroyed = false;
        m_destroyedInCallback = &destroyed;
        // Moved, not copied, so that state the callable changes in itself is still there when it
        // is put back below.
        Callback callback = std::move(m_callback);
        callback(std::move(entry->getMessage()));
        // If set, this Handler no longer exists, and even clearing m_destroyedInCallback would
        // write to freed memory.
        if (destroyed) {
            return;
        }
        m_destroyedInCallback = nullptr;
        m_callback = std::move(callback);
        return;
    }
    // Called where it lies and destroyed with the entry: the loop thread
    // only reads the entry, so the posting thread that writes the next one
    // into the same recycled block takes the line back without a transfer
    // of data.
    const std::function<void()>& runnable = entry->m_contents.runnable;
    // Calling an empty std::function would throw. No member is touched after the call, since the
    // callable may have destroyed this Handler.
    if (runnable) {
        runnable();
    }
}

}  // namespace smarthome
