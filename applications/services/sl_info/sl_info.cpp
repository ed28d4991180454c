/*
 * Turns the device description into a stream of frames: the hook opens the channel and has
 * vesk_hal_info_get call the sender, which packs one key and value and transmits them before it
 * returns.
 */
#include "applications/services/sl_info/sl_info.h"

#include "applications/services/intercom/intercom.h"
#include "applications/system/crypto_backup/crypto_backup_verify.h"
#include "targets/vesk_hal/vesk_hal_info.h"
#include "vesk/core/vesk_check.h"
#include "vesk/core/vesk_log.h"
#include "vesk/core/vesk_record.h"

#define TAG "SlInfo"

static void sl_info_send_property(const char* key, const char* value, bool last, void* context) {
    IntercomChannel* channel = (IntercomChannel*)context;
    SlInfoIntercomFrame frame;
    sl_info_frame_fill(&frame, key, value, last);
    // Waits without limit for the link; a send that reports fewer than 259 bytes stops the system.
    vesk_check(intercom_tx(channel, &frame, sizeof(frame), VeskWaitForever) == sizeof(frame));
}

void sl_info_on_system_start(void) {
    // Installed before the properties are gathered further down.
    vesk_hal_info_set_enclave_check(crypto_backup_verify_enclave);
    Intercom* intercom = (Intercom*)vesk_record_open(INTERCOM_RECORD_NAME);
    IntercomChannel* channel = intercom_channel_open(intercom, IntercomChannelIdSlInfo, NULL, NULL);
    VESK_LOG_D(TAG, "Sending info ...");
    vesk_hal_info_get(sl_info_send_property, '_', channel);
    VESK_LOG_D(TAG, "Info sent");
    vesk_record_close(INTERCOM_RECORD_NAME);
}
