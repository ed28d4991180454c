// This device's providers: commissioning data, attestation credentials and identity from key
// storage (read again at every request), the certification declaration and the hardware
// version from the host's Initialization frame, user labels in persistent storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "credentials/DeviceAttestationCredsProvider.h"
#include "platform/CommissionableDataProvider.h"
#include "platform/DeviceInfoProvider.h"
#include "platform/DeviceInstanceInfoProvider.h"

namespace chip {

namespace DeviceLayer {

// Matter SDK code asks these classes, through its abstract provider interfaces, for the data that
// differs per device: onboarding parameters, product identity, labels and attestation material.
// Data arrives by two routes. Stored values are read when a getter is called, while the hardware
// version and the certification declaration are pushed in by the host through SetHardwareVersion
// and SetCertificationDeclaration and held in members. Those two setters therefore have to run
// before the SDK asks for the values. The free Get functions return the concrete classes, because
// the setters are not part of the SDK interfaces.
class CommissionableDataProviderImpl : public CommissionableDataProvider {
public:
    CHIP_ERROR GetSetupDiscriminator(uint16_t& setupDiscriminator) override;
    CHIP_ERROR SetSetupDiscriminator(uint16_t setupDiscriminator) override;
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& iterationCount) override;
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& saltBuf) override;
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) override;
    CHIP_ERROR GetSetupPasscode(uint32_t& setupPasscode) override;
    CHIP_ERROR SetSetupPasscode(uint32_t setupPasscode) override;
};

class DeviceInfoProviderImpl : public DeviceInfoProvider {
public:
    static constexpr size_t kMaxUserLabels = 10;
    static constexpr size_t kUserLabelTlvMaxSize = 42;

    // The SDK's iterators are handed back with Release() once the walk is over, so the caller must
    // not delete them.
    FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) override;
    UserLabelIterator* IterateUserLabel(EndpointId endpoint) override;
    SupportedLocalesIterator* IterateSupportedLocales() override;
    SupportedCalendarTypesIterator* IterateSupportedCalendarTypes() override;

protected:
    // The base class builds its list operations, such as SetUserLabelList, from these four hooks,
    // so the stored length and the stored entries have to stay in step.
    CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) override;
    CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) override;
    CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) override;
    CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) override;

private:
    // The iterator walks the labels by index and needs the private GetUserLabelAt for it.
    friend class UserLabelIteratorImpl;
    // No buffer sizes are passed: the caller must supply room for the longest stored name and
    // value.
    CHIP_ERROR GetUserLabelAt(EndpointId endpoint, size_t index, char* name, char* value);
};

namespace ZRB {

class DeviceInstanceInfoProviderImpl : public DeviceInstanceInfoProvider {
public:
    static constexpr size_t kHardwareVersionTextLength = 19;

    CHIP_ERROR GetVendorName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetVendorId(uint16_t& vendorId) override;
    CHIP_ERROR GetProductName(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductId(uint16_t& productId) override;
    CHIP_ERROR GetPartNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductURL(char* buf, size_t bufSize) override;
    CHIP_ERROR GetProductLabel(char* buf, size_t bufSize) override;
    CHIP_ERROR GetSerialNumber(char* buf, size_t bufSize) override;
    CHIP_ERROR GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) override;
    CHIP_ERROR GetHardwareVersion(uint16_t& hardwareVersion) override;
    CHIP_ERROR GetHardwareVersionString(char* buf, size_t bufSize) override;
    CHIP_ERROR GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) override;
    CHIP_ERROR GetProductFinish(uint8_t* finish) override;
    CHIP_ERROR GetProductPrimaryColor(uint8_t* primaryColor) override;

    // From the host: the number and the first 19 characters of the text.
    CHIP_ERROR SetHardwareVersion(uint16_t number, const char* text);

private:
    // Stays 0 until the host has reported a number.
    uint16_t mHardwareVersion = 0;
    // One byte more than the text limit leaves room for the terminator; zeroed, it reads as an
    // empty string until the host sets it.
    char mHardwareVersionText[kHardwareVersionTextLength + 1] = {};
};

CommissionableDataProviderImpl* GetCommissionableDataProvider();
// Returns the implementation type so that the code handling host frames can call
// SetHardwareVersion.
DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider();
DeviceInfoProviderImpl* GetDeviceInfoProvider();

}  // namespace ZRB
}  // namespace DeviceLayer

namespace Credentials {
namespace ZRB {

class ZRBDACProvider : public DeviceAttestationCredentialsProvider {
public:
    static constexpr size_t kMaxCertificationDeclarationLength = 512;

    CHIP_ERROR GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) override;
    CHIP_ERROR GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) override;
    CHIP_ERROR GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) override;
    CHIP_ERROR GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) override;
    CHIP_ERROR SignWithDeviceAttestationKey(const ByteSpan& message_to_sign, MutableByteSpan& out_signature_buffer) override;

    // From the host, once per boot: a heap copy kept for the rest of the run time. A length of 0
    // leaves it unset; a second declaration is refused (CHIP_ERROR_INCORRECT_STATE).
    CHIP_ERROR SetCertificationDeclaration(const uint8_t* data, size_t length);
    bool HasCertificationDeclaration() const { return mCertificationDeclaration != nullptr; }

private:
    // Doubles as the "already set" flag behind HasCertificationDeclaration, so it must stay null
    // until a declaration has really been stored.
    uint8_t* mCertificationDeclaration = nullptr;
    // Belongs to the pointer above: the two must change together.
    size_t mCertificationDeclarationLength = 0;
};

ZRBDACProvider* GetDeviceAttestationCredentialsProvider();

}  // namespace ZRB
}  // namespace Credentials

}  // namespace chip
