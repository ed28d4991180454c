// zorbel-host tls: the device's TLS keys, which never leave it. `cert` prints a certificate the
// device holds, `sign` has the device sign a file's content, and `connect` is a TLS 1.3 client
// whose private-key operation is the device's: the device hashes what it signs (SHA-256) and
// signs it with its device key, so it must be handed the content to sign.
//
// GnuTLS's external keys get the content only for algorithms without a digest (EdDSA); for
// ECDSA they get its SHA-256. So the client keeps the handshake's transcript from GnuTLS's
// handshake hooks and rebuilds the content of its CertificateVerify (64 spaces, the context
// string, a zero byte, the transcript hash); it goes to the device only when its SHA-256 is the
// digest that GnuTLS asked to sign.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/zorbel_host/device_keys.h"

namespace {

// The caller picks the stream: help that was asked for goes to standard output, while mistakes
// send it to standard error, away from certificate, signature or relayed data. The 800 in the text
// is typed by hand and has to follow hostlink::kTlsMessageMax.
void tls_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host tls cert intermediate|device\n"
            "       zorbel-host tls sign [--key device|intermediate] FILE\n"
            "       zorbel-host tls connect [--ca FILE] [--servername NAME] HOST:PORT\n"
            "\n"
            "cert      the certificate the device holds for the key, PEM on standard output\n"
            "sign      the device's ECDSA signature (SHA-256, DER) over the file's content (at most\n"
            "          800 bytes), on standard output; the key is the device key unless named\n"
            "connect   a TLS 1.3 client that authenticates as the device: its certificate chain\n"
            "          (device and intermediate certificates) comes from the device, and the\n"
            "          device signs the handshake. The server's certificate is checked against\n"
            "          the certificates in --ca FILE (PEM), else the system's trust store, and\n"
            "          against the host name (or --servername). Standard input goes to the\n"
            "          server, what it sends to standard output, until either side ends.\n");
}

// Hands back the exit status after printing, so an argument check can report and return in one
// statement.
int usage_error(const std::string& message) {
    host_error("tls", message);
    tls_usage(stderr);
    return HostExitUsage;
}

// One command's connection to the device plus, for connect, the handshake state the GnuTLS
// callbacks work on. transcript_hook finds it through the session pointer and external_sign_hash
// through the key's userdata, so it has to stay at one address until the session and the
// credentials are released.
struct Device {
    // Declared before client, which is built on it: members are destroyed in reverse order, so the
    // client goes first and the link outlives it.
    std::unique_ptr<hostlink::LinkPort> link;
    std::unique_ptr<hostlink::TlsCryptoClient> client;
    // Every handshake message of the session so far (header and body), in order.
    std::vector<std::vector<uint8_t>> messages;
    // Borrowed from cmd_tls_connect, which creates and releases it. While it is null,
    // external_sign_hash refuses to sign, because the transcript's hash algorithm is read from the
    // session.
    gnutls_session_t session = nullptr;
};

// On false the caller ends with *status, which comes from host_connect when there is no link and
// is set below when the channel does not open. The client is made after the link because it is
// built on it.
bool open_device(const HostOptions& options, Device* device, int* status) {
    device->link = host_connect(options, status);
    if(!device->link) return false;
    device->client = std::make_unique<hostlink::TlsCryptoClient>(*device->link);
    if(!device->client->open(kDeviceRequestTimeoutMs)) {
        host_error("tls", "the device did not open its TlsCrypto channel");
        *status = HostExitLinkDied;
        return false;
    }
    return true;
}

int cmd_tls_cert(const HostOptions& options, int argc, char** argv) {
    hostlink::TlsKeyId key;
    // The key name is parsed before the device is opened, so a mistyped name ends without a
    // connection.
    if(argc != 1 || !device_key_parse(argv[0], &key)) return usage_error("cert needs intermediate or device");
    int status = HostExitOk;
    Device device;
    if(!open_device(options, &device, &status)) return status;
    std::vector<uint8_t> der;
    std::string error;
    if(!device.client->get_certificate(key, &der, &error, kDeviceRequestTimeoutMs)) {
        host_error("tls", "cert " + std::string(argv[0]) + ": " + error);
        return HostExitLinkDied;
    }
    std::string pem = device_pem_certificate(der);
    fputs(pem.c_str(), stdout);
    device.link->close();
    // An empty PEM text prints nothing, so the exit status is what tells a script that it got no
    // certificate.
    return pem.empty() ? HostExitLinkDied : HostExitOk;
}

int cmd_tls_sign(const HostOptions& options, int argc, char** argv) {
    hostlink::TlsKeyId key = hostlink::TlsKeyId::Device;
    std::string file;
    for(int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        // A --key without a value fails this test and, having two leading dashes, the file test as
        // well, so it ends in the usage error.
        if(arg == "--key" && i + 1 < argc) {
            if(!device_key_parse(argv[++i], &key)) return usage_error("--key takes device or intermediate");
        } else if(file.empty() && arg.rfind("--", 0) != 0) {
            // A name with two leading dashes is not taken as a file, but ./--name is. A single
            // dash is an ordinary file name here, not standard input.
            file = arg;
        } else {
            return usage_error("sign takes one file");
        }
    }
    if(file.empty()) return usage_error("sign needs the file to sign");
    std::ifstream in(file, std::ios::binary);
    if(!in) {
        host_error("tls", "cannot read " + file);
        return HostExitUsage;
    }
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked before open_device, so an oversized file costs no connection; a file of exactly
    // kTlsMessageMax bytes passes. An empty file passes too and is handed on with length 0.
    if(message.size() > hostlink::kTlsMessageMax) {
        host_error("tls", file + " has " + std::to_string(message.size()) + " bytes; the device signs at most 800");
        return HostExitUsage;
    }
    int status = HostExitOk;
    Device device;
    if(!open_device(options, &device, &status)) return status;
    std::vector<uint8_t> signature;
    std::string error;
    if(!device.client->sign(key, message.data(), message.size(), &signature, &error, kDeviceRequestTimeoutMs)) {
        host_error("tls", "sign: " + error);
        return HostExitLinkDied;
    }
    fwrite(signature.data(), 1, signature.size(), stdout);
    fflush(stdout);
    device.link->close();
    return HostExitOk;
}

// ---------------------------------------------------------------------------------------------
// connect

// Handshake messages as they are sent and received, for the transcript.
int transcript_hook(gnutls_session_t session, unsigned int htype, unsigned, unsigned int, const gnutls_datum_t* msg) {
    // cmd_tls_connect stores this pointer before it installs the hook and starts the handshake.
    Device* device = static_cast<Device*>(gnutls_session_get_ptr(session));
    // A change cipher spec is not part of the TLS 1.3 transcript, and numbers above 255 are
    // GnuTLS's own, which do not fit the one-byte message type. The retry request is such a number
    // but does belong in the transcript, so it gets its wire type below.
    if(!device || htype == GNUTLS_HANDSHAKE_CHANGE_CIPHER_SPEC || htype > 255) {
        // A HelloRetryRequest is a server hello on the wire.
        if(!(device && htype == GNUTLS_HANDSHAKE_HELLO_RETRY_REQUEST)) return 0;
        htype = GNUTLS_HANDSHAKE_SERVER_HELLO;
    }
    // GnuTLS passes the body without its header, and the transcript hash covers both. The header
    // is the type and a 24-bit big-endian length: a body of 300 bytes gives 00 01 2C.
    std::vector<uint8_t> message = {uint8_t(htype), uint8_t(msg->size >> 16), uint8_t(msg->size >> 8),
                                    uint8_t(msg->size)};
    message.insert(message.end(), msg->data, msg->data + msg->size);
    device->messages.push_back(std::move(message));
    // Zero lets the handshake go on; a negative value would end it.
    return 0;
}

bool hash_of(gnutls_digest_algorithm_t algorithm, const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
    // The length is 0 for an algorithm GnuTLS does not know, which leaves out empty and makes the
    // function return false.
    out->assign(gnutls_hash_get_len(algorithm), 0);
    return !out->empty() && gnutls_hash_fast(algorithm, data.data(), data.size(), out->data()) == 0;
}

// The content of the client's CertificateVerify over the transcript so far.
bool certificate_verify_content(Device& device, std::vector<uint8_t>* content) {
    // The transcript uses the hash of the negotiated cipher suite, which may be SHA-384, while the
    // signature over the finished content uses SHA-256. The two must not be merged into one.
    gnutls_digest_algorithm_t algorithm = gnutls_prf_hash_get(device.session);
    std::vector<uint8_t> transcript;
    for(size_t i = 0; i < device.messages.size(); i++) {
        const std::vector<uint8_t>& m = device.messages[i];
        // After a HelloRetryRequest the first ClientHello counts as a message_hash of itself.
        bool retry_follows = i == 0 && device.messages.size() > 2 && device.messages[1][0] == GNUTLS_HANDSHAKE_SERVER_HELLO &&
                             device.messages[2][0] == GNUTLS_HANDSHAKE_CLIENT_HELLO;
        // Message types 1, 2, 1 (client hello, server hello, client hello) mean a retry; an
        // ordinary handshake goes 1, 2, 8, with the encrypted extensions third. The size test
        // above keeps the look at the third message within the vector.
        if(retry_follows) {
            std::vector<uint8_t> digest;
            if(!hash_of(algorithm, m, &digest)) return false;
            // 0xFE is the message_hash type and the next three bytes are the length: FE 00 00 20
            // for a 32-byte digest, FE 00 00 30 for a 48-byte one.
            transcript.insert(transcript.end(), {0xFE, 0, 0, uint8_t(digest.size())});
            transcript.insert(transcript.end(), digest.begin(), digest.end());
        } else {
            transcript.insert(transcript.end(), m.begin(), m.end());
        }
    }
    std::vector<uint8_t> transcript_hash;
    // The transcript must end with the client's own Certificate message at this point. Because the
    // hook appends messages as the handshake runs, the result is right only while GnuTLS is asking
    // for this signature.
    if(!hash_of(algorithm, transcript, &transcript_hash)) return false;
    static const char kContext[] = "TLS 1.3, client CertificateVerify";
    content->assign(64, 0x20);
    // The terminating zero of the array is left out here and the separator is pushed explicitly.
    // With a 32-byte transcript hash the content is 64 + 33 + 1 + 32 = 130 bytes, with a 48-byte
    // one 146, both well below the device's limit.
    content->insert(content->end(), kContext, kContext + sizeof(kContext) - 1);
    content->push_back(0);
    content->insert(content->end(), transcript_hash.begin(), transcript_hash.end());
    return true;
}

// The external key's side: GnuTLS asks for a signature over the SHA-256 of the content to sign.
int external_sign_hash(gnutls_privkey_t, gnutls_sign_algorithm_t algo, void* userdata, unsigned int,
                       const gnutls_datum_t* hash, gnutls_datum_t* signature) {
    Device* device = static_cast<Device*>(userdata);
    // The device signs with ECDSA and SHA-256, so another algorithm is refused here, in agreement
    // with what external_info offers.
    if(algo != GNUTLS_SIGN_ECDSA_SECP256R1_SHA256 || !device->session) return GNUTLS_E_UNSUPPORTED_SIGNATURE_ALGORITHM;
    std::vector<uint8_t> content, digest;
    // Rebuilds the content, hashes it and compares the result with GnuTLS's digest. If the
    // transcript missed a message or held one too many, the digests differ and nothing is sent to
    // the device, rather than a signature that the server would reject.
    if(!certificate_verify_content(*device, &content) || !hash_of(GNUTLS_DIG_SHA256, content, &digest) ||
       digest.size() != hash->size || memcmp(digest.data(), hash->data, digest.size()) != 0) {
        host_error("tls", "the content to sign does not match the handshake's transcript");
        return GNUTLS_E_PK_SIGN_FAILED;
    }
    std::vector<uint8_t> der;
    std::string error;
    if(!device->client->sign(hostlink::TlsKeyId::Device, content.data(), content.size(), &der, &error,
                             kDeviceRequestTimeoutMs)) {
        host_error("tls", "the device did not sign the handshake: " + error);
        return GNUTLS_E_PK_SIGN_FAILED;
    }
    // GnuTLS takes the buffer over and frees it with its own allocator, hence gnutls_malloc and a
    // copy instead of the vector's memory.
    signature->data = static_cast<unsigned char*>(gnutls_malloc(der.size()));
    if(!signature->data) return GNUTLS_E_MEMORY_ERROR;
    memcpy(signature->data, der.data(), der.size());
    signature->size = unsigned(der.size());
    return 0;
}

// GnuTLS asks about the key through flags and reads the return value as the answer. The answers
// describe a P-256 ECDSA key and have to agree with the check in external_sign_hash.
int external_info(gnutls_privkey_t, unsigned int flags, void*) {
    if(flags & GNUTLS_PRIVKEY_INFO_PK_ALGO) return GNUTLS_PK_ECDSA;
    if(flags & GNUTLS_PRIVKEY_INFO_PK_ALGO_BITS) return 256;
    if(flags & GNUTLS_PRIVKEY_INFO_SIGN_ALGO) return GNUTLS_SIGN_ECDSA_SECP256R1_SHA256;
    if(flags & GNUTLS_PRIVKEY_INFO_HAVE_SIGN_ALGO) {
        // The algorithm being asked about is packed into the flags themselves; 1 means the key can
        // sign with it, 0 that it cannot.
        unsigned int algo = GNUTLS_FLAGS_TO_SIGN_ALGO(flags);
        return algo == GNUTLS_SIGN_ECDSA_SECP256R1_SHA256 ? 1 : 0;
    }
    return GNUTLS_E_UNKNOWN_ALGORITHM;
}

bool split_host_port(const std::string& text, std::string* host, std::string* port) {
    // The last colon separates the port, so addresses with colons of their own work: [::1]:443
    // gives ::1 and 443. No colon, an empty host or an empty port is refused, which also covers an
    // empty text.
    size_t colon = text.rfind(':');
    if(colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    *host = text.substr(0, colon);
    *port = text.substr(colon + 1);
    // The brackets go because getaddrinfo, is_address and the certificate check take the bare
    // address.
    if(host->size() > 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
    return true;
}

// Returns a connected socket that the caller closes, or -1. Judge by the descriptor: *error can
// hold the failure of an earlier address even though a later one connected.
int connect_socket(const std::string& host, const std::string& port, std::string* error) {
    // The family stays 0, which is AF_UNSPEC, so both IPv4 and IPv6 addresses are found.
    addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if(rc != 0) {
        *error = host + ":" + port + ": " + gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    // Tries the addresses in the resolver's order and stops at the first that connects. A failed
    // socket is closed and fd reset to -1, which keeps the loop going.
    for(addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if(fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            *error = host + ":" + port + ": " + strerror(errno);
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool is_address(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The device's chain: its certificate, then the intermediate's.
bool device_chain(Device& device, std::vector<std::vector<uint8_t>>* chain, std::string* error) {
    // Both slots exist before the requests, which write straight into them. The order matters: TLS
    // wants the end certificate first, then its issuer.
    chain->assign(2, {});
    if(!device.client->get_certificate(hostlink::TlsKeyId::Device, &(*chain)[0], error, kDeviceRequestTimeoutMs)) {
        *error = "the device certificate: " + *error;
        return false;
    }
    if(!device.client->get_certificate(hostlink::TlsKeyId::Intermediate, &(*chain)[1], error,
                                       kDeviceRequestTimeoutMs)) {
        *error = "the intermediate certificate: " + *error;
        return false;
    }
    return true;
}

// Standard input to the server and the server's data to standard output, until one side ends.
int relay(gnutls_session_t session, int fd) {
    // Cleared when standard input ends. From then on the relay only receives, so a piped request
    // still gets its whole reply.
    bool input_open = true;
    char buffer[4096];
    for(;;) {
        // Data that GnuTLS has already decrypted no longer shows on the socket. Polling first
        // could wait on an idle connection while the rest of a record sits in the buffer.
        if(gnutls_record_check_pending(session) == 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
            // Once input has ended, standard input is left out of the poll, since it would stay
            // readable at its end and make the loop spin. The 200 ms limit lets an interrupt be
            // noticed on a quiet connection.
            if(poll(fds, input_open ? 2 : 1, 200) < 0 && errno != EINTR) return HostExitLinkDied;
            if(host_interrupted()) break;
            if(input_open && (fds[1].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
                if(n <= 0) {
                    input_open = false;
                    // Closes the sending direction alone; the server can go on sending until it
                    // closes its own.
                    gnutls_bye(session, GNUTLS_SHUT_WR);
                } else if(gnutls_record_send(session, buffer, size_t(n)) < 0) {
                    host_error("tls", "the connection ended while sending");
                    return HostExitLinkDied;
                }
            }
            // The socket is blocking, so a receive without anything to read would hold up standard
            // input. After a timeout or an interrupted poll the flags are still 0 and the loop
            // starts over.
            if(!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        }
        ssize_t n = gnutls_record_recv(session, buffer, sizeof(buffer));
        if(n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
        if(n == 0) break;  // the server closed the connection
        if(n < 0) {
            // Some servers drop the connection without a TLS close once they have answered. That
            // counts as a normal end after this side has finished sending, and as an error before.
            if(n == GNUTLS_E_PREMATURE_TERMINATION && !input_open) break;
            host_error("tls", std::string("the connection ended: ") + gnutls_strerror(int(n)));
            return HostExitLinkDied;
        }
        fwrite(buffer, 1, size_t(n), stdout);
        fflush(stdout);
    }
    // If the input ended earlier, the close has already been sent.
    if(input_open) gnutls_bye(session, GNUTLS_SHUT_WR);
    return HostExitOk;
}

int cmd_tls_connect(const HostOptions& options, int argc, char** argv) {
    std::string ca, servername, target;
    for(int i = 0; i < argc; i++) {
        std::string arg = argv[i];
        if(arg == "--ca" && i + 1 < argc) {
            ca = argv[++i];
        } else if(arg == "--servername" && i + 1 < argc) {
            servername = argv[++i];
        } else if(target.empty() && arg.rfind("--", 0) != 0) {
            target = arg;
        } else {
            return usage_error("connect takes HOST:PORT and its options");
        }
    }
    std::string host, port;
    // Without a target the text is empty and split_host_port refuses it, so this also covers the
    // missing argument.
    if(!split_host_port(target, &host, &port)) return usage_error("connect needs HOST:PORT");
    if(servername.empty()) servername = host;

    host_catch_interrupts();
    int status = HostExitOk;
    Device device;
    if(!open_device(options, &device, &status)) return status;
    std::vector<std::vector<uint8_t>> chain;
    std::string error;
    // The chain is fetched before GnuTLS is set up, so the returns up to here have nothing of
    // GnuTLS's to release.
    if(!device_chain(device, &chain, &error)) {
        host_error("tls", error);
        return HostExitLinkDied;
    }

    gnutls_global_init();
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    gnutls_privkey_t key = nullptr;
    int fd = -1;
    // The breaks below that set no other result end with this status; relay replaces it once the
    // connection stands.
    int result = HostExitLinkDied;
    auto fail = [&](const std::string& what, int rc) {
        host_error("tls", what + (rc ? std::string(": ") + gnutls_strerror(rc) : std::string()));
    };
    // Runs once. A break leaves for the shared release code after it, which tests each handle for
    // null because a failure can come before it was made.
    do {
        gnutls_certificate_allocate_credentials(&credentials);
        // The match of key and certificate is the device's business (its key never comes here);
        // checking it would cost a signature over a digest, which the device cannot make.
        gnutls_certificate_set_flags(credentials, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
        int rc = ca.empty() ? gnutls_certificate_set_x509_system_trust(credentials)
                            : gnutls_certificate_set_x509_trust_file(credentials, ca.c_str(), GNUTLS_X509_FMT_PEM);
        // Both calls return the number of certificates loaded or a negative error. Zero is refused
        // too, since no server could be verified without a trusted certificate; it has no error
        // text, so 0 is passed on to leave it out.
        if(rc <= 0) {
            fail(ca.empty() ? "no certificates in the system's trust store" : "no certificates in " + ca, rc < 0 ? rc : 0);
            result = HostExitUsage;
            break;
        }
        // The credentials take the certificates' contents over; the array stays this side's.
        std::vector<gnutls_pcert_st> pcerts(chain.size());
        // Counts the entries that were filled, so that the failure path releases exactly those. If
        // the second import fails, it is 1 and only the first entry is released.
        size_t imported = 0;
        for(; imported < chain.size(); imported++) {
            gnutls_datum_t der = {chain[imported].data(), unsigned(chain[imported].size())};
            rc = gnutls_pcert_import_x509_raw(&pcerts[imported], &der, GNUTLS_X509_FMT_DER, 0);
            if(rc < 0) break;
        }
        gnutls_privkey_init(&key);
        if(imported == chain.size()) {
            // No callback is given for signing data, so signatures are requested through
            // external_sign_hash. The key keeps the address of device, which therefore has to
            // outlive the credentials.
            rc = gnutls_privkey_import_ext4(key, &device, nullptr, external_sign_hash, nullptr, nullptr,
                                            external_info, 0);
            if(rc == 0) rc = gnutls_certificate_set_key(credentials, nullptr, 0, pcerts.data(), int(pcerts.size()), key);
        }
        if(imported < chain.size() || rc < 0) {
            for(size_t i = 0; i < imported; i++) gnutls_pcert_deinit(&pcerts[i]);
            fail(imported < chain.size() ? "the device's certificates" : "the device's key", rc);
            break;
        }
        // Without this the release code would free the key a second time. On the failure path
        // above it is still set and is freed there.
        key = nullptr;  // the credentials own the key and the chain now
        gnutls_init(&session, GNUTLS_CLIENT);
        device.session = session;
        gnutls_session_set_ptr(session, &device);
        // Installed before the handshake, as the transcript has to begin with the first
        // ClientHello.
        gnutls_handshake_set_hook_function(session, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_POST, transcript_hook);
        // Other versions are switched off because certificate_verify_content builds the TLS 1.3
        // form alone.
        rc = gnutls_priority_set_direct(session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
        if(rc == 0) rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
        // The server name extension does not allow literal addresses. The certificate is still
        // checked against the address below.
        if(rc == 0 && !is_address(servername))
            rc = gnutls_server_name_set(session, GNUTLS_NAME_DNS, servername.c_str(), servername.size());
        if(rc < 0) {
            fail("setting up the session", rc);
            break;
        }
        // Has GnuTLS check the chain and the name during the handshake, which then fails with the
        // verification error handled below.
        gnutls_session_set_verify_cert(session, servername.c_str(), 0);
        fd = connect_socket(host, port, &error);
        if(fd < 0) {
            host_error("tls", error);
            result = HostExitNoDevice;
            break;
        }
        gnutls_transport_set_int(session, fd);
        gnutls_handshake_set_timeout(session, GNUTLS_DEFAULT_HANDSHAKE_TIMEOUT);
        do {
            // Runs the hook and external_sign_hash. Non-fatal results, such as an interrupted call
            // or a warning alert, are retried.
            rc = gnutls_handshake(session);
        } while(rc < 0 && !gnutls_error_is_fatal(rc));
        if(rc < 0) {
            if(rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
                gnutls_datum_t text = {nullptr, 0};
                gnutls_certificate_verification_status_print(gnutls_session_get_verify_cert_status(session),
                                                             gnutls_certificate_type_get(session), &text, 0);
                host_error("tls", "the server's certificate: " + std::string(reinterpret_cast<char*>(text.data)));
                gnutls_free(text.data);
            } else {
                fail("the handshake failed", rc);
            }
            break;
        }
        char* description = gnutls_session_get_desc(session);
        // Goes to standard error because standard output carries the server's data.
        fprintf(stderr, "zorbel-host tls: connected to %s:%s as the device, %s\n", host.c_str(), port.c_str(),
                description ? description : "");
        gnutls_free(description);
        result = relay(session, fd);
    } while(false);
    if(fd >= 0) close(fd);
    // The session refers to the credentials, so it is released first; the credentials' key refers
    // to device, which lives until the function returns.
    if(session) gnutls_deinit(session);
    if(key) gnutls_privkey_deinit(key);
    if(credentials) gnutls_certificate_free_credentials(credentials);
    gnutls_global_deinit();
    device.link->close();
    return result;
}

}  // namespace

int cmd_tls(const HostOptions& options, int argc, char** argv) {
    // Help that was asked for is a success on standard output; a missing subcommand prints the
    // same text as a usage error.
    if(argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        tls_usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? HostExitUsage : HostExitOk;
    }
    std::string sub = argv[1];
    // argv[0] is the command and argv[1] the subcommand, so both are skipped: tls cert device
    // arrives as argc 1 with device in argv[0].
    if(sub == "cert") return cmd_tls_cert(options, argc - 2, argv + 2);
    if(sub == "sign") return cmd_tls_sign(options, argc - 2, argv + 2);
    if(sub == "connect") return cmd_tls_connect(options, argc - 2, argv + 2);
    return usage_error("unknown subcommand " + sub);
}
