-- Tallymed's cloud: pharmacies, who belongs to them, and one shared snapshot per pharmacy.
--
-- Workstations read their memberships through the REST layer (row-level security decides what a
-- caller sees) and reach the snapshots only through the two edge functions, which connect with
-- the database URL of the project and check the membership themselves.

create table public.pharmacies (
    id text primary key check (length(btrim(id)) > 0),
    name text not null check (length(btrim(name)) > 0),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now()
);

create table public.pharmacy_members (
    pharmacy_id text not null references public.pharmacies (id) on delete cascade,
    user_id uuid not null references auth.users (id) on delete cascade,
    role text not null default 'cashier'
        check (role in ('owner', 'manager', 'pharmacist', 'cashier', 'inventory_clerk', 'viewer')),
    status text not null default 'active' check (status in ('active', 'inactive')),
    created_at timestamptz not null default now(),
    updated_at timestamptz not null default now(),
    primary key (pharmacy_id, user_id)
);

-- The sign-in read filters by user; the primary key leads with the pharmacy.
create index pharmacy_members_user_id on public.pharmacy_members (user_id);

-- The pharmacy's current snapshot. The payload is kept as the text that was pushed (json, not
-- jsonb): a pull hands back exactly what the last workstation sent, key order included.
create table public.pharmacy_snapshots (
    pharmacy_id text primary key references public.pharmacies (id) on delete cascade,
    revision bigint not null check (revision > 0),
    payload json not null,
    counts jsonb not null default '{}'::jsonb,
    synced_at timestamptz not null,
    pushed_by uuid references auth.users (id) on delete set null,
    last_push_id text
);

-- Every applied push id with its answer, so a push whose answer was lost on the way and is sent
-- again gets that answer instead of a conflict with itself.
create table public.pharmacy_snapshot_pushes (
    pharmacy_id text not null references public.pharmacies (id) on delete cascade,
    push_id text not null check (length(push_id) between 1 and 200),
    revision bigint not null,
    counts jsonb not null,
    synced_at timestamptz not null,
    pushed_by uuid references auth.users (id) on delete set null,
    primary key (pharmacy_id, push_id)
);

-- Each push drops its pharmacy's entries older than a month: a lost answer is retried within
-- minutes, and the log would otherwise grow by every push for ever.
create index pharmacy_snapshot_pushes_age on public.pharmacy_snapshot_pushes (pharmacy_id, synced_at);

alter table public.pharmacies enable row level security;
alter table public.pharmacy_members enable row level security;
alter table public.pharmacy_snapshots enable row level security;
alter table public.pharmacy_snapshot_pushes enable row level security;

-- The platform grants every new public table to its API roles; take back all but the reads the
-- workstation makes. Members are added and deactivated through the two procedures below.
revoke all on public.pharmacies, public.pharmacy_members, public.pharmacy_snapshots,
    public.pharmacy_snapshot_pushes from anon, authenticated;
grant select on public.pharmacies, public.pharmacy_members to authenticated;

create policy "members read their own memberships" on public.pharmacy_members
    for select to authenticated
    using (user_id = (select auth.uid()));

-- An inactive member keeps seeing its own membership row (so it can tell it was deactivated) but
-- no longer the pharmacy's name.
create policy "active members read their pharmacies" on public.pharmacies
    for select to authenticated
    using (exists (select 1
                     from public.pharmacy_members m
                    where m.pharmacy_id = pharmacies.id
                      and m.user_id = (select auth.uid())
                      and m.status = 'active'));

-- The snapshot tables have row-level security and no policy: nobody but the functions' own
-- connection (the table owner) reads or writes them.

-- The workstation calls this before anyone has signed in (with the publishable key alone), so
-- the anonymous role may run it; it reveals nothing but readiness and the format version.
create function public.tallymed_cloud_health()
    returns json
    language sql
    stable
    set search_path = ''
as $$
    select json_build_object(
        'ok', true,
        'schema_version', 3,
        'checked_at', to_char(now() at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'))
$$;

revoke execute on function public.tallymed_cloud_health() from public;
grant execute on function public.tallymed_cloud_health() to anon, authenticated, service_role;

-- Raises unless the caller is an active owner of the pharmacy.
create function public.tallymed_require_owner(p_pharmacy_id text)
    returns void
    language plpgsql
    stable
    security definer
    set search_path = ''
as $$
begin
    if not exists (select 1
                     from public.pharmacy_members
                    where pharmacy_id = p_pharmacy_id
                      and user_id = auth.uid()
                      and role = 'owner'
                      and status = 'active') then
        raise exception 'Only an active owner of the pharmacy can manage its members.'
            using errcode = '42501';
    end if;
end
$$;

-- Refuses a change that would leave the pharmacy without an active owner.
create function public.tallymed_keep_an_owner(p_pharmacy_id text, p_user_id uuid)
    returns void
    language plpgsql
    security definer
    set search_path = ''
as $$
begin
    if not exists (select 1
                     from public.pharmacy_members
                    where pharmacy_id = p_pharmacy_id
                      and user_id <> p_user_id
                      and role = 'owner'
                      and status = 'active') then
        raise exception 'A pharmacy needs at least one active owner.'
            using errcode = '23514';
    end if;
end
$$;

-- Adds an account (already signed up with the auth service) to the caller's pharmacy, or
-- reactivates it and sets its role when it is a member already.
create function public.tallymed_add_member(p_pharmacy_id text, p_email text, p_role text default 'cashier')
    returns json
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_user uuid;
    v_row public.pharmacy_members;
begin
    perform public.tallymed_require_owner(p_pharmacy_id);
    if p_role is null or p_role not in ('owner', 'manager', 'pharmacist', 'cashier', 'inventory_clerk', 'viewer') then
        raise exception 'Unknown role "%".', p_role using errcode = '22023';
    end if;
    select id into v_user from auth.users where lower(email) = lower(btrim(p_email));
    if v_user is null then
        raise exception 'No account uses the e-mail %. Sign the person up first.', p_email
            using errcode = 'P0002';
    end if;
    if p_role <> 'owner' and exists (select 1 from public.pharmacy_members
                                      where pharmacy_id = p_pharmacy_id and user_id = v_user
                                        and role = 'owner' and status = 'active') then
        perform public.tallymed_keep_an_owner(p_pharmacy_id, v_user);
    end if;
    insert into public.pharmacy_members (pharmacy_id, user_id, role, status)
    values (p_pharmacy_id, v_user, p_role, 'active')
    on conflict (pharmacy_id, user_id)
        do update set role = excluded.role, status = 'active', updated_at = now()
    returning * into v_row;
    return json_build_object('pharmacy_id', v_row.pharmacy_id, 'user_id', v_row.user_id,
                             'role', v_row.role, 'status', v_row.status);
end
$$;

-- Deactivates or reactivates a member; a deactivated member can no longer push or pull.
create function public.tallymed_set_member_status(p_pharmacy_id text, p_user_id uuid, p_status text)
    returns json
    language plpgsql
    security definer
    set search_path = ''
as $$
declare
    v_row public.pharmacy_members;
begin
    perform public.tallymed_require_owner(p_pharmacy_id);
    if p_status is null or p_status not in ('active', 'inactive') then
        raise exception 'Unknown member status "%".', p_status using errcode = '22023';
    end if;
    if p_status = 'inactive' then
        perform public.tallymed_keep_an_owner(p_pharmacy_id, p_user_id);
    end if;
    update public.pharmacy_members
       set status = p_status, updated_at = now()
     where pharmacy_id = p_pharmacy_id and user_id = p_user_id
    returning * into v_row;
    if v_row.user_id is null then
        raise exception 'That account is not a member of the pharmacy.' using errcode = 'P0002';
    end if;
    return json_build_object('pharmacy_id', v_row.pharmacy_id, 'user_id', v_row.user_id,
                             'role', v_row.role, 'status', v_row.status);
end
$$;

revoke execute on function public.tallymed_require_owner(text), public.tallymed_keep_an_owner(text, uuid),
    public.tallymed_add_member(text, text, text), public.tallymed_set_member_status(text, uuid, text)
    from public, anon, authenticated;
grant execute on function public.tallymed_add_member(text, text, text),
    public.tallymed_set_member_status(text, uuid, text) to authenticated;
