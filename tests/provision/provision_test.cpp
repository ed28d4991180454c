// The test profile's authorities (made once in their folder, private keys 0600, the chains that
// OpenSSL accepts, the Matter attributes of the attestation certificates) and the SPAKE2+
// verifier against the Matter standard's published test values.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/zorbel_host/provision_ca.h"

namespace {

// Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminator that its
// result does not count. For 97 bytes the buffer has 4 * 33 + 1 = 133 characters and is then cut
// to 132.
std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

// d2i_X509 moves the pointer it is given past the certificate, so it gets a local one. The caller
// owns the result and must free it.
X509* certificate_of(const std::vector<uint8_t>& der) {
    const unsigned char* in = der.data();
    return d2i_X509(nullptr, &in, long(der.size()));
}

// Whether `leaf` chains to `root` through `intermediate`, for the purpose `purpose` (0: any).
bool chains(const std::vector<uint8_t>& leaf, const std::vector<uint8_t>& intermediate,
            const std::vector<uint8_t>& root, int purpose) {
    X509* l = certificate_of(leaf);
    X509* i = certificate_of(intermediate);
    X509* r = certificate_of(root);
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference, so r is still freed below. Only the root is trusted; the
    // intermediate goes on the untrusted list, where it can help build the chain but cannot end
    // it.
    X509_STORE_add_cert(store, r);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, i);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, l, untrusted);
    // Has to be set before the verification. With 0 the certificates are not tested for any
    // particular use.
    if(purpose) X509_STORE_CTX_set_purpose(ctx, purpose);
    // Only 1 means success; failures are 0 or negative.
    bool ok = X509_verify_cert(ctx) == 1;
    // The context goes first because it refers to the store, the list and the leaf. sk_X509_free
    // releases the list but not its certificates, so the intermediate needs its own X509_free.
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    X509_free(l);
    X509_free(i);
    X509_free(r);
    return ok;
}

// Returns the raw bytes of the first subject entry with this identifier, or an empty string if
// there is none. The identifier must be in dotted numbers, as the 1 passed to OBJ_txt2obj rules
// out names.
std::string subject_field(const std::vector<uint8_t>& der, const char* oid) {
    X509* certificate = certificate_of(der);
    X509_NAME* name = X509_get_subject_name(certificate);
    ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
    int at = X509_NAME_get_index_by_OBJ(name, object, -1);
    std::string value;
    if(at >= 0) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
        // The data belongs to the certificate, so it is copied before the certificate is freed.
        value.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), size_t(ASN1_STRING_length(data)));
    }
    ASN1_OBJECT_free(object);
    X509_free(certificate);
    return value;
}

// An uncompressed P-256 point takes 65 bytes: one byte for the form and 32 for each coordinate.
std::vector<uint8_t> p256_point(EVP_PKEY* key) {
    std::vector<uint8_t> point(65);
    size_t size = point.size();
    EVP_PKEY_get_octet_string_param(key, "pub", point.data(), point.size(), &size);
    point.resize(size);
    return point;
}

struct Folder {
    std::string path;
    Folder() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/zorbel-provision-test-XXXXXX";
        path = mkdtemp(name);
        // This subfolder does not exist yet, so opening the authorities has to create it and its
        // mode can be tested.
        path += "/ca";
    }
    // Cuts off "/ca" to remove the temporary folder as a whole.
    ~Folder() { system(("rm -rf '" + path.substr(0, path.rfind('/')) + "'").c_str()); }
};

TEST(Provision, Spake2pVerifierOfThePublishedTestValues) {
    const std::string salt = "SPAKE2P Key Salt";
    std::vector<uint8_t> verifier;
    // The salt is passed as its 16 characters, without a terminator.
    ASSERT_TRUE(provision_spake2p_verifier(20202021, std::vector<uint8_t>(salt.begin(), salt.end()), 1000, &verifier));
    EXPECT_EQ(base64(verifier),
              "uWFwqugDNGiEck/po7KHwwMwwqZgN10XuyBajPGuyzUEV/iree4lOrao5GuwnlQ65CJzbeUB49s31EH+NEkg0JVI5MGCQGMMT/"
              "SRPFNRODm3wH/MBiehuFc6FJ/NH6Rmzw==");
}

TEST(Provision, TrivialPasscodesAreRefused) {
    // The refused values are zero, repeated digits, the rising and falling runs and the first
    // number with nine digits. 1 and 99999998 below are the outermost values still accepted.
    for(uint32_t passcode : {0u, 11111111u, 12345678u, 87654321u, 99999999u, 100000000u})
        EXPECT_FALSE(provision_passcode_is_valid(passcode)) << passcode;
    for(uint32_t passcode : {1u, 20202021u, 99999998u}) EXPECT_TRUE(provision_passcode_is_valid(passcode)) << passcode;
}

// Made once: a second opening finds the same authorities; the folder and its keys are private.
TEST(Provision, AuthoritiesAreMadeOnceAndChain) {
    Folder folder;
    std::string error;
    std::vector<uint8_t> root, intermediate, pai;
    {
        // The inner scope destroys this object before the folder is opened again, so the second
        // one can take the authorities only from the files.
        ProvisionAuthorities ca;
        ASSERT_TRUE(ca.open(folder.path, &error)) << error;
        root = ca.root_der();
        intermediate = ca.intermediate_der();
        pai = ca.pai_der();
    }
    struct stat info;
    ASSERT_EQ(stat(folder.path.c_str(), &info), 0);
    // The mask removes the file type, which st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for(const char* file : {"root-key.pem", "intermediate-key.pem", "matter-paa-key.pem", "matter-pai-key.pem"}) {
        ASSERT_EQ(stat((folder.path + "/" + file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
    ProvisionAuthorities again;
    ASSERT_TRUE(again.open(folder.path, &error)) << error;
    // Newly made keys would give different certificates, so equal bytes show that the stored ones
    // were loaded.
    EXPECT_EQ(again.root_der(), root);
    EXPECT_EQ(again.intermediate_der(), intermediate);
    EXPECT_EQ(again.pai_der(), pai);

    EVP_PKEY* device = EVP_EC_gen("P-256");
    std::vector<uint8_t> certificate, dac;
    // Only the public point is handed over; the device's private key stays in this test.
    ASSERT_TRUE(again.issue_for_point(p256_point(device), "ZRB0001 key 0", &certificate, &error)) << error;
    EXPECT_TRUE(chains(certificate, intermediate, root, X509_PURPOSE_SSL_CLIENT));
    // Purpose 0 leaves the wrong issuer as the reason for the failure, not a restriction on use.
    EXPECT_FALSE(chains(certificate, pai, root, 0)) << "a chain of the other authority";
    ASSERT_TRUE(again.issue_dac(p256_point(device), "ZRB0001", &dac, &error)) << error;
    EXPECT_TRUE(chains(dac, pai, again.paa_der(), 0));
    EXPECT_EQ(subject_field(dac, "1.3.6.1.4.1.37244.2.1"), "FFF1");
    EXPECT_EQ(subject_field(dac, "1.3.6.1.4.1.37244.2.2"), "8000");
    EXPECT_EQ(subject_field(pai, "1.3.6.1.4.1.37244.2.1"), "FFF1");
    // 65 bytes of value 4 have the right length and the leading byte of an uncompressed point, so
    // the refusal has to come from the coordinates.
    EXPECT_FALSE(again.issue_for_point(std::vector<uint8_t>(65, 4), "x", &certificate, &error));
    EVP_PKEY_free(device);
}

// A folder whose intermediate another root issued is refused, not used.
TEST(Provision, AForeignIntermediateIsRefused) {
    Folder first, second;
    std::string error;
    {
        ProvisionAuthorities a, b;
        ASSERT_TRUE(a.open(first.path, &error)) << error;
        ASSERT_TRUE(b.open(second.path, &error)) << error;
    }
    // Key and certificate are moved together, so the foreign root is consistent in itself and only
    // the intermediate no longer fits it.
    ASSERT_EQ(rename((second.path + "/root-key.pem").c_str(), (first.path + "/root-key.pem").c_str()), 0);
    ASSERT_EQ(rename((second.path + "/root-cert.pem").c_str(), (first.path + "/root-cert.pem").c_str()), 0);
    ProvisionAuthorities mixed;
    EXPECT_FALSE(mixed.open(first.path, &error));
    // The text is checked too, so that a failure for some other reason does not pass for this one.
    EXPECT_NE(error.find("intermediate-cert.pem was not issued by this folder's issuer"), std::string::npos) << error;
}

}  // namespace
