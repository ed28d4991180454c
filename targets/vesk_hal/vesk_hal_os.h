// The kernel's board hooks: start-up and the tick.
#pragma once

// Logs its start.
void vesk_hal_os_init(void);
// Called by the system tick interrupt: runs the kernel's tick once the scheduler has started.
void vesk_hal_os_tick(void);
