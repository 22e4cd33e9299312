-- The change exchanges ("changes-v1"): a pharmacy's rows kept one by one, each with the sequence
-- of its last insert or replace, so that a push carries what changed and a pull what is new.
--
-- As with the snapshot tables, nobody but the two change functions' own connection (the table
-- owner) reads or writes these: they check the caller's membership themselves.

-- The pharmacy's highest sequence. A page of changes locks this row for its transaction, so
-- sequences are handed out in commit order and a puller never passes one committed late.
create table public.pharmacy_change_heads (
    pharmacy_id text primary key references public.pharmacies (id) on delete cascade,
    last_seq bigint not null default 0 check (last_seq >= 0)
);

-- One current row per (table, key): the workstation's row as it was pushed.
create table public.pharmacy_changes (
    pharmacy_id text not null references public.pharmacies (id) on delete cascade,
    table_name text not null check (table_name in (
        'pharmacies', 'users', 'app_settings', 'suppliers', 'products', 'payment_methods', 'stock_batches', 'sales',
        'stock_movements', 'sale_items', 'refunds', 'refund_items', 'cash_floats', 'day_closings', 'audit_events')),
    row_key text not null check (length(row_key) > 0),
    seq bigint not null check (seq > 0),
    -- The workstation's fixed-width local time, compared as text; null counts as the earliest.
    updated_at text,
    row_data jsonb not null,
    changed_by uuid references auth.users (id) on delete set null,
    primary key (pharmacy_id, table_name, row_key)
);

-- A pull after sequence S is a range scan.
create unique index pharmacy_changes_seq on public.pharmacy_changes (pharmacy_id, seq);
-- The stock ledger of a batch sums its movements.
create index pharmacy_changes_batch_movements on public.pharmacy_changes (pharmacy_id, (row_data ->> 'batch_id'))
    where table_name = 'stock_movements';

-- Every applied push id with its answer: a page whose answer was lost and that comes again gets
-- that answer and applies nothing.
create table public.pharmacy_change_pushes (
    pharmacy_id text not null references public.pharmacies (id) on delete cascade,
    push_id text not null check (length(push_id) between 1 and 200),
    answer jsonb not null,
    pushed_at timestamptz not null default now(),
    pushed_by uuid references auth.users (id) on delete set null,
    primary key (pharmacy_id, push_id)
);

-- Each push drops its pharmacy's entries older than a month, as the snapshot pushes do.
create index pharmacy_change_pushes_age on public.pharmacy_change_pushes (pharmacy_id, pushed_at);

alter table public.pharmacy_change_heads enable row level security;
alter table public.pharmacy_changes enable row level security;
alter table public.pharmacy_change_pushes enable row level security;

revoke all on public.pharmacy_change_heads, public.pharmacy_changes, public.pharmacy_change_pushes
    from anon, authenticated;

-- The readiness answer now names the exchanges this cloud speaks besides the snapshots.
create or replace function public.tallymed_cloud_health()
    returns json
    language sql
    stable
    set search_path = ''
as $$
    select json_build_object(
        'ok', true,
        'schema_version', 3,
        'sync', 'changes-v1',
        'checked_at', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
$$;
