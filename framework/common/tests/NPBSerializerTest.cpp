#include <gtest/gtest.h>

#include <limits>

#include "vantorcommon/nanopb/NPBSerializer.h"

using namespace orlinClientSDK::qvxShared::ipc;
using corvane::vantor::common::nanopb::NPBSerializer;

namespace {

IPCMessage request() {
    IPCMessage message;
    message.type = IPCMessageType::REQUEST;
    message.messageId = "6f1c2a4e-0000-4000-8000-000000000001";
    message.origin = "com.corvane.kzbd";
    message.destination = "com.corvane.vantor";
    message.version = IPCVersion(1, 2);
    message.rpcNamespace = "pairing";
    message.rpcName = "getState";
    message.fields = {
        IPCField("flag", IPCValue(true)),
        IPCField("negative", IPCValue(std::numeric_limits<int64_t>::min())),
        IPCField("big", IPCValue(std::numeric_limits<uint64_t>::max())),
        IPCField("text", IPCValue(std::string("h\0llo \xc3\xa9", 9))),
        IPCField("nothing", IPCValue(IPCType::VOID)),
        IPCField("", IPCValue("")),  // empty name and empty text
        IPCField("falseFlag", IPCValue(false)),
    };
    message.resultParameter = IPCParameter("result", IPCType::UINT64);
    return message;
}

IPCMessage response() {
    IPCMessage message;
    message.type = IPCMessageType::RESPONSE;
    message.messageId = "6f1c2a4e-0000-4000-8000-000000000002";
    message.responseToId = "6f1c2a4e-0000-4000-8000-000000000001";
    message.origin = "com.corvane.vantor";
    message.destination = "com.corvane.kzbd";
    message.version = IPCVersion(-1, 0);
    message.rpcNamespace = "pairing";
    message.rpcName = "getState";
    message.fields = {IPCField("responseField", IPCValue(int64_t{-7}))};
    return message;
}

// Hand-made wire bytes for input no serializer would write.
struct Wire {
    std::vector<uint8_t> bytes;
    Wire& varint(uint64_t value) {
        do {
            uint8_t byte = value & 0x7f;
            value >>= 7;
            bytes.push_back(value ? (byte | 0x80) : byte);
        } while (value);
        return *this;
    }
    Wire& number(int field, uint64_t value) { return varint(uint64_t(field) << 3).varint(value); }
    Wire& text(int field, const std::string& value) {
        varint((uint64_t(field) << 3) | 2).varint(value.size());
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    Wire& sub(int field, const Wire& inner) {
        varint((uint64_t(field) << 3) | 2).varint(inner.bytes.size());
        bytes.insert(bytes.end(), inner.bytes.begin(), inner.bytes.end());
        return *this;
    }
};

}  // namespace

TEST(NPBSerializerTest, RoundTripsEveryMessageKind) {
    IPCMessage voidResponse = response();
    voidResponse.fields.clear();  // answer of a VOID method
    IPCMessage bareRequest = request();
    bareRequest.fields.clear();
    bareRequest.resultParameter.reset();
    IPCMessage longRequest = request();
    longRequest.fields.emplace_back("long", IPCValue(std::string(100000, 'x')));
    for (int i = 0; i < 200; ++i) longRequest.fields.emplace_back("n" + std::to_string(i), IPCValue(uint64_t(i)));

    NPBSerializer serializer;
    for (const IPCMessage& message : {request(), response(), voidResponse, bareRequest, longRequest}) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(serializer.serialize(message, &bytes));
        IPCMessage decoded;
        decoded.fields.emplace_back("stale", IPCValue(true));  // replaced, not appended to
        ASSERT_TRUE(serializer.deserialize(bytes, &decoded));
        EXPECT_TRUE(decoded == message) << "rpcName " << message.rpcName << " fields " << message.fields.size();
        EXPECT_EQ(decoded.fields, message.fields);
        EXPECT_EQ(decoded.resultParameter.has_value(), message.resultParameter.has_value());
    }
}

TEST(NPBSerializerTest, RefusesMalformedBytesAndLeavesTheOutputAlone) {
    NPBSerializer serializer;
    std::vector<uint8_t> good;
    ASSERT_TRUE(serializer.serialize(request(), &good));

    Wire validValueField;
    validValueField.text(1, "f").sub(2, Wire().number(1, 3).number(4, 4));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"empty input", {}},
        {"garbage", {0xff, 0xff, 0xff, 0xff}},
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"length beyond the end", Wire().number(1, 1).text(2, "id").bytes},
        {"unknown message type", Wire().number(1, 3).text(2, "id").bytes},
        {"message type 0", Wire().text(2, "id").bytes},
        {"no message id", Wire().number(1, 1).text(9, "m").bytes},
        {"response naming no request", Wire().number(1, 2).text(2, "id").bytes},
        {"unknown value type", Wire().number(1, 1).text(2, "id").sub(10, Wire().text(1, "f").sub(2, Wire().number(1, 5))).bytes},
        {"unknown result type", Wire().number(1, 1).text(2, "id").sub(11, Wire().text(1, "r").number(2, 9)).bytes},
        {"field that is not a message", Wire().number(1, 1).text(2, "id").number(10, 1).bytes},
        {"field cut inside", [] {
             Wire wire;
             wire.number(1, 1).text(2, "id");
             wire.varint((10 << 3) | 2).varint(3).bytes.push_back(0x0a);
             return wire.bytes;
         }()},
    };
    // The "length beyond the end" bytes above are only malformed once cut.
    std::vector<Case> all = cases;
    all[3].bytes.resize(all[3].bytes.size() - 1);

    for (const auto& c : all) {
        IPCMessage out = response();
        EXPECT_FALSE(serializer.deserialize(c.bytes, &out)) << c.what;
        EXPECT_TRUE(out == response()) << c.what;
    }

    // The hand-made field layout is the one the serializer reads.
    IPCMessage out;
    ASSERT_TRUE(serializer.deserialize(Wire().number(1, 1).text(2, "id").sub(10, validValueField).bytes, &out));
    ASSERT_EQ(out.fields.size(), 1u);
    EXPECT_EQ(out.fields[0], IPCField("f", IPCValue(uint64_t{4})));
}

TEST(NPBSerializerTest, RefusesMessagesItCannotWrite) {
    NPBSerializer serializer;
    std::vector<uint8_t> out = {1, 2, 3};
    IPCMessage badValue = request();
    badValue.fields[0].value.type = static_cast<IPCType>(9);
    IPCMessage badType = request();
    badType.type = static_cast<IPCMessageType>(0);
    IPCMessage badResult = request();
    badResult.resultParameter->type = static_cast<IPCType>(-1);
    for (const IPCMessage& message : {badValue, badType, badResult}) {
        EXPECT_FALSE(serializer.serialize(message, &out));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
    }
    EXPECT_FALSE(serializer.serialize(request(), nullptr));
    IPCMessage message;
    EXPECT_FALSE(serializer.deserialize(out, nullptr));
}

TEST(NPBSerializerTest, ArbitraryBytesNeverReadBeyondTheInput) {
    // Run under the address sanitizer: every truncation and single-byte
    // change of a valid message, and random buffers, either decode into a
    // message that can be written again or are refused.
    NPBSerializer serializer;
    std::vector<uint8_t> good;
    ASSERT_TRUE(serializer.serialize(request(), &good));
    std::vector<std::vector<uint8_t>> inputs;
    for (size_t cut = 0; cut < good.size(); ++cut) inputs.emplace_back(good.begin(), good.begin() + cut);
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            auto changed = good;
            changed[i] ^= flip;
            inputs.push_back(changed);
        }
    }
    uint32_t seed = 12345;
    for (int n = 0; n < 500; ++n) {
        std::vector<uint8_t> random(1 + n % 64);
        for (auto& byte : random) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<uint8_t>(seed >> 16);
        }
        inputs.push_back(random);
    }
    for (const auto& input : inputs) {
        IPCMessage out;
        if (serializer.deserialize(input, &out)) {
            std::vector<uint8_t> again;
            EXPECT_TRUE(serializer.serialize(out, &again));
        }
    }
}
