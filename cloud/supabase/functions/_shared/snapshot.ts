// The two snapshot functions' handlers. Each takes the database and the token checker it is
// given, so the deployed functions and the local tests run the very same code.
import type { Queries, Sql } from "./db.ts";
import { bearerToken, type Claims, JwtVerifier } from "./jwt.ts";

export interface SnapshotDeps {
  sql: Sql;
  verifier: JwtVerifier;
  // Requests with a larger body are refused with 413 before they are parsed.
  maxBodyBytes: number;
}

export const defaultMaxBodyBytes = 64 * 1024 * 1024;

export type Json = Record<string, unknown>;

export function answer(status: number, body: unknown): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { "content-type": "application/json" },
  });
}

export class Refusal extends Error {
  constructor(readonly status: number, readonly body: Json) {
    super(String(body.error ?? body.message));
  }
}

export const notMember = () => new Refusal(403, { error: "Not a pharmacy member" });

export async function caller(req: Request, verifier: JwtVerifier): Promise<Claims> {
  const token = bearerToken(req);
  const claims = token ? await verifier.verify(token) : null;
  if (!claims) throw new Refusal(401, { error: "Invalid JWT", message: "Invalid JWT" });
  return claims;
}

function tooLarge(limit: number): Refusal {
  const megabytes = Math.floor(limit / (1024 * 1024));
  return new Refusal(413, {
    error: `Cloud snapshot is too large to sync: the limit is ${megabytes} MB.`,
  });
}

// Reads the body up to the limit. The declared length is checked first; a body sent without one
// (chunked) is counted as it arrives and cut off as soon as it passes the limit.
export async function readBody(
  req: Request,
  limit: number,
  refusal: (limit: number) => Refusal = tooLarge,
): Promise<string> {
  const declared = req.headers.get("content-length");
  if (declared !== null && Number(declared) > limit) throw refusal(limit);
  if (!req.body) return "";
  const reader = req.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > limit) {
      await reader.cancel();
      throw refusal(limit);
    }
    chunks.push(value);
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    bytes.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(bytes);
}

async function jsonObjectBody(req: Request, limit: number): Promise<Json> {
  return parseJsonObject(await readBody(req, limit));
}

export function parseJsonObject(text: string): Json {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    throw new Refusal(400, { error: "Request body is not valid JSON." });
  }
  if (body === null || typeof body !== "object" || Array.isArray(body)) {
    throw new Refusal(400, { error: "Request body must be a JSON object." });
  }
  return body as Json;
}

export function isObject(value: unknown): value is Json {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function nonBlankText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

export async function requireActiveMember(sql: Queries, userId: string, pharmacyId: string): Promise<void> {
  const rows = await sql`
    select 1 from public.pharmacy_members
     where pharmacy_id = ${pharmacyId} and user_id = ${userId}::uuid and status = 'active'`;
  if (rows.length === 0) throw notMember();
}

export function handler(work: (req: Request, deps: SnapshotDeps) => Promise<Response>) {
  return (deps: SnapshotDeps) => async (req: Request): Promise<Response> => {
    if (req.method !== "POST") return answer(405, { error: "Use POST." });
    try {
      return await work(req, deps);
    } catch (e) {
      if (e instanceof Refusal) return answer(e.status, e.body);
      console.error(e);
      return answer(500, { error: "Cloud sync failed." });
    }
  };
}

interface PushOutcome {
  revision: number;
  synced_at: string;
  counts: Record<string, number>;
}

function pushAnswer(o: PushOutcome): Json {
  return { ok: true, revision: o.revision, synced_at: o.synced_at, counts: o.counts };
}

function isoTime(value: Date | string): string {
  return (value instanceof Date ? value : new Date(value)).toISOString();
}

// Stores a workstation's snapshot as the pharmacy's next revision, unless another workstation
// has pushed since the revision this one started from.
export const pushSnapshotHandler = handler(async (req, { sql, verifier, maxBodyBytes }) => {
  const user = await caller(req, verifier);
  const bodyText = await readBody(req, maxBodyBytes);
  const body = parseJsonObject(bodyText);
  const payload = body.payload;
  if (!isObject(payload)) throw new Refusal(400, { error: "Snapshot payload is required." });
  const pharmacyId = payload.pharmacy_id;
  if (!nonBlankText(pharmacyId)) throw new Refusal(400, { error: "Snapshot payload is missing a pharmacy id." });
  const base = payload.base_revision;
  if (base !== undefined && base !== null && !Number.isInteger(base)) {
    throw new Refusal(400, { error: "Snapshot base_revision must be a whole number or null." });
  }
  const pushId = payload.push_id;
  if (pushId !== undefined && pushId !== null && !(nonBlankText(pushId) && pushId.length <= 200)) {
    throw new Refusal(400, { error: "Snapshot push_id must be a text of at most 200 characters." });
  }

  const counts: Record<string, number> = {};
  for (const [key, value] of Object.entries(payload)) {
    if (Array.isArray(value)) counts[key] = value.length;
  }

  const outcome = await sql.begin(async (tx) => {
    await requireActiveMember(tx, user.sub, pharmacyId);
    // The pharmacy row is the lock: it exists before the first snapshot does, so two first
    // pushes queue here as well as two later ones.
    await tx`select 1 from public.pharmacies where id = ${pharmacyId} for no key update`;
    if (nonBlankText(pushId)) {
      const earlier = await tx`
        select revision, synced_at, counts from public.pharmacy_snapshot_pushes
         where pharmacy_id = ${pharmacyId} and push_id = ${pushId}`;
      if (earlier.length > 0) {
        return {
          revision: Number(earlier[0].revision),
          synced_at: isoTime(earlier[0].synced_at),
          counts: earlier[0].counts,
        };
      }
    }
    const stored = await tx`select revision from public.pharmacy_snapshots where pharmacy_id = ${pharmacyId}`;
    const current = stored.length > 0 ? Number(stored[0].revision) : null;
    if (current !== null && base !== current) throw new Refusal(409, { error: "Cloud snapshot conflict" });
    const revision = (current ?? 0) + 1;
    const countsText = JSON.stringify(counts);
    // The database cuts the payload out of the body's own text, so a snapshot of tens of
    // megabytes is not written out a second time in the function's memory.
    const written = await tx`
      insert into public.pharmacy_snapshots
             (pharmacy_id, revision, payload, counts, synced_at, pushed_by, last_push_id)
      values (${pharmacyId}, ${revision}, ${bodyText}::text::json -> 'payload', ${countsText}::text::jsonb,
              clock_timestamp(), ${user.sub}::uuid, ${pushId ?? null})
      on conflict (pharmacy_id) do update
         set revision = excluded.revision, payload = excluded.payload, counts = excluded.counts,
             synced_at = excluded.synced_at, pushed_by = excluded.pushed_by, last_push_id = excluded.last_push_id
      returning synced_at`;
    await tx`
      delete from public.pharmacy_snapshot_pushes
       where pharmacy_id = ${pharmacyId} and synced_at < now() - interval '30 days'`;
    if (nonBlankText(pushId)) {
      await tx`
        insert into public.pharmacy_snapshot_pushes (pharmacy_id, push_id, revision, counts, synced_at, pushed_by)
        values (${pharmacyId}, ${pushId}, ${revision}, ${countsText}::text::jsonb, ${written[0].synced_at},
                ${user.sub}::uuid)`;
    }
    return { revision, synced_at: isoTime(written[0].synced_at), counts };
  });
  return answer(200, pushAnswer(outcome));
});

// Answers the pharmacy's current snapshot; before anything was pushed, the pharmacy record
// alone, so the first workstation can join it.
export const pullSnapshotHandler = handler(async (req, { sql, verifier, maxBodyBytes }) => {
  const user = await caller(req, verifier);
  const body = await jsonObjectBody(req, maxBodyBytes);
  const pharmacyId = body.pharmacy_id;
  if (!nonBlankText(pharmacyId)) throw new Refusal(400, { error: "pharmacy_id is required." });
  await requireActiveMember(sql, user.sub, pharmacyId);

  const rows = await sql`
    select s.revision, s.payload::text as payload, p.id, p.name,
           to_char(p.created_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS') as created_at,
           to_char(p.updated_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS') as updated_at,
           clock_timestamp() as now
      from public.pharmacies p
      left join public.pharmacy_snapshots s on s.pharmacy_id = p.id
     where p.id = ${pharmacyId}`;
  if (rows.length === 0) throw notMember();
  const row = rows[0];
  const out: Json = {
    ok: true,
    revision: row.revision === null ? 0 : Number(row.revision),
    pulled_at: isoTime(row.now),
    pharmacy_id: pharmacyId,
  };
  const payload: Json = row.payload === null
    ? { pharmacies: [{ id: row.id, name: row.name, created_at: row.created_at, updated_at: row.updated_at }] }
    : JSON.parse(row.payload);
  for (const [key, value] of Object.entries(payload)) {
    if (!(key in out)) out[key] = value;
  }
  return answer(200, out);
});
