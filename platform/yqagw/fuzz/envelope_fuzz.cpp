// Decodes arbitrary control envelopes and encodes what was read again.
#include "yqa_protocol.pb.h"

#include <pb_decode.h>
#include <pb_encode.h>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    auto envelope = std::make_unique<ControlEnvelope>();
    *envelope = ControlEnvelope_init_zero;
    pb_istream_t in = pb_istream_from_buffer(data, size);
    // Input that does not decode, or whose size cannot be computed, is an ordinary end of the run
    // and not a finding.
    if (!pb_decode(&in, ControlEnvelope_fields, envelope.get())) return 0;
    size_t encoded = 0;
    if (!pb_get_encoded_size(&encoded, ControlEnvelope_fields, envelope.get())) return 0;
    // The spare byte keeps the buffer non-empty for a message of size 0, and lets an encoder that
    // writes one byte too many show up in bytes_written.
    auto buffer = std::make_unique<uint8_t[]>(encoded + 1);
    pb_ostream_t out = pb_ostream_from_buffer(buffer.get(), encoded + 1);
    if (!pb_encode(&out, ControlEnvelope_fields, envelope.get()) || out.bytes_written != encoded) __builtin_trap();
    return 0;
}
