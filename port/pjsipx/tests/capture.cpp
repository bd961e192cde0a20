/*
 * Runs dumpcap on the loopback interface as a child process and answers queries by running tshark
 * over the file it writes. start() comes first, as it sets the paths that report() and fields()
 * read, and it uses both of them to learn when packets really arrive. After stop() the file no
 * longer grows, so fields() can then demand a clean tshark exit.
 */
#include "capture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "port/testing/child.h"
#include "peers.h"
#include "port/testing/eventually.h"

namespace pjsipx_test {

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// An empty item between separators is kept, but one after the last is not: "a||b" gives three
// items, "a|" only one. A row whose last field is empty therefore comes out shorter.
std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

LoopbackCapture::~LoopbackCapture() { stop(); }

bool LoopbackCapture::start(const std::string &folder, const std::string &filter) {
    pcap_ = folder + "/call.pcapng";
    errors_ = folder + "/dumpcap.err";
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    options.stderrFile = errors_;
    // dumpcap says it is capturing a little before it is: it is ready once
    // a datagram to a port of our own is in its file (sent again until then,
    // for dumpcap writes its file only when packets come).
    const int probe = freePort();
    // The parentheses keep a filter with its own "or" or "and" in one piece. The probe datagrams
    // stay in the file.
    const std::string probed = "(" + filter + ") or (udp and port " + std::to_string(probe) + ")";
    dumpcap_.reset(new port::testing::Process({"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", probed, "-w", pcap_}, options));
    if (!port::testing::eventually([&] { return report().find("Capturing on") != std::string::npos; },
                                   std::chrono::milliseconds(10000))) {
        return false;
    }
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(probe));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ready = port::testing::eventually(
        [&] {
            sendto(sock, "probe", 5, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            return !fields("udp.dstport == " + std::to_string(probe), {"frame.number"}, false).empty();
        },
        std::chrono::milliseconds(10000), std::chrono::milliseconds(100));
    // On a timeout dumpcap keeps running until stop() or the destructor ends it.
    close(sock);
    return ready;
}

std::string LoopbackCapture::report() const {
    // Opened afresh on each call, so polling sees what was added since; a missing file reads as
    // empty.
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void LoopbackCapture::stop() {
    // Makes a second stop, such as the destructor's, harmless.
    if (!dumpcap_ || !dumpcap_->running()) return;
    ::kill(dumpcap_->pid(), SIGINT);
    dumpcap_->wait(std::chrono::milliseconds(10000));
}

std::vector<std::string> LoopbackCapture::fields(const std::string &filter, const std::vector<std::string> &names,
                                                 bool whole) const {
    // The heuristic lets tshark recognise RTP without the signalling that announced it.
    std::vector<std::string> args = {"-n", "-r", pcap_, "-o", "rtp.heuristic_rtp:TRUE", "-Y", filter, "-T",
                                     "fields", "-E", "separator=|", "-E", "aggregator=,"};
    // Columns follow the order of `names`.
    for (const std::string &name : names) {
        args.push_back("-e");
        args.push_back(name);
    }
    port::testing::ProgramResult result = port::testing::runProgram("/usr/bin/tshark", args);
    if (whole) {
        EXPECT_EQ(result.code, 0) << result.output;
    }
    return lines(result.output);
}

}  // namespace pjsipx_test
