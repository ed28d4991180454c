/*
 * Answers certificate and signing requests that arrive as fixed-size frames. The receive callback
 * copies a frame into the instance's single request buffer and raises an event; the event loop
 * then picks a handler by request type, fills the single response buffer, logs the outcome and
 * sends it. Neither buffer has a lock: the exchange relies on the host holding its next request
 * back until the response is there. Handlers only return a status and fill their part of the body,
 * while the type, id and status fields are set in one place for all requests.
 */
#include "applications/services/tls_crypto/tls_crypto.h"

#include <stdlib.h>
#include <string.h>

#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "targets/vesk_hal/vesk_hal_crypto_storage.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "TlsCrypto"

// Indexed by request type, like the handler table below, so the rows of both must follow the
// enum's values: 0 is the certificate, 1 the signature. A new type needs a row in each.
static const char* const request_type_names[TlsCryptoRequestTypeMax] = {
    "GetCertificate",
    "SignMessage",
};

static const TlsCryptoRequestHandler tls_crypto_request_handlers[TlsCryptoRequestTypeMax] = {
    tls_crypto_get_certificate_request_handler,
    tls_crypto_sign_message_request_handler,
};

static const char* tls_crypto_request_type_name(uint8_t type) {
    // The log also runs for requests with an unknown type, so the type is checked here before it
    // is used as an index.
    return type < TlsCryptoRequestTypeMax ? request_type_names[type] : "Unknown";
}

// Maps a key id from the host to its storage id and refuses values outside the enum, so a request
// cannot reach other storage records. Key id 1 gives 0x10 + 1 = 0x11; key id 2 returns false and
// leaves the output untouched.
static bool tls_crypto_storage_id(uint8_t key_id, uint32_t* storage_id) {
    if(key_id >= TlsCryptoKeyIdMax) return false;
    *storage_id = TLS_CRYPTO_STORAGE_ID_BASE + key_id;
    return true;
}

TlsCryptoStatus tls_crypto_get_certificate_request_handler(const TlsCryptoRequest* request,
                                                           TlsCryptoResponse* response) {
    uint32_t storage_id = 0;
    if(!tls_crypto_storage_id(request->get_certificate.key_id, &storage_id)) return TlsCryptoStatusErrorInternal;
    VeskHalCryptoKey* certificate = NULL;
    if(vesk_hal_crypto_storage_read(&certificate, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeCrtDerEcdsa256,
                                    storage_id) != VeskHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    // A record can hold more than a response carries; such a certificate is refused, not cut.
    if(certificate->length <= TLS_CRYPTO_CERTIFICATE_MAX_SIZE) {
        TlsCryptoCertificate* out = &response->get_certificate.certificate;
        // The size test above keeps this copy inside the response: 800 bytes fill the field
        // exactly, 801 are refused.
        memcpy(out->bytes, certificate->data, certificate->length);
        out->length = certificate->length;
        status = TlsCryptoStatusOk;
    } else {
        VESK_LOG_E(TAG, "Certificate of %u bytes does not fit a response", (unsigned)certificate->length);
    }
    vesk_hal_crypto_key_free(certificate);
    return status;
}

// Checks the key id and the length before it reads the key, so a malformed request costs no
// storage access. The key and the signing context are both released before the return, whether or
// not signing worked.
TlsCryptoStatus tls_crypto_sign_message_request_handler(const TlsCryptoRequest* request, TlsCryptoResponse* response) {
    const TlsCryptoRequestSignMessage* sign = &request->sign_message;
    uint32_t storage_id = 0;
    if(!tls_crypto_storage_id(sign->key_id, &storage_id)) return TlsCryptoStatusErrorInternal;
    // Bytes beyond the request buffer are not a message.
    const uint32_t message_length = sign->message.length;
    if(message_length > TLS_CRYPTO_MESSAGE_MAX_SIZE) {
        VESK_LOG_E(TAG, "Message of %lu bytes is longer than a request holds", (unsigned long)message_length);
        return TlsCryptoStatusErrorInternal;
    }
    VeskHalCryptoKey* key = NULL;
    if(vesk_hal_crypto_storage_read(&key, VeskHalCryptoPartitionMain, VeskHalCryptoKeyTypeEcdsaPriv256, storage_id) !=
       VeskHalCryptoStatusOk) {
        return TlsCryptoStatusErrorInternal;
    }
    // Only a warning: the signature is still made with such a key.
    if(!vesk_hal_crypto_key_is_wrapped(key)) VESK_LOG_W(TAG, "Using unwrapped private key");
    TlsCryptoStatus status = TlsCryptoStatusErrorInternal;
    VeskHalCryptoEcdsaSign* handle = NULL;
    if(vesk_hal_crypto_ecdsa_sign_init(&handle, VeskHalCryptoEcdsaModeSha256, key) == VeskHalCryptoStatusOk) {
        TlsCryptoSignature* out = &response->sign_message.signature;
        // The room is the field's own: what the buffer held before is another response's data.
        size_t length = sizeof(out->bytes);
        // The cast to 16 bits loses nothing, as the length is at most 800 here. The length
        // argument goes in as the room for the signature and comes back as the bytes used.
        VeskHalCryptoStatus signed_status =
            vesk_hal_crypto_ecdsa_sign(handle, sign->message.bytes, (uint16_t)message_length, out->bytes, &length);
        vesk_hal_crypto_ecdsa_sign_deinit(handle);
        if(signed_status == VeskHalCryptoStatusOk) {
            out->length = (uint32_t)length;
            status = TlsCryptoStatusOk;
        }
    }
    vesk_hal_crypto_key_free(key);
    return status;
}

void tls_crypto_log_response_status(const TlsCryptoResponse* response) {
    const char* name = tls_crypto_request_type_name(response->type);
    if(response->status == TlsCryptoStatusOk) {
        VESK_LOG_D(TAG, "%s OK", name);
    } else {
        VESK_LOG_E(TAG, "%s (%hu) failed with error: %d", name, (unsigned short)response->id, (int)response->status);
    }
}

void tls_crypto_send_response(const TlsCrypto* instance) {
    // Sends the whole structure whatever the type or status, so the host can expect one frame
    // size. A partial send stops the system.
    size_t sent = intercom_tx(instance->channel, &instance->response, sizeof(instance->response), VeskWaitForever);
    vesk_check(sent == sizeof(instance->response));
}

void tls_crypto_handle_request(TlsCrypto* instance) {
    const TlsCryptoRequest* request = &instance->request;
    TlsCryptoResponse* response = &instance->response;
    response->type = request->type;
    response->id = request->id;
    // An unknown type breaks the protocol; the host still gets its answer, so it does not wait.
    if(request->type < TlsCryptoRequestTypeMax) {
        response->status = tls_crypto_request_handlers[request->type](request, response);
    } else {
        response->status = TlsCryptoStatusErrorInternal;
    }
    tls_crypto_log_response_status(response);
    tls_crypto_send_response(instance);
}

void tls_crypto_custom_event_callback(uint32_t events, void* context) {
    TlsCrypto* instance = (TlsCrypto*)context;
    if(events & TlsCryptoCustomEventRequest) tls_crypto_handle_request(instance);
}

// Does no more than copy and signal, so that signing and the blocking send stay off the receive
// thread. The copy must come before the event, because the loop may read the buffer as soon as the
// event is set.
void tls_crypto_intercom_rx_callback(const void* data, size_t data_size, void* context) {
    TlsCrypto* instance = (TlsCrypto*)context;
    if(data_size != sizeof(TlsCryptoRequest)) {
        VESK_LOG_W(TAG, "Frame of %u bytes is not a request, dropped", (unsigned)data_size);
        return;
    }
    memcpy(&instance->request, data, sizeof(instance->request));
    vesk_event_loop_set_custom_event(instance->event_loop, TlsCryptoCustomEventRequest);
}

// The loop and its callback exist before the channel is opened, since a frame may arrive at once
// and the receive callback uses the loop. Such a frame is served only when the loop runs, by which
// time the channel field is set.
TlsCrypto* tls_crypto_alloc(void) {
    TlsCrypto* instance = (TlsCrypto*)malloc(sizeof(TlsCrypto));
    instance->event_loop = vesk_event_loop_alloc();
    vesk_event_loop_set_custom_event_callback(instance->event_loop, tls_crypto_custom_event_callback, instance);
    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    instance->channel =
        intercom_channel_open(intercom, IntercomChannelIdTlsCrypto, tls_crypto_intercom_rx_callback, instance);
    return instance;
}

int32_t tls_crypto_srv(void* arg) {
    (void)arg;
    TlsCrypto* instance = tls_crypto_alloc();
    vesk_event_loop_run(instance->event_loop);
    // A service never ends.
    vesk_crash();
}
