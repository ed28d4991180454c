// matter.js as a Matter controller on the LAN: commissions a device on the network with its
// pairing code, reads it, switches its On/Off cluster and follows it by subscription.
//
//   node controller.mjs --folder DIR [--interface IF] [--pairing-code CODE]
//
// Reads commands from standard input, one a line, and answers each with one JSON line on
// standard output ({"step":...,"ok":true|false,...}); a change that the subscription reports
// comes as {"event":"onoff","value":...} whenever it arrives. matter.js's own log goes to
// standard error.
//
//   commission CODE   discover the commissionable device (mDNS) and commission it on-network
//   connect           connect to the node stored from an earlier commissioning (CASE)
//   read              vendor id, product id, names from Basic Information; On/Off
//   toggle | on | off invoke the On/Off command
//   onoff             read the On/Off attribute
//   remove            remove our fabric from the device (decommission)
//   quit

import { createInterface } from "node:readline";

function option(name, fallback) {
    const i = process.argv.indexOf(name);
    return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

function emit(object) {
    process.stdout.write(JSON.stringify(object, (_, v) => (typeof v === "bigint" ? v.toString() : v)) + "\n");
}

const storage = option("--folder");
if (storage === undefined) {
    process.stderr.write("usage: node controller.mjs --folder DIR [--interface IF]\n");
    process.exit(2);
}

// matter.js takes its storage folder and mDNS interface from its environment variables, read
// when it loads.
process.env.MATTER_STORAGE_PATH = storage;
if (option("--interface") !== undefined) process.env.MATTER_MDNS_NETWORKINTERFACE = option("--interface");
const { Environment, Logger } = await import("@matter/main");
const { BasicInformationCluster, GeneralCommissioning, OnOff } = await import("@matter/main/clusters");
const { ManualPairingCodeCodec } = await import("@matter/main/types");
const { CommissioningController } = await import("@project-chip/matter.js");

// matter.js logs to the console; keep standard output for our JSON lines.
Logger.destinations.default.write = text => process.stderr.write(text + "\n");
Logger.format = "plain";
Logger.level = option("--verbosity", "info");

const environment = Environment.default;

const controller = new CommissioningController({
    environment: { environment, id: "zorbel-e2e" },
    autoConnect: false,
    adminFabricLabel: "zorbel e2e",
});

let node;
let onOffClient;

function watch(paired) {
    node = paired;
    paired.events.stateChanged.on(state => emit({ event: "state", value: state }));
    paired.events.attributeChanged.on(({ path, value }) => {
        if (path.clusterId === OnOff.Cluster.id && path.attributeName === "onOff") {
            emit({ event: "onoff", endpoint: path.endpointId, value });
        }
    });
}

async function onOff() {
    if (onOffClient !== undefined) return onOffClient;
    const devices = node.getDevices();
    for (const device of devices) {
        const client = device.getClusterClient(OnOff.Cluster);
        if (client !== undefined) {
            onOffClient = client;
            return client;
        }
    }
    throw new Error(`no endpoint with On/Off among ${devices.map(d => d.number).join(", ")}`);
}

async function ready(paired) {
    watch(paired);
    paired.connect();
    // Connected, read and subscribed: the first report of the subscription has come.
    if (!paired.remoteInitializationDone) await paired.events.initializedFromRemote;
}

const commands = {
    async commission(code) {
        const pairing = ManualPairingCodeCodec.decode(code);
        const started = Date.now();
        const nodeId = await controller.commissionNode({
            commissioning: {
                regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
                regulatoryCountryCode: "XX",
            },
            discovery: {
                identifierData: { shortDiscriminator: pairing.shortDiscriminator },
                discoveryCapabilities: { onIpNetwork: true },
            },
            passcode: pairing.passcode,
        });
        const commissioned = Date.now() - started;
        await ready(await controller.getNode(nodeId));
        return { node_id: nodeId, commission_ms: commissioned, subscribed_ms: Date.now() - started };
    },
    async connect() {
        const ids = controller.getCommissionedNodes();
        if (ids.length === 0) throw new Error("no node stored");
        const started = Date.now();
        await ready(await controller.getNode(ids[0]));
        return { node_id: ids[0], connect_ms: Date.now() - started };
    },
    async read() {
        const info = node.getRootClusterClient(BasicInformationCluster);
        return {
            vendor_id: await info.getVendorIdAttribute(false),
            product_id: await info.getProductIdAttribute(false),
            vendor_name: await info.getVendorNameAttribute(false),
            product_name: await info.getProductNameAttribute(false),
            onoff: await (await onOff()).getOnOffAttribute(false),
        };
    },
    async onoff() {
        return { value: await (await onOff()).getOnOffAttribute(false) };
    },
    async toggle() {
        const started = Date.now();
        await (await onOff()).toggle();
        return { round_trip_ms: Date.now() - started };
    },
    async on() {
        await (await onOff()).on();
        return {};
    },
    async off() {
        await (await onOff()).off();
        return {};
    },
    async remove() {
        await node.decommission();
        node = undefined;
        onOffClient = undefined;
        return {};
    },
};

await controller.start();
emit({ step: "start", ok: true, stored_nodes: controller.getCommissionedNodes() });

const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
    const [name, ...args] = line.trim().split(/\s+/);
    if (!name) continue;
    if (name === "quit") break;
    const command = commands[name];
    if (command === undefined) {
        emit({ step: name, ok: false, error: "unknown command" });
        continue;
    }
    try {
        emit({ step: name, ok: true, ...(await command(...args)) });
    } catch (error) {
        emit({ step: name, ok: false, error: String(error?.stack ?? error) });
    }
}
await controller.close();
emit({ step: "quit", ok: true });
process.exit(0);
