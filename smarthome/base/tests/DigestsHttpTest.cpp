/*
 * Checks the digest, UUID, Base64 and HTTP helpers against independent tools rather than against
 * themselves. Hashes and encodings are compared with the output of coreutils and Python for the
 * same bytes on standard input. HTTP requests go to a Python server on loopback that describes
 * each request in JSON, so the tests can see what was really sent. The Server class starts it and
 * learns its port from a file, which must be readable before a URL is built.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "hearthbase/Digests.h"
#include "hearthbase/HttpHelper.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"

namespace smarthome {
namespace {

using port::testing::LogCapture;
using port::testing::runProgram;

// The checksum tools print the digest, then blanks and a file name. Text without a blank or line
// feed is returned whole, since substr accepts npos as a length.
std::string firstWord(const std::string& text) {
    return text.substr(0, text.find_first_of(" \n"));
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Covers the empty text, a zero byte, bytes that are not UTF-8 and a text longer than one hash
// block. The explicit length of 10 is needed because a string built from the literal alone would
// stop at the zero.
const std::vector<std::string> kTexts = {"", "a", "hello world", std::string("nul\0inside", 10),
                                         "\xff\xfe binary \x01", std::string(1000, 'x')};

TEST(Digests, AgainstCoreutilsAndPython) {
    for (const auto& text : kTexts) {
        std::string sha;
        ASSERT_TRUE(HashGenerator::sha256(text, sha));
        EXPECT_EQ(sha, firstWord(runProgram("/usr/bin/sha256sum", {}, text).output));
        EXPECT_EQ(Uuid::computeMd5Hash(text), firstWord(runProgram("/usr/bin/md5sum", {}, text).output));
        // Version 3 from the MD5 of the text alone.
        const auto python = runProgram(
                "/usr/bin/python3",
                {"-c", "import hashlib,sys,uuid; "
                       "print(uuid.UUID(bytes=hashlib.md5(sys.stdin.buffer.read()).digest(), version=3))"},
                text);
        ASSERT_EQ(python.code, 0);
        EXPECT_EQ(Uuid::nameUUIDFromString(text), trimmed(python.output));
        EXPECT_EQ(uuid_generate_md5(text), Uuid::nameUUIDFromString(text));
    }
    // This is the MD5 below with two digits changed: the version turns b204 into 3204, and the
    // variant sets the top two bits of e9 to 10, which gives a9.
    EXPECT_EQ(Uuid::nameUUIDFromString(""), "d41d8cd9-8f00-3204-a980-0998ecf8427e");
    EXPECT_EQ(Uuid::computeMd5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// Decodes into a buffer of the announced length plus 8 spare bytes. The 0xAA filling makes bytes
// that were never written show up as wrong in the comparison.
std::string decode(const std::string& text, bool* ok, int room = -1) {
    const int length = Base64::DecodedLength(text);
    std::vector<unsigned char> out(static_cast<size_t>(length) + 8, 0xAA);
    *ok = Base64::Decode(text, out.data(), room < 0 ? static_cast<unsigned int>(length) : room);
    return std::string(out.begin(), out.begin() + length);
}

TEST(Base64, ValidTextsMatchTheBase64Tool) {
    for (const auto& text : kTexts) {
        // -w0 turns off line wrapping. The 1000-byte text encodes to 1336 characters, which the
        // tool would otherwise break with line feeds.
        const std::string encoded = trimmed(runProgram("/usr/bin/base64", {"-w0"}, text).output);
        bool ok = false;
        EXPECT_EQ(decode(encoded, &ok), text) << encoded;
        EXPECT_TRUE(ok) << encoded;
        EXPECT_EQ(runProgram("/usr/bin/base64", {"-d"}, encoded).output, text);
    }
}

TEST(Base64, LengthsPaddingAndBadCharacters) {
    // Four characters carry three bytes and each "=" takes one away: "TWE=" gives 3 - 1 = 2.
    EXPECT_EQ(Base64::DecodedLength("TWFu"), 3);
    EXPECT_EQ(Base64::DecodedLength("TWE="), 2);
    EXPECT_EQ(Base64::DecodedLength(""), 0);
    EXPECT_EQ(Base64::DecodedLength("===="), 0);  // never below zero
    unsigned char buffer[8] = {};
    EXPECT_TRUE(Base64::Decode("TWE=", buffer, 2));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "Ma");
    unsigned char one[1] = {0x55};
    // Two bytes are needed and one is offered. The call must refuse before it writes, which the
    // marker 0x55 shows.
    EXPECT_FALSE(Base64::Decode("TWE=", one, 1));
    EXPECT_EQ(one[0], 0x55);  // nothing written
    bool ok = false;
    EXPECT_EQ(decode("TWFuTQ==", &ok), "ManM");
    EXPECT_TRUE(ok);

    // Pairs our verdict with the tool's, so that places where the two differ are on record and not
    // mistaken for accidents.
    struct Case {
        const char* text;
        bool ok;
        bool toolAccepts;  // what base64 -d says
    };
    const Case cases[] = {
            {"TWFuTQ==\n", false, true},  // a line feed behind the padding shifts the count
            {"TWFuTQ", true, false},      // padding missing: we decode, the tool refuses
            {"TWFuTQ===", false, false},  // one "=" too many
            {"TW-_", true, false},        // URL-safe letters: 255, spoiling the bytes
            {"T!Fu", true, false},
    };
    for (const auto& c : cases) {
        // The decoded text is ignored, because only the verdict is compared; for "TW-_" the bytes
        // are of no use anyway.
        decode(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(runProgram("/usr/bin/base64", {"-d"}, c.text).code == 0, c.toolAccepts) << c.text;
    }
    // 255 can't be a real value, as Base64 digits only run from 0 to 63.
    EXPECT_EQ(Base64::b64_lookup('-'), 255);
    EXPECT_EQ(Base64::b64_lookup('_'), 255);
    EXPECT_EQ(Base64::b64_lookup('+'), 62);
    EXPECT_EQ(Base64::b64_lookup('/'), 63);
}

// A python3 server on loopback, plain or with a certificate nobody trusts.
class Server {
public:
    // Plain and TLS servers use different port files, so the two can share a folder.
    Server(const std::string& folder, bool tls) : m_portFile(folder + (tls ? "/tls.port" : "/plain.port")) {
        std::vector<std::string> args{"/usr/bin/python3", HEARTHBASE_HTTP_SERVER, m_portFile};
        if (tls) {
            const std::string cert = folder + "/cert.pem";
            const std::string key = folder + "/key.pem";
            // Makes a self-signed certificate valid for one day. -nodes leaves the key without a
            // passphrase, so the server can start unattended.
            auto made = runProgram("/usr/bin/openssl",
                                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-days",
                                    "1", "-keyout", key, "-out", cert},
                                   "", true);
            EXPECT_EQ(made.code, 0) << made.output;
            args.push_back(cert);
            args.push_back(key);
        }
        // args is captured by copy and stays alive while argv points into its strings. execv needs
        // the closing null pointer and returns only on failure, so 127 means that the program
        // could not be started.
        m_child = std::make_unique<port::testing::Child>([args] {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            return 127;
        });
        // The file may be missing or still empty at first, so this retries until a number can be
        // read. EXPECT is used because the ASSERT macros return a value-less result, which a
        // constructor does not allow.
        EXPECT_TRUE(port::testing::eventually([&] {
            std::ifstream in(m_portFile);
            return static_cast<bool>(in >> m_port);
        })) << "server did not start";
    }
    std::string url(const std::string& scheme, const std::string& path) const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    std::string m_portFile;
    int m_port = 0;
    std::unique_ptr<port::testing::Child> m_child;
};

class HttpHelperTest : public port::testing::PortRootTest {};

std::string member(const std::string& json, const char* name) {
    rapidjson::Document document;
    document.Parse(json.c_str());
    if (!document.IsObject() || !document.HasMember(name) || !document[name].IsString()) return "<none>";
    return document[name].GetString();
}

TEST_F(HttpHelperTest, RequestsOverPlainHttp) {
    Server server(root_, false);
    HttpHelper http;
    LogCapture capture;
    const std::string get = http.request("GET", server.url("http", "/desc.xml"), "");
    EXPECT_EQ(member(get, "method"), "GET");
    EXPECT_EQ(member(get, "contentType"), "application/json");
    EXPECT_EQ(member(http.getDescription(server.url("http", "/d")), "path"), "/d");

    const std::string post = http.request("POST", server.url("http", "/p"), R"({"on":true})");
    EXPECT_EQ(member(post, "method"), "POST");
    EXPECT_EQ(member(post, "body"), R"({"on":true})");
    const std::string put = http.request("PUT", server.url("http", "/p"), "v");
    EXPECT_EQ(member(put, "method"), "PUT");
    EXPECT_EQ(member(put, "body"), "v");
    // DELETE is not passed through: the request goes out as GET.
    EXPECT_EQ(member(http.request("DELETE", server.url("http", "/x"), "x"), "method"), "GET");

    capture.clear();
    // POST and PUT need a body and are turned down without one, while the GET above went out with
    // an empty one.
    EXPECT_EQ(http.request("POST", server.url("http", "/p"), ""), "");
    EXPECT_EQ(http.request("PUT", server.url("http", "/p"), ""), "");
    EXPECT_EQ(capture.count("request:reason=NullHTTPMsgBody"), 2u);

    capture.clear();
    // The server's answer for an unknown path is returned as it is and logged as a success, so
    // callers must judge the content.
    EXPECT_EQ(http.request("GET", server.url("http", "/missing"), ""), "nothing here");
    EXPECT_TRUE(capture.contains("request:event=httpMessageSentSuccess"));

    capture.clear();
    EXPECT_EQ(http.request("GET", "ftp://127.0.0.1:1/x", ""), "");
    EXPECT_TRUE(capture.contains("request:reason=requestFailed,errorCode="));

    // The quotes are part of the action value and must reach the server in the header unchanged.
    const std::string soap = http.postSoapMessage(server.url("http", "/upnp/control"),
                                                  "\"urn:Belkin:service:basicevent:1#SetBinaryState\"",
                                                  "<u:SetBinaryState/>");
    EXPECT_EQ(member(soap, "method"), "POST");
    EXPECT_EQ(member(soap, "contentType"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(member(soap, "soapAction"), "\"urn:Belkin:service:basicevent:1#SetBinaryState\"");
    EXPECT_EQ(member(soap, "accept"), "<none>");
    EXPECT_EQ(member(soap, "body"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"s:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
              "encoding/\"><s:Body><u:SetBinaryState/></s:Body></s:Envelope>");
    capture.clear();
    // The body is present here, so the missing action alone is what stops the request.
    EXPECT_EQ(http.postSoapMessage(server.url("http", "/x"), "", "<b/>"), "");
    EXPECT_TRUE(capture.contains("postSoapMessage:reason=NullHttpSoapAction"));
}

TEST_F(HttpHelperTest, HttpsWithAnUntrustedCertificateIsRefused) {
    Server server(root_, true);
    HttpHelper http;
    LogCapture capture;
    // The certificate is signed by its own key, so verification has to fail and no content may be
    // returned.
    EXPECT_EQ(http.request("GET", server.url("https", "/desc"), ""), "");
    // 60: the peer's certificate could not be verified.
    EXPECT_TRUE(capture.contains("request:reason=requestFailed,errorCode=60")) << capture.dump();
}

TEST(HttpHelperUrl, HostAndPort) {
    EXPECT_EQ(HttpHelper::getIpAddress("http://192.168.1.5:49153/setup.xml"), "192.168.1.5");
    EXPECT_EQ(HttpHelper::getPort("http://192.168.1.5:49153/setup.xml"), "49153");
    // Without a port in the URL both calls give an empty string; no default such as 80 is filled
    // in.
    EXPECT_EQ(HttpHelper::getIpAddress("http://192.168.1.5/setup.xml"), "");
    EXPECT_EQ(HttpHelper::getPort("http://192.168.1.5/setup.xml"), "");
    EXPECT_EQ(HttpHelper::getIpAddress("http://192.168.1.5:80"), "192.168.1.5");
    EXPECT_EQ(HttpHelper::getPort("http://192.168.1.5:80"), "");
    EXPECT_EQ(HttpHelper::getIpAddress("a:"), "");
    EXPECT_EQ(HttpHelper::getPort("http://h/x:8"), "8");  // the "/" before the ":"
}

}  // namespace
}  // namespace smarthome
