// Re-reading a rendered description with tshark's SDP dissector.
#ifndef CALLCOMMON_TESTS_SDP_TSHARK_H
#define CALLCOMMON_TESTS_SDP_TSHARK_H

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/temp_root.h"

namespace sdp_test {

// Wraps the description into a SIP INVITE over UDP, lets tshark's SDP
// dissector read it back, and returns the requested fields (one line).
inline std::string tsharkFields(const std::string &sdp, const std::vector<std::string> &fields, std::string &verbose) {
    port::testing::TempRoot root("sdp");
    // The application/sdp content type makes tshark hand the body to its SDP dissector.
    // Content-Length is taken from the description itself, so it stays right for input of
    // different lengths.
    std::string body = "INVITE sip:bob@example.net SIP/2.0\r\n"
                       "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK776asdhds\r\n"
                       "From: <sip:alice@example.net>;tag=1928301774\r\n"
                       "To: <sip:bob@example.net>\r\n"
                       "Call-ID: a84b4c76e66710\r\n"
                       "CSeq: 314159 INVITE\r\n"
                       "Contact: <sip:alice@127.0.0.1>\r\n"
                       "Max-Forwards: 70\r\n"
                       "Content-Type: application/sdp\r\n"
                       "Content-Length: " +
                       std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    // text2pcap reads a hex dump in which each row starts with its offset. Rows hold 16 bytes, so
    // the second row starts with 000010.
    std::ostringstream hex;
    for (size_t i = 0; i < body.size(); ++i) {
        if (i % 16 == 0) {
            hex << (i > 0 ? "\n" : "");
            char offset[24];
            std::snprintf(offset, sizeof(offset), "%06zx", i);
            hex << offset;
        }
        char byte[8];
        // Without the cast a byte of 0x80 or above could be sign-extended and print as more than
        // two digits.
        std::snprintf(byte, sizeof(byte), " %02x", static_cast<unsigned char>(body[i]));
        hex << byte;
    }
    hex << "\n";
    std::string dump = root.writeFile("/packet.txt", hex.str());
    std::string pcap = root.at("/packet.pcap");
    // The dump holds the SIP message alone; -u adds dummy UDP headers with port 5060 on both
    // sides, by which tshark recognises SIP.
    auto wrapped = port::testing::runProgram("/usr/bin/text2pcap", {"-q", "-u", "5060,5060", dump, pcap}, "", true);
    // ASSERT_EQ needs a function returning void, so a failure is recorded here and the function
    // continues.
    EXPECT_EQ(wrapped.code, 0) << wrapped.output;
    // Fields appear in the order requested, and repeated values are joined by a semicolon.
    std::vector<std::string> args = {"-r", pcap, "-T", "fields", "-E", "separator=|", "-E", "aggregator=;"};
    for (const std::string &field : fields) {
        args.push_back("-e");
        args.push_back(field);
    }
    // The full dissection goes to the caller, which searches it for decoded values and for the
    // word Malformed.
    verbose = port::testing::runProgram("/usr/bin/tshark", {"-r", pcap, "-V"}, "", true).output;
    return port::testing::runProgram("/usr/bin/tshark", args).output;
}

}  // namespace sdp_test

#endif
