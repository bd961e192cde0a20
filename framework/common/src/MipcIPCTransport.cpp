#include "vantorcommon/MipcIPCTransport.h"

#include <climits>
#include <condition_variable>
#include <thread>

#include <mipc.h>
#include <ujo_log.h>
#include <vantorutil/MipcWrapper.h>

namespace corvane {
namespace vantor {
namespace common {

using orlinClientSDK::qvxShared::ipc::IPCMessageHandlerInterface;

namespace {

constexpr const char* kTag = "MipcIPCTransport";

}  // namespace

// What the IPC's callback thread reaches through the property's user data.
// Replacing the handler waits for a delivery in progress (unless the
// handler replaces itself from within it), and a delivery never holds the
// last reference to a handler that is still set: so the handler is released
// by whoever replaces it, not on the IPC's callback thread.
struct MipcIPCTransport::Receiver {
    std::mutex mutex;
    std::condition_variable idle;
    std::shared_ptr<IPCMessageHandlerInterface> handler;
    bool delivering = false;
    std::thread::id deliveringThread;

    static int onWrite(MipcHandleStruct*, const char*, const char* bytes, unsigned int length, void* data) {
        auto* receiver = static_cast<Receiver*>(data);
        std::shared_ptr<IPCMessageHandlerInterface> handler;
        {
            std::lock_guard<std::mutex> lock(receiver->mutex);
            handler = receiver->handler;
            if (!handler) {
                ::ujo_log(0, UJO_LOG_WARNING, kTag, "MipcIPCTransport:receiveFailed:reason=noMessageHandler,size=%u",
                          length);
                return mipcErrOperationNotAllowed;
            }
            receiver->delivering = true;
            receiver->deliveringThread = std::this_thread::get_id();
        }
        const auto* first = reinterpret_cast<const uint8_t*>(bytes);
        handler->handleIPCMessage(first ? std::vector<uint8_t>(first, first + length) : std::vector<uint8_t>());
        {
            std::lock_guard<std::mutex> lock(receiver->mutex);
            receiver->delivering = false;
            receiver->deliveringThread = std::thread::id();
            if (receiver->handler == handler) handler.reset();
        }
        receiver->idle.notify_all();
        // Still set only when the handler detached itself during the call;
        // nothing touches the receiver after this reference goes.
        return mipcErrNone;
    }

    // Swaps `next` with the current handler once no other thread delivers.
    void exchange(std::shared_ptr<IPCMessageHandlerInterface>& next) {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [&] { return !delivering || deliveringThread == std::this_thread::get_id(); });
        handler.swap(next);
    }
};

std::shared_ptr<MipcIPCTransport> MipcIPCTransport::create(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper) {
    if (!mipcWrapper) {
        ::ujo_log(0, UJO_LOG_ERROR, kTag, "MipcIPCTransport:createFailed:reason=nullMipcWrapper");
        return nullptr;
    }
    std::unique_ptr<Receiver> receiver(new Receiver);
    // Read access is not offered: the property only carries writes.
    const int status = MipcRegisterCharArrayProperty(mipcWrapper->handle(), PROPERTY_NAME, nullptr,
                                                     &Receiver::onWrite, nullptr, receiver.get());
    if (status != mipcErrNone) {
        ::ujo_log(0, UJO_LOG_ERROR, kTag,
                  "MipcIPCTransport:createFailed:reason=failedToRegisterUpstreamDataProperty,errorCode=%d", status);
        return nullptr;
    }
    std::shared_ptr<MipcIPCTransport> transport(new MipcIPCTransport(std::move(mipcWrapper), std::move(receiver)));
    ::ujo_log(0, UJO_LOG_INFO, kTag, "MipcIPCTransport created.");
    return transport;
}

MipcIPCTransport::MipcIPCTransport(std::shared_ptr<corvane::util::MipcWrapper> mipcWrapper,
                                   std::unique_ptr<Receiver> receiver)
    : m_mipcWrapper(std::move(mipcWrapper)), m_receiver(std::move(receiver)) {}

MipcIPCTransport::~MipcIPCTransport() {
    // The IPC runs property callbacks under the lock that unregistering
    // takes, so once this returns no callback uses the receiver any more.
    MipcUnregisterProperty(m_mipcWrapper->handle(), PROPERTY_NAME, nullptr);
    std::shared_ptr<IPCMessageHandlerInterface> handler;
    m_receiver->exchange(handler);
}

bool MipcIPCTransport::sendMessage(const std::vector<uint8_t>& bytes, const std::string& destinationProcess) {
    bool sent = false;
    if (bytes.size() <= static_cast<size_t>(INT_MAX)) {
        sent = m_mipcWrapper->setExternalProperty(destinationProcess, PROPERTY_NAME,
                                                  reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<int>(bytes.size()));
    }
    if (!sent) {
        ::ujo_log(0, UJO_LOG_ERROR, kTag,
                  "MipcIPCTransport:sendMessageFailed:reason=Message send failed,destination=%s,size=%zu",
                  destinationProcess.c_str(), bytes.size());
    }
    return sent;
}

void MipcIPCTransport::setIPCMessageHandler(std::shared_ptr<IPCMessageHandlerInterface> handler) {
    m_receiver->exchange(handler);
    // `handler` now holds the previous one, released here.
}

}  // namespace common
}  // namespace vantor
}  // namespace corvane
