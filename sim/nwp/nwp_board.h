// The network processor's requests and events on the board-control endpoint: the access points
// of the radio environment and the station (listed in the README).
#pragma once

#include "sim/board/board_control.h"

// Adds the requests to the open endpoint and reports changes of the air and of the station to
// it as "wifi" events, until nwp_board_detach.
void nwp_board_attach(BoardControl* board);
void nwp_board_detach(void);
