/*
 * Binds the nvm3 default store to the single service object held here. The start-up hook allocates
 * the mutex, opens the store and publishes the object, in that order. From then on the wrappers
 * check their pointers and pass the call straight to nvm3, taking no lock themselves because the
 * store brackets its work with the lock hooks. An nvm3 status other than OK becomes false, so a
 * caller cannot tell a missing object from another failure.
 */
#include "applications/services/nvm/nvm.h"

#include "nvm3.h"
#include "nvm3_default.h"
#include "nvm3_lock.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "Nvm"
#define NVM_WIFI_RECORD_NAME "wifi"

static Nvm nvm_instance;

// The store's lock hooks.
extern "C" void nvm3_lockBegin(void) {
    vesk_check(nvm_instance.lock != NULL);
    vesk_check(vesk_mutex_acquire(nvm_instance.lock, VeskWaitForever) == VeskStatusOk);
}

extern "C" void nvm3_lockEnd(void) {
    vesk_check(vesk_mutex_release(nvm_instance.lock) == VeskStatusOk);
}

void nvm_on_system_start(void) {
    // The network processor is up once the Wi-Fi service has created its record.
    vesk_record_open(NVM_WIFI_RECORD_NAME);
    vesk_record_close(NVM_WIFI_RECORD_NAME);
    // A second run would replace a mutex that may be in use, so it stops the system.
    vesk_check(nvm_instance.lock == NULL);
    // Must come before nvm3_initDefault: the lock hook stops the system while the mutex is null.
    nvm_instance.lock = vesk_mutex_alloc(VeskMutexTypeNormal);
    vesk_check(nvm3_initDefault() == ECODE_NVM3_OK);
    // Published last, so that whoever obtains the record finds the store already open.
    vesk_record_create(NVM_RECORD_NAME, &nvm_instance);
    VESK_LOG_I(TAG, "Init OK");
}

bool nvm_exists(Nvm* instance, uint32_t key, size_t* len) {
    vesk_check(instance != NULL);
    uint32_t type = 0;
    size_t size = 0;
    if(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &size) != ECODE_NVM3_OK) return false;
    if(len) *len = size;
    return true;
}

bool nvm_read(Nvm* instance, uint32_t key, void* data, size_t len) {
    vesk_check(instance != NULL && data != NULL);
    return nvm3_readData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_partial(Nvm* instance, uint32_t key, void* data, size_t offset, size_t len) {
    vesk_check(instance != NULL && data != NULL);
    return nvm3_readPartialData(nvm3_defaultHandle, key, data, offset, len) == ECODE_NVM3_OK;
}

bool nvm_write(Nvm* instance, uint32_t key, const void* data, size_t len) {
    vesk_check(instance != NULL && data != NULL);
    return nvm3_writeData(nvm3_defaultHandle, key, data, len) == ECODE_NVM3_OK;
}

bool nvm_read_counter(Nvm* instance, uint32_t key, uint32_t* value) {
    vesk_check(instance != NULL && value != NULL);
    return nvm3_readCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_write_counter(Nvm* instance, uint32_t key, uint32_t value) {
    vesk_check(instance != NULL);
    return nvm3_writeCounter(nvm3_defaultHandle, key, value) == ECODE_NVM3_OK;
}

bool nvm_delete(Nvm* instance, uint32_t key) {
    vesk_check(instance != NULL);
    return nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK;
}
