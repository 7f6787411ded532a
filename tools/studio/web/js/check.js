// The bank, checked: what does not load or take, the findings, the
// headroom (with its Mend button), and the way back: every kept original
// put back at once.
import {$, text} from "./state.js";
import {mend} from "./sound.js";

$("restoreBank").addEventListener("click", () => {
  if (window.confirm("Put back the newest kept original of every file of the bank? Every mend is undone, the headroom's too."))
    mend("/api/restore", {all: true}, "headroomResult");
});

export function showCheck(check) {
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
