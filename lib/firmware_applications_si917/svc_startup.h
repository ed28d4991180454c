// Start of the firmware's services and start-up hooks, after the board is up.
#pragma once

#include "firmware_applications_si917/applications.h"
#include "vesk/core/vesk_thread.h"
#include "version/version.h"

// Version print, boot-mode line, services and hooks, "Startup complete".
void ostra_init(void);
// Logs a version record (or "No build info for ..." when there is none) under a target label.
void ostra_print_version(const char* target, const Version* version);
// Every service, then every start-up hook.
void ostra_init_services(void);

void run_service(const OstraInternalApplication* entry);
void run_all_services(void);
void run_startup_hook(const OstraInternalOnStartHook* entry);
void run_all_startup_hooks(void);
int32_t startup_hook_thread_callback(void* context);
void startup_hook_thread_state_callback(VeskThread* thread, VeskThreadState state, void* context);
