// Any bytes as a connector packet: a request the host would serve, or an
// answer a client would read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../src/DremlWire.h"
#include "../src/ProtoFields.h"

using namespace port::dreml;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The same bytes as an authorization message: what is read writes
    // again to a message read the same way.
    proto::Fields fields;
    if (proto::read(bytes, fields)) {
        proto::Writer again;
        for (const auto& varint : fields.varints) again.varint(varint.first, varint.second);
        for (const auto& text : fields.texts) again.text(text.first, text.second);
        proto::Fields reread;
        if (!proto::read(again.bytes(), reread)) __builtin_trap();
        for (const auto& text : fields.texts) {
            if (reread.text(text.first) != text.second) __builtin_trap();
        }
    }
    wire::Request request;
    if (wire::decodeRequest(bytes, request)) {
        // What is read writes again the same way.
        if (request.kind == wire::SUBSCRIBE &&
            wire::Writer(request.kind, request.id).text(request.first).text(request.second).bytes() != bytes) {
            __builtin_trap();
        }
    }
    wire::Reader reader(bytes);
    reader.u8();
    reader.i32();
    reader.i32();
    auto results = reader.results();
    if (reader.ok() && results) {
        for (const auto& result : results->getResults()) {
            if (!result) __builtin_trap();
        }
    }
    return 0;
}
