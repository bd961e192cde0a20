// Enterprise profiles through their serialised form: built, fragmented,
// reassembled and rebuilt, and the blocks that must be refused.
#include "eap_serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace netcore::eap;

struct Sample {
    uint8_t fixed[kFixedSize];
    std::vector<std::string> certs;
    std::string items[4];
    // The profile only points into this sample, which must outlive it. Passing sample(0).profile()
    // straight to serialize works because the temporary lives until the end of the full
    // expression.
    Profile profile() const {
        Profile p;
        p.fixed = fixed;
        for (const std::string &c : certs) p.caCerts.push_back(Item{uint32_t(c.size()), reinterpret_cast<const uint8_t *>(c.data())});
        for (int k = 0; k < 4; ++k)
            p.items[k] = Item{uint32_t(items[k].size()), reinterpret_cast<const uint8_t *>(items[k].data())};
        return p;
    }
};

Sample sample(size_t certs, size_t certSize = 40) {
    Sample s;
    // The product is cut to eight bits and so wraps around, giving varied bytes that expose a
    // shifted copy. Each certificate repeats its own letter, so swapped ones show, and the empty
    // second item covers a length of zero.
    for (size_t i = 0; i < kFixedSize; ++i) s.fixed[i] = static_cast<uint8_t>(i * 13);
    for (size_t c = 0; c < certs; ++c) s.certs.push_back(std::string(certSize, char('A' + c)));
    s.items[0] = "client-cert";
    s.items[1] = "";
    s.items[2] = "anon";
    s.items[3] = "alice";
    return s;
}

std::string text(const Item &i) { return std::string(reinterpret_cast<const char *>(i.data), i.length); }

void expectSame(const Sample &s, const Profile &p, const std::vector<uint8_t> &block) {
    ASSERT_NE(p.fixed, nullptr);
    EXPECT_EQ(std::memcmp(p.fixed, s.fixed, kFixedSize), 0);
    ASSERT_EQ(p.caCerts.size(), s.certs.size());
    for (size_t c = 0; c < s.certs.size(); ++c) {
        EXPECT_EQ(text(p.caCerts[c]), s.certs[c]);
        // Rebuilt in place: the certificate lies inside the block.
        EXPECT_GE(p.caCerts[c].data, block.data());
        EXPECT_LE(p.caCerts[c].data + p.caCerts[c].length, block.data() + block.size());
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(text(p.items[k]), s.items[k]);
}

TEST(EapSerial, ProfilesRoundTripWithTheirCertificates) {
    for (size_t certs : {0u, 1u, 3u}) {
        SCOPED_TRACE(certs);
        const Sample s = sample(certs);
        const std::vector<uint8_t> block = serialize(s.profile());
        // 412 is an 8-byte header plus the 404 bytes of the fixed part, 32 the headers of the four
        // items, and the rest their text lengths. That makes 464 without certificates and 608 with
        // three of 40 bytes, each adding 48.
        size_t expected = 412 + 32 + 11 + 0 + 4 + 5;
        for (const std::string &c : s.certs) expected += 8 + c.size();
        ASSERT_EQ(block.size(), expected);
        if (certs == 3) {
            // Numbered 0, 1, 2, each with the count 3.
            for (uint32_t n = 0; n < 3; ++n) {
                const size_t at = 412 + n * (8 + 40);
                EXPECT_EQ(block[at], kTypeCaCert);
                // One byte holds both figures, the number in its low four bits and the count in
                // its high four: the third certificate has 0x32.
                EXPECT_EQ(block[at + 4] & 0xF, n);
                EXPECT_EQ(block[at + 4] >> 4, 3);
            }
        }
        Reassembler r;
        int delivered = 0;
        ASSERT_EQ(synthesize(block.data(), block.size(), r, [&](const Profile &p) {
                      ++delivered;
                      expectSame(s, p, block);
                  }),
                  0);
        EXPECT_EQ(delivered, 1);
    }
}

TEST(EapSerial, LargeBlocksTravelAsFragmentsAndAreReassembled) {
    const Sample s = sample(3, 12000);  // 36 kB of certificates: three fragments
    const std::vector<uint8_t> block = serialize(s.profile());
    std::vector<std::vector<uint8_t>> sent;
    ASSERT_EQ(fragment(block, [&](const uint8_t *d, size_t n) {
                  // Each piece is copied, so the test does not depend on the callback's buffer
                  // staying valid after it returns.
                  sent.emplace_back(d, d + n);
                  return 0;
              }),
              0);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto &piece : sent) EXPECT_LE(piece.size(), kMaxRequest);  // each one request of the IPC
    Reassembler r;
    int delivered = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i][0], kTypeFragment);
        const int rc = synthesize(sent[i].data(), sent[i].size(), r, [&](const Profile &p) {
            ++delivered;
            EXPECT_EQ(text(p.caCerts[2]), s.certs[2]);
            EXPECT_EQ(text(p.items[3]), "alice");
        });
        // -2801 says that the piece was accepted and more are awaited. Only the last piece returns
        // 0, and the profile is delivered during that call.
        EXPECT_EQ(rc, i + 1 < sent.size() ? -2801 : 0);
    }
    EXPECT_EQ(delivered, 1);
    // A small block goes whole.
    const std::vector<uint8_t> small = serialize(sample(0).profile());
    size_t calls = 0;
    fragment(small, [&](const uint8_t *d, size_t n) {
        ++calls;
        EXPECT_EQ(n, small.size());
        EXPECT_EQ(d[0], kTypeProfile);
        return 0;
    });
    EXPECT_EQ(calls, 1u);
}

// Builds the 8-byte header by hand, so that wrong numbering can be sent too. The little-endian
// word has the number in bits 0 to 3, the count in bits 4 to 7 and the length from bit 8: number 1
// of 2 with 300 bytes gives 0x12C21.
std::vector<uint8_t> fragmentElement(uint32_t number, uint32_t count, const std::vector<uint8_t> &data) {
    std::vector<uint8_t> e = {uint8_t(kTypeFragment), 0, 0, 0};
    const uint32_t word = number | count << 4 | uint32_t(data.size()) << 8;
    for (int i = 0; i < 4; ++i) e.push_back(uint8_t(word >> (8 * i)));
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

TEST(EapSerial, WrongNumberingAndBadBlocksDeliverNothing) {
    const std::vector<uint8_t> block = serialize(sample(2).profile());
    // The cut at 300 falls inside the fixed part, which ends at 412, so a fragment need not end
    // where an element does.
    const std::vector<uint8_t> head(block.begin(), block.begin() + 300), tail(block.begin() + 300, block.end());
    Reassembler r;
    int delivered = 0;
    const auto count = [&](const Profile &) { ++delivered; };
    // All feeds share one reassembler, so the order of the lines below matters: each starts from
    // the state the one before it left.
    const auto feed = [&](const std::vector<uint8_t> &b) { return synthesize(b.data(), b.size(), r, count); };

    EXPECT_EQ(feed(fragmentElement(2, 2, head)), -11);  // number not below the count
    EXPECT_EQ(feed(fragmentElement(0, 0, head)), -11);  // no count
    EXPECT_EQ(feed(fragmentElement(1, 2, tail)), -11);  // the second before the first
    EXPECT_EQ(feed(fragmentElement(0, 2, head)), -2801);
    EXPECT_EQ(feed(fragmentElement(0, 3, head)), -2801);  // a new sequence starts over
    EXPECT_EQ(feed(fragmentElement(2, 3, tail)), -11);    // a piece skipped
    EXPECT_EQ(feed(fragmentElement(1, 3, tail)), -11);    // the sequence was dropped
    EXPECT_EQ(delivered, 0);
    // A complete sequence still goes through after the refused pieces, so an error does not block
    // the reassembler.
    EXPECT_EQ(feed(fragmentElement(0, 2, head)), -2801);
    EXPECT_EQ(feed(fragmentElement(1, 2, tail)), 0);
    EXPECT_EQ(delivered, 1);

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> other = block;
    other[0] = 0x42;
    cases.push_back({"first element of another type", other});
    cases.push_back({"cut inside an element", std::vector<uint8_t>(block.begin(), block.end() - 3)});
    cases.push_back({"cut inside a header", std::vector<uint8_t>(block.begin(), block.begin() + 4)});
    std::vector<uint8_t> longer = block;
    // The low length byte becomes 0xFF and the next 0x3F, so the certificate claims 16383 bytes in
    // a block of 560.
    longer[412 + 5] = 0xFF;  // the first certificate claims more than there is
    longer[412 + 6] = 0x3F;
    cases.push_back({"length past the end", longer});
    std::vector<uint8_t> renumbered = block;
    renumbered[412 + 4] = (renumbered[412 + 4] & 0xF0) | 1;  // the first certificate numbered 1
    cases.push_back({"certificate numbering", renumbered});
    std::vector<uint8_t> recounted = block;
    // The second certificate's header starts 48 bytes after the first one's. Its number stays 1
    // and only its count goes from 2 to 3, so it disagrees with the first.
    recounted[412 + 8 + 40 + 4] = (recounted[412 + 8 + 40 + 4] & 0x0F) | 0x30;  // the second says count 3
    cases.push_back({"certificate count", recounted});
    std::vector<uint8_t> shortFixed = block;
    shortFixed[5] = 0;  // the fixed part 404 -> 148 bytes
    cases.push_back({"short fixed part", shortFixed});
    std::vector<uint8_t> topBits = block;
    topBits[7] = 0x40;
    cases.push_back({"header's top bits", topBits});
    // Cuts exactly after the second certificate, so each element present is whole and the refusal
    // comes from the four items not being there.
    cases.push_back({"items missing", std::vector<uint8_t>(block.begin(), block.begin() + 412 + 2 * 48)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.bytes), -11);
    }
    // Still 1 from the good pair of fragments above: none of the bad blocks reached the callback.
    EXPECT_EQ(delivered, 1);
}

TEST(EapSerial, OversizedPartsAreNotSerialised) {
    Sample s = sample(1);
    s.items[3] = std::string(kMaxData + 1, 'x');
    // An empty block is how serialize reports a profile it cannot encode.
    EXPECT_TRUE(serialize(s.profile()).empty());
    // The count has four bits, so 15 is the most it can hold and 16 certificates do not fit.
    Sample many = sample(16, 4);
    EXPECT_TRUE(serialize(many.profile()).empty());
    Profile none;
    EXPECT_TRUE(serialize(none).empty());
}

}  // namespace
