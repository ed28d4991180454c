// The onboarding codes as someone else's code reads them: the QR payload and the manual code that
// the device returns, through matter.js's pairing-code codecs, and the QR symbol that
// zorbel-host draws, through jsQR (decoder/decode.mjs).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "host/qr/qr_code.h"
#include "tests/matter/matter_fixture.h"

namespace {

using namespace hostlink::matter;

const std::string kDecoder = ZORBEL_MATTER_DECODER;

std::string temp_path(const std::string& name) {
    const char* dir = getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zorbel-m-matter-" + std::to_string(getpid()) + "-" + name;
}

// A plain PBM of the symbol: `scale` pixels a module, a quiet zone of four modules.
std::string write_pbm(const hostqr::QrSymbol& symbol, int scale) {
    std::string path = temp_path("qr.pbm");
    std::ofstream out(path);
    int side = (symbol.size + 8) * scale;
    out << "P1\n" << side << " " << side << "\n";
    for(int py = 0; py < side; py++) {
        for(int px = 0; px < side; px++) {
            int x = px / scale - 4, y = py / scale - 4;
            bool dark = x >= 0 && y >= 0 && x < symbol.size && y < symbol.size && symbol.at(x, y);
            out << (dark ? '1' : '0');
        }
        out << "\n";
    }
    return path;
}

// Runs the decoder; its "name=value" lines, or a failure that says why.
std::map<std::string, std::string> decode(const std::string& arguments) {
    std::map<std::string, std::string> fields;
    struct stat st;
    if(stat((kDecoder + "/node_modules/@matter/types").c_str(), &st) != 0 || stat((kDecoder + "/node_modules/jsqr").c_str(), &st) != 0) {
        ADD_FAILURE() << "the decoders are not installed in " << kDecoder << "/node_modules: run scripts/setup.sh";
        return fields;
    }
    std::string command = "node '" + kDecoder + "/decode.mjs' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return fields;
    }
    std::string output;
    char buffer[512];
    while(fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    size_t at = 0;
    while(at < output.size()) {
        size_t end = output.find('\n', at);
        if(end == std::string::npos) end = output.size();
        std::string line = output.substr(at, end - at);
        size_t equals = line.find('=');
        if(equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return fields;
}

std::string shell_word(const std::string& text) { return "'" + text + "'"; }

// The device's codes for items of its own, and the QR symbol drawn from its payload.
TEST(MatterCodes, TheDevicesCodesDecodeElsewhereToTheProvisionedItems) {
    MatterSystem system;
    MatterProvisioning items;
    items.discriminator = 0xB2D;
    items.passcode = 69414998;
    items.vendor_id = 0xFFF2;
    items.product_id = 0x8004;
    system.provision(items);
    Event codes;
    FwSystemResult result = system.run([&codes](MatterHost& host) {
        host.init_and_wait_ready();
        host.send(make_frame(FrameCommission));
        codes = host.expect(FramePairingCodes);
    });
    ASSERT_FALSE(result.crashed) << result.log;
    ASSERT_TRUE(codes.success);

    hostqr::QrSymbol symbol = hostqr::qr_encode(codes.qr_code);
    ASSERT_GT(symbol.version, 0);
    std::string image = write_pbm(symbol, 4);
    std::map<std::string, std::string> f =
        decode("--qr " + shell_word(codes.qr_code) + " --manual " + shell_word(codes.manual_code) + " --image " + shell_word(image));
    unlink(image.c_str());
    EXPECT_EQ(f["qr.version"], "0");
    EXPECT_EQ(f["qr.vendorId"], std::to_string(items.vendor_id));
    EXPECT_EQ(f["qr.productId"], std::to_string(items.product_id));
    EXPECT_EQ(f["qr.flowType"], "0");                // standard commissioning flow
    EXPECT_EQ(f["qr.discoveryCapabilities"], "4");   // on the IP network only
    EXPECT_EQ(f["qr.discriminator"], std::to_string(items.discriminator));
    EXPECT_EQ(f["qr.passcode"], std::to_string(items.passcode));
    EXPECT_EQ(f["manual.shortDiscriminator"], std::to_string(items.discriminator >> 8));
    EXPECT_EQ(f["manual.passcode"], std::to_string(items.passcode));
    EXPECT_EQ(f["image.text"], codes.qr_code);
}

// A wrong digit in the manual code breaks its check digit, and the other decoder says so.
TEST(MatterCodes, AManualCodeWithAWrongDigitIsRefusedElsewhere) {
    std::string command = "node '" + kDecoder + "/decode.mjs' --manual 34970112333 >/dev/null 2>&1";
    struct stat st;
    ASSERT_EQ(stat((kDecoder + "/node_modules/@matter/types").c_str(), &st), 0) << "run scripts/setup.sh";
    EXPECT_NE(system(command.c_str()), 0);
    EXPECT_EQ(decode("--manual 34970112332")["manual.passcode"], "20202021");
}

// The terminal's symbols over every version they use, each read back by jsQR.
TEST(MatterCodes, QrSymbolsOfEveryVersionReadBack) {
    struct Case {
        size_t length;
        int version;
    };
    // The largest text of each version at level M in byte mode.
    for(Case c : {Case{14, 1}, Case{26, 2}, Case{42, 3}, Case{62, 4}, Case{84, 5}, Case{106, 6}, Case{122, 7},
                  Case{152, 8}, Case{180, 9}, Case{213, 10}, Case{15, 2}, Case{25, 2}}) {
        std::string text;
        for(size_t i = 0; i < c.length; i++) text += "MT:0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-."[(i * 7 + c.length) % 41];
        SCOPED_TRACE("length " + std::to_string(c.length));
        hostqr::QrSymbol symbol = hostqr::qr_encode(text);
        ASSERT_EQ(symbol.version, c.version);
        EXPECT_EQ(symbol.size, 17 + 4 * c.version);
        std::string image = write_pbm(symbol, 3);
        std::map<std::string, std::string> f = decode("--image " + shell_word(image));
        unlink(image.c_str());
        EXPECT_EQ(f["image.text"], text);
        EXPECT_EQ(f["image.version"], std::to_string(c.version));
    }
    EXPECT_EQ(hostqr::qr_encode(std::string(214, 'A')).version, 0);
}

}  // namespace
