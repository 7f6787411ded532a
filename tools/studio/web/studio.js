// kosound-studio's page. It reads this run's token from its own address and
// sends it with every API call; it takes the slots' names from the studio
// once (/api/names), then polls the state ten times a second.
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
let names = {engines: [], guns: [], alarms: [], oneTimes: []};  // by selector, from /api/names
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
// The controls that name slots, from the studio's own names.
function buildControls() {
  const options = (select, list, chosen) => {
    select.replaceChildren(...list.map((name, i) => {
      const o = document.createElement("option");
      o.value = i;
      o.selected = i === chosen;
      text(o, name);
      return o;
    }));
  };
  options($("engine"), names.engines, 3);
  options($("alarm"), names.alarms, 0);
  names.oneTimes.forEach((name, i) => {
    if (i === 0) return;  // selector 0 is no event
    const b = document.createElement("button");
    b.id = "event" + i;
    text(b, name);
    b.addEventListener("click", () => call({call: "SetOneTime", id: i}));
    $("events").appendChild(b);
  });
}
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
    const engine = p.engineType ? names.engines[p.engineType] + " (" + fileOf("engine " + names.engines[p.engineType]) + ")"
                                : "as the host asks";
    const gun = p.gunType ? names.guns[p.gunType] + " (" + fileOf("gun " + names.guns[p.gunType]) + "), " +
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
async function start() {
  try {
    const r = await fetch("/api/names", {headers: {"X-KoSound-Token": token}});
    if (!r.ok) throw new Error((await r.json()).error);
    names = await r.json();
    buildControls();
    poll();
  } catch (e) {
    text($("status"), "no answer from kosound-studio: " + e.message);
    setTimeout(start, 1000);
  }
}
start();
