/*
 * Runs the firmware's services against a host-side task, and stores keys and certificates for a
 * test's set-up. The services and the hook start first, then the host task connects and calls the
 * test's callback. The calling thread joins the host task before the hook, so both have ended when
 * the call returns.
 */
#include "tests/security/security_fixture.h"

#include <gtest/gtest.h>

#include "applications/services/tls_crypto/tls_crypto.h"
#include "applications/system/crypto_backup/crypto_backup.h"
#include "targets/vesk_hal/vesk_hal_crypto.h"
#include "tests/crypto/storage_fixture.h"
#include "tests/intercom/intercom_fixture.h"
#include "vesk/core/vesk_thread.h"

namespace {

int32_t backup_hook(void*) {
    crypto_backup_server_on_system_start();
    return 0;
}

}  // namespace

void security_test_run_with_host(const std::function<void(hostlink::HostLink& link)>& host) {
    intercom_test_start_service();
    vesk_thread_start(vesk_thread_alloc_service("TlsCryptoSrv", 1024, tls_crypto_srv, nullptr));
    // The hook waits for the link in a hook thread of its own.
    VeskThread* hook = vesk_thread_alloc_ex("Hook thread", 1024, backup_hook, nullptr);
    vesk_thread_start(hook);
    auto host_side = intercom_test_host_task([&] {
        TestHost test_host = intercom_test_host();
        if(!test_host.link->connect()) {
            // The callback is skipped here, so whatever the test captured for it keeps its initial
            // values.
            ADD_FAILURE() << "the host link did not come up";
            return;
        }
        host(*test_host.link);
        test_host.link.reset();
    });
    host_side->join();
    vesk_thread_join(hook);
    // The hook returns by itself and can be freed; the two services are started and not joined
    // here.
    vesk_thread_free(hook);
}

void security_test_put(VeskHalCryptoPartition partition, VeskHalCryptoKeyType type, uint32_t id,
                       const std::vector<uint8_t>& data, bool wrap) {
    VeskHalCryptoKey* key = nullptr;
    ASSERT_EQ(vesk_hal_crypto_key_init_raw(&key, type, data.data(), data.size()), VeskHalCryptoStatusOk);
    if(wrap) {
        VeskHalCryptoKey* wrapped = nullptr;
        ASSERT_EQ(vesk_hal_crypto_wrap_key(key, &wrapped), VeskHalCryptoStatusOk);
        // Wrapping yields a second key object. The plain one is freed and `key` takes over the
        // wrapped one, so the single free at the end serves both cases.
        vesk_hal_crypto_key_free(key);
        key = wrapped;
    }
    ASSERT_EQ(vesk_hal_crypto_storage_write_ex(key, partition, id, nullptr), VeskHalCryptoStatusOk);
    vesk_hal_crypto_key_free(key);
}
