// The page's one state: what the studio told it and what the page holds
// between polls. Every module reads and writes it here.
export const $ = (id) => document.getElementById(id);
export function text(el, value) { el.textContent = value; }

export const page = {
  // From the studio once, before any control is live: the slots' names by
  // selector (/api/names), and the bounds of each call's fields, of an
  // audition's rate, of the loudness spread, and the level a measure of
  // silence is given (/api/bounds).
  names: null,
  bounds: null,
  // The host controls.
  gunOn: false, gunHeld: false, switches: {master: 1, environmental: 1, oneTimeSwitch: 1},
  controlsTaken: false,
  // The sound open: {table, index, where, view, engine}; the comparison
  // under it; the last check's report; the audition that plays.
  sound: null, compare: null, check: {}, audition: {}, auditionLoop: false,
  // The file a mend's answer is about (it goes when another sound opens).
  mendAbout: null,
  // The bank's rows as the bank chart draws them.
  bankRows: [],
  // The reloads and the check seen so far.
  reloads: -1, checked: null,
};
