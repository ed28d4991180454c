"use strict";
// The panel's page: follows the server's event stream and sends what the hand does.

// A click shorter than this still holds the button this long, so that the firmware's
// debouncing (a contact must stay put for about 22 ms) sees it.
const MIN_HOLD_MS = 80;
const MAX_EVENTS = 200;
const KEY_BUTTONS = { o: "ok", b: "back", s: "start" };
const POSITIONS = ["zorbel", "status", "off", "apps", "settings"];

const view = {
  panel: true,      // the panel's own server answers
  endpoint: false,  // the board-control endpoint answers
  powered: false,
  light: null,
  buttons: {},
  position: null,
  link: null,
  turned: 0,        // steps this page asked for, for the knob's mark
};

const $ = (selector) => document.querySelector(selector);

function flash(text) {
  const el = $("#message");
  el.textContent = text;
  el.hidden = false;
  clearTimeout(flash.timer);
  flash.timer = setTimeout(() => { el.hidden = true; }, 5000);
}

// Requests go one after the other, so that a release never overtakes its press.
let queue = Promise.resolve();
function post(request) {
  queue = queue.then(async () => {
    try {
      const response = await fetch("api/board", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(request),
      });
      const reply = await response.json();
      if (!reply.ok) flash(reply.error || "the request failed");
      return reply;
    } catch (error) {
      flash("the panel's server does not answer");
      return null;
    }
  });
  return queue;
}

function setPill(id, text, kind) {
  const el = $(id);
  el.textContent = text;
  el.className = "pill" + (kind ? " " + kind : "");
}

function renderStatus() {
  if (!view.panel) {
    setPill("#st-endpoint", "panel server gone", "bad");
  } else {
    setPill("#st-endpoint", view.endpoint ? "board endpoint connected" : "board endpoint unreachable",
      view.endpoint ? "good" : "bad");
  }
  const known = view.panel && view.endpoint;
  setPill("#st-power", known ? (view.powered ? "co-processor on" : "co-processor off") : "co-processor ?",
    known ? (view.powered ? "good" : "wait") : "");
  const link = view.link || {};
  setPill("#st-host", known ? (link.host ? "host connected" : "no host") : "host ?",
    known ? (link.host ? "good" : "wait") : "");
  const state = known ? link.state || "off" : "?";
  const kind = { up: "good", silent: "bad", off: "", waiting: "wait", handshake: "wait" }[state] || "";
  setPill("#st-link", state === "up" ? "link up" : "link " + state, kind);
}

function percent(fraction) {
  const p = fraction * 100;
  return (p >= 10 || p === 0 ? p.toFixed(0) : p.toFixed(1)) + " %";
}

function renderLight() {
  const light = view.light;
  const el = $("#light");
  const on = !!(light && light.on);
  const color = light ? light.color : "#000000";
  el.dataset.color = color;
  el.dataset.on = String(on);
  el.style.backgroundColor = on ? color : "";
  el.style.boxShadow = on ? `0 0 ${20 + light.level * 0.5}px ${color}, inset 0 0 12px rgba(255,255,255,.25)` : "";
  $("#light-color").textContent = color;
  $("#light-level").textContent = (light ? light.level : 0) + " %";
  const c = light ? light.channels : null;
  $("#light-duties").textContent = c
    ? `R ${percent(c.red.fraction)} · G ${percent(c.green.fraction)} · B ${percent(c.blue.fraction)}`
    : "R 0 % · G 0 % · B 0 %";
}

function renderContacts() {
  for (const el of document.querySelectorAll("[data-button]")) {
    el.classList.toggle("held", !!view.buttons[el.dataset.button]);
  }
  for (const el of document.querySelectorAll("[data-position]")) {
    el.setAttribute("aria-checked", String(el.dataset.position === view.position));
  }
}

function renderKnob() {
  $("#knob").style.transform = `rotate(${view.turned * 15}deg)`;
}

function clock(ms) {
  const d = new Date(ms);
  const pad = (n, w = 2) => String(n).padStart(w, "0");
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

function addEvent(event) {
  const list = $("#events");
  const item = document.createElement("li");
  item.dataset.device = event.device;
  const time = document.createElement("time");
  time.textContent = clock(event.wall_ms || Date.now());
  const text = document.createElement("span");
  text.className = "text";
  text.textContent = event.text;
  const sim = document.createElement("span");
  sim.className = "sim";
  sim.textContent = typeof event.time_ms === "number" ? `t = ${event.time_ms.toFixed(1)} ms` : "";
  sim.title = "simulated time since the co-processor powered on";
  item.append(time, text, sim);
  list.prepend(item);
  while (list.children.length > MAX_EVENTS) list.lastChild.remove();
  $("#no-events").hidden = true;
}

function applyState(state) {
  if (!state) return;
  view.powered = state.powered;
  view.light = state.light;
  view.link = state.link;
  view.buttons = state.buttons || {};
  view.position = state.switch;
}

function applySnapshot(snapshot) {
  view.endpoint = snapshot.endpoint;
  applyState(snapshot.state);
  $("#events").replaceChildren();
  $("#no-events").hidden = snapshot.events.length > 0;
  for (const event of snapshot.events) addEvent(event);
  renderAll();
}

function applyBoardEvent(event) {
  switch (event.event) {
    case "light": view.light = event.light; renderLight(); break;
    case "power": view.powered = event.powered; renderStatus(); break;
    case "link": view.link = event.link; renderStatus(); break;
    case "contact":
      if (POSITIONS.includes(event.contact)) {
        if (event.closed) view.position = event.contact;
        else if (view.position === event.contact) view.position = null;
      } else {
        view.buttons[event.contact] = event.closed;
      }
      renderContacts();
      break;
    case "input": addEvent(event); break;
  }
}

function renderAll() {
  renderStatus();
  renderLight();
  renderContacts();
  renderKnob();
}

function refresh() {
  fetch("api/state").then((r) => r.json()).then(applySnapshot).catch(() => {});
}

function follow() {
  const source = new EventSource("events");
  source.addEventListener("hello", (e) => { view.panel = true; applySnapshot(JSON.parse(e.data)); });
  source.addEventListener("board", (e) => applyBoardEvent(JSON.parse(e.data)));
  source.addEventListener("endpoint", (e) => {
    view.endpoint = JSON.parse(e.data).connected;
    renderStatus();
    if (view.endpoint) refresh();
  });
  source.onerror = () => { view.panel = false; renderStatus(); };
}

// ---- the hand

function holdable(press, release) {
  let since = null;
  return {
    down() {
      if (since !== null) return;
      since = performance.now();
      press();
    },
    up() {
      if (since === null) return;
      const wait = Math.max(0, MIN_HOLD_MS - (performance.now() - since));
      since = null;
      setTimeout(release, wait);
    },
  };
}

const held = {};
for (const el of document.querySelectorAll("[data-button]")) {
  const name = el.dataset.button;
  const hold = holdable(
    () => { el.classList.add("held"); post({ cmd: "press", button: name }); },
    () => { post({ cmd: "release", button: name }); },
  );
  held[name] = hold;
  el.addEventListener("pointerdown", (e) => { e.preventDefault(); el.setPointerCapture(e.pointerId); hold.down(); });
  el.addEventListener("pointerup", () => hold.up());
  el.addEventListener("pointercancel", () => hold.up());
  el.addEventListener("lostpointercapture", () => hold.up());
  // Enter and Space on a focused button: a short press.
  el.addEventListener("keydown", (e) => {
    if ((e.key === "Enter" || e.key === " ") && !e.repeat) { e.preventDefault(); hold.down(); }
  });
  el.addEventListener("keyup", (e) => { if (e.key === "Enter" || e.key === " ") hold.up(); });
}

for (const el of document.querySelectorAll("[data-position]")) {
  el.addEventListener("click", () => post({ cmd: "switch", position: el.dataset.position }));
}

function turn(steps) {
  view.turned += steps;
  renderKnob();
  post({ cmd: "turn", steps });
}

for (const el of document.querySelectorAll("[data-turn]")) {
  el.addEventListener("click", () => turn(Number(el.dataset.turn)));
}

const knob = $("#knob");
let wheelSteps = 0;
let wheelTimer = null;
knob.addEventListener("wheel", (e) => {
  e.preventDefault();
  wheelSteps += e.deltaY < 0 ? 1 : -1;
  // A flick of the wheel becomes one turn of several steps.
  if (!wheelTimer) {
    wheelTimer = setTimeout(() => { turn(wheelSteps); wheelSteps = 0; wheelTimer = null; }, 60);
  }
}, { passive: false });
let dragX = null;
knob.addEventListener("pointerdown", (e) => { dragX = e.clientX; knob.setPointerCapture(e.pointerId); });
knob.addEventListener("pointermove", (e) => {
  if (dragX === null) return;
  const steps = Math.trunc((e.clientX - dragX) / 20);
  if (steps !== 0) { dragX += steps * 20; turn(steps); }
});
knob.addEventListener("pointerup", () => { dragX = null; });
knob.addEventListener("keydown", (e) => {
  if (e.key === "ArrowUp") { e.preventDefault(); turn(e.shiftKey ? 5 : 1); }
  if (e.key === "ArrowDown") { e.preventDefault(); turn(e.shiftKey ? -5 : -1); }
});

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
  if (document.activeElement && document.activeElement.closest("[data-button]") && (e.key === "Enter" || e.key === " ")) return;
  const key = e.key.toLowerCase();
  if (KEY_BUTTONS[key]) { held[KEY_BUTTONS[key]].down(); return; }
  if (key >= "1" && key <= "5") { post({ cmd: "switch", position: POSITIONS[Number(key) - 1] }); return; }
  if (e.key === "ArrowRight") { e.preventDefault(); turn(e.shiftKey ? 5 : 1); }
  if (e.key === "ArrowLeft") { e.preventDefault(); turn(e.shiftKey ? -5 : -1); }
});
document.addEventListener("keyup", (e) => {
  const key = e.key.toLowerCase();
  if (KEY_BUTTONS[key]) held[KEY_BUTTONS[key]].up();
});
// A button held by a key stays held while the page has no focus; let it go then.
window.addEventListener("blur", () => { for (const name in held) held[name].up(); });

renderAll();
follow();
