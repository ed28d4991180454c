// The real programs for browser tests: zorbel-coproc in a state folder, zorbel-host runs, and
// the lines they print.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.ZORBEL_BIN || path.join(here, "..", "..", "build", "bin");
export const ARTIFACTS = process.env.ZORBEL_ARTIFACTS || path.join(BIN, "..", "test-artifacts");

export function program(name) {
  const file = path.join(BIN, name);
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the project first`);
  return file;
}

// The Chromium on PATH (Debian's package installs /usr/bin/chromium).
export function chromiumPath() {
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const file = path.join(dir, name);
      if (fs.existsSync(file)) return file;
    }
  }
  throw new Error("no chromium on PATH (scripts/setup.sh installs it)");
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows a stream line by line; waitFor resolves with the first line (from now on or already
// seen after `from`) that contains the text.
export class Lines {
  constructor(stream) {
    this.lines = [];
    this.waiters = [];
    let rest = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      rest += chunk;
      let end;
      while ((end = rest.indexOf("\n")) >= 0) {
        this.lines.push(rest.slice(0, end));
        rest = rest.slice(end + 1);
      }
      for (const w of [...this.waiters]) w();
    });
  }

  waitFor(text, timeoutMs = 10000, from = 0) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const index = this.lines.findIndex((line, i) => i >= from && line.includes(text));
        if (index < 0) return false;
        this.waiters = this.waiters.filter((w) => w !== waiter);
        clearTimeout(timer);
        resolve(this.lines[index]);
        return true;
      };
      const waiter = () => { check(); };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no line with "${text}" within ${timeoutMs} ms; lines: ${JSON.stringify(this.lines)}`));
      }, timeoutMs);
      if (!check()) this.waiters.push(waiter);
    });
  }
}

function exited(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.once("exit", () => resolve());
  });
}

export async function stop(child, timeoutMs = 10000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGINT");
  const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
  await exited(child);
  clearTimeout(timer);
}

// zorbel-coproc in `state`; resolves once its endpoints listen (it powers on when a host connects).
export class Coproc {
  constructor(state) {
    this.state = state;
    this.link = "unix:" + path.join(state, "host-link.sock");
    this.board = "unix:" + path.join(state, "board.sock");
    this.logPath = path.join(state, "coproc.log");
  }

  async start() {
    fs.rmSync(this.logPath, { force: true });
    this.child = spawn(program("zorbel-coproc"), ["--state", this.state, "--log", this.logPath],
      { stdio: ["ignore", "pipe", "pipe"] });
    this.output = new Lines(this.child.stdout);
    // The socket files appear at bind, before the endpoints listen (a host that connects then is
    // refused): the line on standard output, printed once both listen, says that they do.
    const ended = exited(this.child).then(() => {
      throw new Error("zorbel-coproc ended at start: " + this.output.lines.join("\n"));
    });
    ended.catch(() => {});  // an end after the start is the owner's business
    await Promise.race([this.output.waitFor("zorbel-coproc: host link on ", 20000), ended]);
  }

  log() {
    try { return fs.readFileSync(this.logPath, "utf8"); } catch { return ""; }
  }

  async stop() { await stop(this.child); }
}

export function host(coproc, ...args) {
  const child = spawn(program("zorbel-host"), ["--connect", coproc.link, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  return { child, out: new Lines(child.stdout), err: new Lines(child.stderr), done: exited(child) };
}

export function tempState() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "zorbel-browser-"));
}
