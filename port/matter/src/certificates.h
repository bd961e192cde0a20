// The stand-in's commissioning material: certificate chains, attestation
// and signing request elements and their signatures, derived from the
// accessory and the fabric so that every step can check what it is given.
// Not cryptography: a keyed digest stands in for a signature.
#ifndef PORT_MATTER_CERTIFICATES_H
#define PORT_MATTER_CERTIFICATES_H

#include "port/matter/fake.h"

#include <cstdint>

namespace port {
namespace matter {

// 32 bytes that depend on every byte of `data` and on `key`.
Bytes sign(const Bytes &data, uint64_t key);
Bytes dacChain(const Commissionable &accessory);
Bytes paiChain(const Commissionable &accessory);
Bytes attestationElements(const Commissionable &accessory, const Bytes &nonce);
Bytes csrElements(uint64_t node, const Bytes &nonce);
Bytes rootCertificate(uint64_t fabric);
Bytes intermediateCertificate(uint64_t fabric);
Bytes operationalCertificate(uint64_t fabric, uint64_t node);
// 16 bytes.
Bytes identityProtectionKey(uint64_t fabric);
// The value of the extended PAN ID element of a Thread dataset (empty when
// it has none or the dataset is malformed).
Bytes datasetExtendedPanId(const Bytes &dataset);

}  // namespace matter
}  // namespace port

#endif
