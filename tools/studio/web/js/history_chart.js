// The engine's last 30 seconds: its frequency and volume, the jet's and the
// afterburner's volumes, and the events marked over them.
import {$} from "./state.js";
import {kGrid, roundTicks} from "./canvas.js";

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
export function drawHistory(s) {
  if (!history) historyChart();
  for (let k = 0; k < 4; ++k) history.data.datasets[k].data = s.history.map((p) => ({x: p[0], y: p[k + 1]}));
  history.$events = s.events;
  history.update("none");
}
