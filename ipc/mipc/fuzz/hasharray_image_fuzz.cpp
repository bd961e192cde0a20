// A hash-array segment as another process may have left it: every reader
// walks it without leaving the segment.
#include <cstdint>
#include <cstring>
#include <vector>

#include "mipc.h"
#include "mipc_internal.h"

namespace {
// Copies each fuzzer input over a zeroed, segment-sized image, opens it as a hash-array view and
// runs the key listing, the typed getters and the text dump over it. No result is asserted: a read
// outside the image shows up as a crash or a sanitizer report.
std::vector<uint8_t> g_image(MIPC_HASHARRAY_SEGMENT_SIZE);
const int kMaxKeys = 64;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    MipcSetQlog(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The image is shared between runs, so clearing it keeps the tail of a longer earlier input
    // out of this one; a 10-byte input is followed by zeros up to 0x40000.
    std::fill(g_image.begin(), g_image.end(), 0);
    if (size) memcpy(g_image.data(), data, size < g_image.size() ? size : g_image.size());
    MipcHasharrayHandleStruct *view = MipcHasharrayViewImage(g_image.data());
    if (!view) return 0;
    int hashes = MipcHasharrayGetHashCount(view);
    for (int i = 0; i < hashes && i < 16; ++i) {
        const char *keys[kMaxKeys];
        int count = kMaxKeys;
        if (MipcHasharrayKeys(view, i, keys, &count) != mipcErrNone) continue;
        for (int k = 0; k < count && k < kMaxKeys; ++k) {
            int type = 0, length = 0;
            if (MipcHasharrayCheckKey(view, i, keys[k], &type, &length) != mipcErrNone) continue;
            int number;
            int64_t wide;
            uint64_t unsignedWide;
            const char *text;
            const void *blob;
            int blobLength;
            // The getters run whatever type the key check reported, so type mismatches are
            // exercised too.
            MipcHasharrayGetInt(view, i, keys[k], &number);
            MipcHasharrayGetInt64(view, i, keys[k], &wide);
            MipcHasharrayGetUInt64(view, i, keys[k], &unsignedWide);
            if (MipcHasharrayGetString(view, i, keys[k], &text) == mipcErrNone) (void)strlen(text);
            MipcHasharrayGetBlob(view, i, keys[k], &blob, &blobLength);
        }
    }
    char text[4096];
    int length = sizeof text;
    MipcHasharrayToString(view, text, &length);
    MipcHasharrayReleaseView(view);
    return 0;
}
