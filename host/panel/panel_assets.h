// The panel's page, style sheet and script, embedded into the program at build time from
// host/panel/assets/ (see embed_assets.cmake).
#pragma once

#include <stddef.h>

#include <string>

struct PanelAsset {
    const char* path;  // "/", "/panel.css", "/panel.js"
    const char* content_type;
    const unsigned char* data;
    size_t size;
};

// The asset served at `path`, or null.
const PanelAsset* panel_asset_find(const std::string& path);
