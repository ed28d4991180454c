// matter.js's own device side, an On/Off light, for comparison with the co-processor: it opens a
// commissioning window with the given passcode and discriminator and prints its manual pairing code
// as one JSON line ({"manual_code":...}) once it is online.
//
//   node device.mjs --folder DIR --interface IF [--passcode N] [--discriminator N]

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

process.env.MATTER_STORAGE_PATH = option("--folder");
if (option("--interface") !== undefined) process.env.MATTER_MDNS_NETWORKINTERFACE = option("--interface");
const { Logger, ServerNode } = await import("@matter/main");
const { OnOffLightDevice } = await import("@matter/main/devices");
Logger.destinations.default.write = text => process.stderr.write(text + "\n");
Logger.level = "notice";

const node = await ServerNode.create({
    id: "zorbel-bench-device",
    commissioning: {
        passcode: Number(option("--passcode", "20202021")),
        discriminator: Number(option("--discriminator", "3841")),
    },
    productDescription: { name: "matter.js light", deviceType: OnOffLightDevice.deviceType },
    basicInformation: { vendorName: "matter.js", vendorId: 0xfff1, productId: 0x8000, productName: "light",
                        nodeLabel: "light", serialNumber: "bench-1" },
});
await node.add(OnOffLightDevice);
node.lifecycle.online.on(() => {
    process.stdout.write(JSON.stringify({ manual_code: node.state.commissioning.pairingCodes.manualPairingCode }) + "\n");
});
await node.start();
