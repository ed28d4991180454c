// zorbel-host panel in headless Chromium: the light shows the colour a host set, and a click on
// a button reaches the host that listens on the Input channel.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";
import { chromium } from "playwright-core";

import { ARTIFACTS, Coproc, Lines, chromiumPath, host, program, stop, tempState } from "./programs.mjs";

test("the panel shows the light the host set and sends a click to the host", async (t) => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const state = tempState();
  let coproc = new Coproc(state);
  let panel, browser, input;
  t.after(async () => {
    if (browser) await browser.close();
    if (input) await stop(input.child);
    await stop(panel);
    await coproc.stop();
    if (!process.env.ZORBEL_KEEP_STATE) fs.rmSync(state, { recursive: true, force: true });
  });

  await coproc.start();
  panel = spawn(program("zorbel-host"), ["panel", "--listen", "127.0.0.1:0", "--board", coproc.board],
    { stdio: ["ignore", "pipe", "pipe"] });
  const panelOut = new Lines(panel.stdout);
  const url = (await panelOut.waitFor("panel: http://")).match(/(http:\S+)/)[1];

  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: chromiumPath(), args });
  const page = await browser.newPage({ viewport: { width: 1200, height: 760 } });
  await page.goto(url);
  await page.waitForSelector("#st-endpoint.good");
  assert.equal(await page.getAttribute("#light", "data-on"), "false");

  // A host sets the light; the page follows it live.
  const light = host(coproc, "light", "preset", "static", "--color", "00ff00");
  await light.done;
  assert.equal(light.child.exitCode, 0, light.err.lines.join("\n"));
  await page.waitForSelector('#light[data-color="#00ff00"][data-on="true"]', { timeout: 5000 });
  assert.equal(await page.textContent("#light-color"), "#00ff00");
  assert.equal(await page.textContent("#light-level"), "100 %");
  const shown = await page.$eval("#light", (el) => getComputedStyle(el).backgroundColor);
  assert.equal(shown, "rgb(0, 255, 0)");
  await page.screenshot({ path: path.join(ARTIFACTS, "panel-light.png") });

  // The co-processor starts again with a host that listens for input; the panel follows the new
  // board-control endpoint by itself.
  await coproc.stop();
  coproc = new Coproc(state);
  await coproc.start();
  input = host(coproc, "input");
  await input.err.waitFor("waiting for input events");
  await page.waitForSelector("#st-link.good", { timeout: 10000 });
  await input.out.waitFor("switch zorbel");

  await page.click('[data-button="ok"]');
  await input.out.waitFor("button ok press", 5000);
  await input.out.waitFor("button ok release", 5000);
  await page.waitForSelector('#events li[data-device="button"]', { timeout: 5000 });
  const texts = await page.$$eval("#events li .text", (items) => items.map((li) => li.textContent));
  assert.deepEqual(texts.slice(0, 2), ["button ok release", "button ok press"]);

  // The keyboard works the switch.
  await page.keyboard.press("4");
  await input.out.waitFor("switch apps", 5000);
  await page.waitForSelector('[data-position="apps"][aria-checked="true"]');
  await page.screenshot({ path: path.join(ARTIFACTS, "panel-input.png") });
});
