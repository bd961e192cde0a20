// Lower and upper transport: segment headers, segment acknowledgements,
// reassembly, and the application/device key encryption of access payloads.
#ifndef BLEMESH_TRANSPORT_PDU_H
#define BLEMESH_TRANSPORT_PDU_H

#include <cstdint>
#include <map>
#include <vector>

#include "mesh_crypto.h"
#include "network_pdu.h"

namespace blemesh {

constexpr size_t kAccessSegmentSize = 12;
constexpr size_t kControlSegmentSize = 8;
constexpr size_t kMaxSegments = 32;
constexpr size_t kUnsegmentedAccessMax = 15;  // upper transport PDU, MIC included
constexpr size_t kUnsegmentedControlMax = 11;
constexpr uint8_t kOpSegmentAck = 0x00;

// One lower transport PDU, parsed.
struct LowerPdu {
    bool segmented = false;
    // Access: AKF and AID. Control: the opcode.
    bool akf = false;
    uint8_t aid = 0;
    uint8_t opcode = 0;
    // Segmented only.
    bool szmic = false;
    uint16_t seqZero = 0;
    uint8_t segO = 0;
    uint8_t segN = 0;
    Bytes payload;  // the segment, or the whole upper PDU / control parameters
};

// False for an empty PDU, a segment header cut short, SegO above SegN, or
// an unsegmented access PDU too short to hold a TransMIC.
bool parseLowerPdu(bool ctl, const Bytes &pdu, LowerPdu &out);

struct SegmentAck {
    bool obo = false;
    uint16_t seqZero = 0;
    uint32_t blockAck = 0;
};
Bytes encodeSegmentAck(const SegmentAck &ack);
bool parseSegmentAck(const Bytes &params, SegmentAck &out);

// The lower PDUs carrying `upper`: one unsegmented PDU when it fits and
// `forceSegmented` is false, otherwise segments. Empty when `upper` needs
// more than 32 segments or is empty.
std::vector<Bytes> segmentAccess(bool akf, uint8_t aid, bool szmic, uint32_t seq, const Bytes &upper,
                                 bool forceSegmented = false);
std::vector<Bytes> segmentControl(uint8_t opcode, uint32_t seq, const Bytes &params, bool forceSegmented = false);

// The SEQ of the first segment (the SeqAuth's low part) from the SEQ that
// carried a segment and its SeqZero.
uint32_t seqAuthSeq(uint32_t seq, uint16_t seqZero);

// Collects the segments of one message per source: a segment of a newer
// message (higher SeqAuth) abandons the one in progress.
class Reassembler {
public:
    enum class Result { Incomplete, Complete, Duplicate, Invalid };

    // On Complete, `upper` holds the whole upper transport PDU and `seqAuth`
    // its first SEQ. `blockAck` always reports the segments held so far.
    Result add(uint16_t src, uint32_t seq, const LowerPdu &segment, bool ctl, Bytes &upper, uint32_t &seqAuth,
               uint32_t &blockAck);
    // Drops a message still being assembled (incomplete timer).
    void drop(uint16_t src, uint32_t seqAuth);
    size_t pending() const { return messages_.size(); }

private:
    struct Message {
        uint8_t segN = 0;
        uint32_t received = 0;
        std::vector<Bytes> segments;
        bool lastSizeKnown = false;
    };
    std::map<std::pair<uint16_t, uint32_t>, Message> messages_;
    std::map<uint16_t, uint32_t> completed_;  // last SeqAuth completed per source
};

// Upper transport encryption of an access payload. `nonceType` is
// Application (AppKey) or Device (DevKey); `szmic` picks an 8-byte TransMIC.
Bytes encryptAccess(const Key &key, NonceType nonceType, bool szmic, uint32_t seq, uint16_t src, uint16_t dst,
                    uint32_t ivIndex, const Bytes &accessPayload);
bool decryptAccess(const Key &key, NonceType nonceType, bool szmic, uint32_t seq, uint16_t src, uint16_t dst,
                   uint32_t ivIndex, const Bytes &upper, Bytes &accessPayload);

// Access layer opcodes: 1 byte, 2 bytes (0b10...), or 3 bytes (0b11...,
// then the company identifier). The opcode value is the bytes big-endian.
bool parseOpcode(const Bytes &access, uint32_t &opcode, size_t &opcodeSize);
Bytes encodeOpcode(uint32_t opcode);

}  // namespace blemesh

#endif
