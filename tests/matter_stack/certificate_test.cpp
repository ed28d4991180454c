// Operational certificates: what the stack issues converts to X.509 that OpenSSL accepts as a
// valid chain, decodes back to what was asked for, and the chain checks refuse what the standard
// forbids.
#include <gtest/gtest.h>

#include "credentials/CHIPCert.h"
#include "tests/matter_stack/stack_fixture.h"
#include "tests/matter_support/test_fabric_authority.h"
#include "tests/support/fw_test.h"

using namespace chip;
using namespace chip::Credentials;

namespace {

// Both ids return as 16 hexadecimal digits in the X.509 subject expected below, so changing either
// one means changing that string too.
constexpr FabricId kFabric = 0xFAB000000000001Dull;
constexpr NodeId kNode = 0xDEDEDEDE00010001ull;
// 2030-06-01, inside the test certificates' validity.
constexpr long kCheckTime = 1906502400;

// The crypto is brought up before the body runs. The crash check sits in here, so the tests need
// not look at a result; an assertion that fails inside a body leaves only that body.
void run(const std::function<void()>& body) {
    FwTestResult result = fw_test_run([&] {
        stack_test_crypto_up();
        body();
    });
    ASSERT_FALSE(result.crashed) << result.log;
}

// The buffer starts at the largest DER size and is cut to what the conversion wrote. A failed
// conversion gives an empty result, which callers have to check before using it.
Bytes x509(const CertBytes& chip_cert) {
    Bytes out(kMaxDERCertLength);
    MutableByteSpan span(out.data(), out.size());
    if(ConvertChipCertToX509Cert(ByteSpan(chip_cert.data(), chip_cert.size()), span) != CHIP_NO_ERROR) return {};
    out.resize(span.size());
    return out;
}

// This is a view without a copy, so the certificate bytes must live at least as long as the span
// is used.
ByteSpan span(const CertBytes& b) {
    return ByteSpan(b.data(), b.size());
}

TEST(MatterCertificates, IssuedChainIsValidX509ForOpenSsl) {
    run([] {
        // The first round has the root sign the node certificate directly, the second puts an
        // intermediate between them.
        for(bool intermediate : {false, true}) {
            TestFabricAuthority ca(kFabric, 0xCACACACA00000001ull, intermediate);
            Crypto::P256Keypair node;
            ASSERT_EQ(node.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
            // The last argument is one tag, which the subject shows as the eight digits 00010001,
            // where the two ids take sixteen.
            CertBytes noc = ca.issue_noc(kNode, node.Pubkey(), {0x00010001});
            ASSERT_FALSE(noc.empty());
            EXPECT_LE(noc.size(), kMaxCHIPCertLength);
            // Without an intermediate the second entry stays empty, and the chain check receives
            // an empty element in its place.
            Bytes root = x509(ca.rcac()), ica = intermediate ? x509(ca.icac()) : Bytes(), leaf = x509(noc);
            ASSERT_FALSE(root.empty());
            ASSERT_FALSE(leaf.empty());
            std::string subject;
            // OpenSSL reads the subject on its own, so an error shared by the stack's encoder and
            // decoder would still show here.
            ASSERT_TRUE(openssl_parse_x509(leaf, &subject));
            EXPECT_EQ(subject,
                      "/1.3.6.1.4.1.37244.1.1=DEDEDEDE00010001/1.3.6.1.4.1.37244.1.5=FAB000000000001D"
                      "/1.3.6.1.4.1.37244.1.6=00010001");
            std::string error;
            EXPECT_TRUE(openssl_verify_chain(root, ica, leaf, kCheckTime, &error)) << error;
            // Before the validity period OpenSSL refuses it: the times converted correctly.
            EXPECT_FALSE(openssl_verify_chain(root, ica, leaf, 1600000000, &error));

            NodeId nodeId = 0;
            FabricId fabricId = 0;
            Crypto::P256PublicKey key;
            // Validation also hands out the node id, fabric id and public key it found in the
            // leaf. Tests that only want the verdict pass null for all three.
            EXPECT_EQ(ValidateNOCChain(span(noc), span(ca.icac()), span(ca.rcac()), &nodeId, &fabricId, &key),
                      CHIP_NO_ERROR);
            EXPECT_EQ(nodeId, kNode);
            EXPECT_EQ(fabricId, kFabric);
            EXPECT_TRUE(key.Matches(node.Pubkey()));
        }
    });
}

TEST(MatterCertificates, DecodedFieldsAreThoseIssued) {
    run([] {
        TestFabricAuthority ca(kFabric, 0xCACACACA00000001ull, false);
        ChipCertificateData root;
        ASSERT_EQ(DecodeChipCert(span(ca.rcac()), root), CHIP_NO_ERROR);
        EXPECT_TRUE(root.mCertFlags.Has(CertFlags::kIsCA));
        EXPECT_TRUE(root.mKeyUsageFlags.Has(KeyUsageFlags::kKeyCertSign));
        // A root is its own issuer, so both names must be equal.
        EXPECT_TRUE(root.mSubjectDN.IsEqual(root.mIssuerDN));
        // The times are seconds since the start of 2000, not Unix time, so the expected value goes
        // through the calendar conversion.
        EXPECT_EQ(root.mNotBeforeTime, CalendarToChipEpochTime(2024, 1, 1, 0, 0, 0));
        // The kind of certificate is worked out from the attributes in the subject name,
        // independently of the CA flag checked above.
        CertType type;
        ASSERT_EQ(root.mSubjectDN.GetCertType(type), CHIP_NO_ERROR);
        EXPECT_EQ(type, CertType::kRoot);
        Crypto::P256PublicKey key;
        ASSERT_EQ(ExtractPublicKeyFromChipCert(span(ca.rcac()), key), CHIP_NO_ERROR);
        EXPECT_TRUE(key.Matches(ca.root_public_key()));
        EXPECT_EQ(ValidateChipRCAC(span(ca.rcac())), CHIP_NO_ERROR);
    });
}

// Each change breaks one rule of the chain, and the chain is refused.
TEST(MatterCertificates, ChainChecksRefuseWhatTheStandardForbids) {
    run([] {
        TestFabricAuthority ca(kFabric, 0xCACACACA00000001ull, true);
        // This second authority uses the same fabric id but another root id, and it did not sign
        // the chain under test.
        TestFabricAuthority other(kFabric, 0xCACACACA00000009ull, false);
        Crypto::P256Keypair node;
        ASSERT_EQ(node.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        CertBytes good = ca.issue_noc(kNode, node.Pubkey());
        // The untouched chain has to pass first; otherwise the refusals below would prove nothing.
        ASSERT_EQ(ValidateNOCChain(span(good), span(ca.icac()), span(ca.rcac()), nullptr, nullptr, nullptr),
                  CHIP_NO_ERROR);

        CertBytes tampered = good;
        // Only a value byte changes, not the structure around it, so the certificate still decodes
        // and the failure is the signature check itself.
        tampered[tampered.size() - 3] ^= 0x01;  // inside the signature
        EXPECT_EQ(ValidateNOCChain(span(tampered), span(ca.icac()), span(ca.rcac()), nullptr, nullptr, nullptr),
                  CHIP_ERROR_INVALID_SIGNATURE);
        EXPECT_NE(ValidateNOCChain(span(good), ByteSpan(), span(ca.rcac()), nullptr, nullptr, nullptr), CHIP_NO_ERROR)
            << "the intermediate is missing";
        EXPECT_NE(ValidateNOCChain(span(good), span(ca.icac()), span(other.rcac()), nullptr, nullptr, nullptr),
                  CHIP_NO_ERROR)
            << "another fabric's root";

        struct Change {
            const char* name;
            // A plain function pointer is enough because the lambdas capture nothing; the ids they
            // use are namespace constants.
            void (*apply)(ChipCertDescription&);
        };
        const Change changes[] = {
            {"a NOC that is a CA", [](ChipCertDescription& d) { d.isCA = true; }},
            {"no client authentication", [](ChipCertDescription& d) { d.keyPurposes.Clear(KeyPurposeFlags::kClientAuth); }},
            {"no digital signature", [](ChipCertDescription& d) { d.keyUsage = BitFlags<KeyUsageFlags>(KeyUsageFlags::kKeyAgreement); }},
            {"another fabric id", [](ChipCertDescription& d) {
                 // Attributes are added to whatever is there, so the subject is emptied before the
                 // altered pair goes in.
                 d.subject.Clear();
                 d.subject.AddAttribute(DNAttrTag::kMatterNodeId, kNode);
                 d.subject.AddAttribute(DNAttrTag::kMatterFabricId, kFabric + 1);
             }},
            {"a node id outside the operational range", [](ChipCertDescription& d) {
                 d.subject.Clear();
                 // Operational node ids end at 0xFFFFFFEFFFFFFFFF, and this one lies above that.
                 d.subject.AddAttribute(DNAttrTag::kMatterNodeId, 0xFFFFFFFB00000001ull);
                 d.subject.AddAttribute(DNAttrTag::kMatterFabricId, kFabric);
             }},
        };
        for(const Change& change : changes) {
            // Each case starts from a fresh, correct description, so changes do not pile up and
            // each refusal belongs to one rule.
            ChipCertDescription d = ca.noc_description(kNode);
            change.apply(d);
            // The altered certificate is signed with the authority's own signing key, so it is not
            // refused merely for being signed by a stranger. The check for emptiness that follows
            // makes sure there is a certificate to refuse at all.
            CertBytes bad = TestFabricAuthority::issue(d, node.Pubkey(), ca.signing_key());
            ASSERT_FALSE(bad.empty()) << change.name;
            EXPECT_NE(ValidateNOCChain(span(bad), span(ca.icac()), span(ca.rcac()), nullptr, nullptr, nullptr),
                      CHIP_NO_ERROR)
                << change.name;
        }
    });
}

TEST(MatterCertificates, TruncatedAndDamagedTlvIsRefused) {
    run([] {
        TestFabricAuthority ca(kFabric, 0xCACACACA00000001ull, false);
        ChipCertificateData data;
        // The cuts go from an empty input upwards in steps of seven and stop below the full size,
        // so the complete certificate is never among them.
        for(size_t length = 0; length < ca.rcac().size(); length += 7) {
            EXPECT_NE(DecodeChipCert(ByteSpan(ca.rcac().data(), length), data), CHIP_NO_ERROR) << length;
        }
        // Here the certificate itself is whole; the decoder must notice that the input does not
        // end with it.
        CertBytes trailing = ca.rcac();
        trailing.push_back(0x04);
        trailing.push_back(0x01);
        EXPECT_NE(DecodeChipCert(span(trailing), data), CHIP_NO_ERROR) << "an element after the certificate";
    });
}

TEST(MatterCertificates, TimesAfter2049AndNoExpiryUseGeneralizedTime) {
    run([] {
        Crypto::P256Keypair key;
        ASSERT_EQ(key.Initialize(Crypto::ECPKeyTarget::ECDSA), CHIP_NO_ERROR);
        ChipDN dn;
        dn.AddAttribute(DNAttrTag::kMatterRCACId, 7);
        ChipCertDescription d;
        const uint8_t serial[] = {0x55};
        d.serialNumber = ByteSpan(serial);
        // Subject and issuer are the same name and the key signs itself, which together with the
        // CA flag and the signing usage makes this a root that the final check accepts.
        d.subject = dn;
        d.issuer = dn;
        // X.509 writes years up to 2049 with two digits and later ones with four, so this start
        // has to appear as 20510301123005Z.
        d.notBefore = CalendarToChipEpochTime(2051, 3, 1, 12, 30, 5);
        // Zero stands for no expiry, which the conversion writes as the last second of the year
        // 9999.
        d.notAfter = 0;
        d.isCA = true;
        d.keyUsage = BitFlags<KeyUsageFlags>(KeyUsageFlags::kKeyCertSign);
        CertBytes cert = TestFabricAuthority::issue(d, key.Pubkey(), key);
        Bytes der = x509(cert);
        ASSERT_TRUE(openssl_parse_x509(der, nullptr));
        // DER keeps times as plain characters, so a text search finds them. The four-digit year in
        // the pattern rules out the short form.
        std::string text(der.begin(), der.end());
        EXPECT_NE(text.find("20510301123005Z"), std::string::npos);
        EXPECT_NE(text.find("99991231235959Z"), std::string::npos);
        // The root check receives no current time, so a start in 2051 does not matter to it.
        EXPECT_EQ(ValidateChipRCAC(span(cert)), CHIP_NO_ERROR);
    });
}

}  // namespace
