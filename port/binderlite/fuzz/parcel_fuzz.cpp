// Parcels arrive from other processes: reading any byte string as any
// sequence of fields must stay inside the data.
#include "binderlite/binder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace binderlite;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t plan = data[0];
    Parcel parcel = Parcel::fromWire(std::vector<uint8_t>(data + 1, data + size), {}, nullptr);
    for (int step = 0; step < 8; ++step) {
        switch ((plan >> (step % 4 * 2)) & 3) {
        case 0: parcel.readInt32(); break;
        case 1: {
            std::u16string text;
            parcel.readString16(&text);
            utf16ToUtf8(text);
            break;
        }
        case 2: parcel.readStrongBinder(); break;
        default: parcel.readFileDescriptor(); break;
        }
    }
    parcel.setDataPosition(0);
    parcel.enforceInterface("kiln42.IShmInterface");
    return 0;
}
