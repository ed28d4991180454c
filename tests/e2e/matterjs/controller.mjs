// matter.js as a Matter controller on the LAN: commissions a device on the network with its
// pairing code, reads it, switches its On/Off cluster and follows it by subscription.
//
//   node controller.mjs --folder DIR --paa FILE [--interface IF]
//
// --paa names the PEM certificate of the product attestation authority to trust: matter.js
// checks the device's attestation chain (DAC signed by the PAI, PAI by this PAA) against it and
// the commissioning fails when the chain does not lead there. `--paa any` keeps matter.js's own
// default instead (no trust store, every attestation finding accepted): only for commissioning
// matter.js's own test device (device.mjs), whose PAA it makes up at start.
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
//   chain DIR         fetch the device's DAC and PAI (CertificateChainRequest) into DIR/dac.der, DIR/pai.der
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
const { DclCertificateService, Paa } = await import("@matter/protocol");
const { OperationalCredentials } = await import("@matter/main/clusters");
const { readFileSync, writeFileSync } = await import("node:fs");
const { X509Certificate } = await import("node:crypto");

// matter.js logs to the console; keep standard output for our JSON lines.
Logger.destinations.default.write = text => process.stderr.write(text + "\n");
Logger.format = "plain";
Logger.level = option("--verbosity", "info");

const environment = Environment.default;

// The trust store the commissioner consults for the PAA: the one test PAA named on the command
// line, found by its subject key identifier (the PAI's authority key identifier). A test PAA has
// no revocation list and no certification-declaration signer of its own.
const paaFile = option("--paa");
if (paaFile === undefined) {
    process.stderr.write("--paa FILE is required: the PAA the device's attestation chain must lead to\n");
    process.exit(2);
}
const anyPaa = paaFile === "any";
const paaDer = anyPaa ? undefined : new Uint8Array(new X509Certificate(readFileSync(paaFile)).raw);
const paaSkid = anyPaa ? undefined : Buffer.from(Paa.fromAsn1(paaDer).cert.extensions.subjectKeyIdentifier).toString("hex");
const attestationLookups = [];
const trustStore = {
    acceptsTestCertificates: true,
    get certificates() {
        return [this.getCertificate(paaSkid)];
    },
    getCertificate(subjectKeyId) {
        const id = typeof subjectKeyId === "string" ? subjectKeyId.toLowerCase() : Buffer.from(subjectKeyId).toString("hex");
        attestationLookups.push(id);
        if (id !== paaSkid) return undefined;
        return { subjectKeyId: paaSkid, serialNumber: "", vid: 0xfff1, isRoot: true, isProduction: false, kind: "PAA" };
    },
    async getCertificateAsDer(subjectKeyId) {
        if (this.getCertificate(subjectKeyId) === undefined) throw new Error("PAA not in the trust store");
        return paaDer;
    },
    async isRevoked() {
        return false;
    },
    async getOrFetchCdSigner() {
        return undefined;
    },
};
if (!anyPaa) environment.set(DclCertificateService, trustStore);

// Findings the commissioning accepts: the test certification declaration and its signer, which
// no trust store holds. Anything else (a chain that does not verify, an unknown PAA, no trust
// store consulted) stops the commissioning.
const acceptedFindings = new Set(["CdSignerVerificationSkipped", "CertificationTypeTest"]);
let lastFindings = [];
function attestationPolicy(findings) {
    lastFindings = findings.map(f => ({ level: f.level, type: f.type, message: f.message }));
    const refused = findings.filter(f => !acceptedFindings.has(f.type));
    if (refused.length === 0) return true;
    return `device attestation refused: ${refused.map(f => `${f.type}: ${f.message}`).join("; ")}`;
}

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
        attestationLookups.length = 0;
        lastFindings = [];
        const started = Date.now();
        const nodeId = await controller.commissionNode({
            commissioning: {
                regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
                regulatoryCountryCode: "XX",
                ...(anyPaa ? {} : { onAttestationFailure: attestationPolicy }),
            },
            discovery: {
                identifierData: { shortDiscriminator: pairing.shortDiscriminator },
                discoveryCapabilities: { onIpNetwork: true },
            },
            passcode: pairing.passcode,
        });
        const commissioned = Date.now() - started;
        await ready(await controller.getNode(nodeId));
        // The chain was checked against the trust store: the PAI's authority key identifier was
        // looked up there and found.
        if (!anyPaa && !attestationLookups.includes(paaSkid)) throw new Error("the trust store was not consulted for the PAA");
        return {
            node_id: nodeId,
            commission_ms: commissioned,
            subscribed_ms: Date.now() - started,
            paa_skid: paaSkid,
            attestation_findings: lastFindings,
        };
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
    async chain(dir) {
        const credentials = node.getRootClusterClient(OperationalCredentials.Cluster);
        const dac = await credentials.certificateChainRequest({ certificateType: OperationalCredentials.CertificateChainType.DacCertificate });
        const pai = await credentials.certificateChainRequest({ certificateType: OperationalCredentials.CertificateChainType.PaiCertificate });
        writeFileSync(`${dir}/dac.der`, dac.certificate);
        writeFileSync(`${dir}/pai.der`, pai.certificate);
        return { dac_bytes: dac.certificate.length, pai_bytes: pai.certificate.length };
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
