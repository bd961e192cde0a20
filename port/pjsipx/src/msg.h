// SIP messages shown as pjsip records: every received message (decoded by
// libre) and every message this side sends becomes a pjsip_msg with its
// header list, typed CSeq/Call-ID/Content-* headers and its body. The model
// owns all storage; the records live as long as the model.
#ifndef PJSIPX_MSG_H
#define PJSIPX_MSG_H

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pjsua2.hpp"

struct sip_msg;

namespace pjsipx {

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// A message as this side sends it.
struct OutMessage {
    bool request = true;
    std::string method;  // the request's method, or the method the response answers
    std::string uri;     // Request-URI
    int code = 0;
    std::string reason;
    HeaderList headers;  // in order, Content-Type and Content-Length excluded
    std::string contentType;
    std::string body;
    std::string destination;  // "address:port" when known
};

class MsgModel {
public:
    // A received message; null when the message lacks what every SIP
    // message has (it cannot be shown).
    static std::unique_ptr<MsgModel> fromReceived(const sip_msg &msg);
    // Decodes `text` with libre and models it (for tests and fuzzing).
    static std::unique_ptr<MsgModel> fromText(const std::string &text);
    static std::unique_ptr<MsgModel> fromOutgoing(const OutMessage &out);

    MsgModel(const MsgModel &) = delete;
    MsgModel &operator=(const MsgModel &) = delete;

    pjsip_msg *msg() { return &msg_; }
    pjsip_rx_data *rdata() { return &rdata_; }
    pjsip_tx_data *tdata() { return &tdata_; }
    const std::string &whole() const { return whole_; }
    const std::string &info() const { return info_; }
    const std::string &peer() const { return peer_; }
    // Fills the pjsua2 views of the message.
    void fill(pj::SipRxData &rx);
    void fill(pj::SipTxData &tx);

    // Header values by name (no case), in order.
    std::vector<std::string> values(const std::string &name) const;
    std::string value(const std::string &name) const;
    const std::string &bodyText() const { return body_; }
    std::string contentType() const;
    bool isRequest() const { return msg_.type == PJSIP_REQUEST_MSG; }
    int statusCode() const { return isRequest() ? 0 : msg_.line.status.code; }
    std::string method() const;  // of the request line, or of the CSeq
    int cseq() const;

private:
    MsgModel();
    struct Parts {
        bool request = true;
        std::string method;
        std::string uri;
        int code = 0;
        std::string reason;
        HeaderList headers;  // Content-Type and Content-Length included
        std::string body;
    };
    void build(Parts parts);
    pj_str_t keep(const std::string &text);
    void append(pjsip_hdr *hdr);
    void addHeader(const std::string &name, const std::string &value);
    void setMediaType(pjsip_media_type &mt, const std::string &value);

    pjsip_msg msg_;
    pjsip_rx_data rdata_;
    pjsip_tx_data tdata_;
    pjsip_msg_body bodyRecord_;
    std::deque<std::string> strings_;
    std::deque<pjsip_generic_string_hdr> generic_;
    std::deque<pjsip_cseq_hdr> cseqs_;
    std::deque<pjsip_cid_hdr> cids_;
    std::deque<pjsip_clen_hdr> clens_;
    std::deque<pjsip_generic_int_hdr> ints_;
    std::deque<pjsip_ctype_hdr> ctypes_;
    std::deque<pjsip_param> params_;
    HeaderList headers_;
    std::string body_;
    std::string whole_;
    std::string info_;
    std::string peer_;
};

// The full name of a header given in compact form ("i" -> "Call-ID").
std::string canonicalHeaderName(const std::string &name);
// A media type "type/subtype;name=value..." split into its parts; false when
// it is not one.
bool parseMediaType(const std::string &text, std::string &type, std::string &subtype,
                    std::vector<std::pair<std::string, std::string>> &params);

}  // namespace pjsipx

#endif
