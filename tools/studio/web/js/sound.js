// The sound open: one file of the bank, asked for by its slot; its views,
// zoomed and compared; its findings with their Mend buttons; the mend's
// answer; the audition of it, or of its kept original (A/B).
import * as api from "./api.js";
import {$, page, text} from "./state.js";
import {drawCompareView, drawSeam, drawWave} from "./wave_views.js";

function drawViews() {
  drawWave(page.sound.view);
  drawSeam(page.sound.view);
}

// The sound's view over from..to (the whole sound when none is given); an
// answer for a sound or a stretch no longer shown is dropped.
async function fetchSound(from, to) {
  const sound = page.sound;
  const q = {table: sound.table, index: sound.index, columns: 1000};
  if (from !== undefined) Object.assign(q, {from: from.toFixed(6), to: to.toFixed(6)});
  const r = await api.latest("sound", () => api.get("/api/sound", q));
  if (r === null || page.sound !== sound) return false;
  if (!r.ok) { text($("soundTitle"), sound.where + ": " + r.error); return false; }
  sound.view = r.body;
  drawViews();
  return true;
}

export async function openSound(table, index, where) {
  const was = page.sound;
  const sameFile = was && was.table === table && was.index === index && was.view;
  if (!sameFile) { text($("mendResult"), ""); page.mendAbout = null; }
  page.sound = {table, index, where, view: null, engine: null};
  $("sound").scrollIntoView({block: "nearest"});
  if (!(await fetchSound())) return;
  const v = page.sound.view;
  text($("soundTitle"), where + ": " + v.file + " · " + v.bits + "-bit " + (v.channels === 2 ? "stereo" : "mono") +
       " " + v.rate + " Hz · " + v.seconds.toFixed(3) + " s");
  const [low, high] = page.bounds.auditionHz;
  const rate = $("auditionRate");
  rate.min = Math.max(low, Math.floor(v.rate / 4));
  rate.max = Math.min(high, v.rate * 2);
  if (!sameFile) setRate(v.rate);
  $("mendPart").hidden = !v.original;
  fillCompare();
  drawCompare();
  showFindings();
}

// The audition's rate: the slider, the box and the buttons say one value.
function setRate(hz) {
  const [low, high] = page.bounds.auditionHz;
  const r = Math.round(Math.min(high, Math.max(low, Number(hz) || 0)));
  const slider = $("auditionRate");
  if (r < Number(slider.min)) slider.min = r;
  if (r > Number(slider.max)) slider.max = r;
  slider.value = r;
  $("auditionRateBox").value = r;
  text($("auditionRateValue"), r);
  const a = page.audition, sound = page.sound;
  if (a.playing && sound && sound.view && a.file.endsWith(sound.view.file.split("/").pop()))
    auditionNow(page.auditionLoop, a.original);
}

function zoom(factor, centre) {
  const v = page.sound && page.sound.view;
  if (!v) return;
  const span = Math.min(v.seconds, Math.max(20 / v.rate, (v.to - v.from) * factor));
  const mid = centre === undefined ? (v.from + v.to) / 2 : centre;
  const from = Math.max(0, Math.min(v.seconds - span, mid - span / 2));
  fetchSound(from, from + span);
}

// A second sound under the first, over its whole length: another file of
// the bank, or the original a mend kept of this one.
function fillCompare() {
  const select = $("compareWith"), chosen = select.value, sound = page.sound;
  const options = [["", "nothing"]];
  if (sound && sound.view && sound.view.original) options.push(["original", "its original (A), as kept"]);
  for (const r of page.bankRows)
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
  const value = $("compareWith").value, c = $("wave2"), sound = page.sound;
  c.hidden = !value || !sound;
  text($("compareTitle"), "");
  if (c.hidden) { api.supersede("compare"); return; }
  const q = value === "original" ? {table: sound.table, index: sound.index, original: 1}
                                 : {table: value.split(":")[0], index: value.split(":")[1]};
  q.columns = 1000;
  const r = await api.latest("compare", () => api.get("/api/sound", q));
  if (r === null) return;
  if (!r.ok) { text($("compareTitle"), r.error); return; }
  const v = r.body;
  text($("compareTitle"), (value === "original" ? "sound/originals/" + v.file.split("/").pop() : v.file) + " · " +
       v.seconds.toFixed(3) + " s");
  page.compare = {view: v, original: value === "original"};
  drawCompareView(page.compare);
}

// The findings about the file open, once each, with a Mend button beside
// each that a mend mends; an engine's rates for the idle and full buttons.
export function showFindings() {
  const div = $("soundFindings"), sound = page.sound;
  div.replaceChildren();
  text($("auditionRange"), "");
  $("idleRate").hidden = $("fullRate").hidden = true;
  if (!sound || !sound.view) return;
  for (const f of (page.check.sounds || [])) {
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
export async function mend(path, body, where = "mendResult") {
  const about = page.sound && page.sound.view ? page.sound.view.file : null;
  if (where === "mendResult") page.mendAbout = about;
  text($(where), "…");
  const r = await api.post(path, body);
  if (where === "mendResult" && page.mendAbout !== about) return;  // another sound is open now
  if (!r.ok) { text($(where), "refused: " + r.error); return; }
  text($(where), r.body.files.map((f) => f.file + ": " + f.lines.join("; ")).join("\n"));
}

async function audition(body) {
  const r = await api.post("/api/audition", body);
  if (!r.ok) text($("auditionState"), "refused: " + r.error);
}
function auditionNow(loop, original = false) {
  const sound = page.sound;
  if (!sound) return;
  page.auditionLoop = loop;
  audition({table: sound.table, index: sound.index, rate: Number($("auditionRate").value), loop, original});
}

// What the audition plays, from the studio's state.
export function showAudition(a) {
  page.audition = a || {};
  // A and B say which of the two plays.
  const sound = page.sound, mended = !$("mendPart").hidden && sound && sound.view;
  const ours = mended && a.playing && a.file && a.file.split("/").pop() === sound.view.file.split("/").pop();
  $("playOriginal").classList.toggle("on", !!(ours && a.original));
  $("playMended").classList.toggle("on", !!(ours && !a.original));
  text($("auditionState"), a.error ? a.error : a.playing ? (a.loop ? "looping " : "playing ") + a.file + " at " +
       a.rate + " Hz" + (a.original ? " (A: the original)" : mended ? " (B: the mended)" : "") : "");
}

// The sound view's own controls.
export function wireSound() {
  $("auditionRateBox").addEventListener("change", () => setRate($("auditionRateBox").value));
  $("ownRate").addEventListener("click", () => page.sound && page.sound.view && setRate(page.sound.view.rate));
  $("idleRate").addEventListener("click", () => page.sound && page.sound.engine && setRate(page.sound.engine.lowestRate));
  $("fullRate").addEventListener("click", () => page.sound && page.sound.engine && setRate(page.sound.engine.highestRate));
  $("auditionRate").addEventListener("input", () => setRate($("auditionRate").value));
  $("compareWith").addEventListener("change", drawCompare);
  // The views drawn again at their new size when the window changes.
  window.addEventListener("resize", () => {
    if (!page.sound || !page.sound.view) return;
    drawViews();
    drawCompareView(page.compare);
  });
  $("zoomIn").addEventListener("click", () => zoom(0.5));
  $("zoomOut").addEventListener("click", () => zoom(2));
  $("zoomAll").addEventListener("click", () => page.sound && fetchSound());
  $("wave").addEventListener("click", (e) => {
    const v = page.sound && page.sound.view;
    if (!v) return;
    const r = $("wave").getBoundingClientRect();
    zoom(0.5, v.from + (e.clientX - r.left) / r.width * (v.to - v.from));
  });
  $("restore").addEventListener("click", () => page.sound && mend("/api/restore", {table: page.sound.table, index: page.sound.index}));
  $("playOriginal").addEventListener("click", () => auditionNow(true, true));
  $("playMended").addEventListener("click", () => auditionNow(true, false));
  $("abSwitch").addEventListener("click", () => auditionNow(true, !page.audition.original));
  $("playOnce").addEventListener("click", () => auditionNow(false));
  $("playLoop").addEventListener("click", () => auditionNow(true));
  $("playStop").addEventListener("click", () => audition({stop: true}));
}
