// What every drawing on the page shares: a canvas sized to its CSS box at
// the screen's density, the charts' colours and font, and round ticks.
export const kText = "#aeb6c2", kGrid = "#2a3039";

// A canvas drawn at its CSS box's size in device pixels, so that it is sharp
// on a high-density screen and its text is the page's 12 px: the drawing
// context in CSS pixels, and the box's width and height.
export function fit(c) {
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

Chart.defaults.color = kText;
Chart.defaults.font.size = 12;
Chart.defaults.font.family = "system-ui, sans-serif";

// Round ticks only: every multiple of the step from the axis's minimum to its
// maximum (dB in 20s, seconds in 5s), whatever room the axis has past them.
export const roundTicks = (step) => (axis) => {
  const ticks = [];
  for (let v = Math.ceil(axis.min / step) * step; v <= axis.max + 1e-9; v += step) ticks.push({value: v});
  axis.ticks = ticks;
};
