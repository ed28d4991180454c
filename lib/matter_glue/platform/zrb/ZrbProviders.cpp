/*
 * Answers the Matter stack's questions about the device: commissioning data, product information,
 * labels and locales, and attestation credentials. Provisioned values are fetched from key storage
 * on each call through LoadNumber, LoadText or LoadCryptoStorageKey. User labels live in the
 * persistent storage behind mStorage as a count per endpoint plus one TLV record per index. The
 * hardware version and the certification declaration are held in memory and have to be set before
 * their getters succeed. Each provider is a single object created by the first call of its Get
 * function.
 */
#include "matter_glue/platform/zrb/ZrbProviders.h"

#include <stdlib.h>
#include <string.h>

#include "lib/core/TLV.h"
#include "lib/support/CodeUtils.h"
#include "lib/support/DefaultStorageKeyAllocator.h"
#include "matter_glue/platform/zrb/ZrbCryptoStorage.h"
#include "vesk/core/vesk_check.h"

namespace chip {

namespace DeviceLayer {

using namespace ZRB;

namespace {

// A stored number into its destination: a record longer than the destination is
// CHIP_ERROR_BUFFER_TOO_SMALL, a shorter one fills only its own (lowest) bytes.
template <typename T>
CHIP_ERROR LoadNumber(VeskHalCryptoKeyType type, uint32_t id, T& value) {
    // The buffer is exactly as large as the number, which is what makes a longer record fail in
    // LoadCryptoStorageKey.
    uint8_t bytes[sizeof(T)] = {};
    MutableByteSpan span(bytes);
    ReturnErrorOnFailure(LoadCryptoStorageKey(type, id, span));
    T result = 0;
    // Lowest byte first: the bytes 0x34 0x12 give 0x1234, and a single byte 0x34 gives 0x0034. An
    // empty record gives 0.
    for(size_t i = 0; i < span.size(); i++) {
        result = static_cast<T>(result | (static_cast<T>(bytes[i]) << (8 * i)));
    }
    // Assigned only at the end, so a failed load leaves the caller's value as it was.
    value = result;
    return CHIP_NO_ERROR;
}

// A stored string, copied as stored (with its terminator).
CHIP_ERROR LoadText(uint32_t id, char* buf, size_t bufSize) {
    // Key storage would copy straight into this pointer. A buffer that is too small for the whole
    // record is an error; the text is not cut to fit.
    VerifyOrReturnError(buf != nullptr, CHIP_ERROR_INVALID_ARGUMENT);
    MutableByteSpan span(reinterpret_cast<uint8_t*>(buf), bufSize);
    return LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterDeviceInfo, id, span);
}

}  // namespace

CHIP_ERROR CommissionableDataProviderImpl::GetSetupDiscriminator(uint16_t& setupDiscriminator) {
    return LoadNumber(VeskHalCryptoKeyTypeMatterSetup, kSetupItemDiscriminator, setupDiscriminator);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupDiscriminator(uint16_t setupDiscriminator) {
    (void)setupDiscriminator;
    // The provisioned value cannot be changed through this interface; the argument is ignored.
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pIterationCount(uint32_t& iterationCount) {
    return LoadNumber(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pIterationCount, iterationCount);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pSalt(MutableByteSpan& saltBuf) {
    return LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pSalt, saltBuf);
}

CHIP_ERROR CommissionableDataProviderImpl::GetSpake2pVerifier(MutableByteSpan& verifierBuf, size_t& outVerifierLen) {
    ReturnErrorOnFailure(LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterSetup, kSetupItemSpake2pVerifier, verifierBuf));
    // The load has shrunk the span to the record, so its size is now the verifier's length, not
    // the buffer's capacity.
    outVerifierLen = verifierBuf.size();
    return CHIP_NO_ERROR;
}

CHIP_ERROR CommissionableDataProviderImpl::GetSetupPasscode(uint32_t& setupPasscode) {
    return LoadNumber(VeskHalCryptoKeyTypeMatterSetup, kSetupItemPasscode, setupPasscode);
}

CHIP_ERROR CommissionableDataProviderImpl::SetSetupPasscode(uint32_t setupPasscode) {
    (void)setupPasscode;
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

namespace ZRB {

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorName(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoVendorName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetVendorId(uint16_t& vendorId) {
    return LoadNumber(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoVendorId, vendorId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductName(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductName, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductId(uint16_t& productId) {
    return LoadNumber(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoProductId, productId);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetPartNumber(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoPartNumber, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductURL(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductUrl, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductLabel(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoProductLabel, buf, bufSize);
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetSerialNumber(char* buf, size_t bufSize) {
    return LoadText(kDeviceInfoSerialNumber, buf, bufSize);
}

// The record is four bytes: the year with its low byte first, then month and day. The bytes 0xE8
// 0x07 make the year 0x07E8, which is 2024. Month and day are not checked for range.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetManufacturingDate(uint16_t& year, uint8_t& month, uint8_t& day) {
    uint8_t date[4] = {};
    MutableByteSpan span(date);
    ReturnErrorOnFailure(LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterDeviceInfo, kDeviceInfoManufacturingDate, span));
    // A shorter record loads without error, so its length is checked here; otherwise the missing
    // bytes would be read as zeros. The outputs are written only after this.
    VerifyOrReturnError(span.size() == sizeof(date), CHIP_ERROR_INVALID_ARGUMENT);
    year = static_cast<uint16_t>(date[0] | (date[1] << 8));
    month = date[2];
    day = date[3];
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersion(uint16_t& hardwareVersion) {
    // The text doubles as the mark that a version was set, so the number is refused as well while
    // the text is empty.
    VerifyOrReturnError(mHardwareVersionText[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    hardwareVersion = mHardwareVersion;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetHardwareVersionString(char* buf, size_t bufSize) {
    VerifyOrReturnError(mHardwareVersionText[0] != '\0', CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(buf != nullptr && bufSize > 0, CHIP_ERROR_BUFFER_TOO_SMALL);
    // Leaves one byte for the terminator and cuts a longer text: with a buffer of 4, "1.2.3" comes
    // back as "1.2".
    size_t length = strnlen(mHardwareVersionText, bufSize - 1);
    memcpy(buf, mHardwareVersionText, length);
    buf[length] = '\0';
    return CHIP_NO_ERROR;
}

// Must be given a text that is not empty, or both hardware version getters keep returning
// CHIP_ERROR_INCORRECT_STATE even though the number is stored.
CHIP_ERROR DeviceInstanceInfoProviderImpl::SetHardwareVersion(uint16_t number, const char* text) {
    mHardwareVersion = number;
    // Cleared first so that a shorter text leaves no tail of the previous one. The copy below
    // brings no terminator of its own and relies on these zeros.
    memset(mHardwareVersionText, 0, sizeof(mHardwareVersionText));
    if(text != nullptr) {
        memcpy(mHardwareVersionText, text, strnlen(text, kHardwareVersionTextLength));
    }
    return CHIP_NO_ERROR;
}

// Reports success with an empty id, so callers have to look at the size and not just at the
// result.
CHIP_ERROR DeviceInstanceInfoProviderImpl::GetRotatingDeviceIdUniqueId(MutableByteSpan& uniqueIdSpan) {
    uniqueIdSpan.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductFinish(uint8_t* finish) {
    (void)finish;
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

CHIP_ERROR DeviceInstanceInfoProviderImpl::GetProductPrimaryColor(uint8_t* primaryColor) {
    (void)primaryColor;
    return CHIP_ERROR_NOT_IMPLEMENTED;
}

// Created on the first call; the static pointer starts out null. Nothing here deletes the object,
// so the pointer may be kept. The two functions below work alike.
CommissionableDataProviderImpl* GetCommissionableDataProvider() {
    static CommissionableDataProviderImpl* zrb_instance;
    if(zrb_instance == nullptr) {
        zrb_instance = new CommissionableDataProviderImpl();
    }
    return zrb_instance;
}

DeviceInstanceInfoProviderImpl* GetDeviceInstanceInfoProvider() {
    static DeviceInstanceInfoProviderImpl* zrb_instance;
    if(zrb_instance == nullptr) {
        zrb_instance = new DeviceInstanceInfoProviderImpl();
    }
    return zrb_instance;
}

DeviceInfoProviderImpl* GetDeviceInfoProvider() {
    static DeviceInfoProviderImpl* zrb_instance;
    if(zrb_instance == nullptr) {
        zrb_instance = new DeviceInfoProviderImpl();
    }
    return zrb_instance;
}

}  // namespace ZRB

// --- Device information: labels, locales, calendars -------------------------------------------

namespace {

const char* const kSupportedLocales[] = {"en-US", "zh-CN", "ru-RU"};

// Stands for a list without entries, so that callers get a real iterator and need no null case.
// Release deletes the object, so it has to come from new and must not be used afterwards.
template <typename T>
class EmptyIterator : public DeviceInfoProvider::Iterator<T> {
public:
    size_t Count() override { return 0; }
    bool Next(T& item) override {
        (void)item;
        return false;
    }
    void Release() override { delete this; }
};

// Walks the fixed table of locales. The spans it hands out point at string literals and stay valid
// after Release.
class LocalesIterator : public DeviceInfoProvider::SupportedLocalesIterator {
public:
    size_t Count() override { return ArraySize(kSupportedLocales); }
    bool Next(CharSpan& item) override {
        // Once the end is reached the index stays there, so further calls keep returning false.
        if(mIndex >= ArraySize(kSupportedLocales)) {
            return false;
        }
        item = CharSpanFromNullTerminatedString(kSupportedLocales[mIndex++]);
        return true;
    }
    void Release() override { delete this; }

private:
    size_t mIndex = 0;
};

// Yields the Gregorian calendar once; mDone then ends the iteration.
class CalendarIterator : public DeviceInfoProvider::SupportedCalendarTypesIterator {
public:
    size_t Count() override { return 1; }
    bool Next(DeviceInfoProvider::CalendarType& item) override {
        if(mDone) {
            return false;
        }
        item = DeviceInfoProvider::CalendarType::kGregorian;
        mDone = true;
        return true;
    }
    void Release() override { delete this; }

private:
    bool mDone = false;
};

}  // namespace

// Walks an endpoint's user labels, reading each one from storage only when Next asks for it. The
// count is taken once at construction, so a later change of the stored length is not noticed by an
// iterator already in use.
class UserLabelIteratorImpl : public DeviceInfoProvider::UserLabelIterator {
public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint) : mProvider(provider), mEndpoint(endpoint) {
        size_t count = 0;
        // A count that cannot be read, for example because none was ever stored, is treated as no
        // labels.
        mTotal = provider.GetUserLabelLength(endpoint, count).IsSuccess() ? count : 0;
    }
    size_t Count() override { return mTotal; }
    // The label's texts stay valid until the next call.
    bool Next(DeviceInfoProvider::UserLabelType& item) override {
        // A label that cannot be read ends the walk even if later ones exist. The index is not
        // advanced then, so another call tries the same label again. Count can therefore be higher
        // than the number of labels delivered.
        if(mIndex >= mTotal || !mProvider.GetUserLabelAt(mEndpoint, mIndex, mName, mValue).IsSuccess()) {
            return false;
        }
        mIndex++;
        // The spans point into this object's own buffers, so they are also gone after Release.
        item.label = CharSpanFromNullTerminatedString(mName);
        item.value = CharSpanFromNullTerminatedString(mValue);
        return true;
    }
    void Release() override { delete this; }

private:
    // Held by reference: the provider has to outlive the iterator.
    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint;
    size_t mIndex = 0;
    size_t mTotal = 0;
    // Both buffers have one byte more than the longest text, for the terminator that
    // GetUserLabelAt writes.
    char mName[DeviceInfoProvider::kMaxLabelNameLength + 1] = {};
    char mValue[DeviceInfoProvider::kMaxLabelValueLength + 1] = {};
};

// No endpoint has fixed labels here, so the endpoint is ignored. The caller must call Release on
// this iterator, as on those of the functions below.
DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId endpoint) {
    (void)endpoint;
    return new EmptyIterator<FixedLabelType>();
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    return new UserLabelIteratorImpl(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return new LocalesIterator();
}

DeviceInfoProvider::SupportedCalendarTypesIterator* DeviceInfoProviderImpl::IterateSupportedCalendarTypes() {
    return new CalendarIterator();
}

// Fails with the storage's own error when no count was stored for the endpoint; val is written
// only on success.
CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint32_t count = 0;
    // Goes in as the capacity and comes back as the length read, which is then compared with the
    // four bytes SetUserLabelLength writes.
    uint16_t size = sizeof(count);
    ReturnErrorOnFailure(
        mStorage->SyncGetKeyValue(DefaultStorageKeyAllocator::UserLabelLengthKey(endpoint).KeyName(), &count, size));
    VerifyOrReturnError(size == sizeof(count), CHIP_ERROR_INTEGRITY_CHECK_FAILED);
    val = count;
    return CHIP_NO_ERROR;
}

// Writes only the count. Labels beyond a smaller count stay in storage until DeleteUserLabelAt
// removes them, but the iterator no longer reaches them.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(val <= kMaxUserLabels, CHIP_ERROR_NO_MEMORY);
    // Stored with a fixed width, so the record does not depend on the size of size_t.
    uint32_t count = static_cast<uint32_t>(val);
    return mStorage->SyncSetKeyValue(DefaultStorageKeyAllocator::UserLabelLengthKey(endpoint).KeyName(), &count,
                                     sizeof(count));
}

// Stores one label as a TLV structure with the name under context tag 0 and the value under tag 1,
// replacing what was at that index. The count is not touched, so the iterator shows a new label
// only once SetUserLabelLength covers its index.
CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(index < kMaxUserLabels, CHIP_ERROR_NO_MEMORY);
    // The same limits size the buffers that GetUserLabelAt fills, so a longer text must not get
    // into storage.
    VerifyOrReturnError(userLabel.label.size() <= kMaxLabelNameLength && userLabel.value.size() <= kMaxLabelValueLength,
                        CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t buffer[kUserLabelTlvMaxSize];
    TLV::TLVWriter writer;
    writer.Init(buffer, sizeof(buffer));
    TLV::TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(TLV::AnonymousTag(), TLV::kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(0), userLabel.label));
    ReturnErrorOnFailure(writer.Put(TLV::ContextTag(1), userLabel.value));
    ReturnErrorOnFailure(writer.EndContainer(outer));
    ReturnErrorOnFailure(writer.Finalize());
    // Only the bytes actually written are stored, not the whole buffer.
    return mStorage->SyncSetKeyValue(
        DefaultStorageKeyAllocator::UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).KeyName(), buffer,
        static_cast<uint16_t>(writer.GetLengthWritten()));
}

// Removes just the record at this index: later labels do not move up and the count stays. A gap
// below the count would stop the iterator there.
CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    return mStorage->SyncDeleteKeyValue(
        DefaultStorageKeyAllocator::UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).KeyName());
}

// Reads back what SetUserLabelAt wrote. The caller's buffers must hold kMaxLabelNameLength + 1 and
// kMaxLabelValueLength + 1 bytes. On a failure partway, name may already be filled while value is
// not.
CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelAt(EndpointId endpoint, size_t index, char* name, char* value) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    uint8_t buffer[kUserLabelTlvMaxSize];
    uint16_t size = sizeof(buffer);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(
        DefaultStorageKeyAllocator::UserLabelIndexKey(endpoint, static_cast<uint32_t>(index)).KeyName(), buffer, size));
    TLV::TLVReader reader;
    // Limited to the length read, so the parser does not run into the unused rest of the buffer.
    reader.Init(buffer, size);
    TLV::TLVType outer;
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_Structure, TLV::AnonymousTag()));
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // The elements are expected in the order they were written, and a different type or tag ends
    // the read with an error.
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(0)));
    ReturnErrorOnFailure(reader.GetString(name, kMaxLabelNameLength + 1));
    ReturnErrorOnFailure(reader.Next(TLV::kTLVType_UTF8String, TLV::ContextTag(1)));
    ReturnErrorOnFailure(reader.GetString(value, kMaxLabelValueLength + 1));
    return reader.ExitContainer(outer);
}

}  // namespace DeviceLayer

namespace Credentials {
namespace ZRB {

using namespace DeviceLayer::ZRB;

// Copies the declaration kept in memory and shrinks the span to it. Until
// SetCertificationDeclaration has stored one, the result is CHIP_ERROR_CERT_NOT_FOUND.
CHIP_ERROR ZRBDACProvider::GetCertificationDeclaration(MutableByteSpan& out_cd_buffer) {
    VerifyOrReturnError(mCertificationDeclaration != nullptr, CHIP_ERROR_CERT_NOT_FOUND);
    VerifyOrReturnError(CopySpanToMutableSpan(ByteSpan(mCertificationDeclaration, mCertificationDeclarationLength),
                                              out_cd_buffer),
                        CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

// Firmware information is reported as empty, with success.
CHIP_ERROR ZRBDACProvider::GetFirmwareInformation(MutableByteSpan& out_firmware_info_buffer) {
    out_firmware_info_buffer.reduce_size(0);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ZRBDACProvider::GetDeviceAttestationCert(MutableByteSpan& out_dac_buffer) {
    return LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterAttestation, kAttestationItemDac, out_dac_buffer);
}

CHIP_ERROR ZRBDACProvider::GetProductAttestationIntermediateCert(MutableByteSpan& out_pai_buffer) {
    return LoadCryptoStorageKey(VeskHalCryptoKeyTypeMatterAttestation, kAttestationItemPai, out_pai_buffer);
}

// The private key does not pass through this class: only its type and id go down, and the raw
// signature comes back.
CHIP_ERROR ZRBDACProvider::SignWithDeviceAttestationKey(const ByteSpan& message_to_sign,
                                                        MutableByteSpan& out_signature_buffer) {
    return SignWithECDSA256Key(VeskHalCryptoKeyTypeMatterAttestation, kAttestationItemPrivateKey, message_to_sign,
                               out_signature_buffer);
}

// Takes a copy, so the caller's data need not outlive the call. It can be set only once, and a
// second call gets CHIP_ERROR_INCORRECT_STATE; that way the stored copy is not replaced while in
// use.
CHIP_ERROR ZRBDACProvider::SetCertificationDeclaration(const uint8_t* data, size_t length) {
    vesk_check(data != nullptr);
    VerifyOrReturnError(mCertificationDeclaration == nullptr, CHIP_ERROR_INCORRECT_STATE);
    VerifyOrReturnError(length <= kMaxCertificationDeclarationLength, CHIP_ERROR_INVALID_ARGUMENT);
    // A length of zero succeeds but stores nothing, so the getter still finds no declaration and a
    // later call may set one. The data pointer must not be null even then.
    if(length == 0) {
        return CHIP_NO_ERROR;
    }
    uint8_t* copy = static_cast<uint8_t*>(malloc(length));
    memcpy(copy, data, length);
    mCertificationDeclarationLength = length;
    // A pointer that is not null marks the declaration as set, both for the getter and for the
    // check above.
    mCertificationDeclaration = copy;
    return CHIP_NO_ERROR;
}

ZRBDACProvider* GetDeviceAttestationCredentialsProvider() {
    static ZRBDACProvider* zrb_instance;
    if(zrb_instance == nullptr) {
        zrb_instance = new ZRBDACProvider();
    }
    return zrb_instance;
}

}  // namespace ZRB
}  // namespace Credentials

}  // namespace chip
