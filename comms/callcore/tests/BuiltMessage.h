// A received request as the SIP stack shows it (pjsip records), built from
// header names and values: what the account reads of an incoming INVITE.
#ifndef CALLCORE_TESTS_BUILT_MESSAGE_H
#define CALLCORE_TESTS_BUILT_MESSAGE_H

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "pjsua2.hpp"

namespace callcore_test {

// Assembles a pjsip request by hand, without a pool or the parser. The constructor copies the
// names and values into strings it owns, points one header record at each pair and links the
// records into the message's ring, which rxData() then exposes. The records point into the object
// itself, so it cannot be copied and must outlive its users.
class BuiltMessage {
public:
    explicit BuiltMessage(const std::vector<std::pair<std::string, std::string>> &headers) {
        m_msg.type = PJSIP_REQUEST_MSG;
        // An empty ring is a head that points at itself; link() relies on this.
        m_msg.hdr.prev = m_msg.hdr.next = &m_msg.hdr;
        for (const auto &header : headers) {
            // Deques, because appending to one does not move its elements: the headers keep
            // pointers to the strings, and the ring to the headers.
            m_texts.emplace_back(header.first);
            m_texts.emplace_back(header.second);
            m_headers.emplace_back();
            pjsip_generic_string_hdr &hdr = m_headers.back();
            hdr.type = PJSIP_H_OTHER;
            hdr.name = text(m_texts[m_texts.size() - 2]);
            hdr.sname = hdr.name;
            hdr.hvalue = text(m_texts.back());
            hdr.vptr = &kPrint;
            link(reinterpret_cast<pjsip_hdr *>(&hdr));
        }
        m_rx.msg_info.msg = &m_msg;
    }
    BuiltMessage(const BuiltMessage &) = delete;
    BuiltMessage &operator=(const BuiltMessage &) = delete;

    pjsip_msg *msg() { return &m_msg; }
    pjsip_rx_data *rxData() { return &m_rx; }

private:
    static pj_str_t text(std::string &value) { return pj_str_t{&value[0], static_cast<long>(value.size())}; }
    static int print(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
        const auto *string = reinterpret_cast<const pjsip_generic_string_hdr *>(hdr);
        size_t needed = static_cast<size_t>(string->name.slen) + 2 + static_cast<size_t>(string->hvalue.slen);
        // Leaves room for the terminator: "A: b" has 4 characters and needs a buffer of 5; with 4
        // the result is -1.
        if (needed >= size) {
            return -1;
        }
        std::memcpy(buf, string->name.ptr, static_cast<size_t>(string->name.slen));
        std::memcpy(buf + string->name.slen, ": ", 2);
        std::memcpy(buf + string->name.slen + 2, string->hvalue.ptr, static_cast<size_t>(string->hvalue.slen));
        buf[needed] = '\0';
        return static_cast<int>(needed);
    }
    // Inserts before the head, which is the tail of the ring, so the headers keep the order they
    // were given in.
    void link(pjsip_hdr *hdr) {
        hdr->prev = m_msg.hdr.prev;
        hdr->next = &m_msg.hdr;
        m_msg.hdr.prev->next = hdr;
        m_msg.hdr.prev = hdr;
    }
    static constexpr pjsip_hdr_vptr kPrint{&BuiltMessage::print};

    pjsip_msg m_msg{};
    pjsip_rx_data m_rx{};
    std::deque<std::string> m_texts;
    std::deque<pjsip_generic_string_hdr> m_headers;
};

}  // namespace callcore_test

#endif
