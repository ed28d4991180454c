// Matter operational certificates: TLV decoding, the X.509 form of their signed part, chain
// checks and issuing.
#include "credentials/CHIPCert.h"

#include <stdio.h>
#include <string.h>

#include "lib/asn1/ASN1.h"
#include "lib/support/CodeUtils.h"

namespace chip {
namespace Credentials {

using namespace ASN1;
using namespace TLV;

namespace {

// These three values are the only algorithm, key type and curve that ConvertTBS accepts, and
// WriteCertTLV writes the same constants, so issuing and decoding agree through them.
constexpr uint8_t kSigAlgoEcdsaWithSha256 = 1;
constexpr uint8_t kPubKeyAlgoEc = 1;
constexpr uint8_t kCurvePrime256v1 = 1;

const uint8_t kOidEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
const uint8_t kOidEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const uint8_t kOidPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const uint8_t kOidBasicConstraints[] = {0x55, 0x1D, 0x13};
const uint8_t kOidKeyUsage[] = {0x55, 0x1D, 0x0F};
const uint8_t kOidExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
const uint8_t kOidSubjectKeyId[] = {0x55, 0x1D, 0x0E};
const uint8_t kOidAuthorityKeyId[] = {0x55, 0x1D, 0x23};

// X.520 attribute types by DN tag 1 to 16; the Matter ones below 1.3.6.1.4.1.37244.1.
struct AttributeOid {
    // The length is needed because the entries differ in size: most use 3 of the 10 bytes, the
    // last one uses all 10, and the unused bytes must not reach the encoded object identifier.
    uint8_t length;
    uint8_t bytes[10];
};
// Indexed by tag minus 1 in WriteRDN, so the order of the entries is the mapping itself. Moving or
// inserting one changes the X.509 name of existing certificates, and their signatures would no
// longer verify.
const AttributeOid kStringAttributeOids[16] = {
    {3, {0x55, 0x04, 0x03}}, {3, {0x55, 0x04, 0x04}}, {3, {0x55, 0x04, 0x05}}, {3, {0x55, 0x04, 0x06}},
    {3, {0x55, 0x04, 0x07}}, {3, {0x55, 0x04, 0x08}}, {3, {0x55, 0x04, 0x0A}}, {3, {0x55, 0x04, 0x0B}},
    {3, {0x55, 0x04, 0x0C}}, {3, {0x55, 0x04, 0x29}}, {3, {0x55, 0x04, 0x2A}}, {3, {0x55, 0x04, 0x2B}},
    {3, {0x55, 0x04, 0x2C}}, {3, {0x55, 0x04, 0x2E}}, {3, {0x55, 0x04, 0x41}},
    {10, {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19}},
};
const uint8_t kMatterOidPrefix[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xA2, 0x7C, 0x01};

// Key purposes: TLV number 1 to 6, their flag, and the last byte of id-kp (1.3.6.1.5.5.7.3.x).
struct KeyPurpose {
    // The TLV number and the last OID byte are kept apart because they diverge after 4: number 5
    // maps to 8 and number 6 to 9.
    uint8_t tlvValue;
    KeyPurposeFlags flag;
    uint8_t oidLast;
};
// Serves both directions: ConvertExtension looks a number up to get the flag and OID byte, and
// WriteCertTLV walks the table to turn flags back into numbers. A new purpose therefore needs only
// a new row here.
const KeyPurpose kKeyPurposes[] = {
    {1, KeyPurposeFlags::kServerAuth, 1},    {2, KeyPurposeFlags::kClientAuth, 2},
    {3, KeyPurposeFlags::kCodeSigning, 3},   {4, KeyPurposeFlags::kEmailProtection, 4},
    {5, KeyPurposeFlags::kTimeStamping, 8},  {6, KeyPurposeFlags::kOCSPSigning, 9},
};
const uint8_t kOidKeyPurposePrefix[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03};

// Accepts a string attribute with or without the PrintableString flag, because the flag is masked
// off before the range test. A flagged Matter identifier tag still falls outside the range and is
// refused.
bool IsStringTag(uint8_t tag) {
    uint8_t base = tag & static_cast<uint8_t>(~kPrintableStringTagFlag);
    return base >= static_cast<uint8_t>(DNAttrTag::kCommonName) && base <= static_cast<uint8_t>(DNAttrTag::kDomainComponent);
}

// Relies on the Matter identifier tags being consecutive, from the node id to the CASE tag.
// WriteRDN counts on the same run when it derives the OID arc.
bool IsMatterIdTag(uint8_t tag) {
    return tag >= static_cast<uint8_t>(DNAttrTag::kMatterNodeId) && tag <= static_cast<uint8_t>(DNAttrTag::kMatterCASEAuthTag);
}

// Writes one name attribute as a SET holding a single SEQUENCE of OID and value. The bytes must
// come out exactly as the issuer produced them, since the signature covers this DER form and not
// the TLV.
CHIP_ERROR WriteRDN(ASN1Writer& writer, const ChipRDN& rdn) {
    uint8_t tag = static_cast<uint8_t>(rdn.mAttrTag);
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Set | kASN1Constructed));
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    if(rdn.IsMatterId()) {
        uint8_t oid[sizeof(kMatterOidPrefix) + 1];
        memcpy(oid, kMatterOidPrefix, sizeof(kMatterOidPrefix));
        // The last arc is the distance from kMatterNodeId plus 1: the node id itself gets arc 1,
        // and a tag two places after it gets arc 3.
        oid[sizeof(kMatterOidPrefix)] = static_cast<uint8_t>(tag - static_cast<uint8_t>(DNAttrTag::kMatterNodeId) + 1);
        ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(oid, sizeof(oid))));
        // 64-bit identifiers as 16 hexadecimal digits, the 32-bit CASE tag as 8.
        char text[17];
        // Leading zeros are kept, so the text has a fixed width. A CASE tag of 0x00010002 becomes
        // "00010002".
        if(rdn.mAttrTag == DNAttrTag::kMatterCASEAuthTag) {
            snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(rdn.mChipVal));
        } else {
            // Printed as two 32-bit halves because unsigned long may have only 32 bits.
            // 0x1122334455667788 gives "11223344" followed by "55667788", which with the
            // terminator fills the 17 bytes of the buffer.
            snprintf(text, sizeof(text), "%08lX%08lX", static_cast<unsigned long>(rdn.mChipVal >> 32),
                     static_cast<unsigned long>(rdn.mChipVal & 0xFFFFFFFFu));
        }
        ReturnErrorOnFailure(writer.PutString(kASN1UniversalTag_UTF8String, text, strlen(text)));
    } else {
        // The tag must be 1 to 16 here; AddAttribute refuses anything outside the string range
        // before an attribute gets into a name.
        const AttributeOid& oid = kStringAttributeOids[tag - 1];
        ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(oid.bytes, oid.length)));
        // The string type is part of the signed bytes. The PrintableString mark from the TLV tag
        // wins; without it a domain component is IA5String and any other attribute UTF8String.
        uint8_t stringTag = rdn.mPrintable ? kASN1UniversalTag_PrintableString
                            : rdn.mAttrTag == DNAttrTag::kDomainComponent ? kASN1UniversalTag_IA5String
                                                                          : kASN1UniversalTag_UTF8String;
        ReturnErrorOnFailure(writer.PutString(stringTag, rdn.mString.data(), rdn.mString.size()));
    }
    ReturnErrorOnFailure(writer.EndConstructedType());
    return writer.EndConstructedType();
}

// Attributes are written in stored order, which is the order of the TLV list. Sorting them would
// change the signed bytes.
CHIP_ERROR WriteName(ASN1Writer& writer, const ChipDN& dn) {
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    for(uint8_t i = 0; i < dn.RDNCount(); i++) {
        ReturnErrorOnFailure(WriteRDN(writer, dn.RDN(i)));
    }
    return writer.EndConstructedType();
}

// Gregorian rule: 2000 is a leap year through the division by 400, while 2100 is not.
bool IsLeapYear(uint32_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// February is listed with 28 days; both date routines add the leap day themselves.
const uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// UTCTime up to 2049, GeneralizedTime after; "no expiry" as 9999-12-31 23:59:59.
CHIP_ERROR WriteTime(ASN1Writer& writer, uint32_t chipEpochTime, bool isNotAfter) {
    char text[40];
    // Handled before any date arithmetic, because this value marks a missing expiry and not a
    // moment. The same number in notBefore is converted as an ordinary time, which is why the
    // caller says which field it writes.
    if(isNotAfter && chipEpochTime == kNullCertTime) {
        return writer.PutString(kASN1UniversalTag_GeneralizedTime, "99991231235959Z", 15);
    }
    // The epoch starts at 2000-01-01 00:00:00. Example: 5097600 is day 59 with 0 seconds; 2000 has
    // 366 days so the year stays, January takes 31, and the remaining 28 is below February's 29,
    // giving 29 February and the text "000229000000Z".
    uint32_t days = chipEpochTime / 86400;
    uint32_t seconds = chipEpochTime % 86400;
    uint32_t year = 2000;
    // Whole years are taken off while they fit. The largest 32-bit input is 49710 days, so the
    // loop ends in 2136 at the latest.
    while(days >= (IsLeapYear(year) ? 366u : 365u)) {
        days -= IsLeapYear(year) ? 366u : 365u;
        year++;
    }
    uint32_t month = 0;
    // Ends within the 12 table entries, since the year loop has left fewer days than the current
    // year holds.
    while(true) {
        uint32_t length = kDaysInMonth[month] + ((month == 1 && IsLeapYear(year)) ? 1 : 0);
        if(days < length) {
            break;
        }
        days -= length;
        month++;
    }
    unsigned h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    // X.509 requires the two-digit year form up to 2049 and the four-digit form from 2050. UTCTime
    // text is 13 characters long with its Z, GeneralizedTime 15.
    if(year < 2050) {
        snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u%02uZ", static_cast<unsigned>(year % 100),
                 static_cast<unsigned>(month + 1), static_cast<unsigned>(days + 1), h, m, s);
        return writer.PutString(kASN1UniversalTag_UTCTime, text, 13);
    }
    snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02uZ", static_cast<unsigned>(year),
             static_cast<unsigned>(month + 1), static_cast<unsigned>(days + 1), h, m, s);
    return writer.PutString(kASN1UniversalTag_GeneralizedTime, text, 15);
}

// Opens the Extension SEQUENCE and the OCTET STRING that wraps the value, and leaves both open.
// The caller writes the value and must then call EndExtension, which closes them in reverse order.
CHIP_ERROR StartExtension(ASN1Writer& writer, const uint8_t* oid, size_t oidLength, bool critical) {
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(oid, oidLength)));
    // DER leaves out a field that has its default value, and critical defaults to FALSE, so a
    // non-critical extension carries no BOOLEAN at all.
    if(critical) {
        ReturnErrorOnFailure(writer.PutBoolean(true));
    }
    return writer.StartEncapsulatedType(kASN1UniversalTag_OctetString);
}

CHIP_ERROR EndExtension(ASN1Writer& writer) {
    ReturnErrorOnFailure(writer.EndEncapsulatedType());
    return writer.EndConstructedType();
}

// One extension of the TLV list, into `data` and as X.509.
CHIP_ERROR ConvertExtension(TLVReader& reader, ASN1Writer& writer, ChipCertificateData& data) {
    // The reader stands on one element of the extensions list. Extensions are written in the order
    // they are read, because the issuer signed them in that order. Recorded values go into `data`,
    // whose presence flags double as the guard against duplicates.
    Tag tag = reader.GetTag();
    VerifyOrReturnError(IsContextTag(tag), CHIP_ERROR_INVALID_TLV_TAG);
    uint32_t number = TagNumFromTag(tag);
    switch(number) {
    case kTag_BasicConstraints: {
        // A second copy is refused, since it would overwrite the values of the first while both
        // appeared in the signed form.
        VerifyOrReturnError(!data.mCertFlags.Has(CertFlags::kExtPresent_BasicConstraints), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        VerifyOrReturnError(reader.GetType() == kTLVType_Structure, CHIP_ERROR_WRONG_TLV_TYPE);
        data.mCertFlags.Set(CertFlags::kExtPresent_BasicConstraints);
        TLVType outer;
        ReturnErrorOnFailure(reader.EnterContainer(outer));
        bool isCA;
        ReturnErrorOnFailure(reader.Next(ContextTag(kTag_BasicConstraints_IsCA)));
        ReturnErrorOnFailure(reader.Get(isCA));
        // Three outcomes are told apart: the path length follows, the structure ends, or something
        // else is there. Only the first two are accepted, and an element with another tag is
        // reported as an unsupported format.
        CHIP_ERROR err = reader.Next(ContextTag(kTag_BasicConstraints_PathLenConstraint));
        bool hasPathLen = err.IsSuccess();
        if(hasPathLen) {
            ReturnErrorOnFailure(reader.Get(data.mPathLenConstraint));
            data.mCertFlags.Set(CertFlags::kPathLenConstraintPresent);
            // Next stopped at the path length, so this is what refuses further elements behind it.
            // In the other branch the end of the container has already been seen.
            ReturnErrorOnFailure(reader.VerifyEndOfContainer());
        } else {
            VerifyOrReturnError(err == CHIP_END_OF_TLV, err == CHIP_ERROR_UNEXPECTED_TLV_ELEMENT ? CHIP_ERROR_UNSUPPORTED_CERT_FORMAT : err);
        }
        ReturnErrorOnFailure(reader.ExitContainer(outer));
        data.mCertFlags.Set(CertFlags::kIsCA, isCA);
        ReturnErrorOnFailure(StartExtension(writer, kOidBasicConstraints, sizeof(kOidBasicConstraints), true));
        ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
        // The CA field also defaults to FALSE in X.509, so for a certificate that is no CA it is
        // left out; without a path length the SEQUENCE is then empty.
        if(isCA) {
            ReturnErrorOnFailure(writer.PutBoolean(true));
        }
        if(hasPathLen) {
            ReturnErrorOnFailure(writer.PutInteger(data.mPathLenConstraint));
        }
        ReturnErrorOnFailure(writer.EndConstructedType());
        return EndExtension(writer);
    }
    case kTag_KeyUsage: {
        VerifyOrReturnError(!data.mCertFlags.Has(CertFlags::kExtPresent_KeyUsage), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        uint16_t usage;
        ReturnErrorOnFailure(reader.Get(usage));
        // X.509 defines nine key usage bits, hence the limit 0x01FF: 0x0100 passes and 0x0200 is
        // refused. An extension that grants no usage is refused too.
        VerifyOrReturnError(usage != 0 && usage <= 0x01FF, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        data.mCertFlags.Set(CertFlags::kExtPresent_KeyUsage);
        data.mKeyUsageFlags.SetRaw(usage);
        ReturnErrorOnFailure(StartExtension(writer, kOidKeyUsage, sizeof(kOidKeyUsage), true));
        ReturnErrorOnFailure(writer.PutBitStringFlags(usage));
        return EndExtension(writer);
    }
    case kTag_ExtendedKeyUsage: {
        VerifyOrReturnError(!data.mCertFlags.Has(CertFlags::kExtPresent_ExtendedKeyUsage), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        VerifyOrReturnError(reader.GetType() == kTLVType_Array, CHIP_ERROR_WRONG_TLV_TYPE);
        // Set before the purposes are read; if one of them fails, the whole decode fails, so a
        // caller must not use `data` after an error.
        data.mCertFlags.Set(CertFlags::kExtPresent_ExtendedKeyUsage);
        ReturnErrorOnFailure(StartExtension(writer, kOidExtendedKeyUsage, sizeof(kOidExtendedKeyUsage), true));
        ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
        TLVType outer;
        ReturnErrorOnFailure(reader.EnterContainer(outer));
        CHIP_ERROR err;
        size_t count = 0;
        // Each purpose is written as it is read, keeping the order of the array. Number 5, for
        // example, finds the row with OID byte 8 and is written as 1.3.6.1.5.5.7.3.8. A number
        // without a row ends the conversion.
        while((err = reader.Next()).IsSuccess()) {
            uint8_t purpose;
            ReturnErrorOnFailure(reader.Get(purpose));
            const KeyPurpose* found = nullptr;
            for(const KeyPurpose& known : kKeyPurposes) {
                if(known.tlvValue == purpose) {
                    found = &known;
                }
            }
            VerifyOrReturnError(found != nullptr, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
            data.mKeyPurposeFlags.Set(found->flag);
            uint8_t oid[sizeof(kOidKeyPurposePrefix) + 1];
            memcpy(oid, kOidKeyPurposePrefix, sizeof(kOidKeyPurposePrefix));
            oid[sizeof(kOidKeyPurposePrefix)] = found->oidLast;
            ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(oid, sizeof(oid))));
            count++;
        }
        // Next also fails on malformed input, so only the end of the container counts as a regular
        // end of the loop.
        VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
        // An empty array is refused; WriteCertTLV therefore leaves the extension out when there
        // are no purposes.
        VerifyOrReturnError(count > 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ReturnErrorOnFailure(reader.ExitContainer(outer));
        ReturnErrorOnFailure(writer.EndConstructedType());
        return EndExtension(writer);
    }
    // Both identifiers share the same checks and differ in the flag, the target field and the
    // X.509 form, so one branch handles both.
    case kTag_SubjectKeyIdentifier:
    case kTag_AuthorityKeyIdentifier: {
        bool subject = number == kTag_SubjectKeyIdentifier;
        CertFlags flag = subject ? CertFlags::kExtPresent_SubjectKeyId : CertFlags::kExtPresent_AuthKeyId;
        VerifyOrReturnError(!data.mCertFlags.Has(flag), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        ByteSpan keyId;
        ReturnErrorOnFailure(reader.Get(keyId));
        // The fixed length matters beyond the format: an identifier that is present is never
        // empty, so ExtractSKIDFromChipCert can take an empty one as absent.
        VerifyOrReturnError(reader.GetType() == kTLVType_ByteString && keyId.size() == kKeyIdentifierLength,
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        data.mCertFlags.Set(flag);
        (subject ? data.mSubjectKeyId : data.mAuthKeyId) = keyId;
        // The subject identifier is an OCTET STRING inside the extension's own OCTET STRING. The
        // authority identifier is a SEQUENCE whose first optional field carries context tag 0 in
        // place of the OCTET STRING tag.
        if(subject) {
            ReturnErrorOnFailure(StartExtension(writer, kOidSubjectKeyId, sizeof(kOidSubjectKeyId), false));
            ReturnErrorOnFailure(writer.PutOctetString(keyId));
        } else {
            ReturnErrorOnFailure(StartExtension(writer, kOidAuthorityKeyId, sizeof(kOidAuthorityKeyId), false));
            ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
            ReturnErrorOnFailure(writer.PutValue(kASN1TagClass_ContextSpecific | 0, keyId.data(), keyId.size()));
            ReturnErrorOnFailure(writer.EndConstructedType());
        }
        return EndExtension(writer);
    }
    case kTag_FutureExtension: {
        // Any other extension, kept in its own DER: it must be one well-formed Extension.
        ByteSpan der;
        ReturnErrorOnFailure(reader.Get(der));
        VerifyOrReturnError(reader.GetType() == kTLVType_ByteString, CHIP_ERROR_WRONG_TLV_TYPE);
        // The element must span the whole byte string, so bytes behind a valid Extension are
        // refused. The DER is then copied unchanged, since encoding it anew could alter the signed
        // bytes.
        ASN1Reader check;
        check.Init(der);
        VerifyOrReturnError(check.Next(kASN1UniversalTag_Sequence | kASN1Constructed).IsSuccess() &&
                                check.GetElement().size() == der.size(),
                            CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        return writer.PutRaw(der);
    }
    default:
        return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
    }
}

// Walks the certificate structure once: fills `data` and writes the TBSCertificate. Stops after
// the extensions; the signature element, if present, is left for the caller.
CHIP_ERROR ConvertTBS(TLVReader& reader, ASN1Writer& writer, ChipCertificateData& data) {
    // Reads and writes go in step: each Next names the type and tag it expects, which makes the
    // field order fixed and every field up to the extensions mandatory. The TBSCertificate has the
    // same order, so nothing needs buffering.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    // version [0] EXPLICIT v3
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1TagClass_ContextSpecific | kASN1Constructed | 0));
    ReturnErrorOnFailure(writer.PutInteger(2));
    ReturnErrorOnFailure(writer.EndConstructedType());

    ReturnErrorOnFailure(reader.Next(kTLVType_ByteString, ContextTag(kTag_SerialNumber)));
    // The upper limit bounds what is copied into the INTEGER, and an empty serial number would
    // make an INTEGER without content, which DER does not allow.
    ReturnErrorOnFailure(reader.Get(data.mSerialNumber));
    VerifyOrReturnError(data.mSerialNumber.size() >= 1 && data.mSerialNumber.size() <= kMaxCertificateSerialNumberLength,
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The serial number's bytes are the INTEGER's content as they are.
    ReturnErrorOnFailure(writer.PutValue(kASN1UniversalTag_Integer, data.mSerialNumber.data(), data.mSerialNumber.size()));

    uint8_t algorithm;
    ReturnErrorOnFailure(reader.Next(kTLVType_UnsignedInteger, ContextTag(kTag_SignatureAlgorithm)));
    ReturnErrorOnFailure(reader.Get(algorithm));
    VerifyOrReturnError(algorithm == kSigAlgoEcdsaWithSha256, CHIP_ERROR_UNSUPPORTED_SIGNATURE_TYPE);
    // X.509 names the signature algorithm twice, here inside the signed part and again behind it.
    // ConvertChipCertToX509Cert writes the second one.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(kOidEcdsaWithSha256)));
    ReturnErrorOnFailure(writer.EndConstructedType());

    ReturnErrorOnFailure(reader.Next(kTLVType_List, ContextTag(kTag_Issuer)));
    // DecodeFromTLV enters and leaves the list itself, so the reader is back at the level of the
    // certificate for the next field.
    ReturnErrorOnFailure(data.mIssuerDN.DecodeFromTLV(reader));
    ReturnErrorOnFailure(WriteName(writer, data.mIssuerDN));

    ReturnErrorOnFailure(reader.Next(kTLVType_UnsignedInteger, ContextTag(kTag_NotBefore)));
    ReturnErrorOnFailure(reader.Get(data.mNotBeforeTime));
    ReturnErrorOnFailure(reader.Next(kTLVType_UnsignedInteger, ContextTag(kTag_NotAfter)));
    ReturnErrorOnFailure(reader.Get(data.mNotAfterTime));
    // Both times are read first because X.509 groups them in one Validity SEQUENCE, while the TLV
    // has them as two separate fields.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(WriteTime(writer, data.mNotBeforeTime, false));
    ReturnErrorOnFailure(WriteTime(writer, data.mNotAfterTime, true));
    ReturnErrorOnFailure(writer.EndConstructedType());

    ReturnErrorOnFailure(reader.Next(kTLVType_List, ContextTag(kTag_Subject)));
    ReturnErrorOnFailure(data.mSubjectDN.DecodeFromTLV(reader));
    ReturnErrorOnFailure(WriteName(writer, data.mSubjectDN));

    uint8_t keyAlgorithm, curve;
    ReturnErrorOnFailure(reader.Next(kTLVType_UnsignedInteger, ContextTag(kTag_PublicKeyAlgorithm)));
    ReturnErrorOnFailure(reader.Get(keyAlgorithm));
    VerifyOrReturnError(keyAlgorithm == kPubKeyAlgoEc, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(reader.Next(kTLVType_UnsignedInteger, ContextTag(kTag_EllipticCurveIdentifier)));
    ReturnErrorOnFailure(reader.Get(curve));
    VerifyOrReturnError(curve == kCurvePrime256v1, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(reader.Next(kTLVType_ByteString, ContextTag(kTag_EllipticCurvePublicKey)));
    ReturnErrorOnFailure(reader.Get(data.mPublicKey));
    // Only the uncompressed point form is accepted, which starts with 0x04 and is followed by both
    // coordinates. The check comes before the key is written or handed to any crypto call.
    VerifyOrReturnError(data.mPublicKey.size() == Crypto::kP256_PublicKey_Length && data.mPublicKey[0] == 0x04,
                        CHIP_ERROR_INVALID_PUBLIC_KEY);
    // SubjectPublicKeyInfo: an inner SEQUENCE with key type and curve, then the point as a BIT
    // STRING with no unused bits.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(kOidEcPublicKey)));
    ReturnErrorOnFailure(writer.PutObjectId(ByteSpan(kOidPrime256v1)));
    ReturnErrorOnFailure(writer.EndConstructedType());
    ReturnErrorOnFailure(writer.PutBitString(0, data.mPublicKey));
    ReturnErrorOnFailure(writer.EndConstructedType());

    ReturnErrorOnFailure(reader.Next(kTLVType_List, ContextTag(kTag_Extensions)));
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    // X.509 puts the extensions under the explicit context tag 3, with a SEQUENCE of them inside,
    // so two levels are opened here.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1TagClass_ContextSpecific | kASN1Constructed | 3));
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    CHIP_ERROR err;
    size_t count = 0;
    while((err = reader.Next()).IsSuccess()) {
        ReturnErrorOnFailure(ConvertExtension(reader, writer, data));
        count++;
    }
    // Separates the regular end of the list from a reading error, which must not pass as a shorter
    // list of extensions.
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    VerifyOrReturnError(count > 0, CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Closes the extension SEQUENCE, the context tag 3 and the TBSCertificate opened at the top,
    // in that order.
    ReturnErrorOnFailure(writer.EndConstructedType());
    ReturnErrorOnFailure(writer.EndConstructedType());
    ReturnErrorOnFailure(writer.EndConstructedType());
    return writer.Status();
}

// Opens the certificate structure and converts the signed part; the reader stays inside the
// structure, before the signature.
CHIP_ERROR DecodeAndConvert(ByteSpan chipCert, TLVReader& reader, TLVType& outer, ASN1Writer& writer,
                            ChipCertificateData& data) {
    // Starts from an empty record. Flags left from an earlier decode would make ConvertExtension
    // take the first extension for a duplicate.
    data = ChipCertificateData();
    data.mCertificate = chipCert;
    reader.Init(chipCert);
    ReturnErrorOnFailure(reader.Next(kTLVType_Structure, AnonymousTag()));
    // `outer` goes back to the caller because ReadSignature needs it to leave the structure.
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    return ConvertTBS(reader, writer, data);
}

// Must follow a successful DecodeAndConvert on the same reader, as it goes on from where that
// stopped. It checks the form of the signature and the end of the input; the cryptographic check
// is in VerifyCertSignature.
CHIP_ERROR ReadSignature(TLVReader& reader, TLVType outer, ChipCertificateData& data) {
    ReturnErrorOnFailure(reader.Next(kTLVType_ByteString, ContextTag(kTag_ECDSASignature)));
    ReturnErrorOnFailure(reader.Get(data.mSignature));
    VerifyOrReturnError(data.mSignature.size() == Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_SIGNATURE);
    ReturnErrorOnFailure(reader.VerifyEndOfContainer());
    ReturnErrorOnFailure(reader.ExitContainer(outer));
    // Nothing may follow the certificate structure. A further readable element is an error of its
    // own, and a reading error is passed on as it is.
    CHIP_ERROR err = reader.Next();
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err.IsSuccess() ? CHIP_ERROR_UNEXPECTED_TLV_ELEMENT : err);
    return CHIP_NO_ERROR;
}

}  // namespace

// Compares the number or the text, depending on the kind of attribute. The string type counts as
// well: the same text as PrintableString and as UTF8String is not equal, as the two encode
// differently in X.509.
bool ChipRDN::IsEqual(const ChipRDN& other) const {
    if(mAttrTag != other.mAttrTag) {
        return false;
    }
    if(IsMatterId()) {
        return mChipVal == other.mChipVal;
    }
    return mPrintable == other.mPrintable && mString.data_equal(other.mString);
}

CHIP_ERROR ChipDN::AddAttribute(DNAttrTag tag, uint64_t value) {
    // All checks come before the slot is taken, so a refused attribute leaves the name as it was.
    VerifyOrReturnError(mCount < kMaxChipDNAttributes, CHIP_ERROR_NO_MEMORY);
    VerifyOrReturnError(IsMatterIdTag(static_cast<uint8_t>(tag)), CHIP_ERROR_INVALID_ARGUMENT);
    // A CASE tag has 32 bits, and WriteRDN prints just 8 digits for it. The other identifiers use
    // the full 64 bits.
    VerifyOrReturnError(tag != DNAttrTag::kMatterCASEAuthTag || value <= 0xFFFFFFFFu, CHIP_ERROR_INVALID_ARGUMENT);
    ChipRDN& rdn = mRDN[mCount++];
    // Clears the slot first, so the fields this kind of attribute does not use hold their
    // defaults.
    rdn = ChipRDN();
    rdn.mAttrTag = tag;
    rdn.mChipVal = value;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ChipDN::AddAttribute(DNAttrTag tag, CharSpan value, bool printable) {
    VerifyOrReturnError(mCount < kMaxChipDNAttributes, CHIP_ERROR_NO_MEMORY);
    // Pass the plain tag and give the string type through `printable`. The stored tag is later
    // used as a table index and combined with the flag again on encoding.
    VerifyOrReturnError(IsStringTag(static_cast<uint8_t>(tag)), CHIP_ERROR_INVALID_ARGUMENT);
    ChipRDN& rdn = mRDN[mCount++];
    rdn = ChipRDN();
    rdn.mAttrTag = tag;
    rdn.mString = value;
    rdn.mPrintable = printable;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ChipDN::AddCATs(const CASEAuthTag* tags, size_t count) {
    // Stops at the first failure, for instance when the name is full; the tags added before it
    // stay in the name.
    for(size_t i = 0; i < count; i++) {
        ReturnErrorOnFailure(AddAttribute(DNAttrTag::kMatterCASEAuthTag, tags[i]));
    }
    return CHIP_NO_ERROR;
}

// Returns the first match and leaves `value` untouched if there is none. It is meant for Matter
// identifiers, as text attributes have no number set.
bool ChipDN::GetValue(DNAttrTag tag, uint64_t& value) const {
    for(uint8_t i = 0; i < mCount; i++) {
        if(mRDN[i].mAttrTag == tag) {
            value = mRDN[i].mChipVal;
            return true;
        }
    }
    return false;
}

// Derives the role of a certificate from the identifier in its subject. A name without any such
// identifier succeeds with kNotSpecified, so callers must compare the result with the role they
// need.
CHIP_ERROR ChipDN::GetCertType(CertType& type) const {
    type = CertType::kNotSpecified;
    for(uint8_t i = 0; i < mCount; i++) {
        CertType found = CertType::kNotSpecified;
        switch(mRDN[i].mAttrTag) {
        case DNAttrTag::kMatterRCACId:
            found = CertType::kRoot;
            break;
        case DNAttrTag::kMatterICACId:
            found = CertType::kICA;
            break;
        case DNAttrTag::kMatterNodeId:
            found = CertType::kNode;
            break;
        case DNAttrTag::kMatterFirmwareSigningId:
            found = CertType::kFirmwareSigning;
            break;
        default:
            // Goes on with the next attribute, so fabric ids, CASE tags and text attributes have
            // no say in the type.
            continue;
        }
        // A name that claims two types is no valid subject.
        VerifyOrReturnError(type == CertType::kNotSpecified, CHIP_ERROR_WRONG_CERT_DN);
        type = found;
    }
    return CHIP_NO_ERROR;
}

// The order of the attributes counts: the same attributes in another order are a different name.
bool ChipDN::IsEqual(const ChipDN& other) const {
    if(mCount != other.mCount) {
        return false;
    }
    for(uint8_t i = 0; i < mCount; i++) {
        if(!mRDN[i].IsEqual(other.mRDN[i])) {
            return false;
        }
    }
    return true;
}

CHIP_ERROR ChipDN::EncodeToTLV(TLVWriter& writer, Tag tag) const {
    TLVType outer;
    ReturnErrorOnFailure(writer.StartContainer(tag, kTLVType_List, outer));
    for(uint8_t i = 0; i < mCount; i++) {
        const ChipRDN& rdn = mRDN[i];
        uint8_t number = static_cast<uint8_t>(rdn.mAttrTag);
        if(rdn.IsMatterId()) {
            ReturnErrorOnFailure(writer.Put(ContextTag(number), rdn.mChipVal));
        } else {
            // The string type travels in the tag number itself, as there is no separate field for
            // it. DecodeFromTLV takes the flag off again.
            if(rdn.mPrintable) {
                number = static_cast<uint8_t>(number | kPrintableStringTagFlag);
            }
            ReturnErrorOnFailure(writer.PutString(ContextTag(number), rdn.mString.data(), rdn.mString.size()));
        }
    }
    return writer.EndContainer(outer);
}

// Expects the reader on the list element. The old content is dropped first, and after a failure
// the name may hold the attributes read so far.
CHIP_ERROR ChipDN::DecodeFromTLV(TLVReader& reader) {
    Clear();
    TLVType outer;
    ReturnErrorOnFailure(reader.EnterContainer(outer));
    CHIP_ERROR err;
    while((err = reader.Next()).IsSuccess()) {
        Tag tag = reader.GetTag();
        VerifyOrReturnError(IsContextTag(tag), CHIP_ERROR_INVALID_TLV_TAG);
        uint8_t number = static_cast<uint8_t>(TagNumFromTag(tag));
        if(IsMatterIdTag(number)) {
            uint64_t value;
            ReturnErrorOnFailure(reader.Get(value));
            // A CASE authenticated tag is 32 bits wide and its version is never 0.
            if(number == static_cast<uint8_t>(DNAttrTag::kMatterCASEAuthTag)) {
                // The version is in the low 16 bits: 0xABCD0002 has version 2 and passes,
                // 0xABCD0000 is refused. The width is tested here so that the error names the
                // wrong name, not the format.
                VerifyOrReturnError(value <= 0xFFFFFFFFu && (value & 0xFFFF) != 0, CHIP_ERROR_WRONG_CERT_DN);
            }
            // AddAttribute would report a full name as out of memory. For a received certificate
            // this means more attributes than supported, so the error is replaced.
            VerifyOrReturnError(AddAttribute(static_cast<DNAttrTag>(number), value).IsSuccess(),
                                CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        } else if(IsStringTag(number)) {
            CharSpan text;
            ReturnErrorOnFailure(reader.Get(text));
            bool printable = (number & kPrintableStringTagFlag) != 0;
            DNAttrTag attr = static_cast<DNAttrTag>(number & static_cast<uint8_t>(~kPrintableStringTagFlag));
            VerifyOrReturnError(AddAttribute(attr, text, printable).IsSuccess(), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
        } else {
            return CHIP_ERROR_UNSUPPORTED_CERT_FORMAT;
        }
    }
    VerifyOrReturnError(err == CHIP_END_OF_TLV, err);
    // An empty name is refused, so issuer and subject hold at least one attribute after a
    // successful decode.
    VerifyOrReturnError(mCount > 0, CHIP_ERROR_WRONG_CERT_DN);
    return reader.ExitContainer(outer);
}

// The conversion to X.509 is also the decoder, so the DER is produced in a local buffer even when
// no hash is wanted. A certificate whose signed part does not fit that buffer cannot be decoded.
CHIP_ERROR DecodeChipCert(ByteSpan chipCert, ChipCertificateData& certData, bool generateTBSHash) {
    uint8_t tbs[kMaxDERCertLength];
    ASN1Writer writer;
    writer.Init(tbs, sizeof(tbs));
    TLVReader reader;
    TLVType outer;
    ReturnErrorOnFailure(DecodeAndConvert(chipCert, reader, outer, writer, certData));
    ReturnErrorOnFailure(ReadSignature(reader, outer, certData));
    if(generateTBSHash) {
        // The hash covers the X.509 form of the signed part, because that is what the issuer
        // signed. The flag is set only once the hash is there, and VerifyCertSignature insists on
        // it.
        ReturnErrorOnFailure(Crypto::Hash_SHA256(tbs, writer.GetLengthWritten(), certData.mTBSHash));
        certData.mCertFlags.Set(CertFlags::kTBSHashPresent);
    }
    return CHIP_NO_ERROR;
}

// Does not read on to the signature, so it works for a certificate with or without one. `tbs`
// gives the capacity on entry and is cut to the written length on success only.
CHIP_ERROR EncodeTBSCertificate(ByteSpan chipCert, MutableByteSpan& tbs) {
    ASN1Writer writer;
    writer.Init(tbs);
    TLVReader reader;
    TLVType outer;
    ChipCertificateData data;
    CHIP_ERROR err = DecodeAndConvert(chipCert, reader, outer, writer, data);
    // Turns the writer's own overflow error into the general one, so callers can tell a buffer
    // that is too small from a bad certificate.
    if(err == ASN1_ERROR_OVERFLOW) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    ReturnErrorOnFailure(err);
    tbs.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan chipCert, MutableByteSpan& x509Cert) {
    ASN1Writer writer;
    writer.Init(x509Cert);
    // The outer Certificate SEQUENCE is opened before the conversion, so the TBSCertificate lands
    // inside it without being copied.
    ReturnErrorOnFailure(writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed));
    TLVReader reader;
    TLVType outer;
    ChipCertificateData data;
    CHIP_ERROR err = DecodeAndConvert(chipCert, reader, outer, writer, data);
    if(err.IsSuccess()) {
        err = ReadSignature(reader, outer, data);
    }
    if(err.IsSuccess()) {
        uint8_t der[Crypto::kMax_ECDSA_Signature_Length_Der];
        MutableByteSpan derSpan(der);
        // The TLV holds the two signature numbers as fixed-length raw bytes, while X.509 wants
        // them as a DER SEQUENCE of two INTEGERs.
        err = Crypto::EcdsaRawSignatureToAsn1(Crypto::kP256_FE_Length, data.mSignature, derSpan);
        if(err.IsSuccess()) {
            // The results of these calls are not looked at one by one; the writer's status is read
            // once at the end and decides for all of them.
            writer.StartConstructedType(kASN1UniversalTag_Sequence | kASN1Constructed);
            writer.PutObjectId(ByteSpan(kOidEcdsaWithSha256));
            writer.EndConstructedType();
            writer.PutBitString(0, derSpan);
            writer.EndConstructedType();
            err = writer.Status();
        }
    }
    if(err == ASN1_ERROR_OVERFLOW) {
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    ReturnErrorOnFailure(err);
    x509Cert.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& issuer) {
    // Without this flag mTBSHash was never computed, and the check would run on meaningless bytes.
    // Certificates decoded with generateTBSHash set to false end here.
    VerifyOrReturnError(cert.mCertFlags.Has(CertFlags::kTBSHashPresent), CHIP_ERROR_INCORRECT_STATE);
    Crypto::P256PublicKey key(issuer.mPublicKey);
    Crypto::P256ECDSASignature signature;
    // The size is tested before the copy, because it decides how many bytes go into the signature
    // buffer.
    VerifyOrReturnError(cert.mSignature.size() == Crypto::kP256_ECDSA_Signature_Length_Raw, CHIP_ERROR_INVALID_SIGNATURE);
    memcpy(signature.Bytes(), cert.mSignature.data(), cert.mSignature.size());
    ReturnErrorOnFailure(signature.SetLength(cert.mSignature.size()));
    return key.ECDSA_validate_hash_signature(cert.mTBSHash, sizeof(cert.mTBSHash), signature);
}

namespace {

// Checks that one certificate may act as a CA of the expected role, looking at its own fields
// alone. Who issued it is left to CheckIssuedBy, or to ValidateChipRCAC for a root.
CHIP_ERROR CheckCA(const ChipCertificateData& cert, CertType expected) {
    CertType type;
    ReturnErrorOnFailure(cert.mSubjectDN.GetCertType(type));
    VerifyOrReturnError(type == expected, CHIP_ERROR_WRONG_CERT_DN);
    // Presence and value are both required: a certificate without the extension is no CA, whatever
    // its name says.
    VerifyOrReturnError(cert.mCertFlags.Has(CertFlags::kExtPresent_BasicConstraints) &&
                            cert.mCertFlags.Has(CertFlags::kIsCA),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    VerifyOrReturnError(cert.mCertFlags.Has(CertFlags::kExtPresent_KeyUsage) &&
                            cert.mKeyUsageFlags.Has(KeyUsageFlags::kKeyCertSign),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    // Both key identifiers must be there, so that the later comparisons between certificates never
    // match one empty identifier with another.
    VerifyOrReturnError(cert.mCertFlags.Has(CertFlags::kExtPresent_SubjectKeyId) &&
                            cert.mCertFlags.Has(CertFlags::kExtPresent_AuthKeyId),
                        CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    // The two dates are compared only with each other, and no current time is used. A missing
    // expiry is let through first, because its marker is no date.
    VerifyOrReturnError(cert.mNotAfterTime == kNullCertTime || cert.mNotAfterTime >= cert.mNotBeforeTime,
                        CHIP_ERROR_CERT_EXPIRED);
    return CHIP_NO_ERROR;
}

// `cert` names `issuer` as its issuer and was signed with its key.
CHIP_ERROR CheckIssuedBy(const ChipCertificateData& cert, const ChipCertificateData& issuer) {
    // The cheap comparisons of name and key identifier come first; the signature is verified only
    // if both match. A mismatch means that this is not the issuer, which is a different error from
    // a bad signature.
    VerifyOrReturnError(cert.mIssuerDN.IsEqual(issuer.mSubjectDN), CHIP_ERROR_CA_CERT_NOT_FOUND);
    VerifyOrReturnError(cert.mAuthKeyId.data_equal(issuer.mSubjectKeyId), CHIP_ERROR_CA_CERT_NOT_FOUND);
    return VerifyCertSignature(cert, issuer);
}

// A CA certificate may leave out the fabric id, and then it passes. If it names one, it must be
// the fabric of the node certificate.
CHIP_ERROR CheckFabricId(const ChipCertificateData& cert, FabricId nocFabricId) {
    uint64_t fabricId;
    if(cert.mSubjectDN.GetValue(DNAttrTag::kMatterFabricId, fabricId)) {
        VerifyOrReturnError(fabricId == nocFabricId, CHIP_ERROR_WRONG_CERT_DN);
    }
    return CHIP_NO_ERROR;
}

}  // namespace

// A root must be its own issuer: subject equals issuer, both key identifiers are equal, and the
// signature verifies with the key inside the certificate. This shows that it is consistent in
// itself.
CHIP_ERROR ValidateChipRCAC(ByteSpan rcac) {
    ChipCertificateData root;
    ReturnErrorOnFailure(DecodeChipCert(rcac, root));
    ReturnErrorOnFailure(CheckCA(root, CertType::kRoot));
    VerifyOrReturnError(root.mSubjectDN.IsEqual(root.mIssuerDN), CHIP_ERROR_WRONG_CERT_DN);
    VerifyOrReturnError(root.mSubjectKeyId.data_equal(root.mAuthKeyId), CHIP_ERROR_CERT_NOT_TRUSTED);
    uint64_t fabricId;
    if(root.mSubjectDN.GetValue(DNAttrTag::kMatterFabricId, fabricId)) {
        VerifyOrReturnError(IsValidFabricId(fabricId), CHIP_ERROR_WRONG_CERT_DN);
    }
    return VerifyCertSignature(root, root);
}

// Works from the root down: the root alone, then the fields of the node certificate, then each
// link by name, key identifier and signature. An empty `icac` means that the root issued the node
// certificate directly.
CHIP_ERROR ValidateNOCChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, NodeId* nodeIdOut, FabricId* fabricIdOut,
                            Crypto::P256PublicKey* nocPublicKey) {
    ReturnErrorOnFailure(ValidateChipRCAC(rcac));
    ChipCertificateData root, node;
    // Decoded again because ValidateChipRCAC returns only a result and keeps its decoded copy to
    // itself.
    ReturnErrorOnFailure(DecodeChipCert(rcac, root));
    ReturnErrorOnFailure(DecodeChipCert(noc, node));

    CertType type;
    ReturnErrorOnFailure(node.mSubjectDN.GetCertType(type));
    VerifyOrReturnError(type == CertType::kNode, CHIP_ERROR_WRONG_CERT_DN);
    // The node certificate must carry the extension and state in it that it is no CA; leaving it
    // out is not enough.
    VerifyOrReturnError(node.mCertFlags.Has(CertFlags::kExtPresent_BasicConstraints) &&
                            !node.mCertFlags.Has(CertFlags::kIsCA),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    VerifyOrReturnError(node.mCertFlags.Has(CertFlags::kExtPresent_KeyUsage) &&
                            node.mKeyUsageFlags.Has(KeyUsageFlags::kDigitalSignature),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    // No separate presence check is needed: these flags are set only while the extension is
    // decoded, so a certificate without it fails here. Both are required, as a node can be either
    // end of a session.
    VerifyOrReturnError(node.mKeyPurposeFlags.Has(KeyPurposeFlags::kClientAuth) &&
                            node.mKeyPurposeFlags.Has(KeyPurposeFlags::kServerAuth),
                        CHIP_ERROR_CERT_USAGE_NOT_ALLOWED);
    VerifyOrReturnError(node.mCertFlags.Has(CertFlags::kExtPresent_AuthKeyId), CHIP_ERROR_UNSUPPORTED_CERT_FORMAT);
    VerifyOrReturnError(node.mNotAfterTime == kNullCertTime || node.mNotAfterTime >= node.mNotBeforeTime,
                        CHIP_ERROR_CERT_EXPIRED);
    uint64_t nodeId, fabricId;
    // GetValue comes first in the condition, because the identifier is only set when it returns
    // true.
    VerifyOrReturnError(node.mSubjectDN.GetValue(DNAttrTag::kMatterNodeId, nodeId) && IsOperationalNodeId(nodeId),
                        CHIP_ERROR_WRONG_CERT_DN);
    VerifyOrReturnError(node.mSubjectDN.GetValue(DNAttrTag::kMatterFabricId, fabricId) && IsValidFabricId(fabricId),
                        CHIP_ERROR_WRONG_CERT_DN);

    if(!icac.empty()) {
        ChipCertificateData intermediate;
        ReturnErrorOnFailure(DecodeChipCert(icac, intermediate));
        ReturnErrorOnFailure(CheckCA(intermediate, CertType::kICA));
        // A root that limits its path to length 0 allows no intermediate.
        VerifyOrReturnError(!root.mCertFlags.Has(CertFlags::kPathLenConstraintPresent) || root.mPathLenConstraint >= 1,
                            CHIP_ERROR_CERT_PATH_LEN_CONSTRAINT_EXCEEDED);
        // Both links are needed. The first ties the intermediate to the root, and the second
        // proves that the intermediate's key signed the node certificate.
        ReturnErrorOnFailure(CheckIssuedBy(intermediate, root));
        ReturnErrorOnFailure(CheckIssuedBy(node, intermediate));
        ReturnErrorOnFailure(CheckFabricId(intermediate, fabricId));
    } else {
        ReturnErrorOnFailure(CheckIssuedBy(node, root));
    }
    // Stands after the branch because the root's fabric id must match with and without an
    // intermediate.
    ReturnErrorOnFailure(CheckFabricId(root, fabricId));
    // Results are written only after every check has passed, so a failed call leaves the caller's
    // variables as they were. Each pointer may be null if the value is not wanted.
    if(nodeIdOut) {
        *nodeIdOut = nodeId;
    }
    if(fabricIdOut) {
        *fabricIdOut = fabricId;
    }
    if(nocPublicKey) {
        *nocPublicKey = Crypto::P256PublicKey(node.mPublicKey);
    }
    return CHIP_NO_ERROR;
}

// Reads the two identifiers from the subject. The certificate must be well formed, but its
// signature is not verified, so the hash is skipped. Both must be present even if the caller asks
// for only one.
CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan opcert, NodeId* nodeId, FabricId* fabricId) {
    ChipCertificateData data;
    ReturnErrorOnFailure(DecodeChipCert(opcert, data, false));
    uint64_t node, fabric;
    VerifyOrReturnError(data.mSubjectDN.GetValue(DNAttrTag::kMatterNodeId, node), CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(data.mSubjectDN.GetValue(DNAttrTag::kMatterFabricId, fabric), CHIP_ERROR_NOT_FOUND);
    if(nodeId) {
        *nodeId = node;
    }
    if(fabricId) {
        *fabricId = fabric;
    }
    return CHIP_NO_ERROR;
}

// Works for any certificate with a fabric id in its subject, CA certificates included. Unlike in
// ExtractNodeIdFabricIdFromOpCert, the pointer must not be null.
CHIP_ERROR ExtractFabricIdFromCert(ByteSpan cert, FabricId* fabricId) {
    ChipCertificateData data;
    ReturnErrorOnFailure(DecodeChipCert(cert, data, false));
    uint64_t fabric;
    VerifyOrReturnError(data.mSubjectDN.GetValue(DNAttrTag::kMatterFabricId, fabric), CHIP_ERROR_NOT_FOUND);
    *fabricId = fabric;
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan chipCert, Crypto::P256PublicKey& publicKey) {
    ChipCertificateData data;
    ReturnErrorOnFailure(DecodeChipCert(chipCert, data, false));
    publicKey = Crypto::P256PublicKey(data.mPublicKey);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExtractSKIDFromChipCert(ByteSpan chipCert, MutableByteSpan& skid) {
    ChipCertificateData data;
    ReturnErrorOnFailure(DecodeChipCert(chipCert, data, false));
    // Decoding accepts a certificate without this extension, so its absence has to be reported
    // here.
    VerifyOrReturnError(!data.mSubjectKeyId.empty(), CHIP_ERROR_NOT_FOUND);
    VerifyOrReturnError(CopySpanToMutableSpan(data.mSubjectKeyId, skid), CHIP_ERROR_BUFFER_TOO_SMALL);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ExtractCATsFromOpCert(ByteSpan opcert, CASEAuthTag* tags, size_t capacity, size_t& count) {
    ChipCertificateData data;
    ReturnErrorOnFailure(DecodeChipCert(opcert, data, false));
    // Set after decoding, so `count` is unchanged if the certificate is malformed. If there are
    // more tags than `capacity`, the call fails with the first ones already stored.
    count = 0;
    for(uint8_t i = 0; i < data.mSubjectDN.RDNCount(); i++) {
        const ChipRDN& rdn = data.mSubjectDN.RDN(i);
        if(rdn.mAttrTag == DNAttrTag::kMatterCASEAuthTag) {
            VerifyOrReturnError(count < capacity, CHIP_ERROR_BUFFER_TOO_SMALL);
            // The cast loses nothing, since decoding has limited the value to 32 bits.
            tags[count++] = static_cast<CASEAuthTag>(rdn.mChipVal);
        }
    }
    return CHIP_NO_ERROR;
}

// The identifier is the start of the SHA-256 digest over the whole public key, its leading format
// byte included. The output must have room for it and is then cut to exactly that length.
CHIP_ERROR DeriveKeyIdentifier(const Crypto::P256PublicKey& key, MutableByteSpan& keyId) {
    VerifyOrReturnError(keyId.size() >= kKeyIdentifierLength, CHIP_ERROR_BUFFER_TOO_SMALL);
    uint8_t digest[Crypto::kSHA256_Hash_Length];
    ReturnErrorOnFailure(Crypto::Hash_SHA256(key.ConstBytes(), Crypto::kP256_PublicKey_Length, digest));
    memcpy(keyId.data(), digest, kKeyIdentifierLength);
    keyId.reduce_size(kKeyIdentifierLength);
    return CHIP_NO_ERROR;
}

namespace {

// Writes the fields in the order in which ConvertTBS expects them. NewChipCert calls it twice with
// the same arguments apart from the signature; any other difference between the two outputs would
// make the signature wrong.
CHIP_ERROR WriteCertTLV(const ChipCertDescription& d, const Crypto::P256PublicKey& subjectKey, ByteSpan skid,
                        ByteSpan akid, const Crypto::P256ECDSASignature* signature, TLVWriter& writer) {
    TLVType outer, ext, inner;
    ReturnErrorOnFailure(writer.StartContainer(AnonymousTag(), kTLVType_Structure, outer));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_SerialNumber), d.serialNumber));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_SignatureAlgorithm), kSigAlgoEcdsaWithSha256));
    ReturnErrorOnFailure(d.issuer.EncodeToTLV(writer, ContextTag(kTag_Issuer)));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_NotBefore), d.notBefore));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_NotAfter), d.notAfter));
    ReturnErrorOnFailure(d.subject.EncodeToTLV(writer, ContextTag(kTag_Subject)));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_PublicKeyAlgorithm), kPubKeyAlgoEc));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_EllipticCurveIdentifier), kCurvePrime256v1));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_EllipticCurvePublicKey), static_cast<ByteSpan>(subjectKey)));
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(kTag_Extensions), kTLVType_List, ext));
    ReturnErrorOnFailure(writer.StartContainer(ContextTag(kTag_BasicConstraints), kTLVType_Structure, inner));
    ReturnErrorOnFailure(writer.PutBoolean(ContextTag(kTag_BasicConstraints_IsCA), d.isCA));
    if(d.hasPathLen) {
        ReturnErrorOnFailure(writer.Put(ContextTag(kTag_BasicConstraints_PathLenConstraint), d.pathLen));
    }
    ReturnErrorOnFailure(writer.EndContainer(inner));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_KeyUsage), d.keyUsage.Raw()));
    // Left out when no purpose is set, because ConvertExtension refuses an empty array. The
    // purposes come out in table order, whatever order the caller set them in.
    if(d.keyPurposes.HasAny()) {
        ReturnErrorOnFailure(writer.StartContainer(ContextTag(kTag_ExtendedKeyUsage), kTLVType_Array, inner));
        for(const KeyPurpose& purpose : kKeyPurposes) {
            if(d.keyPurposes.Has(purpose.flag)) {
                ReturnErrorOnFailure(writer.Put(AnonymousTag(), purpose.tlvValue));
            }
        }
        ReturnErrorOnFailure(writer.EndContainer(inner));
    }
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_SubjectKeyIdentifier), skid));
    ReturnErrorOnFailure(writer.Put(ContextTag(kTag_AuthorityKeyIdentifier), akid));
    ReturnErrorOnFailure(writer.EndContainer(ext));
    // Without a signature the structure simply ends after the extensions, which is enough for
    // DecodeAndConvert.
    if(signature != nullptr) {
        ReturnErrorOnFailure(writer.Put(ContextTag(kTag_ECDSASignature), signature->Span()));
    }
    ReturnErrorOnFailure(writer.EndContainer(outer));
    return writer.Finalize();
}

}  // namespace

// Issues a certificate in three steps: write it unsigned, convert and sign it, then write it again
// with the signature. `issuerKey` must belong to the issuer named in the description, as the two
// are not compared here.
CHIP_ERROR NewChipCert(const ChipCertDescription& description, const Crypto::P256PublicKey& subjectKey,
                       const Crypto::P256Keypair& issuerKey, MutableByteSpan& outCert) {
    uint8_t skidBytes[kKeyIdentifierLength];
    // `skid` may point into `skidBytes` from here on, so that array has to live until the second
    // WriteCertTLV call is done.
    MutableByteSpan derived(skidBytes);
    ByteSpan skid = description.subjectKeyId;
    if(skid.empty()) {
        ReturnErrorOnFailure(DeriveKeyIdentifier(subjectKey, derived));
        skid = derived;
    }
    // Without an authority identifier the subject's own is used, which fits a self-signed root.
    // For any other certificate the caller has to supply the issuer's, or CheckIssuedBy will not
    // find the link.
    ByteSpan akid = description.authorityKeyId.empty() ? skid : description.authorityKeyId;

    // The unsigned form first: its X.509 TBSCertificate is what gets signed.
    uint8_t unsignedCert[kMaxCHIPCertLength];
    TLVWriter writer;
    writer.Init(unsignedCert, sizeof(unsignedCert));
    ReturnErrorOnFailure(WriteCertTLV(description, subjectKey, skid, akid, nullptr, writer));
    uint8_t tbs[kMaxDERCertLength];
    ASN1Writer asn1;
    asn1.Init(tbs, sizeof(tbs));
    TLVReader reader;
    TLVType outer;
    ChipCertificateData data;
    // The conversion also applies the decoding rules to the description, so a serial number of the
    // wrong length or an empty name fails here, before anything is signed.
    ReturnErrorOnFailure(DecodeAndConvert(ByteSpan(unsignedCert, writer.GetLengthWritten()), reader, outer, asn1, data));
    Crypto::P256ECDSASignature signature;
    // Signs the same DER bytes that DecodeChipCert later rebuilds and hashes for the check.
    ReturnErrorOnFailure(issuerKey.ECDSA_sign_msg(tbs, asn1.GetLengthWritten(), signature));

    // The writer is started afresh on the caller's buffer; its first output has served its purpose
    // once the signature exists.
    writer.Init(outCert);
    ReturnErrorOnFailure(WriteCertTLV(description, subjectKey, skid, akid, &signature, writer));
    outCert.reduce_size(writer.GetLengthWritten());
    return CHIP_NO_ERROR;
}

// Inverse of the arithmetic in WriteTime. Example: 1 March 2000 adds 31 and 29 days for the two
// months and 0 for the day, so 60 days or 5184000 seconds.
uint32_t CalendarToChipEpochTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                 uint8_t second) {
    uint32_t days = 0;
    for(uint32_t y = 2000; y < year; y++) {
        days += IsLeapYear(y) ? 366 : 365;
    }
    for(uint32_t m = 1; m < month; m++) {
        days += kDaysInMonth[m - 1] + ((m == 2 && IsLeapYear(year)) ? 1 : 0);
    }
    // Months and days count from 1, so the first day of a month adds nothing. The arguments are
    // not checked: the month must be 1 to 12 and the day at least 1.
    days += static_cast<uint32_t>(day - 1);
    // The result has 32 bits, which lasts until early 2136; later dates wrap around.
    return days * 86400u + hour * 3600u + minute * 60u + second;
}

}  // namespace Credentials
}  // namespace chip
