// kosound-studio's page (see the header). The page reads this run's token
// from its own address and sends it with every API call; it polls the state
// ten times a second.
#include "tools/studio/page.h"

namespace kosound::studio {

// Gives the whole browser control panel as one HTML document, with its style and script inside.
// Controls go out as JSON posts to /api/call, while the voices table, chart and profile are drawn
// from what /api/state answers, so a control's effect shows there only with a later poll. poll()
// hands one answer to row, draw and showCheck, and sets its next timer only after the current
// round has ended or failed, so its rounds never overlap and an error doesn't stop them. The gun
// and switch buttons are the exception: their look follows variables kept in the page, not the
// polled state.
const std::string& studioPage() {
  // The raw literal runs to the first )PAGE", so quotes and backslashes inside need no escaping,
  // but a C++ comment put there would be sent as page text. Order matters in the script's tables:
  // oneTimeNames sends index + 1, so "damage" is id 1, and engineNames must match the option
  // values of the engine list. On the 1000 by 220 chart, an event at t = -15 lands at x = 1000 -
  // 15 / 30 * 1000 = 500, and -50 dB at y = 220 - 0.5 * 200 - 10 = 110. maxF is at least 1000, so
  // an empty history never divides by zero.
  static const std::string page = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>kosound-studio</title>
<style>
  body { font: 14px system-ui, sans-serif; margin: 0; background: #15181d; color: #e4e6ea; }
  header { padding: 8px 16px; background: #20252c; display: flex; gap: 16px; align-items: baseline; }
  header h1 { font-size: 18px; margin: 0; }
  #status, #playback { color: #9aa4b1; }
  #playback { font-size: 12px; }
  main { display: grid; grid-template-columns: 330px 1fr; gap: 12px; padding: 12px; }
  section { background: #1c2027; border-radius: 6px; padding: 10px 12px; margin-bottom: 12px; }
  h2 { font-size: 14px; margin: 0 0 8px; color: #aebbd0; text-transform: uppercase; letter-spacing: .05em; }
  label { display: block; margin: 6px 0 2px; color: #aeb6c2; }
  select, input[type=text] { width: 100%; box-sizing: border-box; background: #11141a; color: #e4e6ea;
    border: 1px solid #3a424e; border-radius: 4px; padding: 4px; }
  input[type=range] { width: 100%; }
  button { background: #2d3541; color: #e4e6ea; border: 1px solid #46505e; border-radius: 4px; padding: 4px 8px;
    margin: 2px; cursor: pointer; }
  button.on { background: #2f6f3e; border-color: #46a05e; }
  #events button { font-size: 12px; }
  table { border-collapse: collapse; width: 100%; font-size: 13px; }
  th, td { text-align: left; padding: 2px 6px; border-bottom: 1px solid #2a3039; white-space: nowrap; }
  tr.playing td { color: #8fe39f; }
  tr.looping td { color: #7fc6ff; }
  tr.missing td { color: #6b7480; }
  canvas { width: 100%; height: 220px; background: #11141a; border-radius: 4px; }
  .problem { color: #ff9a8a; }
  #reload { color: #ffd27f; }
  .legend span { margin-right: 14px; }
</style>
</head>
<body>
<header><h1>kosound-studio</h1><span id="status">connecting…</span><span id="playback"></span><span id="reload"></span></header>
<main>
<div>
  <section>
    <h2>Host controls</h2>
    <label for="vehicle">Vehicle</label>
    <input type="text" id="vehicle" list="vehicles" placeholder="any name">
    <datalist id="vehicles"></datalist>
    <button id="sendVehicle">Set vehicle</button>
    <label for="engine">Engine type</label>
    <select id="engine">
      <option value="0">none</option><option value="1">jet</option><option value="2">afterburner</option>
      <option value="3" selected>propeller</option><option value="4">turboprop</option>
      <option value="5">helicopter</option><option value="6">car</option><option value="7">ship</option>
    </select>
    <label for="power">Power <span id="powerValue">0.00</span> (keys: ↑ ↓, 0–9)</label>
    <input type="range" id="power" min="0" max="1" step="0.01" value="0">
    <label>Gun (hold G, or toggle)</label>
    <button id="gun">Gun off</button>
    <label for="alarm">Alarm</label>
    <select id="alarm">
      <option value="0">none</option><option value="1">stall horn</option><option value="2">warning</option>
      <option value="3">gear horn</option>
    </select>
    <label>Switches</label>
    <button id="master" class="on">Master</button><button id="environmental" class="on">Environmental</button>
    <button id="oneTimeSwitch" class="on">One-time</button>
    <div><button id="stopAll">Stop all</button> <a id="download" href="#">Download the recording</a></div>
  </section>
  <section id="events"><h2>One-time events</h2></section>
  <section><h2>Vehicle profile</h2><div id="profile"></div></section>
</div>
<div>
  <section>
    <h2>The last 30 seconds</h2>
    <canvas id="chart" width="1000" height="220"></canvas>
    <div class="legend"><span style="color:#7fc6ff">engine frequency</span><span style="color:#8fe39f">engine volume</span>
      <span style="color:#ffb86b">jet</span><span style="color:#ff7fbf">afterburner</span>
      <span style="color:#ffd27f">| events</span><span style="color:#ff6b6b">▮ gun</span></div>
  </section>
  <section><h2>Voices</h2>
    <table><thead><tr><th>voice</th><th>file</th><th>state</th><th>volume</th><th>frequency</th></tr></thead>
    <tbody id="voices"></tbody></table>
  </section>
  <section><h2>The bank, checked</h2><div id="check"></div></section>
</div>
</main>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const oneTimeNames = ["damage", "missile", "bang", "blast", "touchdown", "hit", "blast 2", "gear retracting",
  "gear extending", "bombs away", "rocket", "flaps up", "flaps down", "blast 3", "blast 4", "blast 5"];
const engineNames = ["none", "jet", "afterburner", "propeller", "turboprop", "helicopter", "car", "ship"];
const gunNames = ["none", "standard", "gun 2", "gun 3", "WW2", "cannon"];
const $ = (id) => document.getElementById(id);
let gunOn = false, gunHeld = false, switches = {master: 1, environmental: 1, oneTimeSwitch: 1};

function text(el, value) { el.textContent = value; }
async function call(body) {
  const r = await fetch("/api/call", {method: "POST", headers: {"Content-Type": "application/json",
    "X-KoSound-Token": token}, body: JSON.stringify(body)});
  if (!r.ok) text($("status"), "refused: " + (await r.json()).error);
}
function sendEngine() {
  text($("powerValue"), Number($("power").value).toFixed(2));
  call({call: "SetEngine", type: Number($("engine").value), power: Number($("power").value)});
}
function setGun(on) {
  gunOn = on;
  $("gun").classList.toggle("on", on);
  text($("gun"), on ? "Gun on" : "Gun off");
  call({call: "SetMachineGun", on: on ? 1 : 0});
}
$("power").addEventListener("input", sendEngine);
$("engine").addEventListener("change", sendEngine);
$("sendVehicle").addEventListener("click", () => call({call: "SetVehicleName", name: $("vehicle").value}));
$("vehicle").addEventListener("keydown", (e) => { if (e.key === "Enter") $("sendVehicle").click(); });
$("gun").addEventListener("click", () => setGun(!gunOn));
$("alarm").addEventListener("change", () => call({call: "SetAlarm", id: Number($("alarm").value)}));
$("stopAll").addEventListener("click", () => call({call: "StopAll"}));
for (const [id, name] of [["master", "SetMasterSwitch"], ["environmental", "SetEnvironmentalSwitch"],
                          ["oneTimeSwitch", "SetOneTimeSwitch"]]) {
  $(id).addEventListener("click", () => {
    switches[id] = switches[id] ? 0 : 1;
    $(id).classList.toggle("on", switches[id] === 1);
    call({call: name, value: switches[id]});
  });
}
oneTimeNames.forEach((name, i) => {
  const b = document.createElement("button");
  b.id = "event" + (i + 1);
  text(b, name);
  b.addEventListener("click", () => call({call: "SetOneTime", id: i + 1}));
  $("events").appendChild(b);
});
document.addEventListener("keydown", (e) => {
  if (e.target.tagName === "INPUT" && e.target.type === "text") return;
  const p = $("power");
  if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    p.value = Math.min(1, Math.max(0, Number(p.value) + (e.key === "ArrowUp" ? 0.05 : -0.05)));
    sendEngine(); e.preventDefault();
  } else if (/^[0-9]$/.test(e.key)) {
    p.value = e.key === "0" ? 1 : Number(e.key) / 10; sendEngine();
  } else if ((e.key === "g" || e.key === "G") && !gunHeld && !gunOn) {
    gunHeld = true; setGun(true);
  }
});
document.addEventListener("keyup", (e) => {
  if ((e.key === "g" || e.key === "G") && gunHeld) { gunHeld = false; setGun(false); }
});
$("download").addEventListener("click", async (e) => {
  e.preventDefault();
  const r = await fetch("/api/recording", {headers: {"X-KoSound-Token": token}});
  const blob = new Blob([await r.text()], {type: "text/plain"});
  const a = document.createElement("a");
  a.href = URL.createObjectURL(blob);
  a.download = "kosound-studio.rec";
  a.click();
});

function row(v) {
  const tr = document.createElement("tr");
  const state = !v.loaded ? "not loaded" : v.looping ? "looping" : v.playing ? "playing" : "stopped";
  tr.className = !v.loaded ? "missing" : v.looping ? "looping" : v.playing ? "playing" : "";
  const cells = [v.where, v.file, state, v.loaded ? v.volumeDb.toFixed(2) + " dB" : "",
                 v.loaded ? v.frequency + " Hz" : ""];
  for (const c of cells) { const td = document.createElement("td"); text(td, c); tr.appendChild(td); }
  tr.dataset.voice = v.where;
  return tr;
}
function draw(s) {
  const c = $("chart"), g = c.getContext("2d"), w = c.width, h = c.height;
  g.clearRect(0, 0, w, h);
  const x = (t) => w + t / 30 * w;
  g.strokeStyle = "#2a3039";
  for (let t = -30; t <= 0; t += 5) { g.beginPath(); g.moveTo(x(t), 0); g.lineTo(x(t), h); g.stroke(); }
  for (const [t, what] of s.events) {
    g.fillStyle = what.startsWith("gun") ? "#ff6b6b" : "#ffd27f";
    g.fillRect(x(t), 0, 2, h);
    g.fillText(what, x(t) + 3, 12);
  }
  const maxF = Math.max(1000, ...s.history.map((p) => p[1]));
  const line = (index, color, scale) => {
    g.strokeStyle = color; g.beginPath();
    s.history.forEach((p, i) => { const y = scale(p[index]); i ? g.lineTo(x(p[0]), y) : g.moveTo(x(p[0]), y); });
    g.stroke();
  };
  const dbScale = (db) => h - (Math.max(db, -100) + 100) / 100 * (h - 20) - 10;
  line(1, "#7fc6ff", (f) => h - f / maxF * (h - 20) - 10);
  line(2, "#8fe39f", dbScale);
  line(3, "#ffb86b", dbScale);
  line(4, "#ff7fbf", dbScale);
  g.fillStyle = "#9aa4b1";
  g.fillText(maxF.toFixed(0) + " Hz / 0 dB", 4, 22);
}
function showCheck(check) {
  const div = $("check");
  div.replaceChildren();
  for (const part of ["bank", "config", "vehicle"]) {
    for (const f of (check[part] || [])) {
      if (part === "bank" && !f.problem) continue;
      const p = document.createElement("div");
      if (f.problem) p.className = "problem";
      text(p, f.where + ": " + (f.subject ? f.subject + ": " : "") + f.text);
      div.appendChild(p);
    }
  }
  if (!div.firstChild) text(div, "every sound loads, every configuration line takes");
}
let lastReloads = -1;
async function poll() {
  try {
    const r = await fetch("/api/state", {headers: {"X-KoSound-Token": token}});
    if (!r.ok) throw new Error((await r.json()).error);
    const s = await r.json();
    text($("status"), (s.initialize === 0 ? "playing" : "no device (0x" + (s.initialize >>> 0).toString(16) + ")") +
         " · frame " + s.frames + " · worst frame gap " + s.worstFrameGapMs.toFixed(2) + " ms");
    text($("playback"), s.initialize === 0 && s.check && s.check.playback ? s.check.playback : "");
    $("voices").replaceChildren(...s.voices.map(row));
    const list = $("vehicles");
    if (list.childElementCount !== s.vehicles.length)
      list.replaceChildren(...s.vehicles.map((n) => { const o = document.createElement("option"); o.value = n; return o; }));
    const p = s.profile;
    const fileOf = (where) => (s.voices.find((v) => v.where === where) || {file: "?"}).file;
    const engine = p.engineType ? engineNames[p.engineType] + " (" + fileOf("engine " + engineNames[p.engineType]) + ")"
                                : "as the host asks";
    const gun = p.gunType ? gunNames[p.gunType] + " (" + fileOf("gun " + gunNames[p.gunType]) + "), " +
                            (p.gunIntervalMs ? "a shot every " + p.gunIntervalMs + " ms" : "looping")
                          : "none";
    text($("profile"), "vehicle \"" + p.vehicle + "\": engine " + engine + "; gun " + gun +
         "; jet power averaged over " + p.jetAverageLength + " requests");
    if (s.reloads !== lastReloads) {
      if (lastReloads >= 0) text($("reload"), "reloaded after a change to " + (s.lastReload || "the bank"));
      lastReloads = s.reloads;
      showCheck(s.check || {});
    }
    draw(s);
  } catch (e) {
    text($("status"), "no answer from kosound-studio: " + e.message);
  }
  setTimeout(poll, 100);
}
poll();
</script>
</body>
</html>
)PAGE";
  // The string is built once, on the first call, and the language makes that safe when several
  // threads call at the same time. Each call returns a reference to that same object without
  // copying the text, and it stays valid until static objects are destroyed at program exit. The
  // token can't be written into it, as the text is the same for every caller: the script takes it
  // from the query, so ?token=abc gives "abc", and a missing one gives an empty string.
  return page;
}

}  // namespace kosound::studio
