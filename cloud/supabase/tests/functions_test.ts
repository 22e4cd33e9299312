// The snapshot functions' handlers against the real database of with_database.sh, with tokens
// minted here as the auth service would sign them.
import { assertEquals, assertMatch } from "./assert.ts";
import { connect } from "../functions/_shared/db.ts";
import { depsFromEnvironment } from "../functions/_shared/env.ts";
import { JwtVerifier } from "../functions/_shared/jwt.ts";
import { pullSnapshotHandler, pushSnapshotHandler, type SnapshotDeps } from "../functions/_shared/snapshot.ts";

const databaseUrl = Deno.env.get("TALLYMED_TEST_DATABASE_URL");
if (!databaseUrl) throw new Error("Run these tests through with_database.sh.");

const secret = "local-test-secret-0123456789abcdef";
const sql = connect(databaseUrl, 6);
const deps: SnapshotDeps = { sql, verifier: new JwtVerifier({ hmacSecret: secret }), maxBodyBytes: 64 * 1024 };
const push = pushSnapshotHandler(deps);
// The pool's connections stay open from one test to the next on purpose.
const test = (name: string, fn: () => Promise<void>) =>
  Deno.test({ name, fn, sanitizeResources: false, sanitizeOps: false });
const pull = pullSnapshotHandler(deps);

const encoder = new TextEncoder();
function base64Url(bytes: Uint8Array | string): string {
  const raw = typeof bytes === "string" ? encoder.encode(bytes) : bytes;
  return btoa(String.fromCharCode(...raw)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function hs256(claims: Record<string, unknown>, key = secret): Promise<string> {
  const body = `${base64Url(JSON.stringify({ alg: "HS256", typ: "JWT" }))}.${base64Url(JSON.stringify(claims))}`;
  const hmac = await crypto.subtle.importKey("raw", encoder.encode(key), { name: "HMAC", hash: "SHA-256" }, false, [
    "sign",
  ]);
  return `${body}.${base64Url(new Uint8Array(await crypto.subtle.sign("HMAC", hmac, encoder.encode(body))))}`;
}

const inAnHour = () => Math.floor(Date.now() / 1000) + 3600;
const tokenFor = (userId: string) => hs256({ sub: userId, role: "authenticated", aud: "authenticated", exp: inAnHour() });

function call(handler: (r: Request) => Promise<Response>, body: unknown, token?: string | null) {
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  return handler(
    new Request("http://localhost/", {
      method: "POST",
      headers,
      body: typeof body === "string" ? body : JSON.stringify(body),
    }),
  );
}

async function json(res: Response): Promise<Record<string, unknown>> {
  return await res.json();
}

// A pharmacy of its own for each test: an owner, a cashier, a deactivated cashier, and an
// outsider who belongs to another pharmacy.
async function pharmacy() {
  const id = `ph_${crypto.randomUUID().slice(0, 8)}`;
  const other = `${id}_other`;
  const [owner, cashier, former, outsider] = [0, 1, 2, 3].map(() => crypto.randomUUID());
  await sql`insert into auth.users (id, email) values
    (${owner}, ${owner + "@example.com"}), (${cashier}, ${cashier + "@example.com"}),
    (${former}, ${former + "@example.com"}), (${outsider}, ${outsider + "@example.com"})`;
  await sql`insert into public.pharmacies (id, name) values (${id}, 'Harbor Lane Pharmacy'), (${other}, 'Riverside')`;
  await sql`insert into public.pharmacy_members (pharmacy_id, user_id, role, status) values
    (${id}, ${owner}, 'owner', 'active'), (${id}, ${cashier}, 'cashier', 'active'),
    (${id}, ${former}, 'cashier', 'inactive'), (${other}, ${outsider}, 'owner', 'active')`;
  return { id, owner, cashier, former, outsider };
}

function snapshot(pharmacyId: string, base: number | null, extra: Record<string, unknown> = {}) {
  return {
    pharmacy_id: pharmacyId,
    device_code: "T1",
    platform: "windows",
    app_version: "1.0.0+1",
    base_revision: base,
    pharmacies: [{ id: pharmacyId, name: "Harbor Lane Pharmacy" }],
    products: [{ id: "p1", name: "Amoxicillin", is_active: true, price: 4.1 }, { id: "p2", name: "Paracetamol" }],
    sales: [],
    ...extra,
  };
}

async function storedRevision(pharmacyId: string): Promise<number | null> {
  const rows = await sql`select revision from public.pharmacy_snapshots where pharmacy_id = ${pharmacyId}`;
  return rows.length === 0 ? null : Number(rows[0].revision);
}

test("a push is stored as revision 1 and a colleague pulls it back as it was sent", async () => {
  const ph = await pharmacy();
  const sent = snapshot(ph.id, null, { push_id: "push-a" });
  const res = await call(push, { payload: sent }, await tokenFor(ph.cashier));
  assertEquals(res.status, 200);
  const pushed = await json(res);
  assertEquals(pushed.ok, true);
  assertEquals(pushed.revision, 1);
  assertEquals(pushed.counts, { pharmacies: 1, products: 2, sales: 0 });
  assertMatch(String(pushed.synced_at), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const [row] = await sql`select pushed_by, last_push_id, counts from public.pharmacy_snapshots where pharmacy_id = ${ph.id}`;
  assertEquals([row.pushed_by, row.last_push_id, row.counts], [ph.cashier, "push-a", pushed.counts]);

  const pulled = await json(await call(pull, { pharmacy_id: ph.id }, await tokenFor(ph.owner)));
  assertEquals([pulled.ok, pulled.revision, pulled.pharmacy_id], [true, 1, ph.id]);
  assertMatch(String(pulled.pulled_at), /Z$/);
  for (const [key, value] of Object.entries(sent)) {
    if (!["pharmacy_id"].includes(key)) assertEquals(pulled[key], value, key);
  }
});

test("before any push a pull answers revision 0 with the pharmacy record alone", async () => {
  const ph = await pharmacy();
  const res = await call(pull, { pharmacy_id: ph.id }, await tokenFor(ph.owner));
  assertEquals(res.status, 200);
  const pulled = await json(res);
  assertEquals(pulled.revision, 0);
  const rows = pulled.pharmacies as Record<string, unknown>[];
  assertEquals(rows.length, 1);
  assertEquals([rows[0].id, rows[0].name], [ph.id, "Harbor Lane Pharmacy"]);
  assertMatch(String(rows[0].created_at), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}$/);
  assertEquals(pulled.products, undefined);
});

test("a caller without a valid signed-in token gets 401 and changes nothing", async () => {
  const ph = await pharmacy();
  const now = Math.floor(Date.now() / 1000);
  const cases: [string, string | null][] = [
    ["no token", null],
    ["not a token", "abc.def"],
    ["signed with another secret", await hs256({ sub: ph.owner, role: "authenticated", exp: inAnHour() }, "other")],
    ["expired", await hs256({ sub: ph.owner, role: "authenticated", exp: now - 1 })],
    ["no expiry", await hs256({ sub: ph.owner, role: "authenticated" })],
    ["the anonymous role", await hs256({ role: "anon", exp: inAnHour() })],
    ["a user id that is not one", await hs256({ sub: "u-ama", role: "authenticated", exp: inAnHour() })],
    ["unsigned", `${base64Url('{"alg":"none"}')}.${base64Url(JSON.stringify({ sub: ph.owner, role: "authenticated", exp: inAnHour() }))}.`],
  ];
  for (const [what, token] of cases) {
    const pushed = await call(push, { payload: snapshot(ph.id, null) }, token);
    assertEquals(pushed.status, 401, what);
    assertEquals((await json(pushed)).error, "Invalid JWT", what);
    assertEquals((await call(pull, { pharmacy_id: ph.id }, token)).status, 401, what);
  }
  assertEquals(await storedRevision(ph.id), null);
});

test("only active members of the pharmacy push and pull: everyone else gets 403", async () => {
  const ph = await pharmacy();
  const stranger = crypto.randomUUID(); // signed up, member of nothing
  await sql`insert into auth.users (id, email) values (${stranger}, ${stranger + "@example.com"})`;
  for (const [what, user] of [["deactivated", ph.former], ["other pharmacy's owner", ph.outsider], ["in no pharmacy", stranger]]) {
    const token = await tokenFor(user);
    for (const res of [await call(push, { payload: snapshot(ph.id, null) }, token), await call(pull, { pharmacy_id: ph.id }, token)]) {
      assertEquals(res.status, 403, what);
      assertEquals(await json(res), { error: "Not a pharmacy member" }, what);
    }
  }
  // An unknown pharmacy is answered the same way: its existence is not revealed.
  const unknown = await call(pull, { pharmacy_id: "ph_nowhere" }, await tokenFor(ph.owner));
  assertEquals(unknown.status, 403);
  assertEquals(await storedRevision(ph.id), null);
});

test("a push from a stale or missing base revision is a 409 conflict and keeps the stored snapshot", async () => {
  const ph = await pharmacy();
  const owner = await tokenFor(ph.owner);
  assertEquals((await json(await call(push, { payload: snapshot(ph.id, null) }, owner))).revision, 1);
  assertEquals((await json(await call(push, { payload: snapshot(ph.id, 1) }, owner))).revision, 2);
  for (const base of [1, null, 3, undefined]) {
    const payload: Record<string, unknown> = snapshot(ph.id, base ?? null, { sales: [{ id: "lost" }] });
    if (base === undefined) delete payload.base_revision;
    const res = await call(push, { payload }, owner);
    assertEquals(res.status, 409, `base ${base}`);
    assertEquals(await json(res), { error: "Cloud snapshot conflict" });
  }
  const pulled = await json(await call(pull, { pharmacy_id: ph.id }, owner));
  assertEquals([pulled.revision, pulled.sales], [2, []]);
});

test("a retried push id answers its first result instead of a conflict, and stores nothing twice", async () => {
  const ph = await pharmacy();
  const token = await tokenFor(ph.cashier);
  const first = await json(await call(push, { payload: snapshot(ph.id, null, { push_id: "p-1" }) }, token));
  const second = await json(await call(push, { payload: snapshot(ph.id, 1, { push_id: "p-2" }) }, token));
  assertEquals([first.revision, second.revision], [1, 2]);

  // The answer to p-1 was lost; the workstation sends the same push again.
  const again = await call(push, { payload: snapshot(ph.id, null, { push_id: "p-1" }) }, token);
  assertEquals(again.status, 200);
  assertEquals(await json(again), first);
  assertEquals(await json(await call(push, { payload: snapshot(ph.id, 1, { push_id: "p-2" }) }, token)), second);
  assertEquals(await storedRevision(ph.id), 2);

  // A push without an id is still taken; a new id on a stale base is still a conflict.
  assertEquals((await json(await call(push, { payload: snapshot(ph.id, 2) }, token))).revision, 3);
  assertEquals((await call(push, { payload: snapshot(ph.id, 2, { push_id: "p-4" }) }, token)).status, 409);
  // A failed push leaves its id unused: sent again from the right base, it is applied.
  assertEquals((await json(await call(push, { payload: snapshot(ph.id, 3, { push_id: "p-4" }) }, token))).revision, 4);

  // Ids older than a month are forgotten at the next push; recent ones are kept.
  await sql`update public.pharmacy_snapshot_pushes set synced_at = now() - interval '31 days'
             where pharmacy_id = ${ph.id} and push_id = 'p-1'`;
  assertEquals((await json(await call(push, { payload: snapshot(ph.id, 4, { push_id: "p-5" }) }, token))).revision, 5);
  const kept = await sql`select push_id from public.pharmacy_snapshot_pushes where pharmacy_id = ${ph.id} order by push_id`;
  assertEquals(kept.map((r) => r.push_id), ["p-2", "p-4", "p-5"]);
  assertEquals((await call(push, { payload: snapshot(ph.id, null, { push_id: "p-1" }) }, token)).status, 409);
});

test("two pushes racing from one base revision: exactly one is stored, the other is a conflict", async () => {
  const ph = await pharmacy();
  const [a, b] = [await tokenFor(ph.owner), await tokenFor(ph.cashier)];
  // The first round races for the very first snapshot, when there is no row to lock yet.
  for (const base of [null, 1, 2]) {
    const results = await Promise.all([
      call(push, { payload: snapshot(ph.id, base, { device_code: "A" }) }, a),
      call(push, { payload: snapshot(ph.id, base, { device_code: "B" }) }, b),
    ]);
    const statuses = results.map((r) => r.status).sort();
    assertEquals(statuses, [200, 409], `base ${base}`);
    const winner = await json(results.find((r) => r.status === 200)!);
    assertEquals(winner.revision, (base ?? 0) + 1);
  }
  assertEquals(await storedRevision(ph.id), 3);
});

test("a body over the size limit is refused with 413, whether its length is declared or not", async () => {
  const ph = await pharmacy();
  const token = await tokenFor(ph.owner);
  const big = snapshot(ph.id, null, { audit_events: [{ details: "x".repeat(70 * 1024) }] });
  const declared = await call(push, { payload: big }, token);
  assertEquals(declared.status, 413);
  assertMatch(String((await json(declared)).error), /^Cloud snapshot is too large to sync: the limit is \d+ MB\.$/);

  // Sent in pieces without a length: cut off once the pieces pass the limit.
  const text = encoder.encode(JSON.stringify({ payload: big }));
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      for (let at = 0; at < text.length; at += 8192) controller.enqueue(text.slice(at, at + 8192));
      controller.close();
    },
  });
  const chunked = await push(
    new Request("http://localhost/", { method: "POST", headers: { authorization: `Bearer ${token}` }, body: stream }),
  );
  assertEquals(chunked.status, 413);
  assertEquals(await storedRevision(ph.id), null);

  // Just under the limit is fine.
  const fits = snapshot(ph.id, null, { audit_events: [{ details: "x".repeat(60 * 1024) }] });
  assertEquals((await call(push, { payload: fits }, token)).status, 200);
});

test("malformed requests get 400 with the reason", async () => {
  const ph = await pharmacy();
  const token = await tokenFor(ph.owner);
  const cases: [string, (r: Request) => Promise<Response>, unknown, string][] = [
    ["not JSON", push, "{payload:", "Request body is not valid JSON."],
    ["a list", push, "[]", "Request body must be a JSON object."],
    ["no payload", push, {}, "Snapshot payload is required."],
    ["payload not an object", push, { payload: [1] }, "Snapshot payload is required."],
    ["blank pharmacy", push, { payload: snapshot("  ", null) }, "Snapshot payload is missing a pharmacy id."],
    ["base as text", push, { payload: snapshot(ph.id, "1" as unknown as number) }, "Snapshot base_revision must be a whole number or null."],
    ["push id not text", push, { payload: snapshot(ph.id, null, { push_id: 7 }) }, "Snapshot push_id must be a text of at most 200 characters."],
    ["pull without pharmacy", pull, {}, "pharmacy_id is required."],
  ];
  for (const [what, handler, body, error] of cases) {
    const res = await call(handler, body, token);
    assertEquals(res.status, 400, what);
    assertEquals(await json(res), { error }, what);
  }
  assertEquals(await storedRevision(ph.id), null);
});

test("tokens signed with the project's asymmetric keys are checked against its key set", async () => {
  const ph = await pharmacy();
  const pair = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const stranger = await crypto.subtle.generateKey({ name: "ECDSA", namedCurve: "P-256" }, true, ["sign", "verify"]);
  const publicJwk = { ...(await crypto.subtle.exportKey("jwk", pair.publicKey)), kid: "key-1", alg: "ES256", use: "sig" };
  const verifier = new JwtVerifier({ jwks: { keys: [publicJwk] } });
  const es256 = async (key: CryptoKey, kid: string) => {
    const body = `${base64Url(JSON.stringify({ alg: "ES256", typ: "JWT", kid }))}.${
      base64Url(JSON.stringify({ sub: ph.owner, role: "authenticated", exp: inAnHour() }))
    }`;
    const signature = await crypto.subtle.sign({ name: "ECDSA", hash: "SHA-256" }, key, encoder.encode(body));
    return `${body}.${base64Url(new Uint8Array(signature))}`;
  };
  assertEquals((await verifier.verify(await es256(pair.privateKey, "key-1")))?.sub, ph.owner);
  assertEquals(await verifier.verify(await es256(stranger.privateKey, "key-1")), null);
  assertEquals(await verifier.verify(await es256(pair.privateKey, "key-2")), null);
  // A shared-secret token is not accepted by a verifier that has only the public keys.
  assertEquals(await verifier.verify(await tokenFor(ph.owner)), null);

  const viaKeys = pullSnapshotHandler({ ...deps, verifier });
  assertEquals((await call(viaKeys, { pharmacy_id: ph.id }, await es256(pair.privateKey, "key-1"))).status, 200);
});

test("only POST is answered", async () => {
  const res = await push(new Request("http://localhost/", { method: "GET" }));
  assertEquals(res.status, 405);
  assertEquals(await json(res), { error: "Use POST." });
});

test("a deployed function refuses to start without the database URL or a key to check tokens with", async () => {
  const names = ["SUPABASE_DB_URL", "SUPABASE_JWKS", "TALLYMED_JWT_SECRET", "TALLYMED_MAX_BODY_BYTES"];
  const saved = names.map((n) => Deno.env.get(n));
  const setAll = (values: (string | undefined)[]) =>
    names.forEach((n, i) => values[i] === undefined ? Deno.env.delete(n) : Deno.env.set(n, values[i]!));
  const cases: [string, (string | undefined)[], string | null][] = [
    ["no database", [undefined, undefined, secret, undefined], "SUPABASE_DB_URL is not set."],
    ["no key at all", [databaseUrl, undefined, undefined, undefined], "No key to check access tokens with"],
    ["an empty key set", [databaseUrl, '{"keys":[]}', undefined, undefined], "No key to check access tokens with"],
    ["the shared secret", [databaseUrl, undefined, secret, "1000"], null],
  ];
  try {
    for (const [what, values, error] of cases) {
      setAll(values);
      let thrown = "";
      let made: SnapshotDeps | null = null;
      try {
        made = depsFromEnvironment();
      } catch (e) {
        thrown = (e as Error).message;
      }
      if (error === null) {
        assertEquals([thrown, made?.maxBodyBytes], ["", 1000], what);
        // The handlers it makes check tokens with the configured secret and reach the database.
        const ph = await pharmacy();
        const res = await call(pullSnapshotHandler(made!), { pharmacy_id: ph.id }, await tokenFor(ph.owner));
        assertEquals(res.status, 200, what);
        await made!.sql.end({ timeout: 5 });
      } else {
        assertMatch(thrown, new RegExp(`^${error}`), what);
      }
    }
  } finally {
    setAll(saved);
  }
});

// Closes the pool last, so the run ends without open sockets.
test("(closing the database pool)", async () => {
  await sql.end({ timeout: 5 });
});
