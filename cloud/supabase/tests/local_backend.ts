// The cloud on one machine, for workstations under test: the snapshot and change functions
// served on 127.0.0.1 against a local PostgreSQL, behind a gateway that checks the API key and the
// access token as the hosted platform's does, and the health procedure answered by the
// database's own. Everything else (sign-in, refresh, the membership read, the stand-in's test
// switches) goes on to tallymed-cloud-dev, which signs its tokens with the secret this gateway
// checks them with (TALLYMED_CLOUD_TOKEN_SECRET).
//
//   deno.sh run --allow-net=127.0.0.1 --allow-env --allow-read local_backend.ts \
//       --stand-in http://127.0.0.1:PORT --seed SEED.json [--port 0] [--snapshot-only]
//
// --snapshot-only plays a cloud from before the change exchanges: the health answer does not
// announce them and their functions are unknown, so a workstation's fallback can be tried.
//
// The database is TALLYMED_TEST_DATABASE_URL (with_database.sh sets it). The seed is the
// stand-in's: its accounts (whose ids must be UUIDs, as the auth service's are), pharmacies and
// memberships are written into the database too, so both sides agree on who belongs where.
// The first line on stdout is "listening on http://127.0.0.1:PORT".
import { connect, type Sql } from "../functions/_shared/db.ts";
import { bearerToken, JwtVerifier } from "../functions/_shared/jwt.ts";
import { pullChangesHandler, pushChangesHandler } from "../functions/_shared/changes.ts";
import { defaultMaxBodyBytes, pullSnapshotHandler, pushSnapshotHandler } from "../functions/_shared/snapshot.ts";

interface Seed {
  publishable_key: string;
  accounts?: { id: string; email: string; name?: string }[];
  pharmacies?: { id: string; name: string }[];
  memberships?: { user: string; pharmacy: string; role?: string; status?: string }[];
}

function option(name: string, fallback?: string): string {
  const at = Deno.args.indexOf(`--${name}`);
  const value = at >= 0 ? Deno.args[at + 1] : fallback;
  if (value === undefined) {
    console.error(`--${name} is required`);
    Deno.exit(2);
  }
  return value;
}

function jsonAnswer(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });
}

async function mirrorSeed(sql: Sql, seed: Seed): Promise<void> {
  await sql.begin(async (tx) => {
    for (const a of seed.accounts ?? []) {
      await tx`insert into auth.users (id, email, raw_user_meta_data)
               values (${a.id}::uuid, ${a.email}, ${JSON.stringify({ full_name: a.name ?? null })}::text::jsonb)
               on conflict (id) do update set email = excluded.email`;
    }
    for (const p of seed.pharmacies ?? []) {
      await tx`insert into public.pharmacies (id, name) values (${p.id}, ${p.name})
               on conflict (id) do update set name = excluded.name`;
    }
    for (const m of seed.memberships ?? []) {
      await tx`insert into public.pharmacy_members (pharmacy_id, user_id, role, status)
               values (${m.pharmacy}, ${m.user}::uuid, ${m.role ?? "cashier"}, ${m.status ?? "active"})
               on conflict (pharmacy_id, user_id) do update set role = excluded.role, status = excluded.status`;
    }
  });
}

const standIn = option("stand-in").replace(/\/+$/, "");
const seed: Seed = JSON.parse(await Deno.readTextFile(option("seed")));
const port = Number(option("port", "0"));
const snapshotOnly = Deno.args.includes("--snapshot-only");
const secret = Deno.env.get("TALLYMED_CLOUD_TOKEN_SECRET");
const databaseUrl = Deno.env.get("TALLYMED_TEST_DATABASE_URL");
if (!secret || !databaseUrl) {
  console.error("TALLYMED_CLOUD_TOKEN_SECRET and TALLYMED_TEST_DATABASE_URL are required");
  Deno.exit(2);
}

const sql = connect(databaseUrl);
await mirrorSeed(sql, seed);
const verifier = new JwtVerifier({ hmacSecret: secret });
const deps = { sql, verifier, maxBodyBytes: Number(Deno.env.get("TALLYMED_MAX_BODY_BYTES") ?? defaultMaxBodyBytes) };
const functions: Record<string, (req: Request) => Promise<Response>> = {
  "tallymed-push-snapshot": pushSnapshotHandler(deps),
  "tallymed-pull-snapshot": pullSnapshotHandler(deps),
};
if (!snapshotOnly) {
  functions["tallymed-push-changes"] = pushChangesHandler(deps);
  functions["tallymed-pull-changes"] = pullChangesHandler(deps);
}

function keyRefusal(req: Request): Response | null {
  const key = req.headers.get("apikey");
  if (!key) return jsonAnswer(401, { message: "No API key found in request" });
  if (key !== seed.publishable_key) return jsonAnswer(401, { message: "Invalid API key" });
  return null;
}

// The migrations' health procedure, as the REST layer would run it.
async function health(req: Request): Promise<Response> {
  const refused = keyRefusal(req);
  if (refused) return refused;
  await req.arrayBuffer();
  const [row] = await sql`select public.tallymed_cloud_health()::text as answer`;
  const body = JSON.parse(row.answer);
  if (snapshotOnly) delete body.sync;
  return jsonAnswer(200, body);
}

// What the platform's gateway does before a function runs.
async function gateway(req: Request, name: string): Promise<Response> {
  const refused = keyRefusal(req);
  if (refused) return refused;
  const fn = functions[name];
  if (!fn) return jsonAnswer(404, { code: "NOT_FOUND", message: "Requested function was not found" });
  const token = bearerToken(req);
  if (!token || !(await verifier.verify(token))) return jsonAnswer(401, { message: "Invalid JWT" });
  return await fn(req);
}

async function forward(req: Request, url: URL): Promise<Response> {
  const headers = new Headers(req.headers);
  for (const name of ["host", "content-length", "connection", "transfer-encoding"]) headers.delete(name);
  const answer = await fetch(`${standIn}${url.pathname}${url.search}`, {
    method: req.method,
    headers,
    body: req.method === "GET" || req.method === "HEAD" ? undefined : await req.arrayBuffer(),
    redirect: "manual",
  });
  // Read whole and sent with its own length: the stand-in's answers are small, and its framing
  // headers do not describe the stream Deno would pass on.
  const body = await answer.arrayBuffer();
  const headers2 = new Headers();
  for (const name of ["content-type", "x-relay-error"]) {
    const value = answer.headers.get(name);
    if (value !== null) headers2.set(name, value);
  }
  return new Response(body, { status: answer.status, headers: headers2 });
}

const server = Deno.serve({
  hostname: "127.0.0.1",
  port,
  onListen: ({ port }) => console.log(`listening on http://127.0.0.1:${port}`),
}, async (req) => {
  const url = new URL(req.url);
  const fn = /^\/functions\/v1\/([^/]+)$/.exec(url.pathname);
  try {
    if (fn) return await gateway(req, fn[1]);
    if (req.method === "POST" && url.pathname === "/rest/v1/rpc/tallymed_cloud_health") return await health(req);
    return await forward(req, url);
  } catch (e) {
    console.error(e);
    return jsonAnswer(502, { message: "The local backend could not answer." });
  }
});

const stop = async () => {
  await server.shutdown();
  await sql.end({ timeout: 2 });
  Deno.exit(0);
};
Deno.addSignalListener("SIGTERM", stop);
Deno.addSignalListener("SIGINT", stop);
