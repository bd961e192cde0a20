#include "capture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "port/testing/child.h"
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

std::vector<std::string> split(const std::string &line, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(line);
    while (std::getline(in, item, sep)) out.push_back(item);
    return out;
}

LoopbackCapture::~LoopbackCapture() { stop(); }

bool LoopbackCapture::start(const std::string &folder) {
    pcap_ = folder + "/call.pcapng";
    std::string errors = folder + "/dumpcap.err";
    port::testing::Process::Options options;
    options.stderrTo = port::testing::Process::Options::Stderr::ToFile;
    options.stderrFile = errors;
    dumpcap_.reset(new port::testing::Process({"/usr/bin/dumpcap", "-q", "-i", "lo", "-f", "udp", "-w", pcap_}, options));
    return port::testing::eventually(
        [&] {
            std::ifstream in(errors);
            std::stringstream text;
            text << in.rdbuf();
            return text.str().find("Capturing on") != std::string::npos;
        },
        std::chrono::milliseconds(10000));
}

void LoopbackCapture::stop() {
    if (!dumpcap_ || !dumpcap_->running()) return;
    ::kill(dumpcap_->pid(), SIGINT);
    dumpcap_->wait(std::chrono::milliseconds(10000));
}

std::vector<std::string> LoopbackCapture::fields(const std::string &filter, const std::vector<std::string> &names,
                                                 bool whole) const {
    std::vector<std::string> args = {"-n", "-r", pcap_, "-o", "rtp.heuristic_rtp:TRUE", "-Y", filter, "-T",
                                     "fields", "-E", "separator=|", "-E", "aggregator=,"};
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
