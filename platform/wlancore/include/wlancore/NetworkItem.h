// One network profile as the host describes it. Every field is a text; an
// empty text means the field was not given.
#ifndef WLANCORE_NETWORK_ITEM_H
#define WLANCORE_NETWORK_ITEM_H

#include <string>

namespace wlan {

struct NetworkItem {
    std::string ssid;
    std::string hidden;
    std::string priority;
    std::string secured;  // "yes" for a secured network
    std::string smethod;  // the supplicant's key management value
    std::string proto;
    std::string wep_key0, wep_key1, wep_key2, wep_key3;
    std::string wep_tx_keyidx;
    std::string psk;
    std::string wps;
    std::string identity;
    std::string eapmethod;
    std::string phase2;
    std::string client_cert;
    std::string priv_key;
    std::string priv_key_pass;
    std::string token;
    std::string ip_address, net_mask, gateway, dns1, dns2;
    std::string sae_password;
};

}  // namespace wlan

#endif
