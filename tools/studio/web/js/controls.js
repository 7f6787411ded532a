// The host controls: what a host asks of the plug-in, as the page's calls
// (/api/call), from the buttons, the fields and the keys.
import * as api from "./api.js";
import {$, page, text} from "./state.js";

async function call(body) {
  const r = await api.post("/api/call", body);
  if (!r.ok) text($("status"), "refused: " + r.error);
}
function sendEngine() {
  text($("powerValue"), Number($("power").value).toFixed(2));
  call({call: "SetEngine", type: Number($("engine").value), power: Number($("power").value)});
}
function setGun(on) {
  page.gunOn = on;
  $("gun").classList.toggle("on", on);
  text($("gun"), on ? "Gun on" : "Gun off");
  call({call: "SetMachineGun", on: on ? 1 : 0});
}
const kSwitches = [["master", "SetMasterSwitch", "master"], ["environmental", "SetEnvironmentalSwitch", "environmental"],
                   ["oneTimeSwitch", "SetOneTimeSwitch", "oneTime"]];

// The controls that name slots, from the studio's own names, and the power
// slider's range from its bounds.
export function buildControls() {
  const options = (select, list, chosen) => {
    select.replaceChildren(...list.map((name, i) => {
      const o = document.createElement("option");
      o.value = i;
      o.selected = i === chosen;
      text(o, name);
      return o;
    }));
  };
  options($("engine"), page.names.engines, 0);  // as a host before its first request: none
  options($("alarm"), page.names.alarms, 0);
  page.names.oneTimes.forEach((name, i) => {
    if (i === 0) return;  // selector 0 is no event
    const b = document.createElement("button");
    b.id = "event" + i;
    text(b, name);
    b.addEventListener("click", () => call({call: "SetOneTime", id: i}));
    $("events").appendChild(b);
  });
  const power = (page.bounds.calls.SetEngine || {}).power;
  if (power) [$("power").min, $("power").max] = power;
  const [low, high] = page.bounds.auditionHz;
  for (const id of ["auditionRate", "auditionRateBox"]) [$(id).min, $(id).max] = [low, high];
  text($("spreadDb"), page.bounds.loudnessSpreadDb);
}

// A page opened on a flight that is already going shows the requests the
// studio holds, not the page's defaults.
export function takeControls(s) {
  if (page.controlsTaken) return;
  page.controlsTaken = true;
  const q = s.requests;
  // What the host asked, "none" before its first request.
  $("engine").value = q.engineType;
  $("power").value = q.enginePower;
  text($("powerValue"), Number(q.enginePower).toFixed(2));
  $("alarm").value = q.alarm;
  $("vehicle").value = s.profile.vehicle;
  page.gunOn = q.gun !== 0;
  $("gun").classList.toggle("on", page.gunOn);
  text($("gun"), page.gunOn ? "Gun on" : "Gun off");
  for (const [id, , key] of kSwitches) {
    page.switches[id] = q[key] ? 1 : 0;
    $(id).classList.toggle("on", page.switches[id] === 1);
  }
}

export function wireControls() {
  $("power").addEventListener("input", sendEngine);
  $("engine").addEventListener("change", sendEngine);
  $("sendVehicle").addEventListener("click", () => call({call: "SetVehicleName", name: $("vehicle").value}));
  $("vehicle").addEventListener("keydown", (e) => { if (e.key === "Enter") $("sendVehicle").click(); });
  $("gun").addEventListener("click", () => setGun(!page.gunOn));
  $("alarm").addEventListener("change", () => call({call: "SetAlarm", id: Number($("alarm").value)}));
  $("stopAll").addEventListener("click", () => call({call: "StopAll"}));
  for (const [id, name] of kSwitches) {
    $(id).addEventListener("click", () => {
      page.switches[id] = page.switches[id] ? 0 : 1;
      $(id).classList.toggle("on", page.switches[id] === 1);
      call({call: name, value: page.switches[id]});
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
    } else if ((e.key === "g" || e.key === "G") && !page.gunHeld && !page.gunOn) {
      page.gunHeld = true; setGun(true);
    }
  });
  document.addEventListener("keyup", (e) => {
    if ((e.key === "g" || e.key === "G") && page.gunHeld) { page.gunHeld = false; setGun(false); }
  });
  $("download").addEventListener("click", async (e) => {
    e.preventDefault();
    const r = await api.get("/api/recording");
    const blob = new Blob([r.body], {type: "text/plain"});
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = "kosound-studio.rec";
    a.click();
  });
}
