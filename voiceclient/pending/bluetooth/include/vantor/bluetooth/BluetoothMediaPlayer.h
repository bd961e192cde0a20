/* Placeholder: the media player of the Bluetooth source handed to the
 * default client; records "shutdown:BluetoothMediaPlayer". */
#ifndef VANTOR_BLUETOOTH_BLUETOOTH_MEDIA_PLAYER_H
#define VANTOR_BLUETOOTH_BLUETOOTH_MEDIA_PLAYER_H

#include "vantor/pending/PlaceholderMediaPlayer.h"

namespace corvane {
namespace bluetooth {

class BluetoothMediaPlayer : public ::vantor::pending::PlaceholderMediaPlayer {
public:
    static ::vantor::pending::PlaceholderControl& placeholder() {
        return ::vantor::pending::control<BluetoothMediaPlayer>();
    }
    BluetoothMediaPlayer() : PlaceholderMediaPlayer("BluetoothMediaPlayer", placeholder()) {}
};

}  // namespace bluetooth
}  // namespace corvane

#endif
