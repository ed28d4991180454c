// What zorbel-host matter and agent share: the Initialization options and their frame.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct MatterInitArgs {
    std::string cd_file;  // empty: the built-in test declaration
    long hardware_version = 1;
    std::string hardware_version_text = "1.0";
};

// Takes one Initialization option at argv[*i] (--cd FILE, --hw-version N, --hw-version-text T),
// advancing *i past its value. Returns 1 when taken, 0 when it is no such option, -1 on an error
// (message in *error).
int matter_take_init_option(int argc, char** argv, int* i, MatterInitArgs* args, std::string* error);

// The Initialization frame: the declaration read from the file (at most 512 bytes) or the
// built-in one. False with a message when the file cannot be read or is too long.
bool matter_init_frame(const MatterInitArgs& args, std::vector<uint8_t>* frame, std::string* error);
