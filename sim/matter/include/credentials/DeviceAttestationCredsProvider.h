// The device's attestation credentials: its certification declaration, its attestation
// certificate (DAC) and the intermediate that issued it (PAI), and signatures with the
// attestation key, which never leaves the provider.
#pragma once

#include "lib/core/CHIPError.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

class DeviceAttestationCredentialsProvider {
public:
    virtual ~DeviceAttestationCredentialsProvider() = default;
    // Each fills the span and shrinks it to the item's length.
    virtual CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) = 0;
    virtual CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) = 0;
    virtual CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) = 0;
    virtual CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) = 0;
    // A raw P-256 ECDSA signature (64 bytes) over the message with SHA-256.
    virtual CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                    MutableByteSpan& out_signature_buffer) = 0;
};

DeviceAttestationCredentialsProvider* GetDeviceAttestationCredentialsProvider();
void SetDeviceAttestationCredentialsProvider(DeviceAttestationCredentialsProvider* provider);

}  // namespace Credentials
}  // namespace chip
