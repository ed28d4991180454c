// A fabric's certificate authority as a commissioner keeps it: a root key and certificate, an
// optional intermediate, and operational certificates issued for the node keys it is shown.
// Runs inside a firmware test (the stack's crypto and random source must be up).
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "credentials/CHIPCert.h"
#include "crypto/CHIPCryptoPAL.h"

using CertBytes = std::vector<uint8_t>;

class TestFabricAuthority {
public:
    // A root (RCAC id `rootId`, fabric id in its subject when `fabricInRoot`) and, when
    // `withIntermediate`, an ICAC under it.
    TestFabricAuthority(chip::FabricId fabricId, uint64_t rootId, bool withIntermediate, bool fabricInRoot = true);

    chip::FabricId fabric_id() const { return fabric_id_; }
    const CertBytes& rcac() const { return rcac_; }
    const CertBytes& icac() const { return icac_; }
    const chip::Crypto::P256PublicKey& root_public_key() const { return root_key_.Pubkey(); }

    // A NOC for the key, issued by the intermediate if there is one, else by the root.
    CertBytes issue_noc(chip::NodeId nodeId, const chip::Crypto::P256PublicKey& key,
                        const std::vector<chip::CASEAuthTag>& cats = {}) const;
    // A certificate of any description, signed by `signer`.
    static CertBytes issue(const chip::Credentials::ChipCertDescription& description,
                           const chip::Crypto::P256PublicKey& subject, const chip::Crypto::P256Keypair& signer);
    // The description of a NOC issued by this authority (to alter before issuing it by hand).
    chip::Credentials::ChipCertDescription noc_description(chip::NodeId nodeId) const;
    const chip::Crypto::P256Keypair& signing_key() const { return icac_.empty() ? root_key_ : ica_key_; }

private:
    chip::FabricId fabric_id_;
    chip::Crypto::P256Keypair root_key_;
    chip::Crypto::P256Keypair ica_key_;
    CertBytes rcac_;
    CertBytes icac_;
    uint8_t root_skid_[20] = {};
    uint8_t ica_skid_[20] = {};
    chip::Credentials::ChipDN root_dn_;
    chip::Credentials::ChipDN ica_dn_;
};
