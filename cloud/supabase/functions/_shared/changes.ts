// The two change functions' handlers ("changes-v1"). The stand-in (tools/cloud-dev) keeps the
// same rules; both are run against tests/change_cases.json.
import {
  answer,
  caller,
  handler,
  isObject,
  type Json,
  nonBlankText,
  readBody,
  Refusal,
  requireActiveMember,
} from "./snapshot.ts";

export const maxChangesPerPage = 2000;
export const defaultPullLimit = 500;

type Kind = "versioned" | "append";

// The rows a change may carry, each with its key field (the pharmacy is implied) and its kind:
// versioned rows are replaced by a later `updated_at`, append rows are written once.
const changeTables: Record<string, { key: string; kind: Kind }> = {
  pharmacies: { key: "id", kind: "versioned" },
  users: { key: "id", kind: "versioned" },
  app_settings: { key: "key", kind: "versioned" },
  suppliers: { key: "id", kind: "versioned" },
  products: { key: "id", kind: "versioned" },
  payment_methods: { key: "code", kind: "versioned" },
  stock_batches: { key: "id", kind: "versioned" },
  sales: { key: "id", kind: "versioned" },
  stock_movements: { key: "id", kind: "append" },
  sale_items: { key: "id", kind: "append" },
  refunds: { key: "id", kind: "append" },
  refund_items: { key: "id", kind: "append" },
  cash_floats: { key: "id", kind: "append" },
  day_closings: { key: "id", kind: "append" },
  audit_events: { key: "id", kind: "append" },
};

function changesTooLarge(limit: number): Refusal {
  const megabytes = Math.floor(limit / (1024 * 1024));
  return new Refusal(413, { error: `Changes are too large to sync: the limit is ${megabytes} MB.` });
}

function wholeNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && Math.abs(value) <= 9e15;
}

interface Change {
  table: string;
  key: string;
  row: Json;
}

// The change with its key, or null when it is malformed: not an object, an unknown table, a row
// without its key, of another pharmacy, or (for the stock ledger) a batch or a movement without
// its quantities.
function checkedChange(change: unknown, pharmacyId: string): Change | null {
  if (!isObject(change) || !nonBlankText(change.table) || !Object.hasOwn(changeTables, change.table)) return null;
  const row = change.row;
  if (!isObject(row)) return null;
  const table = change.table;
  const key = row[changeTables[table].key];
  if (!nonBlankText(key)) return null;
  if (table === "pharmacies") {
    if (key !== pharmacyId) return null;
  } else if (row.pharmacy_id !== pharmacyId) {
    return null;
  }
  if (table === "stock_batches" && !wholeNumber(row.quantity_received)) return null;
  if (
    table === "stock_movements" &&
    (!nonBlankText(row.batch_id) || !nonBlankText(row.movement_type) || !wholeNumber(row.quantity))
  ) return null;
  return { table, key, row };
}

// A missing or non-text stamp counts as the earliest.
function stampOf(row: Json): string {
  return typeof row.updated_at === "string" ? row.updated_at : "";
}

// The body as an object, or an empty one when it is not one (the caller then names what is
// missing, as the stand-in does).
async function bodyObject(req: Request, limit: number): Promise<Json> {
  const text = await readBody(req, limit, changesTooLarge);
  try {
    const body = JSON.parse(text);
    return isObject(body) ? body : {};
  } catch {
    return {};
  }
}

interface Write extends Change {
  live: boolean;
}

// Applies a page of changes in one transaction with the pharmacy's sequence row locked.
export const pushChangesHandler = handler(async (req, { sql, verifier, maxBodyBytes }) => {
  const user = await caller(req, verifier);
  const body = await bodyObject(req, maxBodyBytes);
  const list = body.changes;
  if (!Array.isArray(list)) throw new Refusal(400, { error: "Changes are required." });
  const pharmacyId = body.pharmacy_id;
  if (!nonBlankText(pharmacyId)) throw new Refusal(400, { error: "Changes are missing a pharmacy id." });
  const pushIdValue = body.push_id;
  if (pushIdValue !== undefined && pushIdValue !== null && !(nonBlankText(pushIdValue) && pushIdValue.length <= 200)) {
    throw new Refusal(400, { error: "Changes push_id must be a text of at most 200 characters." });
  }
  const pushId = nonBlankText(pushIdValue) ? pushIdValue : "";
  if (list.length > maxChangesPerPage) {
    throw new Refusal(413, { error: `Too many changes in one page: the limit is ${maxChangesPerPage}.` });
  }
  await requireActiveMember(sql, user.sub, pharmacyId);
  const changes = list.map((c, i) => {
    const checked = checkedChange(c, pharmacyId);
    if (!checked) throw new Refusal(400, { error: `Change ${i + 1} is invalid.` });
    return checked;
  });

  const result = await sql.begin(async (tx) => {
    await requireActiveMember(tx, user.sub, pharmacyId);
    await tx`insert into public.pharmacy_change_heads (pharmacy_id) values (${pharmacyId}) on conflict do nothing`;
    const [locked] = await tx`
      select last_seq from public.pharmacy_change_heads where pharmacy_id = ${pharmacyId} for update`;
    let head = Number(locked.last_seq);
    if (pushId) {
      const earlier = await tx`
        select answer from public.pharmacy_change_pushes where pharmacy_id = ${pharmacyId} and push_id = ${pushId}`;
      if (earlier.length > 0) return earlier[0].answer as Json;
    }

    const slot = (table: string, key: string) => `${table}\n${key}`;
    const keysText = JSON.stringify(changes.map((c) => ({ t: c.table, k: c.key })));
    const heldRows = await tx`
      select c.table_name, c.row_key, c.updated_at
        from public.pharmacy_changes c
        join (select distinct t, k from jsonb_to_recordset(${keysText}::text::jsonb) as k(t text, k text)) k
          on c.table_name = k.t and c.row_key = k.k
       where c.pharmacy_id = ${pharmacyId}`;
    const held = new Map<string, string>();
    for (const r of heldRows) held.set(slot(r.table_name, r.row_key), r.updated_at ?? "");

    // Each change against what is held or written earlier in this page; a row written twice in
    // one page keeps its last form, at its last place.
    const writes: Write[] = [];
    const pending = new Map<string, number>();
    const touchedBatches: string[] = [];
    const lastMovementOf = new Map<string, Json>();
    let applied = 0;
    let unchanged = 0;
    for (const c of changes) {
      if (c.table === "stock_batches") {
        touchedBatches.push(c.key);
      } else if (c.table === "stock_movements") {
        touchedBatches.push(c.row.batch_id as string);
        lastMovementOf.set(c.row.batch_id as string, c.row);
      }
      const at = slot(c.table, c.key);
      const earlier = pending.get(at);
      const known = earlier !== undefined || held.has(at);
      const heldStamp = earlier !== undefined ? stampOf(writes[earlier].row) : held.get(at) ?? "";
      const take = !known || (changeTables[c.table].kind === "versioned" && stampOf(c.row) > heldStamp);
      if (!take) {
        unchanged++;
        continue;
      }
      applied++;
      if (earlier !== undefined) writes[earlier].live = false;
      pending.set(at, writes.length);
      writes.push({ ...c, live: true });
    }

    const store = async (rows: Change[]) => {
      if (rows.length === 0) return;
      const text = JSON.stringify(rows.map((w) => ({
        t: w.table,
        k: w.key,
        s: ++head,
        u: typeof w.row.updated_at === "string" ? w.row.updated_at : null,
        r: w.row,
      })));
      await tx`
        insert into public.pharmacy_changes (pharmacy_id, table_name, row_key, seq, updated_at, row_data, changed_by)
        select ${pharmacyId}, w.t, w.k, w.s, w.u, w.r, ${user.sub}::uuid
          from jsonb_to_recordset(${text}::text::jsonb) as w(t text, k text, s bigint, u text, r jsonb)
        on conflict (pharmacy_id, table_name, row_key) do update
           set seq = excluded.seq, updated_at = excluded.updated_at, row_data = excluded.row_data,
               changed_by = excluded.changed_by`;
    };
    await store(writes.filter((w) => w.live));

    // Two registers sold more of a batch than it held: the cloud records the difference once, so
    // every workstation's ledger ends at zero, never below.
    const batches = [...new Set(touchedBatches)];
    const oversold: Change[] = [];
    if (batches.length > 0) {
      const ledgers = await tx`
        select b.row_key as batch_id, b.row_data -> 'product_id' as product_id,
               ((b.row_data ->> 'quantity_received')::numeric
                 + coalesce((select sum((m.row_data ->> 'quantity')::numeric)
                               from public.pharmacy_changes m
                              where m.pharmacy_id = b.pharmacy_id and m.table_name = 'stock_movements'
                                and m.row_data ->> 'batch_id' = b.row_key
                                and m.row_data ->> 'movement_type' <> 'purchase'), 0))::text as ledger,
               (select m.row_data from public.pharmacy_changes m
                 where m.pharmacy_id = b.pharmacy_id and m.table_name = 'stock_movements'
                   and m.row_data ->> 'batch_id' = b.row_key
                 order by m.seq desc limit 1) as latest
          from public.pharmacy_changes b
         where b.pharmacy_id = ${pharmacyId} and b.table_name = 'stock_batches' and b.row_key in (select jsonb_array_elements_text(${JSON.stringify(batches)}::text::jsonb))`;
      const byBatch = new Map(ledgers.map((l) => [l.batch_id as string, l]));
      let seq = head;
      for (const batch of batches) {
        const l = byBatch.get(batch);
        const ledger = l ? Number(l.ledger) : 0;
        if (!l || ledger >= 0) continue;
        const last = lastMovementOf.get(batch) ?? (l.latest as Json | null);
        if (!last) continue;
        const id = `oversold-${batch}-${++seq}`;
        oversold.push({
          table: "stock_movements",
          key: id,
          row: {
            id,
            pharmacy_id: pharmacyId,
            product_id: l.product_id ?? null,
            batch_id: batch,
            movement_type: "oversold",
            quantity: -ledger,
            reference_id: null,
            reference_type: null,
            notes: "oversold across registers",
            created_by: last.created_by ?? null,
            created_at: last.created_at ?? null,
          },
        });
      }
    }
    await store(oversold);

    await tx`update public.pharmacy_change_heads set last_seq = ${head} where pharmacy_id = ${pharmacyId}`;
    const outcome: Json = {
      ok: true,
      push_id: pushId,
      applied,
      unchanged,
      overdraws: oversold.length,
      last_seq: head,
      synced_at: new Date().toISOString(),
    };
    if (pushId) {
      await tx`
        delete from public.pharmacy_change_pushes
         where pharmacy_id = ${pharmacyId} and pushed_at < now() - interval '30 days'`;
      await tx`
        insert into public.pharmacy_change_pushes (pharmacy_id, push_id, answer, pushed_by)
        values (${pharmacyId}, ${pushId}, ${JSON.stringify(outcome)}::text::jsonb, ${user.sub}::uuid)`;
    }
    return outcome;
  });
  return answer(200, result);
});

// Answers the pharmacy's rows whose sequence is above `after`, in sequence order, a page at a time.
export const pullChangesHandler = handler(async (req, { sql, verifier, maxBodyBytes }) => {
  const user = await caller(req, verifier);
  const body = await bodyObject(req, maxBodyBytes);
  const pharmacyId = body.pharmacy_id;
  if (!nonBlankText(pharmacyId)) throw new Refusal(400, { error: "Pharmacy id is required." });
  const after = body.after === undefined ? 0 : body.after;
  if (!wholeNumber(after) || after < 0) {
    throw new Refusal(400, { error: "after must be a whole number of at least 0." });
  }
  const limit = body.limit === undefined ? defaultPullLimit : body.limit;
  if (!wholeNumber(limit) || limit < 1 || limit > maxChangesPerPage) {
    throw new Refusal(400, { error: `limit must be a whole number from 1 to ${maxChangesPerPage}.` });
  }
  await requireActiveMember(sql, user.sub, pharmacyId);

  // One statement: the page and the head as of one moment.
  const [row] = await sql`
    with page as (
      select seq, table_name, row_data from public.pharmacy_changes
       where pharmacy_id = ${pharmacyId} and seq > ${after}
       order by seq
       limit ${limit + 1})
    select coalesce((select last_seq from public.pharmacy_change_heads where pharmacy_id = ${pharmacyId}), 0)::text
             as head,
           coalesce((select json_agg(json_build_object('seq', seq, 'table', table_name, 'row', row_data) order by seq)
                       from page), '[]')::text as changes,
           clock_timestamp() as now`;
  const page = JSON.parse(row.changes) as { seq: number }[];
  const more = page.length > limit;
  if (more) page.length = limit;
  return answer(200, {
    ok: true,
    changes: page,
    last_seq: page.length > 0 ? page[page.length - 1].seq : after,
    more,
    head: Number(row.head),
    pulled_at: new Date(row.now).toISOString(),
  });
});
