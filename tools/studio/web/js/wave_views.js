// The views of a sound the studio sends (/api/sound): its envelope over a
// stretch of its length, where it loops, its level across the turn, and a
// second sound under it.
import {$, page, text} from "./state.js";
import {fit} from "./canvas.js";

export function drawWave(v) {
  const [g, w, h] = fit($("wave"));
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
export function drawSeam(v) {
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
  drawTurn(v.turn);
}
// The short-term level of the loop's last windows, then its first: a bar a
// window, the quiet level and the dip a listener hears as a gap marked.
function drawTurn(t) {
  $("turnPart").hidden = !t;
  if (!t) return;
  text($("turnWindowMs"), t.windowMs);
  text($("turnMs"), t.windowMs * t.end.length);
  const [g, w, h] = fit($("turn"));
  const all = t.end.concat(t.start), n = all.length, mid = t.end.length;
  const floor = Math.min(t.quietDbfs - t.dipDb - 20, ...all.filter((d) => d > page.bounds.silentDbfs + 1)), top = 0;
  const y = (db) => 20 + (top - Math.max(db, floor)) / (top - floor) * (h - 26);
  all.forEach((db, i) => {
    // Silence at the turn is a pause the sound makes, not a dip.
    g.fillStyle = db < t.pauseDbfs ? "#5b6573" : t.quietDbfs - db > t.dipDb ? "#ff7f7f" : "#7fc6ff";
    g.fillRect(i / n * w + 2, y(db), w / n - 4, h - 6 - y(db));
  });
  g.strokeStyle = "#8fe39f";
  g.beginPath(); g.moveTo(0, y(t.quietDbfs)); g.lineTo(w, y(t.quietDbfs)); g.stroke();
  g.strokeStyle = "#ffd27f";
  g.beginPath(); g.moveTo(mid / n * w, 0); g.lineTo(mid / n * w, h); g.stroke();
  g.fillStyle = "#9aa4b1";
  g.fillText("quiet " + t.quietDbfs.toFixed(1) + " dBFS; red: more than " + t.dipDb + " dB below it; grey: silence", 4, 13);
}
export function drawCompareView(compare) {
  const c = $("wave2");
  if (c.hidden || !compare) return;
  const v = compare.view, value = compare.original ? "original" : "";
  const [g, w, h] = fit(c), n = v.min.length, y = (a) => h / 2 - a * (h / 2 - 4);
  g.fillStyle = value === "original" ? "#ffb86b" : "#8fe39f";
  for (let i = 0; i < n; ++i) {
    const x0 = i / n * w, x1 = Math.max(x0 + 1, (i + 1) / n * w);
    g.fillRect(x0, y(v.max[i]), x1 - x0, Math.max(1, y(v.min[i]) - y(v.max[i])));
  }
}
