// Reads the device's onboarding codes with code that is not ours: matter.js's pairing-code codecs
// for the QR payload and the manual code, and jsQR for a QR image (a plain PBM, 1 = dark).
//   node decode.mjs --qr PAYLOAD --manual CODE [--image FILE.pbm]
// Prints one "name=value" line per field; a code that does not decode ends with status 1 and
// the codec's message.
import { readFileSync } from "node:fs";
import { ManualPairingCodeCodec, QrPairingCodeCodec } from "@matter/types";
import jsQR from "jsqr";

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];

function print(prefix, fields) {
  for (const [name, value] of Object.entries(fields)) console.log(`${prefix}.${name}=${value}`);
}

function readPbm(path) {
  const words = readFileSync(path, "ascii").replace(/#.*$/gm, "").split(/\s+/).filter((w) => w.length);
  if (words[0] !== "P1") throw new Error(`${path}: not a plain PBM`);
  const width = Number(words[1]), height = Number(words[2]);
  const pixels = words.slice(3).join("");
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const level = pixels[i] === "1" ? 0 : 255;
    rgba.set([level, level, level, 255], i * 4);
  }
  return { rgba, width, height };
}

try {
  if (args.qr !== undefined) {
    const [qr] = QrPairingCodeCodec.decode(args.qr);
    print("qr", {
      version: qr.version,
      vendorId: qr.vendorId,
      productId: qr.productId,
      flowType: qr.flowType,
      discoveryCapabilities: qr.discoveryCapabilities,
      discriminator: qr.discriminator,
      passcode: qr.passcode,
    });
  }
  if (args.manual !== undefined) {
    const manual = ManualPairingCodeCodec.decode(args.manual.replace(/-/g, ""));
    print("manual", { shortDiscriminator: manual.shortDiscriminator, passcode: manual.passcode });
  }
  if (args.image !== undefined) {
    const { rgba, width, height } = readPbm(args.image);
    const found = jsQR(rgba, width, height, { inversionAttempts: "dontInvert" });
    if (!found) throw new Error(`${args.image}: no QR code found`);
    console.log(`image.text=${found.data}`);
    console.log(`image.version=${found.version}`);
  }
} catch (error) {
  console.error(`decode: ${error.message}`);
  process.exit(1);
}
