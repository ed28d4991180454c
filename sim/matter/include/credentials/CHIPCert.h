// Matter certificates: the TLV form the standard defines for operational certificates (the root
// RCAC, the intermediate ICAC, the node's NOC), decoded into their fields, converted to the
// X.509 DER form over which their signatures are made, and checked as a chain.
//
// TLV form: an anonymous structure with serial number [1], signature algorithm [2], issuer [3],
// not-before [4], not-after [5] (seconds since 2000-01-01 00:00 UTC; not-after 0 means no
// expiry), subject [6], public-key algorithm [7], curve [8], public key [9], extensions [10]
// and the raw ECDSA signature [11]. A distinguished name is a list of up to five attributes:
// the X.520 strings (tags 1 to 16, 129 to 144 for their PrintableString form) and the Matter
// identifiers (node id 17, firmware signing id 18, ICAC id 19, RCAC id 20, fabric id 21, CASE
// authenticated tag 22).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/CHIPCryptoPAL.h"
#include "lib/core/CHIPError.h"
#include "lib/core/DataModelTypes.h"
#include "lib/core/TLV.h"
#include "lib/support/BitFlags.h"
#include "lib/support/Span.h"

namespace chip {
namespace Credentials {

constexpr size_t kMaxCHIPCertLength = 400;
constexpr size_t kMaxDERCertLength = 600;
constexpr size_t kMaxCertificateSerialNumberLength = 20;
constexpr size_t kKeyIdentifierLength = 20;
constexpr uint8_t kMaxChipDNAttributes = 5;
constexpr uint32_t kNullCertTime = 0;
// 2000-01-01 00:00:00 UTC in seconds since the Unix epoch.
constexpr uint32_t kChipEpochSecondsSinceUnixEpoch = 946684800;

using CertificateKeyId = FixedByteSpan<kKeyIdentifierLength>;

// Context tags of the certificate structure.
enum CertTag : uint8_t {
    kTag_SerialNumber = 1,
    kTag_SignatureAlgorithm = 2,
    kTag_Issuer = 3,
    kTag_NotBefore = 4,
    kTag_NotAfter = 5,
    kTag_Subject = 6,
    kTag_PublicKeyAlgorithm = 7,
    kTag_EllipticCurveIdentifier = 8,
    kTag_EllipticCurvePublicKey = 9,
    kTag_Extensions = 10,
    kTag_ECDSASignature = 11,
};

enum ExtensionTag : uint8_t {
    kTag_BasicConstraints = 1,
    kTag_KeyUsage = 2,
    kTag_ExtendedKeyUsage = 3,
    kTag_SubjectKeyIdentifier = 4,
    kTag_AuthorityKeyIdentifier = 5,
    kTag_FutureExtension = 6,
};

enum BasicConstraintsTag : uint8_t {
    kTag_BasicConstraints_IsCA = 1,
    kTag_BasicConstraints_PathLenConstraint = 2,
};

// Distinguished-name attribute tags.
enum class DNAttrTag : uint8_t {
    kCommonName = 1,
    kSurname = 2,
    kSerialNumber = 3,
    kCountryName = 4,
    kLocalityName = 5,
    kStateOrProvinceName = 6,
    kOrganizationName = 7,
    kOrganizationalUnitName = 8,
    kTitle = 9,
    kName = 10,
    kGivenName = 11,
    kInitials = 12,
    kGenerationQualifier = 13,
    kDNQualifier = 14,
    kPseudonym = 15,
    kDomainComponent = 16,
    kMatterNodeId = 17,
    kMatterFirmwareSigningId = 18,
    kMatterICACId = 19,
    kMatterRCACId = 20,
    kMatterFabricId = 21,
    kMatterCASEAuthTag = 22,
};
constexpr uint8_t kPrintableStringTagFlag = 0x80;

enum class KeyUsageFlags : uint16_t {
    kDigitalSignature = 0x0001,
    kNonRepudiation = 0x0002,
    kKeyEncipherment = 0x0004,
    kDataEncipherment = 0x0008,
    kKeyAgreement = 0x0010,
    kKeyCertSign = 0x0020,
    kCRLSign = 0x0040,
    kEncipherOnly = 0x0080,
    kDecipherOnly = 0x0100,
};

// Key purposes of the extended key usage, as the TLV form numbers them.
enum class KeyPurposeFlags : uint8_t {
    kServerAuth = 0x01,
    kClientAuth = 0x02,
    kCodeSigning = 0x04,
    kEmailProtection = 0x08,
    kTimeStamping = 0x10,
    kOCSPSigning = 0x20,
};

enum class CertFlags : uint16_t {
    kExtPresent_BasicConstraints = 0x0001,
    kExtPresent_KeyUsage = 0x0002,
    kExtPresent_ExtendedKeyUsage = 0x0004,
    kExtPresent_SubjectKeyId = 0x0008,
    kExtPresent_AuthKeyId = 0x0010,
    kExtPresent_FutureIsCritical = 0x0020,
    kPathLenConstraintPresent = 0x0040,
    kIsCA = 0x0080,
    kIsTrustAnchor = 0x0100,
    kTBSHashPresent = 0x0200,
};

enum class CertType : uint8_t {
    kNotSpecified = 0,
    kRoot = 1,
    kICA = 2,
    kNode = 3,
    kFirmwareSigning = 4,
};

// One attribute of a distinguished name: a Matter identifier or a string.
struct ChipRDN {
    DNAttrTag mAttrTag = DNAttrTag::kCommonName;
    bool mPrintable = false;
    uint64_t mChipVal = 0;
    CharSpan mString;

    bool IsMatterId() const { return static_cast<uint8_t>(mAttrTag) >= static_cast<uint8_t>(DNAttrTag::kMatterNodeId); }
    bool IsEqual(const ChipRDN& other) const;
};

class ChipDN {
public:
    CHIP_ERROR AddAttribute(DNAttrTag tag, uint64_t value);
    CHIP_ERROR AddAttribute(DNAttrTag tag, CharSpan value, bool printable = false);
    CHIP_ERROR AddCATs(const CASEAuthTag* tags, size_t count);
    uint8_t RDNCount() const { return mCount; }
    const ChipRDN& RDN(uint8_t i) const { return mRDN[i]; }
    // The certificate type the subject names (by its Matter identifier attribute).
    CHIP_ERROR GetCertType(CertType& type) const;
    // The first attribute of the tag, if any.
    bool GetValue(DNAttrTag tag, uint64_t& value) const;
    bool IsEqual(const ChipDN& other) const;
    void Clear() { mCount = 0; }

    // TLV: writes the list under `tag`; reads the list the reader is positioned on.
    CHIP_ERROR EncodeToTLV(TLV::TLVWriter& writer, TLV::Tag tag) const;
    CHIP_ERROR DecodeFromTLV(TLV::TLVReader& reader);

private:
    ChipRDN mRDN[kMaxChipDNAttributes];
    uint8_t mCount = 0;
};

struct ChipCertificateData {
    ByteSpan mCertificate;  // the whole TLV form
    ByteSpan mSerialNumber;
    ChipDN mSubjectDN;
    ChipDN mIssuerDN;
    uint32_t mNotBeforeTime = 0;
    uint32_t mNotAfterTime = 0;
    ByteSpan mPublicKey;
    ByteSpan mSubjectKeyId;
    ByteSpan mAuthKeyId;
    ByteSpan mSignature;
    BitFlags<CertFlags> mCertFlags;
    BitFlags<KeyUsageFlags> mKeyUsageFlags;
    BitFlags<KeyPurposeFlags> mKeyPurposeFlags;
    uint8_t mPathLenConstraint = 0;
    uint8_t mTBSHash[Crypto::kSHA256_Hash_Length] = {};
};

// Decodes the TLV form; with `generateTBSHash` also converts the signed part to DER and keeps its
// SHA-256 for the signature check. Structure errors are TLV errors or
// CHIP_ERROR_UNSUPPORTED_CERT_FORMAT (an algorithm, curve or element the standard does not
// allow here).
CHIP_ERROR DecodeChipCert(ByteSpan chipCert, ChipCertificateData& certData, bool generateTBSHash = true);
// The whole certificate in X.509 DER.
CHIP_ERROR ConvertChipCertToX509Cert(ByteSpan chipCert, MutableByteSpan& x509Cert);
// The DER of the signed part (TBSCertificate) of a decoded certificate.
CHIP_ERROR EncodeTBSCertificate(ByteSpan chipCert, MutableByteSpan& tbs);

// Checks `cert`'s signature with `issuer`'s public key.
CHIP_ERROR VerifyCertSignature(const ChipCertificateData& cert, const ChipCertificateData& issuer);

// A trusted root: self-issued, CA, allowed to sign certificates, its own signature valid.
CHIP_ERROR ValidateChipRCAC(ByteSpan rcac);
// The operational chain NOC (and optional ICAC) to the root RCAC, as a commissionee checks what
// it is given: types, CA flags, key usages, issuer names and key identifiers, the fabric id
// agreeing along the chain, an operational node id, every signature. Outputs (any may be null)
// are taken from the NOC.
CHIP_ERROR ValidateNOCChain(ByteSpan noc, ByteSpan icac, ByteSpan rcac, NodeId* nodeId, FabricId* fabricId,
                            Crypto::P256PublicKey* nocPublicKey);

CHIP_ERROR ExtractNodeIdFabricIdFromOpCert(ByteSpan opcert, NodeId* nodeId, FabricId* fabricId);
CHIP_ERROR ExtractFabricIdFromCert(ByteSpan cert, FabricId* fabricId);
CHIP_ERROR ExtractPublicKeyFromChipCert(ByteSpan chipCert, Crypto::P256PublicKey& publicKey);
CHIP_ERROR ExtractSKIDFromChipCert(ByteSpan chipCert, MutableByteSpan& skid);
// The NOC's CASE authenticated tags (at most three).
CHIP_ERROR ExtractCATsFromOpCert(ByteSpan opcert, CASEAuthTag* tags, size_t capacity, size_t& count);

// What a new certificate says; used by a commissioner (and tests) to issue certificates.
struct ChipCertDescription {
    ByteSpan serialNumber;
    ChipDN subject;
    ChipDN issuer;
    uint32_t notBefore = 0;
    uint32_t notAfter = 0;
    bool isCA = false;
    bool hasPathLen = false;
    uint8_t pathLen = 0;
    BitFlags<KeyUsageFlags> keyUsage;
    BitFlags<KeyPurposeFlags> keyPurposes;  // none: no extended key usage extension
    ByteSpan subjectKeyId;                  // empty: derived from the subject key (SHA-1 is not
                                            // available, so the first 20 bytes of its SHA-256)
    ByteSpan authorityKeyId;                // empty: the subject key id (a self-signed root)
};

// Builds the TLV form of a certificate for `subjectKey`, signed by `issuerKey` over its X.509
// form.
CHIP_ERROR NewChipCert(const ChipCertDescription& description, const Crypto::P256PublicKey& subjectKey,
                       const Crypto::P256Keypair& issuerKey, MutableByteSpan& outCert);
// The key identifier NewChipCert derives from a public key.
CHIP_ERROR DeriveKeyIdentifier(const Crypto::P256PublicKey& key, MutableByteSpan& keyId);

// Seconds since 2000-01-01 00:00 UTC of a calendar time (UTC).
uint32_t CalendarToChipEpochTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                 uint8_t second);

}  // namespace Credentials
}  // namespace chip
