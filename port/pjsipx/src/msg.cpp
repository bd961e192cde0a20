/*
 * Turns a SIP message, received or about to be sent, into linked pjsip records that C code can
 * walk. The factories end in build(), which writes the start line, passes each header to
 * addHeader(), and only then links the body and info text, since those read stored headers.
 * Records hold raw pointers into strings and deques owned by the same model, so nothing they point
 * at may move while it lives. Each header record carries a print function, which
 * SipHeader::fromPj() calls to get text back.
 */
#include "msg.h"

#include <cstdio>
#include <cstring>

#include "re_incl.h"
#include "util.h"

namespace pjsipx {

namespace {

struct HeaderKind {
    const char *name;
    pjsip_hdr_e type;
};

// The spellings double as printed names, since kindOf() hands them to addHeader(). A name missing
// here, such as Subject, becomes PJSIP_H_OTHER and keeps the spelling it came with.
const HeaderKind kKinds[] = {
    {"Accept", PJSIP_H_ACCEPT},
    {"Allow", PJSIP_H_ALLOW},
    {"Authorization", PJSIP_H_AUTHORIZATION},
    {"Call-ID", PJSIP_H_CALL_ID},
    {"Contact", PJSIP_H_CONTACT},
    {"Content-Length", PJSIP_H_CONTENT_LENGTH},
    {"Content-Type", PJSIP_H_CONTENT_TYPE},
    {"CSeq", PJSIP_H_CSEQ},
    {"Expires", PJSIP_H_EXPIRES},
    {"From", PJSIP_H_FROM},
    {"Max-Forwards", PJSIP_H_MAX_FORWARDS},
    {"Min-Expires", PJSIP_H_MIN_EXPIRES},
    {"Proxy-Authenticate", PJSIP_H_PROXY_AUTHENTICATE},
    {"Proxy-Authorization", PJSIP_H_PROXY_AUTHORIZATION},
    {"Record-Route", PJSIP_H_RECORD_ROUTE},
    {"Require", PJSIP_H_REQUIRE},
    {"Retry-After", PJSIP_H_RETRY_AFTER},
    {"Route", PJSIP_H_ROUTE},
    {"Supported", PJSIP_H_SUPPORTED},
    {"To", PJSIP_H_TO},
    {"Unsupported", PJSIP_H_UNSUPPORTED},
    {"Via", PJSIP_H_VIA},
    {"WWW-Authenticate", PJSIP_H_WWW_AUTHENTICATE},
};

const std::pair<char, const char *> kCompact[] = {
    {'a', "Accept-Contact"}, {'b', "Referred-By"},      {'c', "Content-Type"},  {'d', "Request-Disposition"},
    {'e', "Content-Encoding"}, {'f', "From"},           {'i', "Call-ID"},       {'j', "Reject-Contact"},
    {'k', "Supported"},        {'l', "Content-Length"}, {'m', "Contact"},       {'n', "Identity-Info"},
    {'o', "Event"},            {'r', "Refer-To"},       {'s', "Subject"},       {'t', "To"},
    {'u', "Allow-Events"},     {'v', "Via"},            {'x', "Session-Expires"}, {'y', "Identity"},
};

// Header name (canonical) -> its record kind; its printed name.
pjsip_hdr_e kindOf(const std::string &name, const char **printedName) {
    for (const HeaderKind &kind : kKinds) {
        if (equalsNoCase(name, kind.name)) {
            *printedName = kind.name;
            return kind.type;
        }
    }
    *printedName = nullptr;
    return PJSIP_H_OTHER;
}

// The index found is cast straight to pjsip_method_e, so the order of the names must follow that
// enum's values. The match is case-sensitive: "invite" gives PJSIP_OTHER_METHOD.
pjsip_method_e methodId(const std::string &name) {
    static const char *names[] = {"INVITE", "CANCEL", "ACK", "BYE", "REGISTER", "OPTIONS"};
    for (int i = 0; i < 6; ++i) {
        if (name == names[i]) return pjsip_method_e(i);
    }
    return PJSIP_OTHER_METHOD;
}

// Returns -1 when the text and its terminator do not fit, otherwise the length without the
// terminator. A 512-byte buffer therefore takes at most 511 characters.
int printText(char *buf, pj_size_t size, const std::string &text) {
    if (text.size() >= size) return -1;
    memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return int(text.size());
}

std::string nameOf(const pjsip_hdr *hdr) { return std::string(hdr->name.ptr, size_t(hdr->name.slen)); }
// An unset string in a zeroed record has a null ptr, from which a std::string must not be built.
std::string textOf(const pj_str_t &s) { return s.ptr ? std::string(s.ptr, size_t(s.slen)) : std::string(); }

// The cast holds only for records carrying kGenericVptr. addHeader() pairs each vptr with the
// record type its printer expects, and a mismatch here or in the printers below would misread
// memory.
int printGeneric(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_generic_string_hdr *>(hdr);
    return printText(buf, size, nameOf(hdr) + ": " + textOf(h->hvalue));
}

int printCseq(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_cseq_hdr *>(hdr);
    return printText(buf, size, nameOf(hdr) + ": " + std::to_string(h->cseq) + " " + textOf(h->method.name));
}

int printCid(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_cid_hdr *>(hdr);
    return printText(buf, size, nameOf(hdr) + ": " + textOf(h->id));
}

int printClen(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_clen_hdr *>(hdr);
    return printText(buf, size, nameOf(hdr) + ": " + std::to_string(h->len));
}

int printInt(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_generic_int_hdr *>(hdr);
    return printText(buf, size, nameOf(hdr) + ": " + std::to_string(h->ivalue));
}

// The size check must precede the subtraction, which would wrap around for a head longer than the
// buffer. Both lengths are added: "Content-Type: " and "application/sdp" give 14 + 15 = 29.
int printCtype(const pjsip_hdr *hdr, char *buf, pj_size_t size) {
    auto *h = reinterpret_cast<const pjsip_ctype_hdr *>(hdr);
    std::string head = nameOf(hdr) + ": ";
    if (head.size() >= size) return -1;
    memcpy(buf, head.data(), head.size());
    int n = pjsip_media_type_print(buf + head.size(), unsigned(size - head.size()), &h->media);
    return n < 0 ? -1 : int(head.size()) + n;
}

const pjsip_hdr_vptr kGenericVptr = {printGeneric};
const pjsip_hdr_vptr kCseqVptr = {printCseq};
const pjsip_hdr_vptr kCidVptr = {printCid};
const pjsip_hdr_vptr kClenVptr = {printClen};
const pjsip_hdr_vptr kIntVptr = {printInt};
const pjsip_hdr_vptr kCtypeVptr = {printCtype};

// A decimal number of up to nine digits (SIP's CSeq, lengths, intervals);
// false for anything else.
bool parseNumber(const std::string &text, long &out) {
    std::string t = trim(text);
    // Nine digits give at most 999999999, which fits the 32-bit fields that addHeader() casts the
    // result to.
    if (t.empty() || t.size() > 9) return false;
    long value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Empty text is refused, so a missing subtype, parameter name or CSeq method fails the caller's
// check.
bool isToken(const std::string &text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (!(isalnum(c) || strchr("-.!%*_+`'~", c))) return false;
    }
    return true;
}

}  // namespace

std::string canonicalHeaderName(const std::string &name) {
    if (name.size() == 1) {
        char c = char(std::tolower(static_cast<unsigned char>(name[0])));
        for (const auto &entry : kCompact) {
            if (entry.first == c) return entry.second;
        }
    }
    return name;
}

// The outputs may be partly filled when this returns false, so the caller has to reset them, as
// setMediaType() does. Quotes around a parameter value are kept.
bool parseMediaType(const std::string &text, std::string &type, std::string &subtype,
                    std::vector<std::pair<std::string, std::string>> &params) {
    params.clear();
    size_t semi = text.find(';');
    std::string head = trim(text.substr(0, semi));
    size_t slash = head.find('/');
    if (slash == std::string::npos) return false;
    type = trim(head.substr(0, slash));
    subtype = trim(head.substr(slash + 1));
    if (!isToken(type) || !isToken(subtype)) return false;
    while (semi != std::string::npos) {
        size_t next = semi + 1;
        // A quoted value may hold ';'.
        bool quoted = false;
        // For multipart/mixed;boundary="a;b" the scan starts after the first semicolon, passes the
        // quoted one and stops at the end of the text, giving the single piece boundary="a;b".
        size_t end = next;
        for (; end < text.size(); ++end) {
            if (text[end] == '"') quoted = !quoted;
            if (text[end] == ';' && !quoted) break;
        }
        std::string piece = text.substr(next, end - next);
        semi = end < text.size() ? end : std::string::npos;
        size_t eq = piece.find('=');
        // A parameter without an equals sign gets an empty value, but an empty name, as after a
        // trailing semicolon, fails the whole media type.
        std::string name = trim(piece.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : trim(piece.substr(eq + 1));
        if (!isToken(name)) return false;
        params.emplace_back(name, value);
    }
    return true;
}

// Later code relies on the zeroes: null header pointers in msg_info mean "not seen yet" and a null
// msg_.body means no body. The header list is circular, so an empty one is a head linked to
// itself.
MsgModel::MsgModel() {
    memset(&msg_, 0, sizeof msg_);
    memset(&rdata_, 0, sizeof rdata_);
    memset(&tdata_, 0, sizeof tdata_);
    memset(&bodyRecord_, 0, sizeof bodyRecord_);
    msg_.hdr.prev = msg_.hdr.next = &msg_.hdr;
}

// A deque does not move its elements on push_back(), so pointers handed out earlier stay valid,
// even for short strings stored inside the std::string object. A kept string must not be changed
// afterwards.
pj_str_t MsgModel::keep(const std::string &text) {
    strings_.push_back(text);
    std::string &kept = strings_.back();
    return pj_str_t{&kept[0], pj_ssize_t(kept.size())};
}

// Inserting before the head of the circle puts the record at the tail, which keeps message order.
// The old last record must be linked before msg_.hdr.prev is overwritten.
void MsgModel::append(pjsip_hdr *hdr) {
    hdr->prev = msg_.hdr.prev;
    hdr->next = &msg_.hdr;
    msg_.hdr.prev->next = hdr;
    msg_.hdr.prev = hdr;
}

// The parameter list points back at mt.param, so mt must already sit at its final address. Header
// and body are filled by separate calls because a parameter node can be in one list only.
void MsgModel::setMediaType(pjsip_media_type &mt, const std::string &value) {
    std::string type, subtype;
    std::vector<std::pair<std::string, std::string>> params;
    mt.param.prev = mt.param.next = &mt.param;
    if (!parseMediaType(value, type, subtype, params)) {
        // Shown as written, without parameters.
        type = trim(value);
        // With an empty subtype pjsip_media_type_print() leaves out the slash, so the unparsable
        // value "text" prints back as "text".
        subtype.clear();
        params.clear();
    }
    mt.type = keep(type);
    mt.subtype = keep(subtype);
    for (const auto &param : params) {
        params_.emplace_back();
        pjsip_param &p = params_.back();
        p.name = keep(param.first);
        p.value = keep(param.second);
        p.prev = mt.param.prev;
        p.next = &mt.param;
        mt.param.prev->next = &p;
        mt.param.prev = &p;
    }
}

// headers_ keeps the value untouched for value() and values(), while the record gets a typed form
// if one parses. Repeated CSeq or Call-ID headers are all listed, but msg_info points at the
// first.
void MsgModel::addHeader(const std::string &rawName, const std::string &value) {
    std::string name = canonicalHeaderName(rawName);
    const char *printed = nullptr;
    pjsip_hdr_e type = kindOf(name, &printed);
    if (printed) name = printed;
    headers_.emplace_back(name, value);
    long number = 0;
    pjsip_hdr *hdr = nullptr;
    if (type == PJSIP_H_CSEQ) {
        std::string t = trim(value);
        // For "314159 INVITE" the gap is at 6, giving the number 314159 and, once trimmed, the
        // method INVITE.
        size_t gap = t.find_first_of(" \t");
        std::string method = gap == std::string::npos ? "" : trim(t.substr(gap));
        if (gap != std::string::npos && parseNumber(t.substr(0, gap), number) && isToken(method)) {
            cseqs_.emplace_back();
            pjsip_cseq_hdr &h = cseqs_.back();
            memset(&h, 0, sizeof h);
            h.cseq = pj_int32_t(number);
            h.method.id = methodId(method);
            h.method.name = keep(method);
            h.vptr = &kCseqVptr;
            hdr = reinterpret_cast<pjsip_hdr *>(&h);
            if (!rdata_.msg_info.cseq) rdata_.msg_info.cseq = &h;
        }
    } else if (type == PJSIP_H_CALL_ID) {
        cids_.emplace_back();
        pjsip_cid_hdr &h = cids_.back();
        memset(&h, 0, sizeof h);
        h.id = keep(trim(value));
        h.vptr = &kCidVptr;
        hdr = reinterpret_cast<pjsip_hdr *>(&h);
        if (!rdata_.msg_info.cid) rdata_.msg_info.cid = &h;
    } else if (type == PJSIP_H_CONTENT_LENGTH && parseNumber(value, number)) {
        clens_.emplace_back();
        pjsip_clen_hdr &h = clens_.back();
        memset(&h, 0, sizeof h);
        h.len = int(number);
        h.vptr = &kClenVptr;
        hdr = reinterpret_cast<pjsip_hdr *>(&h);
        if (!rdata_.msg_info.clen) rdata_.msg_info.clen = &h;
    } else if ((type == PJSIP_H_EXPIRES || type == PJSIP_H_MIN_EXPIRES || type == PJSIP_H_MAX_FORWARDS) &&
               parseNumber(value, number)) {
        ints_.emplace_back();
        pjsip_generic_int_hdr &h = ints_.back();
        memset(&h, 0, sizeof h);
        h.ivalue = pj_int32_t(number);
        h.vptr = &kIntVptr;
        hdr = reinterpret_cast<pjsip_hdr *>(&h);
    } else if (type == PJSIP_H_CONTENT_TYPE) {
        ctypes_.emplace_back();
        pjsip_ctype_hdr &h = ctypes_.back();
        memset(&h, 0, sizeof h);
        setMediaType(h.media, value);
        h.vptr = &kCtypeVptr;
        hdr = reinterpret_cast<pjsip_hdr *>(&h);
        if (!rdata_.msg_info.ctype) rdata_.msg_info.ctype = &h;
    }
    if (!hdr) {
        // Every other header, and a typed one whose value does not parse
        // (shown as written, as an extension header).
        if (type == PJSIP_H_CSEQ || type == PJSIP_H_CONTENT_LENGTH || type == PJSIP_H_EXPIRES ||
            type == PJSIP_H_MIN_EXPIRES || type == PJSIP_H_MAX_FORWARDS) {
            // The type tells a reader which record to cast to, so a text record must not carry one
            // of these. Via or From keep their type here, with their content as plain text in
            // hvalue.
            type = PJSIP_H_OTHER;
        }
        generic_.emplace_back();
        pjsip_generic_string_hdr &h = generic_.back();
        memset(&h, 0, sizeof h);
        h.hvalue = keep(value);
        h.vptr = &kGenericVptr;
        hdr = reinterpret_cast<pjsip_hdr *>(&h);
    }
    // Set after the memset in each branch, which would wipe these fields.
    hdr->type = type;
    hdr->name = keep(name);
    hdr->sname = hdr->name;
    append(hdr);
}

// Meant to run once on a fresh model, since headers, strings and list links are added to and not
// reset.
void MsgModel::build(Parts parts) {
    if (parts.request) {
        msg_.type = PJSIP_REQUEST_MSG;
        msg_.line.req.method.id = methodId(parts.method);
        msg_.line.req.method.name = keep(parts.method);
        msg_.line.req.uri = keep(parts.uri);
    } else {
        msg_.type = PJSIP_RESPONSE_MSG;
        msg_.line.status.code = parts.code;
        msg_.line.status.reason = keep(parts.reason);
    }
    for (const auto &header : parts.headers) addHeader(header.first, header.second);
    // The body gets its final content before its address is stored; a later change to body_ could
    // leave bodyRecord_.data dangling.
    body_ = std::move(parts.body);
    if (!body_.empty()) {
        bodyRecord_.data = &body_[0];
        bodyRecord_.len = unsigned(body_.size());
        std::string ctype = value("Content-Type");
        if (!ctype.empty()) setMediaType(bodyRecord_.content_type, ctype);
        else bodyRecord_.content_type.param.prev = bodyRecord_.content_type.param.next = &bodyRecord_.content_type.param;
        msg_.body = &bodyRecord_;
    }
    rdata_.msg_info.msg = &msg_;
    tdata_.msg = &msg_;
    // The info text reads like "Request msg INVITE/cseq=1" or "Response msg 200/INVITE/cseq=1". A
    // response has no method in its start line, so the CSeq supplies it.
    int number = cseq();
    std::string cseqMethod = rdata_.msg_info.cseq ? textOf(rdata_.msg_info.cseq->method.name) : "";
    if (parts.request) {
        info_ = "Request msg " + parts.method + "/cseq=" + std::to_string(number);
    } else {
        info_ = "Response msg " + std::to_string(parts.code) + "/" + cseqMethod + "/cseq=" + std::to_string(number);
    }
    rdata_.msg_info.info = keep(info_);
    tdata_.info = rdata_.msg_info.info;
}

std::unique_ptr<MsgModel> MsgModel::fromReceived(const sip_msg &in) {
    std::unique_ptr<MsgModel> model(new MsgModel());
    Parts parts;
    parts.request = in.req;
    if (in.req) {
        parts.method = toString(in.met);
        parts.uri = toString(in.ruri);
    } else {
        parts.code = in.scode;
        parts.reason = toString(in.reason);
    }
    for (le *e = list_head(&in.hdrl); e; e = e->next) {
        const auto *hdr = static_cast<const sip_hdr *>(e->data);
        parts.headers.emplace_back(toString(hdr->name), toString(hdr->val));
    }
    if (in.mb) {
        // The buffer is read twice: from its current position as the body, then from its start as
        // the whole message. This relies on the decoder leaving the position just past the
        // headers.
        parts.body.assign(reinterpret_cast<const char *>(mbuf_buf(in.mb)), mbuf_get_left(in.mb));
        model->whole_.assign(reinterpret_cast<const char *>(in.mb->buf), in.mb->end);
    }
    model->build(std::move(parts));
    // This can be tested only after build(), because addHeader() sets the pointer when a CSeq
    // value parses. Callers must expect null.
    if (!model->rdata_.msg_info.cseq) return nullptr;
    model->peer_ = addressText(in.src);
    // copy() adds no terminator; the zeroed record and the byte held back supply it, and a longer
    // host text is cut.
    hostText(in.src).copy(model->rdata_.pkt_info.src_name, sizeof model->rdata_.pkt_info.src_name - 1);
    model->rdata_.pkt_info.src_port = sa_port(&in.src);
    model->rdata_.msg_info.msg_buf = model->whole_.empty() ? nullptr : &model->whole_[0];
    model->rdata_.msg_info.len = int(model->whole_.size());
    return model;
}

std::unique_ptr<MsgModel> MsgModel::fromText(const std::string &text) {
    mbuf *mb = mbuf_alloc(text.size() + 1);
    if (!mb) return nullptr;
    mbuf_write_mem(mb, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    // Writing moved the position to the end, and decoding starts at the current position.
    mb->pos = 0;
    sip_msg *decoded = nullptr;
    std::unique_ptr<MsgModel> model;
    if (sip_msg_decode(&decoded, mb) == 0 && decoded) model = fromReceived(*decoded);
    mem_deref(decoded);
    mem_deref(mb);
    return model;
}

// A message without a CSeq is accepted here, unlike in fromReceived(), and its info text then
// shows cseq=0.
std::unique_ptr<MsgModel> MsgModel::fromOutgoing(const OutMessage &out) {
    std::unique_ptr<MsgModel> model(new MsgModel());
    Parts parts;
    parts.request = out.request;
    parts.method = out.method;
    parts.uri = out.uri;
    parts.code = out.code;
    parts.reason = out.reason;
    parts.headers = out.headers;
    if (!out.contentType.empty()) parts.headers.emplace_back("Content-Type", out.contentType);
    parts.headers.emplace_back("Content-Length", std::to_string(out.body.size()));
    parts.body = out.body;
    std::string &whole = model->whole_;
    whole = out.request ? out.method + " " + out.uri + " SIP/2.0\r\n"
                        : "SIP/2.0 " + std::to_string(out.code) + " " + out.reason + "\r\n";
    // Must run before parts is moved into build(). This text keeps header names as given, while
    // the records get the table's spelling.
    for (const auto &header : parts.headers) whole += header.first + ": " + header.second + "\r\n";
    whole += "\r\n" + out.body;
    model->build(std::move(parts));
    model->peer_ = out.destination;
    return model;
}

// pjRxData points into this model, so it must not be used after the model is gone.
void MsgModel::fill(pj::SipRxData &rx) {
    rx.info = info_;
    rx.wholeMsg = whole_;
    rx.srcAddress = peer_;
    rx.pjRxData = &rdata_;
}

void MsgModel::fill(pj::SipTxData &tx) {
    tx.info = info_;
    tx.wholeMsg = whole_;
    tx.dstAddress = peer_;
    tx.pjTxData = &tdata_;
}

// Names were expanded when stored, so "Call-ID" finds a header that arrived as "i", but asking for
// "i" finds nothing.
std::vector<std::string> MsgModel::values(const std::string &name) const {
    std::vector<std::string> found;
    for (const auto &header : headers_) {
        if (equalsNoCase(header.first, name)) found.push_back(header.second);
    }
    return found;
}

// An absent header and one with an empty value both give an empty string.
std::string MsgModel::value(const std::string &name) const {
    for (const auto &header : headers_) {
        if (equalsNoCase(header.first, name)) return header.second;
    }
    return "";
}

// A media type of 256 characters or more does not fit with its terminator and gives an empty
// string.
std::string MsgModel::contentType() const {
    if (!msg_.body) return "";
    char buffer[256];
    int n = pjsip_media_type_print(buffer, sizeof buffer, &msg_.body->content_type);
    return n > 0 ? std::string(buffer, size_t(n)) : "";
}

std::string MsgModel::method() const {
    if (isRequest()) return textOf(msg_.line.req.method.name);
    return rdata_.msg_info.cseq ? textOf(rdata_.msg_info.cseq->method.name) : "";
}

int MsgModel::cseq() const { return rdata_.msg_info.cseq ? rdata_.msg_info.cseq->cseq : 0; }

}  // namespace pjsipx

//------------------------------------------------------------------------------
// The C calls on messages.

pj_str_t pj_str(char *text) { return pj_str_t{text, text ? pj_ssize_t(strlen(text)) : 0}; }

// The search includes start itself, so continuing after a hit means passing the hit's next
// pointer. Reaching the list head ends the walk.
void *pjsip_msg_find_hdr(const pjsip_msg *msg, pjsip_hdr_e type, const void *start) {
    if (!msg) return nullptr;
    const pjsip_hdr *end = &msg->hdr;
    const pjsip_hdr *hdr = start ? static_cast<const pjsip_hdr *>(start) : msg->hdr.next;
    for (; hdr && hdr != end; hdr = hdr->next) {
        if (hdr->type == type) return const_cast<pjsip_hdr *>(hdr);
    }
    return nullptr;
}

// The text is built in full first, so buf stays untouched when the result is -1.
int pjsip_media_type_print(char *buf, unsigned len, const pjsip_media_type *mt) {
    if (!buf || !mt) return -1;
    auto text = [](const pj_str_t &s) { return s.ptr ? std::string(s.ptr, size_t(s.slen)) : std::string(); };
    std::string out = text(mt->type);
    if (mt->subtype.slen > 0) out += "/" + text(mt->subtype);
    for (const pjsip_param *p = mt->param.next; p && p != &mt->param; p = p->next) {
        out += ";" + text(p->name);
        if (p->value.slen > 0) out += "=" + text(p->value);
    }
    if (out.size() >= len) return -1;
    memcpy(buf, out.data(), out.size());
    buf[out.size()] = '\0';
    return int(out.size());
}

namespace pj {

void SipHeader::fromPj(const pjsip_hdr *hdr) {
    if (!hdr || !hdr->vptr || !hdr->vptr->print_on) {
        pjsipx::throwError(PJ_EINVAL, "SipHeader::fromPj()", "no header");
    }
    std::vector<char> buffer(512);
    int n;
    // A negative result is taken as too small a buffer, and the size doubles from 512. At 1048576
    // the limit is not yet exceeded, so the last attempt uses 2097152 bytes.
    while ((n = hdr->vptr->print_on(hdr, buffer.data(), buffer.size())) < 0) {
        if (buffer.size() > (1u << 20)) pjsipx::throwError(PJ_ETOOSMALL, "SipHeader::fromPj()", "header too long");
        buffer.resize(buffer.size() * 2);
    }
    std::string printed(buffer.data(), size_t(n));
    hName.assign(hdr->name.ptr, size_t(hdr->name.slen));
    // Only the first colon separates name from value, so the one inside <sip:a@b> stays in the
    // value.
    size_t colon = printed.find(':');
    hValue = colon == std::string::npos ? "" : pjsipx::trim(printed.substr(colon + 1));
}

}  // namespace pj
