// The change functions' handlers against the real database of with_database.sh: the cases the
// stand-in is held to as well (change_cases.json), then what only the database side has to get
// right (pages racing for the sequence, the body limit).
import { assert, assertEquals } from "./assert.ts";
import { connect } from "../functions/_shared/db.ts";
import { JwtVerifier } from "../functions/_shared/jwt.ts";
import { pullChangesHandler, pushChangesHandler } from "../functions/_shared/changes.ts";
import type { SnapshotDeps } from "../functions/_shared/snapshot.ts";

const databaseUrl = Deno.env.get("TALLYMED_TEST_DATABASE_URL");
if (!databaseUrl) throw new Error("Run these tests through with_database.sh.");

const secret = "local-test-secret-0123456789abcdef";
const sql = connect(databaseUrl, 6);
const deps: SnapshotDeps = { sql, verifier: new JwtVerifier({ hmacSecret: secret }), maxBodyBytes: 1024 * 1024 };
const push = pushChangesHandler(deps);
const pull = pullChangesHandler(deps);
const test = (name: string, fn: () => Promise<void>) =>
  Deno.test({ name, fn, sanitizeResources: false, sanitizeOps: false });

type Json = Record<string, unknown>;

const encoder = new TextEncoder();
function base64Url(bytes: Uint8Array | string): string {
  const raw = typeof bytes === "string" ? encoder.encode(bytes) : bytes;
  return btoa(String.fromCharCode(...raw)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

async function tokenFor(userId: string): Promise<string> {
  const claims = { sub: userId, role: "authenticated", aud: "authenticated", exp: Math.floor(Date.now() / 1000) + 3600 };
  const body = `${base64Url(JSON.stringify({ alg: "HS256", typ: "JWT" }))}.${base64Url(JSON.stringify(claims))}`;
  const key = await crypto.subtle.importKey("raw", encoder.encode(secret), { name: "HMAC", hash: "SHA-256" }, false, [
    "sign",
  ]);
  return `${body}.${base64Url(new Uint8Array(await crypto.subtle.sign("HMAC", key, encoder.encode(body))))}`;
}

async function call(handler: (r: Request) => Promise<Response>, body: unknown, token?: string | null) {
  const headers: Record<string, string> = { "content-type": "application/json" };
  if (token) headers.authorization = `Bearer ${token}`;
  const res = await handler(new Request("http://localhost/", { method: "POST", headers, body: JSON.stringify(body) }));
  return { status: res.status, body: await res.json() as Json };
}

// A pharmacy of its own with a member, and an outsider who owns another pharmacy.
async function pharmacy() {
  const id = `ph_${crypto.randomUUID().slice(0, 8)}`;
  const other = `${id}_other`;
  const [member, outsider] = [crypto.randomUUID(), crypto.randomUUID()];
  await sql`insert into auth.users (id, email) values
    (${member}, ${member + "@example.com"}), (${outsider}, ${outsider + "@example.com"})`;
  await sql`insert into public.pharmacies (id, name) values (${id}, 'Harbor Lane Pharmacy'), (${other}, 'Riverside')`;
  await sql`insert into public.pharmacy_members (pharmacy_id, user_id, role, status) values
    (${id}, ${member}, 'owner', 'active'), (${other}, ${outsider}, 'owner', 'active')`;
  return { id, other, member, outsider };
}

// Every field of `expected` is in `actual` with the same value.
function holds(actual: unknown, expected: Json, where: string) {
  assert(actual !== null && typeof actual === "object", `${where}: ${JSON.stringify(actual)} is not an object`);
  for (const [key, value] of Object.entries(expected)) {
    assertEquals((actual as Json)[key], value, `${where}, field "${key}" of ${JSON.stringify(actual)}`);
  }
}

interface Step {
  push?: Json;
  pull?: Json;
  repeat?: number;
  as?: "member" | "outsider" | "nobody";
  status: number;
  answer?: Json;
  answer_same_as_step?: number;
  changes?: { seq: number; table: string; row: Json }[];
}

const casesText = await Deno.readTextFile(new URL("./change_cases.json", import.meta.url));
const cases = (JSON.parse(casesText) as { cases: { name: string; steps: Step[] }[] }).cases;

for (const theCase of cases) {
  test(`shared case: ${theCase.name}`, async () => {
    const ph = await pharmacy();
    const tokens = { member: await tokenFor(ph.member), outsider: await tokenFor(ph.outsider), nobody: null };
    const steps = JSON.parse(
      JSON.stringify(theCase.steps).replaceAll("{pharmacy}", ph.id).replaceAll("{other}", ph.other),
    ) as Step[];
    const answers: Json[] = [];
    for (const [i, step] of steps.entries()) {
      const where = `${theCase.name}, step ${i + 1}`;
      const body = structuredClone(step.push ?? step.pull) as Json;
      if (step.repeat !== undefined) {
        const changes = body.changes as unknown[];
        body.changes = Array.from({ length: step.repeat }, () => changes[0]);
      }
      const got = await call(step.push ? push : pull, body, tokens[step.as ?? "member"]);
      answers.push(got.body);
      assertEquals(got.status, step.status, `${where}: ${JSON.stringify(got.body)}`);
      if (step.answer) holds(got.body, step.answer, where);
      if (step.answer_same_as_step !== undefined) assertEquals(got.body, answers[step.answer_same_as_step], where);
      if (got.status === 200) assertEquals(typeof got.body[step.push ? "synced_at" : "pulled_at"], "string", where);
      if (step.changes) {
        const pulled = got.body.changes as { seq: number; table: string; row: Json }[];
        assertEquals(pulled.length, step.changes.length, `${where}: ${JSON.stringify(pulled)}`);
        step.changes.forEach((expected, n) => {
          assertEquals([pulled[n].seq, pulled[n].table], [expected.seq, expected.table], `${where}, change ${n + 1}`);
          holds(pulled[n].row, expected.row, `${where}, change ${n + 1}`);
        });
      }
    }
  });
}

test("pages pushed at once get every sequence once, in commit order, and a puller misses none", async () => {
  const ph = await pharmacy();
  const token = await tokenFor(ph.member);
  const page = (n: number) => ({
    pharmacy_id: ph.id,
    push_id: `page-${n}`,
    changes: Array.from({ length: 40 }, (_, i) => ({
      table: "sales",
      row: { id: `s-${n}-${i}`, pharmacy_id: ph.id, total: 1, updated_at: "2026-12-17T10:00:00.000" },
    })),
  });
  const pulledSoFar: number[] = [];
  let after = 0;
  const puller = (async () => {
    for (let round = 0; round < 20; round++) {
      const got = await call(pull, { pharmacy_id: ph.id, after, limit: 2000 }, token);
      for (const c of got.body.changes as { seq: number }[]) pulledSoFar.push(c.seq);
      after = got.body.last_seq as number;
    }
  })();
  const answers = await Promise.all([1, 2, 3, 4, 5, 6].map((n) => call(push, page(n), token)));
  await puller;
  for (const a of answers) assertEquals([a.status, a.body.applied], [200, 40]);
  const lastSeqs = answers.map((a) => a.body.last_seq as number).sort((x, y) => x - y);
  assertEquals(lastSeqs, [40, 80, 120, 160, 200, 240]);

  const rest = await call(pull, { pharmacy_id: ph.id, after, limit: 2000 }, token);
  for (const c of rest.body.changes as { seq: number }[]) pulledSoFar.push(c.seq);
  assertEquals(pulledSoFar, Array.from({ length: 240 }, (_, i) => i + 1), "the puller saw every sequence in order");
  assertEquals(rest.body.head, 240);
});

test("a body over the size limit is refused with 413 and applies nothing", async () => {
  const ph = await pharmacy();
  const token = await tokenFor(ph.member);
  const big = "x".repeat(1024 * 1024);
  const got = await call(push, {
    pharmacy_id: ph.id,
    push_id: "big",
    changes: [{ table: "products", row: { id: "p1", pharmacy_id: ph.id, name: big } }],
  }, token);
  assertEquals(got.status, 413);
  assertEquals(got.body.error, "Changes are too large to sync: the limit is 1 MB.");
  const [{ count }] = await sql`select count(*)::int as count from public.pharmacy_changes where pharmacy_id = ${ph.id}`;
  assertEquals(count, 0);
});

test("(closing the change tests' database pool)", async () => {
  await sql.end({ timeout: 5 });
});
