// The client's state and the request steps shared by its calls.
#ifndef PORT_MATTER_CLIENT_H
#define PORT_MATTER_CLIENT_H

#include "ujo_chip.h"

#include "answers.h"
#include "port/matter/fake.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace port {
namespace matter {

constexpr size_t kNonceSize = 32;

struct Commissioning {
    Commissionable accessory;
    Bytes attestationNonce;
    Bytes csrNonce;
    Bytes noc;
    bool rootSent = false;
};

struct Subscription {
    uint64_t node;
    uint16_t cluster;
    ujoChip_clusterEventCallback_t onTermination;
};

}  // namespace matter
}  // namespace port

struct ujoChip_s {
    ujoChip_stateEventHandler_t stateHandler = nullptr;
    std::shared_ptr<port::matter::Answers> answers = std::make_shared<port::matter::Answers>();

    std::mutex mutex;
    bool commissioner = false;
    ujoChip_commissionCallbacks_t callbacks{};
    uint64_t localNodeId = 0;
    uint64_t fabricId = 0;
    uint64_t commissioningNode = 0;
    std::map<uint64_t, port::matter::Commissioning> commissioning;
    std::map<uint64_t, port::matter::Commissionable> accessories;  // of commissioned nodes
    std::map<uint64_t, std::map<std::string, std::string>> networks;
    std::vector<port::matter::Subscription> subscriptions;
    ujoChip_discoveryCallback_t discovery = nullptr;
    ujoChip_otaProviderCallbacks_t ota{};
    int nextConfirmation = 1;
};

namespace port {
namespace matter {

// Whether the handle is an open client.
bool live(ujoChip_s *client);
// The open client most recently opened, or null.
ujoChip_s *currentClient();
ujoChip_commissionCallbacks_t callbacksOf(ujoChip_s *c);
void reportStatus(ujoChip_s *c, int status, int id);

// A request under way: its client, script and confirmation id.
struct Request {
    ujoChip_s *client = nullptr;
    AnswerScript script;
    int id = 0;

    int status(int usual) const { return script.status >= 0 ? script.status : usual; }
};

// Checks the handle, records the request and applies its script's error;
// 0 with the confirmation id given out, or the request's error.
int begin(ujoChip_handle_t handle, const char *name, int *confirmationId, Request &request,
          bool needsCommissioner = true);
// Posts the answer (unless the script drops it), then any scripted status.
void answer(const Request &request, std::function<void()> deliver);
// Posts the usual (or scripted) status of a commissioning step.
void answerStatus(const Request &request, int usual);

}  // namespace matter
}  // namespace port

#endif
