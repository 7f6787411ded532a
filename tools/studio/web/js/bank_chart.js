// The bank at a glance, drawn from the check's report.
import {$, page, text} from "./state.js";
import {kGrid, roundTicks} from "./canvas.js";

// Whether a headroom finding names one of a file's slots: it sounded at the
// flight's peak.
function atPeak(check, slotKeys) {
  return (check.sounds || []).some((w) => w.kind === "headroom" && (w.slotKeys || []).some(
      (k) => slotKeys.some((s) => s.table === k.table && s.index === k.index)));
}
// The bank at a glance: a row a file, its level against the bank's median
// (the green line; dashed: the spread either side past which kosound-check
// says a file is louder or quieter), its findings' kinds beside it; a click
// on a row opens its sound.
let bankChart = null;
const kBankRow = 20, kBankSpan = 30;
const bankMarks = {
  id: "bankMarks",
  afterDatasetsDraw(chart) {
    const area = chart.chartArea, g = chart.ctx, x = chart.scales.x, y = chart.scales.y;
    g.save();
    g.setLineDash([4, 3]);
    g.strokeStyle = "#8a94a3";
    for (const d of [-page.bounds.loudnessSpreadDb, page.bounds.loudnessSpreadDb]) {
      g.beginPath(); g.moveTo(x.getPixelForValue(d), area.top); g.lineTo(x.getPixelForValue(d), area.bottom); g.stroke();
    }
    g.setLineDash([]);
    g.strokeStyle = "#8fe39f";
    g.beginPath(); g.moveTo(x.getPixelForValue(0), area.top); g.lineTo(x.getPixelForValue(0), area.bottom); g.stroke();
    g.font = "12px system-ui, sans-serif";
    g.textBaseline = "middle";
    page.bankRows.forEach((r, i) => {
      const at = y.getPixelForValue(i);
      if (r.silent) { g.fillStyle = "#9aa4b1"; g.fillText("silent", x.getPixelForValue(0) + 4, at); }
      if (!r.kinds.length) return;
      g.fillStyle = "#ffd27f";
      g.fillText("⚠ " + r.kinds.join(", "), area.right + 8, at);
    });
    g.restore();
  },
};
export function drawBank(check, openSound) {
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
  page.bankRows = rows;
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
  // ... and on the left for the widest file's label, whole: the axis is as
  // wide as it, its tick padding and a little.
  const labelled = Math.max(0, ...rows.map((r) => measure.measureText(name(r)).width));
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
            title: {display: true, text: "dB against the bank's median, " + median.toFixed(1) + " " + unit,
                    font: {size: 14, weight: "bold"}},
            ticks: {stepSize: 10, maxRotation: 0, callback: (v) => v === 0 ? "median" : (v > 0 ? "+" : "") + v},
            grid: {color: kGrid}, afterBuildTicks: roundTicks(10)},
        y: {ticks: {autoSkip: false, padding: 6}, grid: {display: false},
            afterFit: (axis) => { axis.width = Math.max(axis.width, Math.ceil(labelled) + 16); }},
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
