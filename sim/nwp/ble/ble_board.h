// The virtual BLE centrals on the board-control endpoint: their requests ("ble_scan",
// "ble_connect", ...) and their events (kind "ble"), as the README's board-control section lists
// them. For sim/ only.
#pragma once

#include "sim/board/board_control.h"

// Adds the requests and the event kind to the endpoint and sends the centrals' events to it.
void ble_board_attach(BoardControl* board);
// The centrals' events go nowhere again (before the endpoint closes).
void ble_board_detach();
