// The message tables against Debian's protoc, which reads the same .proto
// on its own.
#include "yqa_protocol.pb.h"

#include "port/testing/process.h"
#include "port/testing/temp_root.h"

#include <gtest/gtest.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#undef ControlEnvelope_fields
// With the macro of this name removed, it refers to a table object that the linker supplies. That
// is why the calls below pass its address. The #undef has to stay ahead of this line, or the macro
// would rewrite the declaration.
extern "C" const pb_msgdesc_t ControlEnvelope_fields;

namespace {

using Bytes = std::vector<uint8_t>;

// protoc wants the directory that holds the .proto file as its import path.
std::string protoDir() { return std::filesystem::path(YQA_PROTO).parent_path().string(); }

// Runs protoc on `input` (a file) and returns what it prints, line by line.
std::vector<std::string> protoc(const std::string &mode, const std::string &input, const std::string &output) {
    // A shell runs the command because the input and output are redirections. The paths are not
    // quoted, so they must hold no spaces or shell characters.
    const std::string command = std::string(PROTOC) + " " + mode + "=ControlEnvelope -I" + protoDir() + " " +
                                YQA_PROTO + " < " + input + (output.empty() ? "" : " > " + output);
    port::testing::Process::Options options;
    // Complaints from protoc join the returned lines, so they make the caller's comparison fail
    // and show up in its message.
    options.stderrTo = port::testing::Process::Options::Stderr::ToOutput;
    port::testing::Process process({"/bin/sh", "-c", command}, options);
    std::vector<std::string> lines;
    std::string line;
    while (process.readLine(line)) lines.push_back(line);
    return lines;
}

Bytes encode(const ControlEnvelope &envelope) {
    // A message above 1024 bytes would fail the encode check; the buffer is then cut to what was
    // written.
    Bytes buffer(1024);
    pb_ostream_t stream = pb_ostream_from_buffer(buffer.data(), buffer.size());
    EXPECT_TRUE(pb_encode(&stream, &ControlEnvelope_fields, &envelope)) << PB_GET_ERROR(&stream);
    buffer.resize(stream.bytes_written);
    return buffer;
}

TEST(ProtocolMessages, EnvelopeTheStackSendsDecodesWithProtoc) {
    port::testing::TempRoot root("yqapb");
    ControlEnvelope envelope = ControlEnvelope_init_zero;
    envelope.command = 90;
    envelope.which_payload = ControlEnvelope_get_firmware_information_tag;
    envelope.payload.get_firmware_information.value_1 = 3;
    const Bytes wire = encode(envelope);
    const std::string file = root.at("/envelope.bin");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before protoc opens it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(wire.data()), wire.size());
    const auto lines = protoc("--decode", file, "");
    const std::vector<std::string> expected = {"command: 90", "get_firmware_information {", "  value_1: 3", "}"};
    EXPECT_EQ(lines, expected);
}

TEST(ProtocolMessages, ResponseWrittenByProtocDecodesInTheStack) {
    port::testing::TempRoot root("yqapb");
    const std::string text = root.writeFile(
        "/response.txt",
        "command: 20\nresponse { error_code: 0 device_information { serial_number: \"SN-0042\" name: \"Buds\" "
        "supported_transports: [0, 1] device_type: \"A1B2C3\" } }\n");
    const std::string wireFile = root.at("/response.bin");
    // The encoded bytes go to the file, so a line returned here could only be a complaint.
    ASSERT_TRUE(protoc("--encode", text, wireFile).empty());
    std::ifstream in(wireFile, std::ios::binary);
    const Bytes wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(wire.empty());

    ControlEnvelope envelope = ControlEnvelope_init_zero;
    pb_istream_t stream = pb_istream_from_buffer(wire.data(), wire.size());
    ASSERT_TRUE(pb_decode(&stream, &ControlEnvelope_fields, &envelope)) << PB_GET_ERROR(&stream);
    EXPECT_EQ(envelope.command, 20u);
    // The payloads share a union, so both tags are checked before a member is read through them.
    ASSERT_EQ(envelope.which_payload, ControlEnvelope_response_tag);
    ASSERT_EQ(envelope.payload.response.which_payload, Response_device_information_tag);
    const DeviceInformation &info = envelope.payload.response.payload.device_information;
    EXPECT_STREQ(info.serial_number, "SN-0042");
    EXPECT_STREQ(info.name, "Buds");
    EXPECT_STREQ(info.device_type, "A1B2C3");
    ASSERT_EQ(info.supported_transports_count, 2u);
    EXPECT_EQ(info.supported_transports[1], 1u);
}

TEST(ProtocolMessages, NameLongerThanTheRecordKeepsIsRefused) {
    // A response carrying device information whose name has `length` bytes.
    auto wire = [](uint8_t length) {
        // Builds the wire form from the inside out, each level adding a tag and a length. For a
        // 15-byte name the information takes 17 bytes, the response 19 and the envelope 23. Each
        // length is written as one byte, which protobuf allows up to 127, so the name may have at
        // most 123 bytes.
        Bytes name(length, 'a');
        Bytes info = {0x12, length};
        info.insert(info.end(), name.begin(), name.end());
        Bytes response = {0x1A, static_cast<uint8_t>(info.size())};
        response.insert(response.end(), info.begin(), info.end());
        Bytes envelope = {0x08, 0x14, 0x4A, static_cast<uint8_t>(response.size())};
        envelope.insert(envelope.end(), response.begin(), response.end());
        return envelope;
    };
    // Fifteen characters and the terminator fill the field. One more makes the whole decode fail
    // instead of being cut.
    for (const auto &[length, fits] : {std::pair<uint8_t, bool>{15, true}, {16, false}}) {
        const Bytes bytes = wire(length);
        ControlEnvelope envelope = ControlEnvelope_init_zero;
        pb_istream_t stream = pb_istream_from_buffer(bytes.data(), bytes.size());
        EXPECT_EQ(pb_decode(&stream, &ControlEnvelope_fields, &envelope), fits) << int(length);
        // Read after a successful decode alone, since a failed one may leave the record half
        // filled.
        if (fits) EXPECT_EQ(std::string(envelope.payload.response.payload.device_information.name), std::string(15, 'a'));
    }
}

}  // namespace
