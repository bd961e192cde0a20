/*
 * Turns the manager's STATE messages into per-artifact state and passes it on to observers. The
 * factory is the channel's message observer; it looks up the wrappers made for the identifier in a
 * message and hands the state and path to each one still alive. Going the other way, wrappers
 * encode their own requests, queries and priorities and send them straight to the channel. Each
 * class guards its data with its own mutex, but sends, observers and validators are called with
 * neither held, so these may call back in.
 */
#include "clientsdk/assets/Client.h"

#include <algorithm>
#include <vector>

#include "Protocol.h"
#include "clientsdk/Logger.h"

namespace orlinClientSDK {
namespace ocsdkAssets {
namespace client {

using commonInterfaces::ArtifactRequest;
using commonInterfaces::QzmdCommunicationInterface;
using commonInterfaces::State;
using qvxCommon::utils::logger::LogEntry;
using namespace clientInterfaces;

namespace {

constexpr const char* kTag = "ArtifactWrapper";

class Wrapper : public ArtifactWrapperInterface {
public:
    // The identifier is read from m_request because the parameter has already been moved from;
    // this needs m_request declared before m_id. The request must not be null, which the factory
    // checks first.
    Wrapper(std::shared_ptr<ArtifactRequest> request, std::weak_ptr<ArtifactUpdateValidatorInterface> validator,
            std::shared_ptr<QzmdCommunicationInterface> communication)
            : m_request(std::move(request)), m_id(m_request->getUniqueIdentifier()),
              m_validator(std::move(validator)), m_communication(std::move(communication)) {}

    const std::string& id() const { return m_id; }

    bool request() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set before sending, since the answer can arrive on a channel thread before send
            // returns and must find the flag.
            m_requested = true;
        }
        return send(assetsprotocol::Message::Op::REQUEST);
    }

    // Leaves m_requested alone, so the answer reaches observers only if it changes something: INIT
    // reported to a new wrapper is silent.
    bool query() { return send(assetsprotocol::Message::Op::QUERY); }

    bool isAvailable() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Goes by the path, not the state: an artifact being refreshed is DOWNLOADING yet still
        // available at its old path.
        return !m_path.empty();
    }
    std::shared_ptr<ArtifactRequest> getRequest() override { return m_request; }
    std::string getPath() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_path;
    }
    State getState() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_state;
    }
    bool setPriority(int priority) override {
        if (priority < PRIORITY_ACTIVE || priority > PRIORITY_UNUSED) return false;
        assetsprotocol::Message message;
        message.op = assetsprotocol::Message::Op::PRIORITY;
        message.id = m_id;
        message.number = priority;
        return m_communication->send(assetsprotocol::encode(message));
    }
    void addStateObserver(std::weak_ptr<ArtifactStateObserverInterface> observer) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Adding an observer calls nothing; it hears later reports only, and getState gives the
        // present one.
        m_observers.push_back(std::move(observer));
    }

    // A state the manager reports for this wrapper's artifact.
    void onState(State state, const std::string& path) {
        // Runs before the lock below is taken, because the validator may call getPath, which locks
        // the same non-recursive mutex. A rejected path leaves state and path as they were.
        if (state == State::LOADED && !acceptPath(path)) return;
        std::vector<std::shared_ptr<ArtifactStateObserverInterface>> observers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The answer to this wrapper's own request is told even when the
            // state is unchanged: an observer added after the state arrived
            // would otherwise never hear that its artifact is there.
            const bool answer = m_requested && (state == State::LOADED || state == State::INVALID);
            // REQUESTING and DOWNLOADING leave the flag set, so it lasts until the closing state.
            // For example, a wrapper already LOADED at "/a" calls request: the next LOADED "/a" is
            // told to observers, and a second identical one is dropped below.
            if (answer) m_requested = false;
            if (!answer && state == m_state && (state != State::LOADED || path == m_path)) return;
            m_state = state;
            // LOADED gives the path; INIT means the artifact is not (or no
            // longer) on the device. A refresh in progress keeps the old path.
            if (state == State::LOADED) m_path = path;
            if (state == State::INIT) m_path.clear();
            for (auto it = m_observers.begin(); it != m_observers.end();) {
                auto live = it->lock();
                if (!live) {
                    it = m_observers.erase(it);
                    continue;
                }
                // The strong reference keeps the observer alive until its call below, after the
                // lock is released.
                observers.push_back(live);
                ++it;
            }
        }
        for (auto& observer : observers) observer->stateChanged(m_request, state);
    }

private:
    bool send(assetsprotocol::Message::Op op) {
        assetsprotocol::Message message;
        message.op = op;
        message.id = m_id;
        if (m_communication->send(assetsprotocol::encode(message))) return true;
        qvxCommon::utils::logger::ocsdkError(LogEntry(kTag, "sendFailed").d("request", m_request->summary()));
        return false;
    }

    // A path other than the one in use replaces it only when the owner
    // (when there is one) applied it.
    bool acceptPath(const std::string& path) {
        std::string current;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            current = m_path;
        }
        // The first path is taken without asking, and so is a repeated one. With "/a" in use, "/a"
        // passes at once while "/b" goes to the validator; if there is none or its owner is gone,
        // "/b" is accepted.
        if (current.empty() || current == path) return true;
        auto validator = m_validator.lock();
        if (!validator || validator->validateUpdate(m_request, path)) return true;
        qvxCommon::utils::logger::ocsdkInfo(LogEntry(kTag, "updateRejected").d("request", m_request->summary()));
        return false;
    }

    const std::shared_ptr<ArtifactRequest> m_request;
    const std::string m_id;
    std::weak_ptr<ArtifactUpdateValidatorInterface> m_validator;
    std::shared_ptr<QzmdCommunicationInterface> m_communication;
    std::mutex m_mutex;
    State m_state = State::INIT;
    std::string m_path;
    bool m_requested = false;
    std::vector<std::weak_ptr<ArtifactStateObserverInterface>> m_observers;
};

// Wrappers are held weakly, so callers own them. Each identifier has a list because equal requests
// give separate wrappers with the same identifier, and all of them must hear the state.
class Factory : public ArtifactWrapperFactoryInterface,
                public commonInterfaces::QzmdMessageObserverInterface,
                public std::enable_shared_from_this<Factory> {
public:
    explicit Factory(std::shared_ptr<QzmdCommunicationInterface> communication)
            : m_communication(std::move(communication)) {}

    std::shared_ptr<ArtifactWrapperInterface> createArtifactWrapper(std::shared_ptr<ArtifactRequest> request) override {
        // An empty validator means a changed path is accepted without asking.
        return createArtifactWrapper(std::move(request), std::weak_ptr<ArtifactUpdateValidatorInterface>());
    }

    std::shared_ptr<ArtifactWrapperInterface> createArtifactWrapper(
        std::shared_ptr<ArtifactRequest> request, std::weak_ptr<ArtifactUpdateValidatorInterface> validator) override {
        if (!request) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("ArtifactWrapperFactory", "createFailed").d("reason", "nullRequest"));
            return nullptr;
        }
        auto wrapper = std::make_shared<Wrapper>(std::move(request), std::move(validator), m_communication);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto& list = m_wrappers[wrapper->id()];
            // Expired entries are dropped here so that creating wrappers for the same request
            // again and again does not grow the list.
            list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<Wrapper>& w) { return w.expired(); }),
                       list.end());
            // Registered before the query is sent; otherwise a quick answer on a channel thread
            // would find no wrapper and be lost.
            list.push_back(wrapper);
        }
        // The manager answers with the artifact's present state.
        if (!wrapper->query()) return nullptr;
        return wrapper;
    }

    void onQzmdMessage(const std::string& text) override {
        assetsprotocol::Message message;
        if (!assetsprotocol::decode(text, message) || message.op != assetsprotocol::Message::Op::STATE) {
            qvxCommon::utils::logger::ocsdkError(LogEntry("ArtifactWrapperFactory", "badMessage"));
            return;
        }
        std::vector<std::shared_ptr<Wrapper>> wrappers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_wrappers.find(message.id);
            if (it == m_wrappers.end()) return;
            for (auto& weak : it->second) {
                if (auto wrapper = weak.lock()) wrappers.push_back(wrapper);
            }
            // Forgets an identifier once its last wrapper is gone. The loop over the list has
            // ended, so erasing it is allowed here.
            if (wrappers.empty()) m_wrappers.erase(it);
        }
        // Called after the lock is released, as an observer may create another wrapper, which
        // takes the same mutex.
        for (auto& wrapper : wrappers) wrapper->onState(static_cast<State>(message.number), message.path);
    }

private:
    std::shared_ptr<QzmdCommunicationInterface> m_communication;
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::weak_ptr<Wrapper>>> m_wrappers;
};

}  // namespace

std::shared_ptr<ArtifactWrapperFactoryInterface> ArtifactWrapperFactory::create(
    std::shared_ptr<QzmdCommunicationInterface> communication) {
    if (!communication) {
        qvxCommon::utils::logger::ocsdkError(LogEntry("ArtifactWrapperFactory", "createFailed").d("reason", "nullCommunication"));
        return nullptr;
    }
    auto factory = std::make_shared<Factory>(communication);
    // The channel holds its observer weakly and wrappers do not refer to the factory, so the
    // caller must keep the returned pointer for as long as its wrappers are to receive states.
    communication->setMessageObserver(factory);
    return factory;
}

}  // namespace client
}  // namespace ocsdkAssets
}  // namespace orlinClientSDK
