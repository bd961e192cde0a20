// meshair: the simulated Bluetooth LE radio shared by mesh processes.
//
//   meshair [--socket PATH] [--pcap FILE] [--seed N]
//
// Prints "ready PATH" once clients can connect, "hello ADDRESS" and "bye
// ADDRESS" as devices come and go, "scan ADDRESS 1|0" as they start and
// stop scanning, "gatt ADDRESS COUNT" as they publish their GATT services, and one reply per command line read from
// standard input ("link A B rssi N loss P delay MS", "off A", "on A",
// "quit"). Ends when standard input closes.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "broker.h"
#include "port/port_path.h"

namespace {

constexpr char kDefaultSocket[] = "/run/meshair/meshair.sock";

int usage() {
    std::fprintf(stderr, "usage: meshair [--socket PATH] [--pcap FILE] [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    blemesh::air::BrokerOptions options;
    options.socketPath = port::path(kDefaultSocket);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        if (arg == "--socket") options.socketPath = argv[++i];
        else if (arg == "--pcap") options.pcapPath = argv[++i];
        else if (arg == "--seed") options.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else return usage();
    }
    signal(SIGPIPE, SIG_IGN);
    blemesh::air::Broker broker(options);
    if (!broker.start()) return 1;
    std::printf("ready %s\n", options.socketPath.c_str());
    std::fflush(stdout);
    broker.run(STDIN_FILENO);
    return 0;
}
