/*
 * Builds the certificate chain of a Matter test fabric from key pairs made at construction. The
 * constructor issues a self-signed root and, on request, an intermediate under it; node
 * certificates come later, for public keys the caller supplies. Every certificate is encoded and
 * signed in issue(). Whether icac_ is empty decides who stands behind a node certificate: the
 * root's name, key identifier and key, or the intermediate's.
 */
#include "tests/matter_support/test_fabric_authority.h"

#include <stdlib.h>

using namespace chip;
using namespace chip::Credentials;

namespace {

const uint8_t kSerial[] = {0x01, 0x23};
// 2024-01-01 to 2044-01-01.
const uint32_t kNotBefore = CalendarToChipEpochTime(2024, 1, 1, 0, 0, 0);
const uint32_t kNotAfter = CalendarToChipEpochTime(2044, 1, 1, 0, 0, 0);

// The key identifiers are stored as views, not copies, so the arrays behind skid and akid must
// outlive the description.
ChipCertDescription ca_description(const ChipDN& subject, const ChipDN& issuer, ByteSpan skid, ByteSpan akid) {
    ChipCertDescription d;
    d.serialNumber = ByteSpan(kSerial);
    d.subject = subject;
    d.issuer = issuer;
    d.notBefore = kNotBefore;
    d.notAfter = kNotAfter;
    d.isCA = true;
    d.keyUsage = BitFlags<KeyUsageFlags>(KeyUsageFlags::kKeyCertSign, KeyUsageFlags::kCRLSign);
    d.subjectKeyId = skid;
    d.authorityKeyId = akid;
    return d;
}

}  // namespace

TestFabricAuthority::TestFabricAuthority(FabricId fabricId, uint64_t rootId, bool withIntermediate, bool fabricInRoot)
    : fabric_id_(fabricId) {
    if(root_key_.Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) abort();
    MutableByteSpan skid(root_skid_);
    // The identifier has to be in root_skid_ before the description below is issued, since its
    // spans read that array. The root passes its own name and identifier as both subject and
    // issuer.
    DeriveKeyIdentifier(root_key_.Pubkey(), skid);
    root_dn_.AddAttribute(DNAttrTag::kMatterRCACId, rootId);
    if(fabricInRoot) root_dn_.AddAttribute(DNAttrTag::kMatterFabricId, fabricId);
    rcac_ = issue(ca_description(root_dn_, root_dn_, ByteSpan(root_skid_), ByteSpan(root_skid_)), root_key_.Pubkey(),
                  root_key_);
    if(withIntermediate) {
        if(ica_key_.Initialize(Crypto::ECPKeyTarget::ECDSA) != CHIP_NO_ERROR) abort();
        MutableByteSpan ica_skid(ica_skid_);
        DeriveKeyIdentifier(ica_key_.Pubkey(), ica_skid);
        // The intermediate's id follows the root's: rootId 1 gives 2.
        ica_dn_.AddAttribute(DNAttrTag::kMatterICACId, rootId + 1);
        ica_dn_.AddAttribute(DNAttrTag::kMatterFabricId, fabricId);
        icac_ = issue(ca_description(ica_dn_, root_dn_, ByteSpan(ica_skid_), ByteSpan(root_skid_)), ica_key_.Pubkey(),
                      root_key_);
    }
}

CertBytes TestFabricAuthority::issue(const ChipCertDescription& description, const Crypto::P256PublicKey& subject,
                                     const Crypto::P256Keypair& signer) {
    CertBytes out(kMaxCHIPCertLength);
    MutableByteSpan span(out.data(), out.size());
    // A failure yields an empty vector; otherwise the buffer, allocated at the maximum size, is
    // cut to the encoded length.
    if(NewChipCert(description, subject, signer, span) != CHIP_NO_ERROR) return {};
    out.resize(span.size());
    return out;
}

ChipCertDescription TestFabricAuthority::noc_description(NodeId nodeId) const {
    ChipCertDescription d;
    d.serialNumber = ByteSpan(kSerial);
    d.subject.AddAttribute(DNAttrTag::kMatterNodeId, nodeId);
    d.subject.AddAttribute(DNAttrTag::kMatterFabricId, fabric_id_);
    d.issuer = icac_.empty() ? root_dn_ : ica_dn_;
    d.notBefore = kNotBefore;
    d.notAfter = kNotAfter;
    d.isCA = false;
    d.keyUsage = BitFlags<KeyUsageFlags>(KeyUsageFlags::kDigitalSignature);
    d.keyPurposes = BitFlags<KeyPurposeFlags>(KeyPurposeFlags::kServerAuth, KeyPurposeFlags::kClientAuth);
    d.authorityKeyId = icac_.empty() ? ByteSpan(root_skid_) : ByteSpan(ica_skid_);
    return d;
}

CertBytes TestFabricAuthority::issue_noc(NodeId nodeId, const Crypto::P256PublicKey& key,
                                         const std::vector<CASEAuthTag>& cats) const {
    ChipCertDescription d = noc_description(nodeId);
    // An empty list leaves only the node id and fabric id in the subject.
    d.subject.AddCATs(cats.data(), cats.size());
    return issue(d, key, signing_key());
}
