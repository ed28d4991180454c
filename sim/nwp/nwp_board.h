// The network processor's requests and events on the board-control endpoint: the access points
// of the radio environment and the station (listed in the README).
#pragma once

#include <string>

// Adds the requests and the "wifi" event kind, and reports changes of the air and of the station
// as "wifi" events, until nwp_board_detach. False with a message when a request name is taken.
bool nwp_board_attach(std::string* error);
void nwp_board_detach(void);
