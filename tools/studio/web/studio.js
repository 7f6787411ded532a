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
  // Keys typed into a field are the field's (a vehicle name, a rate).
  if (e.target.tagName === "INPUT" && e.target.type !== "range") return;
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

// The voices table, updated in place: a row a voice, its cells and its file
// button kept from poll to poll, so that a click held down, or a key pressed
// on a button, lands on the button it began on; the button opens the file
// its row plays at the moment it is pressed.
function stateOf(v) { return !v.loaded ? "not loaded" : v.looping ? "looping" : v.playing ? "playing" : "stopped"; }
function newRow() {
  const tr = document.createElement("tr");
  for (let i = 0; i < 5; ++i) tr.appendChild(document.createElement("td"));
  const b = document.createElement("button");
  b.className = "open";
  b.title = "open this sound";
  b.addEventListener("click", () => openSound(b.dataset.table, Number(b.dataset.index), b.dataset.where));
  tr.cells[1].appendChild(b);
  return tr;
}
function showVoices(voices) {
  const body = $("voices");
  while (body.rows.length < voices.length) body.appendChild(newRow());
  while (body.rows.length > voices.length) body.deleteRow(-1);
  voices.forEach((v, k) => {
    const tr = body.rows[k], b = tr.cells[1].firstChild;
    const set = (el, value) => { if (el.textContent !== value) el.textContent = value; };
    tr.className = !v.loaded ? "missing" : v.looping ? "looping" : v.playing ? "playing" : "";
    tr.dataset.voice = v.where;
    set(tr.cells[0], v.where);
    set(b, v.file);
    b.hidden = !v.loaded;
    b.dataset.table = v.table; b.dataset.index = v.index; b.dataset.where = v.where;
    if (tr.cells[1].childNodes.length > 1) tr.cells[1].lastChild.remove();
    if (!v.loaded) tr.cells[1].appendChild(document.createTextNode(v.file));
    set(tr.cells[2], stateOf(v));
    set(tr.cells[3], v.loaded ? v.volumeDb.toFixed(2) + " dB" : "");
    set(tr.cells[4], v.loaded ? v.frequency + " Hz" : "");
  });
}
function draw(s) {
  const c = $("chart"), g = c.getContext("2d"), w = c.width, h = c.height;
  g.clearRect(0, 0, w, h);
  const x = (t) => w + t / 30 * w;
  g.strokeStyle = "#2a3039";
  for (let t = -30; t <= 0; t += 5) { g.beginPath(); g.moveTo(x(t), 0); g.lineTo(x(t), h); g.stroke(); }
  // Each label on the first row where it clears the one before it; where
  // none has room, the mark alone.
  const rowEnds = [-Infinity, -Infinity, -Infinity, -Infinity];
  for (const [t, what] of s.events) {
    g.fillStyle = what.startsWith("gun") ? "#ff6b6b" : "#ffd27f";
    g.fillRect(x(t), 0, 2, h);
    const left = x(t) + 3, width = g.measureText(what).width;
    const row = rowEnds.findIndex((end) => left > end + 4);
    if (row < 0) continue;
    g.fillText(what, left, 12 + row * 12);
    rowEnds[row] = left + width;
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
  // The axes: seconds under the grid lines, dB on the left (the volumes),
  // Hz on the right (the engine's frequency).
  g.fillStyle = "#9aa4b1";
  for (let t = -25; t <= 0; t += 5) {
    const label = t + " s", width = g.measureText(label).width;
    g.fillText(label, Math.min(w - width - 2, x(t) - width / 2), h - 2);
  }
  for (let db = 0; db >= -100; db -= 20) {
    g.strokeStyle = "#20252c";
    g.beginPath(); g.moveTo(0, dbScale(db)); g.lineTo(w, dbScale(db)); g.stroke();
    g.fillText(db + " dB", 4, dbScale(db) + (db === 0 ? 10 : -2));
    const hz = ((db + 100) / 100 * maxF).toFixed(0) + " Hz";
    g.fillStyle = "#7fc6ff";
    g.fillText(hz, w - 4 - g.measureText(hz).width, dbScale(db) + (db === 0 ? 10 : -2));
    g.fillStyle = "#9aa4b1";
  }
}
function showCheck(check) {
  const div = $("check");
  div.replaceChildren();
  for (const part of ["bank", "config", "vehicle"]) {
    for (const f of (check[part] || [])) {
      if ((part === "bank" && !f.problem) || f.status === "comment") continue;
      const p = document.createElement("div");
      if (f.problem) p.className = "problem";
      text(p, f.where + ": " + (f.subject ? f.subject + ": " : "") + f.text);
      div.appendChild(p);
    }
  }
  for (const f of (check.sounds || [])) {
    if (!f.warning) continue;
    const p = document.createElement("div");
    p.className = "warning";
    text(p, f.where + ": " + f.text);
    div.appendChild(p);
  }
  if (check.headroom && check.headroom.line) {
    const p = document.createElement("div");
    text(p, "headroom: " + check.headroom.line);
    div.appendChild(p);
  }
  if (!div.firstChild) text(div, "every sound loads, every configuration line takes");
}
// Whether a headroom finding names one of a file's slots: it sounded at the
// flight's peak.
function atPeak(check, slotKeys) {
  return (check.sounds || []).some((w) => w.kind === "headroom" && (w.slotKeys || []).some(
      (k) => slotKeys.some((s) => s.table === k.table && s.index === k.index)));
}
// The bank at a glance: a row a file, its level against the bank's median,
// its findings' kinds beside it; a click on a row opens its sound.
let bankRows = [];
const kBankRow = 16, kBankTop = 22;
function drawBank(check) {
  const rows = [], seen = new Set();
  for (const f of (check.sounds || [])) {
    if (f.warning || seen.has(f.file) || !f.slotKeys || !f.slotKeys.length) continue;
    seen.add(f.file);
    const m = f.measures || {};
    rows.push({file: f.file, where: f.where, key: f.slotKeys[0], silent: m.silent,
               level: m.loudness !== null && m.loudness !== undefined ? m.loudness : m.rmsDbfs,
               kinds: [...new Set(check.sounds.filter((w) => w.warning && w.file === f.file).map((w) => w.kind)
                                 .concat(atPeak(check, f.slotKeys) ? ["headroom"] : []))]});
  }
  rows.sort((a, b) => b.level - a.level);
  bankRows = rows;
  const c = $("bankChart");
  c.height = kBankTop + rows.length * kBankRow + 8;
  const g = c.getContext("2d"), w = c.width, h = c.height, median = check.medianLevel;
  g.clearRect(0, 0, w, h);
  g.font = "12px sans-serif";
  if (median === null || median === undefined) { g.fillStyle = "#9aa4b1"; g.fillText("no sound measured", 4, 14); return; }
  const left = 300, right = w - 230, span = 30;
  const x = (db) => left + (Math.max(-span, Math.min(span, db - median)) + span) / (2 * span) * (right - left);
  g.fillStyle = "#9aa4b1";
  for (const d of [-30, -20, -10, 0, 10, 20, 30]) {
    const label = d === 0 ? "median " + median.toFixed(1) : (d > 0 ? "+" : "") + d + " dB";
    g.fillText(label, x(median + d) - g.measureText(label).width / 2, 12);
    g.strokeStyle = d === 0 ? "#8fe39f" : "#2a3039";
    g.setLineDash(Math.abs(d) === 10 ? [4, 3] : []);
    g.beginPath(); g.moveTo(x(median + d), kBankTop - 6); g.lineTo(x(median + d), h); g.stroke();
  }
  g.setLineDash([]);
  rows.forEach((r, i) => {
    const y = kBankTop + i * kBankRow;
    g.fillStyle = "#d8dee9";
    const name = r.file.replace(/^sound\//, "") + " (" + r.where + ")";
    g.fillText(name.length > 44 ? name.slice(0, 43) + "…" : name, 4, y + 12);
    if (r.silent) { g.fillStyle = "#9aa4b1"; g.fillText("silent", left, y + 12); return; }
    const loud = r.kinds.includes("loudness");
    g.fillStyle = loud ? "#ff7f7f" : "#7fc6ff";
    const a = x(median), b = x(r.level);
    g.fillRect(Math.min(a, b), y + 3, Math.max(2, Math.abs(b - a)), kBankRow - 6);
    g.fillStyle = r.kinds.length ? "#ffd27f" : "#9aa4b1";
    g.fillText((r.kinds.length ? "⚠ " + r.kinds.join(", ") : "") , right + 8, y + 12);
  });
}
$("bankChart").addEventListener("click", (e) => {
  const c = $("bankChart"), box = c.getBoundingClientRect();
  const y = (e.clientY - box.top) * c.height / box.height;
  const r = bankRows[Math.floor((y - kBankTop) / kBankRow)];
  if (r) openSound(r.key.table, r.key.index, r.where);
});
// A second sound under the first, over its whole length: another file of
// the bank, or the original a mend kept of this one.
function fillCompare() {
  const select = $("compareWith"), chosen = select.value;
  const options = [["", "nothing"]];
  if (sound && sound.view && sound.view.original) options.push(["original", "its original (A), as kept"]);
  for (const r of bankRows)
    if (!sound || !sound.view || r.file !== sound.view.file) options.push([r.key.table + ":" + r.key.index, r.file + " (" + r.where + ")"]);
  select.replaceChildren(...options.map(([value, label]) => {
    const o = document.createElement("option");
    o.value = value;
    text(o, label);
    return o;
  }));
  select.value = options.some(([value]) => value === chosen) ? chosen : "";
}
async function drawCompare() {
  const value = $("compareWith").value, c = $("wave2");
  c.hidden = !value || !sound;
  text($("compareTitle"), "");
  if (c.hidden) return;
  const q = value === "original" ? new URLSearchParams({table: sound.table, index: sound.index, original: 1})
                                 : new URLSearchParams({table: value.split(":")[0], index: value.split(":")[1]});
  q.set("columns", 1000);
  const r = await fetch("/api/sound?" + q, {headers: {"X-KoSound-Token": token}});
  const v = await r.json();
  if (!r.ok) { text($("compareTitle"), v.error); return; }
  text($("compareTitle"), (value === "original" ? "sound/originals/" + v.file.split("/").pop() : v.file) + " · " +
       v.seconds.toFixed(3) + " s");
  const g = c.getContext("2d"), w = c.width, h = c.height, n = v.min.length, y = (a) => h / 2 - a * (h / 2 - 4);
  g.clearRect(0, 0, w, h);
  g.fillStyle = value === "original" ? "#ffb86b" : "#8fe39f";
  for (let i = 0; i < n; ++i) {
    const x0 = i / n * w, x1 = Math.max(x0 + 1, (i + 1) / n * w);
    g.fillRect(x0, y(v.max[i]), x1 - x0, Math.max(1, y(v.min[i]) - y(v.max[i])));
  }
}
$("compareWith").addEventListener("change", drawCompare);
// The sound view: one file of the bank, asked for by its slot.
let sound = null;  // {table, index, where, view, from, to}
let lastCheck = {};
async function fetchSound(from, to) {
  const q = new URLSearchParams({table: sound.table, index: sound.index, columns: 1000});
  if (from !== undefined) { q.set("from", from.toFixed(6)); q.set("to", to.toFixed(6)); }
  const r = await fetch("/api/sound?" + q, {headers: {"X-KoSound-Token": token}});
  const body = await r.json();
  if (!r.ok) { text($("soundTitle"), sound.where + ": " + body.error); return; }
  sound.view = body;
  drawWave();
  drawSeam();
}
async function openSound(table, index, where) {
  const sameFile = sound && sound.table === table && sound.index === index && sound.view;
  sound = {table, index, where, view: null, engine: null};
  $("sound").scrollIntoView({block: "nearest"});
  await fetchSound();
  if (!sound.view) return;
  const v = sound.view;
  text($("soundTitle"), where + ": " + v.file + " · " + v.bits + "-bit " + (v.channels === 2 ? "stereo" : "mono") +
       " " + v.rate + " Hz · " + v.seconds.toFixed(3) + " s");
  const rate = $("auditionRate");
  rate.min = Math.max(100, Math.floor(v.rate / 4));
  rate.max = Math.min(200000, v.rate * 2);
  if (!sameFile) setRate(v.rate);
  $("mendPart").hidden = !v.original;
  fillCompare();
  drawCompare();
  showFindings();
}
// The audition's rate: the slider, the box and the buttons say one value.
function setRate(hz) {
  const r = Math.round(Math.min(200000, Math.max(100, Number(hz) || 0)));
  const slider = $("auditionRate");
  if (r < Number(slider.min)) slider.min = r;
  if (r > Number(slider.max)) slider.max = r;
  slider.value = r;
  $("auditionRateBox").value = r;
  text($("auditionRateValue"), r);
  if (lastAudition.playing && sound && sound.view && lastAudition.file.endsWith(sound.view.file.split("/").pop()))
    auditionNow(auditionLoop, lastAudition.original);
}
$("auditionRateBox").addEventListener("change", () => setRate($("auditionRateBox").value));
$("ownRate").addEventListener("click", () => sound && sound.view && setRate(sound.view.rate));
$("idleRate").addEventListener("click", () => sound && sound.engine && setRate(sound.engine.lowestRate));
$("fullRate").addEventListener("click", () => sound && sound.engine && setRate(sound.engine.highestRate));
function drawWave() {
  const v = sound.view, c = $("wave"), g = c.getContext("2d"), w = c.width, h = c.height;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "#2a3039";
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  g.fillStyle = "#7fc6ff";
  const n = v.min.length, y = (a) => h / 2 - a * (h / 2 - 4);
  for (let i = 0; i < n; ++i) {
    const x0 = i / n * w, x1 = Math.max(x0 + 1, (i + 1) / n * w);
    g.fillRect(x0, y(v.max[i]), x1 - x0, Math.max(1, y(v.min[i]) - y(v.max[i])));
  }
  // Samples that are no numbers play as noise: each column that holds one
  // is marked over the whole height, and said.
  const odd = v.notNumbers || {columns: [], samples: 0};
  g.fillStyle = "#ff5c5c";
  for (const i of odd.columns) g.fillRect(i / n * w, 0, Math.max(1, w / n), h);
  if (odd.samples > 0) {
    g.fillText(odd.samples + " samples are no numbers (NaN or infinite): marked red", 4, 12);
  }
  g.fillStyle = "#9aa4b1";
  g.fillText(v.from.toFixed(3) + " s", 4, h - 4);
  const end = v.to.toFixed(3) + " s";
  g.fillText(end, w - 4 - g.measureText(end).width, h - 4);
  text($("waveSpan"), v.from.toFixed(3) + " to " + v.to.toFixed(3) + " s of " + v.seconds.toFixed(3) + " s");
}
function drawSeam() {
  const v = sound.view;
  $("seamPart").hidden = !v.seam;
  if (!v.seam) return;
  text($("seamMs"), v.seam.ms);
  const c = $("seam"), g = c.getContext("2d"), w = c.width, h = c.height;
  const all = v.seam.end.concat(v.seam.start), n = all.length, mid = v.seam.end.length;
  g.clearRect(0, 0, w, h);
  g.strokeStyle = "#2a3039";
  g.beginPath(); g.moveTo(0, h / 2); g.lineTo(w, h / 2); g.stroke();
  g.strokeStyle = "#ffd27f";
  g.beginPath(); g.moveTo(mid / n * w, 0); g.lineTo(mid / n * w, h); g.stroke();
  g.strokeStyle = "#8fe39f";
  g.beginPath();
  all.forEach((a, i) => { const x = (i + 0.5) / n * w, y = h / 2 - a * (h / 2 - 4); i ? g.lineTo(x, y) : g.moveTo(x, y); });
  g.stroke();
  g.fillStyle = "#9aa4b1";
  g.fillText("end", 4, 12);
  g.fillText("start", mid / n * w + 4, 12);
  drawTurn();
}
// The short-term level of the loop's last windows, then its first: a bar a
// window, the quiet level and the dip a listener hears as a gap marked.
function drawTurn() {
  const t = sound.view.turn;
  $("turnPart").hidden = !t;
  if (!t) return;
  text($("turnWindowMs"), t.windowMs);
  text($("turnMs"), t.windowMs * t.end.length);
  const c = $("turn"), g = c.getContext("2d"), w = c.width, h = c.height;
  const all = t.end.concat(t.start), n = all.length, mid = t.end.length;
  const floor = Math.min(t.quietDbfs - t.dipDb - 20, ...all.filter((d) => d > -199)), top = 0;
  const y = (db) => 6 + (top - Math.max(db, floor)) / (top - floor) * (h - 12);
  g.clearRect(0, 0, w, h);
  all.forEach((db, i) => {
    g.fillStyle = t.quietDbfs - db > t.dipDb ? "#ff7f7f" : "#7fc6ff";
    g.fillRect(i / n * w + 2, y(db), w / n - 4, h - 6 - y(db));
  });
  g.strokeStyle = "#8fe39f";
  g.beginPath(); g.moveTo(0, y(t.quietDbfs)); g.lineTo(w, y(t.quietDbfs)); g.stroke();
  g.strokeStyle = "#ffd27f";
  g.beginPath(); g.moveTo(mid / n * w, 0); g.lineTo(mid / n * w, h); g.stroke();
  g.fillStyle = "#9aa4b1";
  g.fillText("quiet " + t.quietDbfs.toFixed(1) + " dBFS; red: more than " + t.dipDb + " dB below it", 4, 12);
}
function zoom(factor, centre) {
  const v = sound && sound.view;
  if (!v) return;
  const span = Math.min(v.seconds, Math.max(20 / v.rate, (v.to - v.from) * factor));
  const mid = centre === undefined ? (v.from + v.to) / 2 : centre;
  const from = Math.max(0, Math.min(v.seconds - span, mid - span / 2));
  fetchSound(from, from + span);
}
$("zoomIn").addEventListener("click", () => zoom(0.5));
$("zoomOut").addEventListener("click", () => zoom(2));
$("zoomAll").addEventListener("click", () => sound && fetchSound());
$("wave").addEventListener("click", (e) => {
  const v = sound && sound.view;
  if (!v) return;
  const r = $("wave").getBoundingClientRect();
  zoom(0.5, v.from + (e.clientX - r.left) / r.width * (v.to - v.from));
});
// The findings about the file open, once each, with a Mend button beside
// each that a mend mends; an engine's rates for the idle and full buttons.
function showFindings() {
  const div = $("soundFindings");
  div.replaceChildren();
  text($("auditionRange"), "");
  $("idleRate").hidden = $("fullRate").hidden = true;
  if (!sound || !sound.view) return;
  for (const f of (lastCheck.sounds || [])) {
    if (f.file !== sound.view.file) continue;
    const p = document.createElement("div");
    p.className = f.warning ? "warning" : "";
    text(p, (f.warning ? "⚠ " : "") + f.text);
    if (f.warning && f.mendable) {
      const b = document.createElement("button");
      b.className = "mend";
      text(b, "Mend");
      b.title = "mend this in the file (its original is kept in sound/originals/)";
      b.addEventListener("click", () => mend("/api/mend", {table: sound.table, index: sound.index, kind: f.kind}));
      p.appendChild(b);
    }
    div.appendChild(p);
    const m = f.measures || {};
    if (m.lowestRate) {
      sound.engine = m;
      text($("auditionRange"), "(the engine plays it at " + m.lowestRate + " to " + m.highestRate + " Hz)");
      $("idleRate").hidden = $("fullRate").hidden = false;
    }
  }
}
async function mend(path, body) {
  text($("mendResult"), "…");
  const r = await fetch(path, {method: "POST", headers: {"Content-Type": "application/json",
    "X-KoSound-Token": token}, body: JSON.stringify(body)});
  const answer = await r.json();
  if (!r.ok) { text($("mendResult"), "refused: " + answer.error); return; }
  text($("mendResult"), answer.files.map((f) => f.file + ": " + f.lines.join("; ")).join("\n"));
}
$("restore").addEventListener("click", () => sound && mend("/api/restore", {table: sound.table, index: sound.index}));
$("playOriginal").addEventListener("click", () => auditionNow(true, true));
$("playMended").addEventListener("click", () => auditionNow(true, false));
$("abSwitch").addEventListener("click", () => auditionNow(true, !lastAudition.original));
async function audition(body) {
  const r = await fetch("/api/audition", {method: "POST", headers: {"Content-Type": "application/json",
    "X-KoSound-Token": token}, body: JSON.stringify(body)});
  if (!r.ok) text($("auditionState"), "refused: " + (await r.json()).error);
}
let auditionLoop = false;
const auditionNow = (loop, original = false) => {
  if (!sound) return;
  auditionLoop = loop;
  audition({table: sound.table, index: sound.index, rate: Number($("auditionRate").value), loop, original});
};
$("playOnce").addEventListener("click", () => auditionNow(false));
$("playLoop").addEventListener("click", () => auditionNow(true));
$("playStop").addEventListener("click", () => audition({stop: true}));
$("auditionRate").addEventListener("input", () => setRate($("auditionRate").value));
let lastAudition = {};
function showAudition(a) {
  lastAudition = a || {};
  text($("auditionState"), a.error ? a.error : a.playing ? (a.loop ? "looping " : "playing ") + a.file + " at " +
       a.rate + " Hz" + (a.original ? " (A: the original)" : "") : "");
}

// A page opened on a flight that is already going shows the requests the
// studio holds, not the page's defaults.
let controlsTaken = false;
function takeControls(s) {
  controlsTaken = true;
  const q = s.requests;
  if (q.engineType > 0) {  // before the first request, the page's own choice stands
    $("engine").value = q.engineType;
    $("power").value = q.enginePower;
    text($("powerValue"), Number(q.enginePower).toFixed(2));
  }
  $("alarm").value = q.alarm;
  $("vehicle").value = s.profile.vehicle;
  gunOn = q.gun !== 0;
  $("gun").classList.toggle("on", gunOn);
  text($("gun"), gunOn ? "Gun on" : "Gun off");
  for (const [id, key] of [["master", "master"], ["environmental", "environmental"], ["oneTimeSwitch", "oneTime"]]) {
    switches[id] = q[key] ? 1 : 0;
    $(id).classList.toggle("on", switches[id] === 1);
  }
}
let lastReloads = -1;
let lastChecked = null;
async function poll() {
  try {
    const r = await fetch("/api/state", {headers: {"X-KoSound-Token": token}});
    if (!r.ok) throw new Error((await r.json()).error);
    const s = await r.json();
    text($("status"), (s.initialize === 0 ? "playing" : "no device (0x" + (s.initialize >>> 0).toString(16) + ")") +
         " · frame " + s.frames + " · worst frame gap " + s.worstFrameGapMs.toFixed(2) + " ms");
    text($("playback"), s.initialize === 0 && s.playback ? s.playback : "");
    showVoices(s.voices);
    if (!controlsTaken) takeControls(s);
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
      if (sound) openSound(sound.table, sound.index, sound.where);
    }
    // The check's report, fetched once for each reload it has caught up with.
    if (s.checkedReload !== lastChecked) {
      const c = await fetch("/api/check", {headers: {"X-KoSound-Token": token}});
      if (c.ok) {
        lastChecked = s.checkedReload;
        lastCheck = await c.json();
        showCheck(lastCheck);
        drawBank(lastCheck);
        if (sound) openSound(sound.table, sound.index, sound.where);
      }
    }
    $("gunNote").hidden = p.vehicle !== "";
    showAudition(s.audition);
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
