// Time-sync requests are outside input from the network: whatever datagram
// arrives, the server answers exactly the 8-byte-or-longer ones with their
// first 8 bytes echoed and keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "oxad/Device.h"
#include "oxad/TimeSyncServer.h"
#include "oxad/testing/TestOSInterface.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

namespace {

struct Harness {
    Harness() {
        if (!getenv("PORT_ROOT")) {
            static const auto *scratch = new port::testing::TempRoot("oxa-datagram-fuzz-");  // never destroyed: removed at exit
            (void)scratch;
        }
        runtime = std::make_unique<Oxad::test::EngineRuntime>(false);
        auto device = std::make_shared<Oxad::Device>("fuzz-server");
        device->timeSyncPort(0);
        server.run(device);
        if (!port::testing::eventually([&] { return server.boundPort() != 0; })) abort();  // never listened
        client = socket(AF_INET, SOCK_DGRAM, 0);
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(uint16_t(server.boundPort()));
    }
    std::unique_ptr<Oxad::test::EngineRuntime> runtime;
    Oxad::TimeSyncServer server;
    int client = -1;
    sockaddr_in to{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Harness *harness = new Harness();  // serves for the whole run
    const size_t length = size > 1400 ? 1400 : size;
    sendto(harness->client, data, length, 0, reinterpret_cast<sockaddr *>(&harness->to), sizeof(harness->to));
    if (length < 8) return 0;
    uint8_t reply[32];
    static const int kReplyWaitMs = int(port::testing::scaled(std::chrono::milliseconds(5000)).count());
    pollfd p{harness->client, POLLIN, 0};
    for (;;) {
        if (poll(&p, 1, kReplyWaitMs) != 1) abort();  // a valid request went unanswered
        ssize_t got = recv(harness->client, reply, sizeof(reply), 0);
        if (got != 16) abort();
        if (std::memcmp(reply, data, 8) == 0) return 0;
        // An answer to an earlier identical-length request that came late: keep reading.
    }
}
