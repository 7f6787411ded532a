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
  options($("engine"), names.engines, 0);  // as a host before its first request: none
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
// A canvas drawn at its CSS box's size in device pixels, so that it is sharp
// on a high-density screen and its text is the page's 12 px: the drawing
// context in CSS pixels, and the box's width and height.
function fit(c) {
  const dpr = window.devicePixelRatio || 1, box = c.getBoundingClientRect();
  const w = Math.max(1, Math.round(box.width)), h = Math.max(1, Math.round(box.height));
  if (c.width !== Math.round(w * dpr)) c.width = Math.round(w * dpr);
  if (c.height !== Math.round(h * dpr)) c.height = Math.round(h * dpr);
  const g = c.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  g.font = "12px system-ui, sans-serif";
  return [g, w, h];
}
const kText = "#aeb6c2", kGrid = "#2a3039";
Chart.defaults.color = kText;
Chart.defaults.font.size = 12;
Chart.defaults.font.family = "system-ui, sans-serif";
// Round ticks only: every multiple of the step from the axis's minimum to its
// maximum (dB in 20s, seconds in 5s), whatever room the axis has past them.
const roundTicks = (step) => (axis) => {
  const ticks = [];
  for (let v = Math.ceil(axis.min / step) * step; v <= axis.max + 1e-9; v += step) ticks.push({value: v});
  axis.ticks = ticks;
};
// The events of the last 30 s as marks over the curves, their names in the
// rows above them: each on the first row where it clears the one before it;
// where no row has room, the mark alone. A gun's marks are red.
const kEventRows = 3, kEventRow = 14;
const eventMarks = {
  id: "eventMarks",
  afterDatasetsDraw(chart) {
    const events = chart.$events || [], area = chart.chartArea, g = chart.ctx, x = chart.scales.x;
    const ends = new Array(kEventRows).fill(-Infinity);
    g.save();
    g.font = "12px system-ui, sans-serif";
    g.textBaseline = "bottom";
    for (const [t, what] of events) {
      const px = x.getPixelForValue(t);
      if (px < area.left || px > area.right) continue;
      g.fillStyle = what.startsWith("gun") ? "#ff6b6b" : "#ffd27f";
      g.fillRect(px, area.top, 1.5, area.bottom - area.top);
      const width = g.measureText(what).width, left = Math.min(px + 3, area.right - width);
      const row = ends.findIndex((end) => left > end + 6);
      if (row < 0) continue;
      g.fillText(what, left, area.top - 2 - row * kEventRow);
      ends[row] = left + width;
    }
    g.restore();
  },
};
let history = null;
function historyChart() {
  const dataset = (label, color, axis) => ({label, borderColor: color, backgroundColor: color, yAxisID: axis, data: []});
  history = new Chart($("chart"), {
    type: "line",
    data: {datasets: [dataset("engine frequency", "#7fc6ff", "hz"), dataset("engine volume", "#8fe39f", "db"),
                      dataset("jet", "#ffb86b", "db"), dataset("afterburner", "#ff7fbf", "db")]},
    options: {
      animation: false, responsive: true, maintainAspectRatio: false, parsing: false, normalized: true,
      elements: {point: {radius: 0}, line: {borderWidth: 1.5, tension: 0}},
      layout: {padding: {top: kEventRows * kEventRow + 4}},
      scales: {
        x: {type: "linear", min: -30, max: 0, ticks: {stepSize: 5, callback: (v) => v + " s"}, grid: {color: kGrid},
            afterBuildTicks: roundTicks(5)},
        // Full power is 0 dB: the axis goes a step past it, so that a curve
        // there is not drawn on the frame's edge.
        db: {position: "left", min: -100, max: 10, ticks: {stepSize: 20, callback: (v) => v + " dB"},
             grid: {color: kGrid}, afterBuildTicks: roundTicks(20)},
        hz: {position: "right", min: 0, suggestedMax: 1000, grace: "10%",
             ticks: {maxTicksLimit: 6, callback: (v) => v + " Hz"}, grid: {drawOnChartArea: false}},
      },
      plugins: {legend: {position: "bottom", labels: {boxWidth: 12, boxHeight: 2}}, tooltip: {enabled: false}},
    },
    plugins: [eventMarks],
  });
}
function draw(s) {
  if (!history) historyChart();
  for (let k = 0; k < 4; ++k) history.data.datasets[k].data = s.history.map((p) => ({x: p[0], y: p[k + 1]}));
  history.$events = s.events;
  history.update("none");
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
    if (f.kind === "headroom" && f.mendable) {
      // Every file of the bank lowered by the one gain it gives.
      const b = document.createElement("button");
      b.className = "mend";
      b.id = "mendHeadroom";
      text(b, "Mend: lower every file");
      b.title = "lower every file of the bank by the one gain the finding gives (the originals are kept in sound/originals/)";
      b.addEventListener("click", () => mend("/api/mend", {kind: "headroom"}, "headroomResult"));
      p.appendChild(b);
    }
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
// The bank at a glance: a row a file, its level against the bank's median
// (the green line; dashed: 10 dB either side, where kosound-check says a
// file is louder or quieter), its findings' kinds beside it; a click on a
// row opens its sound.
let bankRows = [], bankChart = null;
const kBankRow = 20, kBankSpan = 30;
const bankMarks = {
  id: "bankMarks",
  afterDatasetsDraw(chart) {
    const area = chart.chartArea, g = chart.ctx, x = chart.scales.x, y = chart.scales.y;
    g.save();
    g.setLineDash([4, 3]);
    g.strokeStyle = "#8a94a3";
    for (const d of [-10, 10]) {
      g.beginPath(); g.moveTo(x.getPixelForValue(d), area.top); g.lineTo(x.getPixelForValue(d), area.bottom); g.stroke();
    }
    g.setLineDash([]);
    g.strokeStyle = "#8fe39f";
    g.beginPath(); g.moveTo(x.getPixelForValue(0), area.top); g.lineTo(x.getPixelForValue(0), area.bottom); g.stroke();
    g.font = "12px system-ui, sans-serif";
    g.textBaseline = "middle";
    bankRows.forEach((r, i) => {
      const at = y.getPixelForValue(i);
      if (r.silent) { g.fillStyle = "#9aa4b1"; g.fillText("silent", x.getPixelForValue(0) + 4, at); }
      if (!r.kinds.length) return;
      g.fillStyle = "#ffd27f";
      g.fillText("⚠ " + r.kinds.join(", "), area.right + 8, at);
    });
    g.restore();
  },
};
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
  const median = check.medianLevel, none = median === null || median === undefined;
  text($("bankNote"), none ? "no sound measured" : "");
  $("bankBox").style.height = (none ? 0 : rows.length * kBankRow + 60) + "px";
  if (bankChart) bankChart.destroy();
  bankChart = null;
  if (none) return;
  const unit = check.loudness && check.loudness.startsWith("EBU") ? "LUFS" : "dBFS RMS";
  const name = (r) => { const n = r.file.replace(/^sound\//, "") + " (" + r.where + ")"; return n.length > 30 ? n.slice(0, 29) + "…" : n; };
  // Room on the right for the widest list of kinds, as it is drawn.
  const measure = document.createElement("canvas").getContext("2d");
  measure.font = "12px system-ui, sans-serif";
  const widest = Math.max(0, ...rows.map((r) => r.kinds.length ? measure.measureText("⚠ " + r.kinds.join(", ")).width : 0));
  bankChart = new Chart($("bankChart"), {
    type: "bar",
    data: {labels: rows.map(name), datasets: [{
      data: rows.map((r) => r.silent ? null : [0, Math.max(-kBankSpan, Math.min(kBankSpan, r.level - median))]),
      backgroundColor: rows.map((r) => r.kinds.includes("loudness") ? "#ff7f7f" : "#7fc6ff"),
      borderSkipped: false, barPercentage: 0.7, categoryPercentage: 1}]},
    options: {
      indexAxis: "y", animation: false, responsive: true, maintainAspectRatio: false,
      layout: {padding: {right: Math.ceil(widest) + 12}},
      scales: {
        x: {min: -kBankSpan, max: kBankSpan, position: "top",
            title: {display: true, text: "dB against the bank's median, " + median.toFixed(1) + " " + unit},
            ticks: {stepSize: 10, maxRotation: 0, callback: (v) => v === 0 ? "median" : (v > 0 ? "+" : "") + v},
            grid: {color: kGrid}, afterBuildTicks: roundTicks(10)},
        y: {ticks: {autoSkip: false}, grid: {display: false}},
      },
      plugins: {legend: {display: false},
                tooltip: {callbacks: {label: (c) => rows[c.dataIndex].level.toFixed(1) + " " + unit}}},
      onClick: (e) => {
        const i = Math.round(bankChart.scales.y.getValueForPixel(e.y));
        if (rows[i]) openSound(rows[i].key.table, rows[i].key.index, rows[i].where);
      },
    },
    plugins: [bankMarks],
  });
}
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
  compareView = {view: v, original: value === "original"};
  drawCompareView();
}
let compareView = null;
function drawCompareView() {
  const c = $("wave2");
  if (c.hidden || !compareView) return;
  const v = compareView.view, value = compareView.original ? "original" : "";
  const [g, w, h] = fit(c), n = v.min.length, y = (a) => h / 2 - a * (h / 2 - 4);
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
  if (!sameFile) { text($("mendResult"), ""); mendAbout = null; }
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
  const v = sound.view, [g, w, h] = fit($("wave"));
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
  const [g, w, h] = fit($("seam"));
  const all = v.seam.end.concat(v.seam.start), n = all.length, mid = v.seam.end.length;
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
  const [g, w, h] = fit($("turn"));
  const all = t.end.concat(t.start), n = all.length, mid = t.end.length;
  const floor = Math.min(t.quietDbfs - t.dipDb - 20, ...all.filter((d) => d > -199)), top = 0;
  const y = (db) => 20 + (top - Math.max(db, floor)) / (top - floor) * (h - 26);
  all.forEach((db, i) => {
    g.fillStyle = t.quietDbfs - db > t.dipDb ? "#ff7f7f" : "#7fc6ff";
    g.fillRect(i / n * w + 2, y(db), w / n - 4, h - 6 - y(db));
  });
  g.strokeStyle = "#8fe39f";
  g.beginPath(); g.moveTo(0, y(t.quietDbfs)); g.lineTo(w, y(t.quietDbfs)); g.stroke();
  g.strokeStyle = "#ffd27f";
  g.beginPath(); g.moveTo(mid / n * w, 0); g.lineTo(mid / n * w, h); g.stroke();
  g.fillStyle = "#9aa4b1";
  g.fillText("quiet " + t.quietDbfs.toFixed(1) + " dBFS; red: more than " + t.dipDb + " dB below it", 4, 13);
}
// The views drawn again at their new size when the window changes.
window.addEventListener("resize", () => {
  if (!sound || !sound.view) return;
  drawWave();
  drawSeam();
  drawCompareView();
});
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
// A mend's answer, under the sound it is about (or under the bank's check,
// for the headroom): it goes when another sound is opened.
let mendAbout = null;
async function mend(path, body, where = "mendResult") {
  const about = sound && sound.view ? sound.view.file : null;
  mendAbout = where === "mendResult" ? about : mendAbout;
  text($(where), "…");
  const r = await fetch(path, {method: "POST", headers: {"Content-Type": "application/json",
    "X-KoSound-Token": token}, body: JSON.stringify(body)});
  const answer = await r.json();
  if (where === "mendResult" && mendAbout !== about) return;  // another sound is open now
  if (!r.ok) { text($(where), "refused: " + answer.error); return; }
  text($(where), answer.files.map((f) => f.file + ": " + f.lines.join("; ")).join("\n"));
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
  // A and B say which of the two plays.
  const mended = !$("mendPart").hidden && sound && sound.view;
  const ours = mended && a.playing && a.file && a.file.split("/").pop() === sound.view.file.split("/").pop();
  $("playOriginal").classList.toggle("on", !!(ours && a.original));
  $("playMended").classList.toggle("on", !!(ours && !a.original));
  text($("auditionState"), a.error ? a.error : a.playing ? (a.loop ? "looping " : "playing ") + a.file + " at " +
       a.rate + " Hz" + (a.original ? " (A: the original)" : mended ? " (B: the mended)" : "") : "");
}

// A page opened on a flight that is already going shows the requests the
// studio holds, not the page's defaults.
let controlsTaken = false;
function takeControls(s) {
  controlsTaken = true;
  const q = s.requests;
  // What the host asked, "none" before its first request.
  $("engine").value = q.engineType;
  $("power").value = q.enginePower;
  text($("powerValue"), Number(q.enginePower).toFixed(2));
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
