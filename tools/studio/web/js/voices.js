// Every voice of the plug-in, a row each, from the studio's state.
import {$} from "./state.js";
import {openSound} from "./sound.js";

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
export function showVoices(voices) {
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
