// The TLS crypto service: lets the host's TLS stack use the device's private keys without ever
// seeing them. Over the TlsCrypto channel the host asks for one of two certificates, or for a
// signature over a message (hashed with SHA-256 on the network processor) with the matching
// private key. Keys and certificates are the Main partition's records with id 16 + key id.
//
// One request at a time: each request is answered by exactly one response with the same request
// id. The host waits for the response before it sends the next request.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "applications/services/intercom/intercom.h"
#include "vesk/core/vesk_event_loop.h"

typedef enum : uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
    TlsCryptoKeyIdMax = 2,
} TlsCryptoKeyId;

// The key-storage id of a key id's private key and certificate records.
#define TLS_CRYPTO_STORAGE_ID_BASE 0x10u

typedef enum : uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
    TlsCryptoRequestTypeMax = 2,
} TlsCryptoRequestType;

typedef enum : uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,  // part of the shared set; the service never sends it
    TlsCryptoStatusErrorInternal = 2,
    TlsCryptoStatusMax = 3,
} TlsCryptoStatus;

#define TLS_CRYPTO_MESSAGE_MAX_SIZE 800u
#define TLS_CRYPTO_CERTIFICATE_MAX_SIZE 800u
#define TLS_CRYPTO_SIGNATURE_MAX_SIZE 80u

typedef enum {
    TlsCryptoCustomEventRequest = 1,
} TlsCryptoCustomEvent;

typedef struct __attribute__((packed)) {
    uint8_t key_id;  // TlsCryptoKeyId
} TlsCryptoRequestGetCertificate;

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_MESSAGE_MAX_SIZE];
    uint32_t length;  // valid bytes, at most 800
} TlsCryptoMessage;

typedef struct __attribute__((packed)) {
    uint8_t key_id;  // TlsCryptoKeyId
    uint8_t padding[3];
    TlsCryptoMessage message;
} TlsCryptoRequestSignMessage;

// Host to device, exactly 812 bytes.
typedef struct __attribute__((packed)) {
    uint8_t type;  // TlsCryptoRequestType
    uint8_t padding;
    uint16_t id;   // chosen by the host, echoed in the response
    union __attribute__((packed)) {
        TlsCryptoRequestGetCertificate get_certificate;
        TlsCryptoRequestSignMessage sign_message;
        uint8_t body[808];
    };
} TlsCryptoRequest;

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_MAX_SIZE];  // DER
    uint32_t length;
} TlsCryptoCertificate;

typedef struct __attribute__((packed)) {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_MAX_SIZE];  // DER ECDSA signature, at most 72 bytes used
    uint32_t length;
} TlsCryptoSignature;

typedef struct __attribute__((packed)) {
    TlsCryptoCertificate certificate;
} TlsCryptoResponseGetCertificate;

typedef struct __attribute__((packed)) {
    TlsCryptoSignature signature;
} TlsCryptoResponseSignMessage;

// Device to host, exactly 808 bytes. The body means something only when status is Ok.
typedef struct __attribute__((packed)) {
    uint8_t type;    // copied from the request
    uint8_t status;  // TlsCryptoStatus
    uint16_t id;     // copied from the request
    union __attribute__((packed)) {
        TlsCryptoResponseGetCertificate get_certificate;
        TlsCryptoResponseSignMessage sign_message;
        uint8_t body[804];
    };
} TlsCryptoResponse;

static_assert(sizeof(TlsCryptoRequest) == 812, "a request is 812 bytes");
static_assert(sizeof(TlsCryptoResponse) == 808, "a response is 808 bytes");
static_assert(offsetof(TlsCryptoRequest, sign_message.message.length) == 808, "message length at 808");
static_assert(offsetof(TlsCryptoResponse, get_certificate.certificate.length) == 804, "certificate length at 804");
static_assert(offsetof(TlsCryptoResponse, sign_message.signature.length) == 84, "signature length at 84");

// The service's state. The response buffer is reused from request to request; only the fields
// of each response's type are written.
typedef struct {
    VeskEventLoop* event_loop;
    IntercomChannel* channel;
    TlsCryptoRequest request;
    TlsCryptoResponse response;
} TlsCrypto;

typedef TlsCryptoStatus (*TlsCryptoRequestHandler)(const TlsCryptoRequest* request, TlsCryptoResponse* response);

// Service entry (thread "TlsCryptoSrv"); never returns.
int32_t tls_crypto_srv(void* arg);

// Creates the event loop and opens the channel (which waits until the link is up).
TlsCrypto* tls_crypto_alloc(void);

// Receive callback (the link's receive thread): a frame of exactly 812 bytes is copied into the
// request buffer and handed to the service thread; any other size is logged and dropped.
void tls_crypto_intercom_rx_callback(const void* data, size_t data_size, void* context);
void tls_crypto_custom_event_callback(uint32_t events, void* context);

// Handles the request in the buffer and sends its response.
void tls_crypto_handle_request(TlsCrypto* instance);
void tls_crypto_send_response(const TlsCrypto* instance);

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response);
TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request, TlsCryptoResponse* response);

void tls_crypto_log_response_status(const TlsCryptoResponse* response);
