// The virtual BLE centrals on the board-control endpoint: their requests ("ble_scan",
// "ble_connect", ...) and their events (kind "ble"), as the README's board-control section lists
// them. For sim/ only.
#pragma once

#include <string>

// Adds the requests and the event kind to the endpoint and sends the centrals' events to it
// (false with a message when the requests' names are taken).
bool ble_board_attach(std::string* error);
// Removes the requests; the centrals' events go nowhere again.
void ble_board_detach();
