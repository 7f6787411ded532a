// The studio's API, as the page calls it: every request carries this run's
// token (read from the page's own address), and an answer that comes back
// after a newer request of the same kind is dropped, so that a slow answer
// never lands on a newer view.
const token = new URLSearchParams(location.search).get("token") || "";
const newest = new Map();  // a kind of request: the number of its newest

async function send(path, init) {
  const r = await fetch(path, {...init, headers: {...(init.headers || {}), "X-KoSound-Token": token}});
  const type = r.headers.get("Content-Type") || "";
  const body = type.startsWith("application/json") ? await r.json() : await r.text();
  return {ok: r.ok, body, error: r.ok ? "" : (body && body.error) || String(r.status)};
}

// GET path?query; {ok, body, error}.
export function get(path, query) {
  return send(query ? path + "?" + new URLSearchParams(query) : path, {});
}
// POST path with a JSON body; {ok, body, error}.
export function post(path, body) {
  return send(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
}
// The answer to ask() when no newer request of this kind was made while it
// came; null when one was (the caller drops it).
export async function latest(kind, ask) {
  const mine = (newest.get(kind) || 0) + 1;
  newest.set(kind, mine);
  const answer = await ask();
  return newest.get(kind) === mine ? answer : null;
}
// A newer request of this kind is coming: what is under way is stale now.
export function supersede(kind) { newest.set(kind, (newest.get(kind) || 0) + 1); }
