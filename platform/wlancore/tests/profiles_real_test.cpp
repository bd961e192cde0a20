// Network profiles written into Debian's wpa_supplicant (in a Wi-Fi
// namespace), read back with wpa_cli and from the saved file.
#include "wlancore/Profiles.h"
#include "wlancore/Queries.h"

#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/net_namespace.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"
#include "port/wpa/wpa_port.h"
#include "wlancore/Events.h"
#include "wlancore/Supplicant.h"

namespace {

using port::testing::eventually;
using port::testing::LogCapture;
using port::testing::NetNamespace;
using port::testing::Process;
using namespace wlan;

// Reads the whole file through its stream buffer. A file that cannot be opened gives an empty
// string, so a search in the result fails instead of the helper.
std::string contentOf(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The profile events posted, as "208 ssid method action" or "209 reason".
std::vector<std::string> events() {
    std::vector<std::string> out;
    // Drains the queue until getEvent() gives null. Each call therefore returns what was posted
    // since the last one, in order, and a second call does not see the same events again.
    while (BaseEvent *event = getEvent()) {
        // Takes ownership before the type check, so events that are passed over by the continue
        // are freed as well.
        std::unique_ptr<BaseEvent> owned(event);
        auto *wifi = dynamic_cast<WifiEvent *>(event);
        if (!wifi) continue;
        if (wifi->id() == WifiEvent::NetworkUpdateOk)
            out.push_back("208 " + wifi->textParam(0) + " " + wifi->textParam(1) + " " + wifi->textParam(2));
        else if (wifi->id() == WifiEvent::NetworkUpdateFailed)
            out.push_back("209 " + std::to_string(wifi->intParam(0)));
    }
    return out;
}

// Builds a WPA-PSK request with the key as a host would give it, without quotes. Whether it
// reaches the supplicant quoted is for the code under test to decide. An item with its proto
// cleared is refused, as RefusedValuesTakeTheFailurePath shows, so the field must be set here for
// a create to succeed.
NetworkItem psk(const std::string &ssid, const std::string &key) {
    NetworkItem item;
    item.ssid = ssid;
    item.secured = "yes";
    item.smethod = "WPA-PSK";
    item.psk = key;
    item.proto = "RSN";  // as the host's requests carry it
    return item;
}

// Runs a supplicant of its own for each test, with the wired driver on wlan0, and connects control
// to it through the global socket. Tests change profiles through the ProfileManager and then check
// three independent views: the posted events, the supplicant's own list, and the file it saves.
class ProfilesTest : public port::testing::PortRootTest {
protected:
    void SetUp() override {
        PortRootTest::SetUp();
        ns.reset(new NetNamespace(UJO_NETNS, root_));
        // Without a namespace nothing is started and control stays unconnected. That is why each
        // test has UJO_REQUIRE_NETNS(*ns) as its first statement, before it touches control or
        // profiles.
        if (!ns->available()) return;
        ASSERT_EQ(system(("mkdir -p " + root_ + "/dev/socket").c_str()), 0);
        config = root_ + "/wpa.conf";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the supplicant reads it. update_config=1 is what lets SAVE_CONFIG write the file back,
        // which saved() depends on. ap_scan=0 is the setting for a wired driver, which has no
        // access points to scan for.
        std::ofstream(config) << "update_config=1\nap_scan=0\n";
        socket = port::wpa::socketPath("@android:wpa_wlan0");
        Process::Options options;
        options.stderrTo = Process::Options::Stderr::ToFile;
        options.stderrFile = root_ + "/wpa.err";
        supplicant.reset(new Process(
            ns->command({WPA_SUPPLICANT_PROGRAM, "-D", "wired", "-i", "wlan0", "-c", config, "-g", socket}), options));
        // The process starts on its own time, and a connection attempt before its socket exists
        // would fail. The socket file is the sign that it can be reached.
        ASSERT_TRUE(eventually([&] {
            struct stat info;
            return stat(socket.c_str(), &info) == 0;
        }, std::chrono::milliseconds(10000)));
        // The supplicant is started directly here, with no service manager to report its state, so
        // the test sets the service property itself before it opens the connection.
        property_set("init.svc.p2p_supplicant", "running");
        ASSERT_EQ(control.openSupplicantConnection(), 0);
        // The tests compare complete event lists, so they have to start from an empty queue.
        sysEventQueueMgr.clear();
    }
    // Asks through a separate wpa_cli process, so the answer is the supplicant's own state and not
    // the cache of the ProfileManager. Each line holds the network id, SSID, BSSID and flags,
    // separated by tabs.
    std::string listed() {
        Process cli({WPA_CLI_PROGRAM, "-g", socket, "IFNAME=wlan0", "list_networks"});
        std::string out, line;
        while (cli.readLine(line)) out += line + "\n";
        return out;
    }
    // The supplicant writes its configuration only when told to. The command has to come before
    // the read, or the file would still hold the two lines from SetUp.
    std::string saved() {
        control.wpaCommand("SAVE_CONFIG");
        return contentOf(config);
    }
    // The order of these members matters: they are destroyed in reverse, so control goes before
    // the supplicant process it talks to, and the process before the namespace it runs in.
    // profiles is built from control and must stay below it.
    std::unique_ptr<NetNamespace> ns;
    std::string config, socket;
    std::unique_ptr<Process> supplicant;
    SupplicantControl control{"wlan0"};
    ProfileManager profiles{control};
};

TEST_F(ProfilesTest, KeysAreQuotedAsTheSupplicantReadsThem) {
    UJO_REQUIRE_NETNS(*ns);
    // 64 hexadecimal digits are a raw key and must be written without quotes. The 12 characters of
    // "passphrase63" are a passphrase and need them. Quoting the wrong one would change its
    // meaning or have it refused.
    const std::string hex64(64, 'a');
    profiles.doCreateNetwork(psk("hexnet", hex64));
    profiles.doCreateNetwork(psk("my net", "passphrase63"));
    NetworkItem wep;
    wep.ssid = "wepnet";
    wep.secured = "yes";
    wep.smethod = "NONE";
    // The same choice for WEP: five characters are a text key and get quotes, while ten
    // hexadecimal digits are the same 40 bits written as hex and stay bare.
    wep.wep_key0 = "abcde";
    wep.wep_key1 = "0123456789";
    wep.wep_tx_keyidx = "1";
    wep.hidden = "1";
    wep.priority = "5";
    profiles.doCreateNetwork(wep);
    NetworkItem open;
    open.ssid = "cafe";
    open.hidden = "yes";
    profiles.doCreateNetwork(open);
    // The two blanks after cafe are not a slip: an open network has no method, so that field of
    // the event is empty.
    EXPECT_EQ(events(), (std::vector<std::string>{"208 hexnet WPA-PSK PROFILE_ADDED", "208 my net WPA-PSK PROFILE_ADDED",
                                                  "208 wepnet NONE PROFILE_ADDED", "208 cafe  PROFILE_ADDED"}));
    const std::string file = saved();
    EXPECT_NE(file.find("psk=" + hex64 + "\n"), std::string::npos) << file;
    EXPECT_NE(file.find("psk=\"passphrase63\""), std::string::npos) << file;
    EXPECT_NE(file.find("wep_key0=\"abcde\""), std::string::npos) << file;
    EXPECT_NE(file.find("wep_key1=0123456789"), std::string::npos) << file;
    EXPECT_NE(file.find("wep_tx_keyidx=1"), std::string::npos) << file;
    EXPECT_NE(file.find("scan_ssid=1"), std::string::npos) << file;
    // cafe was created last, so its block ends the file. Searching from its ssid line onwards
    // leaves out the scan_ssid=1 that belongs to wepnet.
    EXPECT_EQ(file.find("scan_ssid=1", file.find("ssid=\"cafe\"")), std::string::npos) << "only \"1\" hides";
    EXPECT_NE(file.find("priority=5"), std::string::npos) << file;
    const std::string list = listed();
    for (const char *ssid : {"0\thexnet\tany", "1\tmy net\tany", "2\twepnet\tany", "3\tcafe\tany"})
        EXPECT_NE(list.find(ssid), std::string::npos) << list;
    // The cache holds the listed pairs; an SSID with a blank under its first word.
    EXPECT_EQ(profiles.countProfile(), 4);
    EXPECT_TRUE(profiles.knownNetwork("my"));
    EXPECT_FALSE(profiles.knownNetwork("my net"));
    EXPECT_TRUE(profiles.knownNetwork("wepnet"));
}

TEST_F(ProfilesTest, RefusedValuesTakeTheFailurePath) {
    UJO_REQUIRE_NETNS(*ns);
    LogCapture log;
    // 64 characters that are not all hexadecimal: a quoted passphrase too long.
    profiles.doCreateNetwork(psk("toolong", std::string(63, 'a') + "g"));
    NetworkItem wep;
    wep.ssid = "badwep";
    wep.secured = "yes";
    wep.smethod = "NONE";
    // Ten characters, the length of a 40-bit key in hex, but not hexadecimal digits.
    wep.wep_key0 = "notahexkey";
    wep.wep_tx_keyidx = "0";
    profiles.doCreateNetwork(wep);
    // The protocol is always sent for a pre-shared key: none is refused.
    NetworkItem noProto = psk("plain", "password1");
    noProto.proto.clear();
    profiles.doCreateNetwork(noProto);
    // Each of the three creates ends in one failure event and none in an added event.
    EXPECT_EQ(events(), (std::vector<std::string>{"209 13", "209 13", "209 13"}));
    // Exactly three refusals for three creates: a create stops at its first refused field and does
    // not go on to send the rest.
    EXPECT_EQ(log.count("WPA error: set_network failed."), 3u);
    EXPECT_EQ(log.count("exception: e=(WPA: set_network failed), add network failed"), 3u);
    // The refused keys must not leak into the log, although the failures themselves are logged.
    EXPECT_FALSE(log.contains(std::string(63, 'a')));
    EXPECT_FALSE(log.contains("notahexkey"));
}

TEST_F(ProfilesTest, CreatingAgainRewritesAndDeleteRemoves) {
    UJO_REQUIRE_NETNS(*ns);
    profiles.doCreateNetwork(psk("home", "first-pass"));
    profiles.doCreateNetwork(psk("home", "second-pass"));
    // The second create for the same SSID takes the place of the first: the count stays at 1, and
    // the saved file holds the second passphrase.
    EXPECT_EQ(profiles.countProfile(), 1);
    EXPECT_NE(saved().find("psk=\"second-pass\""), std::string::npos);
    NetworkItem update = psk("home", "third-pass");
    profiles.doUpdateNetwork(update);
    NetworkItem missing = psk("elsewhere", "x1234567");
    profiles.doUpdateNetwork(missing);
    LogCapture log;
    profiles.doDeleteNetwork(missing);
    EXPECT_TRUE(log.contains("Cannot find SSID to remove", 4));
    std::string ssid = "\"home\"";
    // The lookup needs both the quoted SSID and the method to match. "home" with WPA-PSK is
    // network 0, while the same SSID with NONE gives -1.
    EXPECT_EQ(profiles.wpaGetNetID(ssid, "WPA-PSK"), 0);
    EXPECT_EQ(profiles.wpaGetNetID(ssid, "NONE"), -1);
    // Delete looks the SSID up as given, unquoted: the supplicant's quoted
    // form is what matches.
    NetworkItem byQuoted = psk("\"home\"", "");
    profiles.doDeleteNetwork(byQuoted);
    // Six calls leave five entries. The second create still reports PROFILE_ADDED, not
    // PROFILE_CHANGED, and the two calls for "elsewhere" leave a single 209 between them.
    EXPECT_EQ(events(), (std::vector<std::string>{"208 home WPA-PSK PROFILE_ADDED", "208 home WPA-PSK PROFILE_ADDED",
                                                  "208 home WPA-PSK PROFILE_CHANGED", "209 13",
                                                  "208 \"home\" WPA-PSK PROFILE_DELETED"}));
    EXPECT_EQ(profiles.countProfile(), 0);
    EXPECT_EQ(listed().find("home"), std::string::npos);
}

// An enterprise profile goes out with fields the request left empty. The identity was not set, yet
// reading it back gives a pair of quotes with nothing between, so it was sent as an empty string
// and not left out.
TEST_F(ProfilesTest, EnterpriseProfilesSendTheirEmptyFields) {
    UJO_REQUIRE_NETNS(*ns);
    NetworkItem item;
    item.ssid = "office";
    item.secured = "yes";
    item.smethod = "WPA-EAP";
    item.eapmethod = "PEAP";
    item.psk = "secret-word";
    item.phase2 = "auth=MSCHAPV2";
    // Capturing starts before the create, so the logged request is included. It must show the
    // password as stars and the other fields in clear text.
    LogCapture log;
    profiles.doCreateNetwork(item);
    EXPECT_EQ(events(), std::vector<std::string>{"208 office WPA-EAP PROFILE_ADDED"});
    std::string identity;
    profiles.wpaGetNetworkAttr(0, "identity", identity);
    EXPECT_EQ(identity, "\"\"");
    std::string phase2;
    profiles.wpaGetNetworkAttr(0, "phase2", phase2);
    EXPECT_EQ(phase2, "\"auth=MSCHAPV2\"");
    EXPECT_NE(saved().find("eap=PEAP"), std::string::npos);
    EXPECT_FALSE(log.contains("secret-word"));
    EXPECT_TRUE(log.contains("psk=***********, wps=, identity=, eapmethod=PEAP"));
}

}  // namespace

namespace {

TEST_F(ProfilesTest, QueriesReadTheProfilesAndTheConnection) {
    UJO_REQUIRE_NETNS(*ns);
    SavedConnInfo saved;
    Queries queries(control, profiles, saved);
    NetworkItem open;
    open.ssid = "open net";
    NetworkItem wep;
    wep.ssid = "wepnet";
    wep.secured = "yes";
    wep.smethod = "NONE";
    wep.wep_key0 = "abcde";
    wep.wep_tx_keyidx = "0";
    NetworkItem home = psk("home", "password1");
    home.priority = "0";
    NetworkItem office;
    office.ssid = "office";
    office.secured = "yes";
    office.smethod = "WPA-EAP";
    office.eapmethod = "PEAP";
    office.token = "tok-7";
    // The order of creation fixes the ids used below: open net is 0, wepnet 1, home 2 and office
    // 3.
    for (const NetworkItem &item : {open, wep, home, office}) profiles.doCreateNetwork(item);
    ASSERT_EQ(events().size(), 4u);
    // Makes the status of all four networks the same fixed text, whatever the supplicant was
    // doing, and keeps it from connecting before the "NA" check further down.
    control.wpaCommand("DISABLE_NETWORK all");

    std::string config;
    EXPECT_EQ(queries.getConfig(config), 0);
    const std::string S("\x19");
    // Fields are separated by the byte 0x19 and records end in a newline. Only home was given a
    // protocol, so the others show WPA and RSN together. wepnet was created with method NONE and
    // is shown as WEP, while the network with no security at all is shown as OPEN.
    EXPECT_EQ(config, "ssid=\"open net\"" + S + "hidden=0" + S + "proto=WPA RSN" + S + "key_mgmt=OPEN" + S +
                          "priority=0" + S + "status=[DISABLED]\n"
                          "ssid=\"wepnet\"" + S + "hidden=0" + S + "proto=WPA RSN" + S + "key_mgmt=WEP" + S +
                          "priority=0" + S + "status=[DISABLED]\n"
                          "ssid=\"home\"" + S + "hidden=0" + S + "proto=RSN" + S + "key_mgmt=WPA-PSK" + S +
                          "priority=0" + S + "status=[DISABLED]\n"
                          "ssid=\"office\"" + S + "hidden=0" + S + "proto=WPA RSN" + S + "key_mgmt=WPA-EAP" + S +
                          "priority=0" + S + "status=[DISABLED]\n");
    std::string tokens;
    queries.getTokens(tokens);
    EXPECT_EQ(tokens, "tok-7");
    // The lookup takes the SSID as given: the supplicant's quoted form matches.
    std::string token = "kept";
    // The value "kept" is a marker: a lookup that finds nothing must leave the caller's string as
    // it was.
    queries.getTokenId(office, token);
    EXPECT_EQ(token, "kept");
    NetworkItem quoted = office;
    quoted.ssid = "\"office\"";
    queries.getTokenId(quoted, token);
    EXPECT_EQ(token, "tok-7");
    std::string ssid, keyMgmt, proto;
    queries.getSsidFromId(1, ssid, keyMgmt, proto);
    EXPECT_EQ(ssid + " " + keyMgmt, "\"wepnet\" WEP");
    ssid = "kept";
    queries.getSsidFromId(-1, ssid, keyMgmt, proto);
    EXPECT_EQ(ssid, "kept");

    std::string info;
    queries.getConnectionInfo(info);
    EXPECT_EQ(info, "NA");
    // Selecting a network enables it and starts a connection that completes later, so the query is
    // repeated until it stops answering "NA".
    control.wpaCommand("SELECT_NETWORK 0");
    ASSERT_TRUE(eventually([&] {
        queries.getConnectionInfo(info);
        return info != "NA";
    }, std::chrono::milliseconds(10000)));
    // Here the SSID comes without quotes, unlike in getConfig(). The wired driver reports a fixed
    // group address as BSSID and no frequency, and the interface has no IP address, so the last
    // field is empty.
    EXPECT_EQ(info, "ssid=open net" + S + "key_mgmt=OPEN" + S + "bssid=01:80:c2:00:00:03" + S + "freq=0" + S + "ip=");
}

}  // namespace
