// A capture of the loopback interface's UDP traffic with dumpcap, read back
// with tshark's dissectors. Capturing needs root.
#ifndef PJSIPX_TEST_CAPTURE_H
#define PJSIPX_TEST_CAPTURE_H

#include <memory>
#include <string>
#include <vector>

#include "port/testing/process.h"

namespace pjsipx_test {

class LoopbackCapture {
public:
    LoopbackCapture() = default;
    ~LoopbackCapture();
    LoopbackCapture(const LoopbackCapture &) = delete;
    LoopbackCapture &operator=(const LoopbackCapture &) = delete;

    // Starts dumpcap writing into `folder` what `filter` (a capture filter)
    // lets through, and waits until it captures; false when it did not
    // start. A narrow filter keeps other tests' loopback traffic out: their
    // packets would be read as the test's own, and with all of it a loaded
    // machine's capture drops packets.
    bool start(const std::string &folder, const std::string &filter = "udp");
    // What dumpcap printed (at its end, the packets it received and dropped).
    std::string report() const;
    // Ends the capture (the file is whole afterwards).
    void stop();
    // tshark's fields of the packets that match `filter`, one line each,
    // the fields separated by '|' (lists within a field by ','). A capture
    // still being written may end in a cut packet: `whole` is false for
    // those reads (tshark's failure is then not a test failure).
    std::vector<std::string> fields(const std::string &filter, const std::vector<std::string> &names,
                                    bool whole = true) const;
    const std::string &file() const { return pcap_; }

private:
    std::string pcap_;
    std::string errors_;
    std::unique_ptr<port::testing::Process> dumpcap_;
};

// The lines of `text` that are not empty, and a line's items around `sep`.
std::vector<std::string> lines(const std::string &text);
std::vector<std::string> split(const std::string &line, char sep);

}  // namespace pjsipx_test

#endif
