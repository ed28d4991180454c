// zorbel-host light: runs a preset of the status light or sets its brightness (StatusLights
// channel: one 6-byte command a frame).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "host/zorbel_host/host_command.h"

namespace {

constexpr uint32_t kSendTimeoutMs = 5000;
// The command has no reply. The link's bytes still on their way to the device when this side
// closes could be lost with the connection, so the link stays open a moment after the send.
constexpr uint32_t kSettleMs = 300;

// The values are the first byte of the frame.
enum LightCommandId : uint8_t { LightCommandIdRunPreset = 0, LightCommandIdSetBrightness = 1 };

// Name on the command line and preset number sent in the second byte. Where takes_color is false,
// the colour bytes are sent as zero.
struct PresetName {
    const char* name;
    uint8_t number;
    bool takes_color;
};

const PresetName kPresets[] = {
    {"off", 0, false},  {"static", 1, true}, {"fade", 2, true},
    {"rainbow", 3, false}, {"blink", 4, true}, {"notification", 5, true},
};

void light_usage(FILE* out) {
    fprintf(out,
            "usage: zorbel-host light preset NAME [--color RRGGBB]\n"
            "       zorbel-host light brightness PERCENT\n"
            "\n"
            "Runs a preset of the device's status light, or sets the brightness (0 to 100) that\n"
            "every preset but notification is shown at.\n"
            "\n"
            "  NAME            off, static, fade, rainbow, blink or notification\n"
            "  --color RRGGBB  the preset's colour in hexadecimal (default ffffff); fade follows\n"
            "                  only the colours whose value is 80 or more; off and rainbow use none\n");
}

// The match is exact and case matters. The pointer refers to the constant table, so it stays valid
// and must not be freed; an unknown name gives null.
const PresetName* find_preset(const std::string& name) {
    for(const PresetName& p : kPresets)
        if(name == p.name) return &p;
    return nullptr;
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBB" (or "#RRGGBB") into red, green, blue.
bool parse_color(std::string text, uint8_t rgb[3]) {
    // After an optional # exactly six digits must remain, in upper or lower case. For #ff8000 the
    // pairs give 15 * 16 + 15 = 255, 8 * 16 + 0 = 128 and 0. A bad digit in a later pair leaves
    // the earlier entries of rgb already changed, so the caller must not use them after a false
    // return.
    if(!text.empty() && text[0] == '#') text.erase(0, 1);
    if(text.size() != 6) return false;
    for(int i = 0; i < 3; i++) {
        int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if(high < 0 || low < 0) return false;
        rgb[i] = uint8_t(high * 16 + low);
    }
    return true;
}

bool parse_percent(const std::string& text, uint8_t* percent) {
    // At most three digits keeps the sum at 999 or below, so it cannot overflow. Leading zeros are
    // accepted, as in 007 for 7, while 101 fails the range check below.
    if(text.empty() || text.size() > 3) return false;
    int value = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if(value > 100) return false;
    *percent = uint8_t(value);
    return true;
}

// Returns the usage status so that callers can report the mistake and set their exit status in one
// statement.
int usage_error(const std::string& message) {
    host_error("light", message);
    light_usage(stderr);
    return HostExitUsage;
}

// Builds the command from the arguments; returns false (with the exit status) on bad usage.
bool parse_command(int argc, char** argv, uint8_t command[6], std::string* summary, int* status) {
    // Clearing all six bytes first means that a brightness command, which fills only the first
    // two, carries zeros in the rest.
    memset(command, 0, 6);
    std::string what = argc > 1 ? argv[1] : "";
    if(what == "brightness") {
        uint8_t percent;
        // The argument count is tested first, so argv[2] is read only when it exists.
        if(argc != 3 || !parse_percent(argv[2], &percent)) {
            *status = usage_error("brightness takes one whole number from 0 to 100");
            return false;
        }
        command[0] = LightCommandIdSetBrightness;
        command[1] = percent;
        *summary = "brightness " + std::to_string(percent) + " %";
        return true;
    }
    if(what != "preset") {
        *status = usage_error(what.empty() ? "preset or brightness?" : "unknown argument " + what);
        return false;
    }
    if(argc < 3) {
        // The list is built from the table, so a preset added there appears in this message by
        // itself.
        std::string names;
        for(const PresetName& p : kPresets) names += std::string(names.empty() ? "" : ", ") + p.name;
        *status = usage_error("light preset needs a name: " + names);
        return false;
    }
    const PresetName* preset = find_preset(argv[2]);
    if(!preset) {
        *status = usage_error(std::string("unknown preset ") + argv[2]);
        return false;
    }
    // White is used when a preset takes a colour and none is given.
    uint8_t rgb[3] = {0xFF, 0xFF, 0xFF};
    bool color_given = false;
    for(int i = 3; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool failed = false;
        if(host_option("light", argc, argv, &i, "--color", &value, &failed)) {
            if(failed) {
                *status = HostExitUsage;
                return false;
            }
            if(!parse_color(value, rgb)) {
                *status = usage_error("--color takes a colour RRGGBB, not '" + value + "'");
                return false;
            }
            color_given = true;
        } else {
            *status = usage_error("unknown argument " + arg);
            return false;
        }
    }
    // The option is still parsed for presets without a colour, so a malformed --color is a usage
    // error even with off; a well-formed one only brings this notice.
    if(!preset->takes_color) {
        if(color_given) fprintf(stderr, "zorbel-host light: the %s preset has no colour; --color is ignored\n", preset->name);
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
    // For example, preset static with --color ff8000 becomes the bytes 00 01 00 80 ff 00: the
    // command, the preset number, then blue, green, red and alpha.
    command[0] = LightCommandIdRunPreset;
    command[1] = preset->number;
    // The colour travels as blue, green, red, alpha.
    command[2] = rgb[2];
    command[3] = rgb[1];
    command[4] = rgb[0];
    command[5] = 0;
    char color[8];
    snprintf(color, sizeof(color), "%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    *summary = std::string("preset ") + preset->name + (preset->takes_color ? std::string(" ") + color : "");
    return true;
}

}  // namespace

int cmd_light(const HostOptions& options, int argc, char** argv) {
    // Looked for before parsing and in every position, so that "light preset --help" shows the
    // help and is not taken for an unknown preset.
    for(int i = 1; i < argc; i++) {
        if(strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            light_usage(stdout);
            return HostExitOk;
        }
    }
    uint8_t command[6];
    std::string summary;
    int status = HostExitOk;
    // Parsing is finished before the connection is made, so a usage mistake never reaches the
    // device.
    if(!parse_command(argc, argv, command, &summary, &status)) return status;

    std::unique_ptr<hostlink::LinkPort> link = host_connect(options, &status);
    if(!link) return status;
    if(!link->open_channel(hostlink::ChannelStatusLights)) return host_report_link_end(*link);
    // Anything but the full six bytes is a failure. A dead link gets the general report; otherwise
    // the message names the channel.
    if(link->send(hostlink::ChannelStatusLights, command, sizeof(command), kSendTimeoutMs) != sizeof(command)) {
        if(link->state() == hostlink::LinkState::Failed) return host_report_link_end(*link);
        host_error("light", "the device did not open its StatusLights channel within 5 s");
        return HostExitLinkDied;
    }
    // Serves as the settling pause. The return value is not needed, because the link's state is
    // read right after it, and success is printed only if the link survived the pause.
    link->wait_failed(kSettleMs);
    if(link->state() == hostlink::LinkState::Failed) return host_report_link_end(*link);
    printf("light: %s\n", summary.c_str());
    return HostExitOk;
}
