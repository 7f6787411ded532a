// kosound-studio's page. It takes the slots' names and the bounds of its
// controls from the studio once (/api/names, /api/bounds), then polls the
// state ten times a second (/api/state) and the check's report once for
// each reload the check has caught up with (/api/check).
import * as api from "./api.js";
import {$, page, text} from "./state.js";
import {showCheck} from "./check.js";
import {buildControls, takeControls, wireControls} from "./controls.js";
import {drawBank} from "./bank_chart.js";
import {drawHistory} from "./history_chart.js";
import {openSound, showAudition, wireSound} from "./sound.js";
import {showVoices} from "./voices.js";

function showProfile(s) {
  const p = s.profile, names = page.names;
  const fileOf = (where) => (s.voices.find((v) => v.where === where) || {file: "?"}).file;
  const engine = p.engineType ? names.engines[p.engineType] + " (" + fileOf("engine " + names.engines[p.engineType]) + ")"
                              : "as the host asks";
  const gun = p.gunType ? names.guns[p.gunType] + " (" + fileOf("gun " + names.guns[p.gunType]) + "), " +
                          (p.gunIntervalMs ? "a shot every " + p.gunIntervalMs + " ms" : "looping")
                        : "none";
  text($("profile"), "vehicle \"" + p.vehicle + "\": engine " + engine + "; gun " + gun +
       "; jet power averaged over " + p.jetAverageLength + " requests");
  $("gunNote").hidden = p.vehicle !== "";
}

async function poll() {
  try {
    const r = await api.get("/api/state");
    if (!r.ok) throw new Error(r.error);
    const s = r.body;
    text($("status"), (s.initialize === 0 ? "playing" : "no device (0x" + (s.initialize >>> 0).toString(16) + ")") +
         " · frame " + s.frames + " · worst frame gap " + s.worstFrameGapMs.toFixed(2) + " ms");
    text($("playback"), s.initialize === 0 && s.playback ? s.playback : "");
    showVoices(s.voices);
    takeControls(s);
    const list = $("vehicles");
    if (list.childElementCount !== s.vehicles.length)
      list.replaceChildren(...s.vehicles.map((n) => { const o = document.createElement("option"); o.value = n; return o; }));
    showProfile(s);
    if (s.reloads !== page.reloads) {
      if (page.reloads >= 0) text($("reload"), "reloaded after a change to " + (s.lastReload || "the bank"));
      page.reloads = s.reloads;
      if (page.sound) openSound(page.sound.table, page.sound.index, page.sound.where);
    }
    // The check's report, fetched once for each reload it has caught up with.
    if (s.checkedReload !== page.checked) {
      const c = await api.get("/api/check");
      if (c.ok) {
        page.checked = s.checkedReload;
        page.check = c.body;
        showCheck(page.check);
        drawBank(page.check, openSound);
        if (page.sound) openSound(page.sound.table, page.sound.index, page.sound.where);
      }
    }
    showAudition(s.audition);
    drawHistory(s);
  } catch (e) {
    text($("status"), "no answer from kosound-studio: " + e.message);
  }
  setTimeout(poll, 100);
}

async function start() {
  try {
    const [names, bounds] = await Promise.all([api.get("/api/names"), api.get("/api/bounds")]);
    if (!names.ok) throw new Error(names.error);
    if (!bounds.ok) throw new Error(bounds.error);
    page.names = names.body;
    page.bounds = bounds.body;
    buildControls();
    wireControls();
    wireSound();
    poll();
  } catch (e) {
    text($("status"), "no answer from kosound-studio: " + e.message);
    setTimeout(start, 1000);
  }
}

// The page's state, for a look from the browser's console (and the
// browser test's): kosound.page.
window.kosound = {page};
start();
