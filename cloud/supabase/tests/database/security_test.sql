-- Who reads what through the REST layer: the same roles and claims the platform sets for a
-- request, against the policies and grants of the migrations.
begin;
create extension if not exists pgtap;
select plan(35);

insert into auth.users (id, email) values
    ('00000000-0000-4000-8000-00000000000a', 'ama@example.com'),   -- owner of Harbor Lane
    ('00000000-0000-4000-8000-00000000000b', 'kofi@example.com'),  -- cashier of Harbor Lane
    ('00000000-0000-4000-8000-00000000000c', 'yaw@example.com'),   -- deactivated at Harbor Lane
    ('00000000-0000-4000-8000-00000000000d', 'esi@example.com'),   -- Riverside only
    ('00000000-0000-4000-8000-00000000000e', 'abena@example.com'); -- signed up, in no pharmacy
insert into public.pharmacies (id, name) values ('ph_harbor', 'Harbor Lane Pharmacy'), ('ph_river', 'Riverside Pharmacy');
insert into public.pharmacy_members (pharmacy_id, user_id, role, status) values
    ('ph_harbor', '00000000-0000-4000-8000-00000000000a', 'owner', 'active'),
    ('ph_harbor', '00000000-0000-4000-8000-00000000000b', 'cashier', 'active'),
    ('ph_harbor', '00000000-0000-4000-8000-00000000000c', 'cashier', 'inactive'),
    ('ph_river', '00000000-0000-4000-8000-00000000000d', 'manager', 'active');
insert into public.pharmacy_snapshots (pharmacy_id, revision, payload, counts, synced_at)
values ('ph_harbor', 4, '{"pharmacy_id":"ph_harbor"}', '{}', now());
insert into public.pharmacy_snapshot_pushes (pharmacy_id, push_id, revision, counts, synced_at)
values ('ph_harbor', 'push-1', 4, '{}', now());
insert into public.pharmacy_change_heads (pharmacy_id, last_seq) values ('ph_harbor', 1);
insert into public.pharmacy_changes (pharmacy_id, table_name, row_key, seq, updated_at, row_data)
values ('ph_harbor', 'products', 'p1', 1, '2026-12-17T10:00:00.000', '{"id":"p1","pharmacy_id":"ph_harbor"}');
insert into public.pharmacy_change_pushes (pharmacy_id, push_id, answer) values ('ph_harbor', 'push-1', '{}');

-- Becomes a caller as the REST layer does: the role of the token and its claims for the request.
create function pg_temp.act_as(p_user uuid) returns void language plpgsql as $$
begin
    reset role;
    if p_user is null then
        perform set_config('request.jwt.claims', '{"role":"anon"}', true);
        set local role anon;
    else
        perform set_config('request.jwt.claims',
                           json_build_object('sub', p_user, 'role', 'authenticated')::text, true);
        set local role authenticated;
    end if;
end
$$;

-- The workstation's membership read, with the embedded pharmacy as the REST layer builds it.
create function pg_temp.membership_read(p_user uuid) returns table (pharmacy_id text, role text, status text, pharmacy json)
language sql as $$
    select m.pharmacy_id, m.role, m.status,
           (select json_build_object('name', p.name) from public.pharmacies p where p.id = m.pharmacy_id)
      from public.pharmacy_members m
     where m.user_id = p_user and m.status = 'active'
     order by m.pharmacy_id
$$;

select is_empty($$ select tablename from pg_tables where schemaname = 'public' and not rowsecurity $$,
                'every public table has row-level security');

-- Anonymous: the publishable key alone reads nothing and writes nothing.
select pg_temp.act_as(null);
select throws_ok($$ select count(*) from public.pharmacies $$, '42501', null, 'anonymous may not read pharmacies');
select throws_ok($$ select count(*) from public.pharmacy_members $$, '42501', null,
                 'anonymous may not read memberships');
select throws_ok($$ select count(*) from public.pharmacy_snapshots $$, '42501', null,
                 'anonymous may not read snapshots');
select throws_ok($$ insert into public.pharmacies (id, name) values ('ph_x', 'X') $$, '42501', null,
                 'anonymous may not create a pharmacy');

-- An active cashier: its own membership with the pharmacy's name, nothing of anyone else.
select pg_temp.act_as('00000000-0000-4000-8000-00000000000b');
select results_eq($$ select pharmacy_id, role, status, pharmacy::text from pg_temp.membership_read('00000000-0000-4000-8000-00000000000b') $$,
                  $$ values ('ph_harbor', 'cashier', 'active', '{"name" : "Harbor Lane Pharmacy"}') $$,
                  'a member reads its membership with the pharmacy''s name embedded');
select is((select count(*) from public.pharmacy_members), 1::bigint,
          'a member sees its own membership only, not its colleagues''');
select is_empty($$ select * from pg_temp.membership_read('00000000-0000-4000-8000-00000000000a') $$,
                'asking for another account''s memberships gives nothing');
select results_eq($$ select id from public.pharmacies $$, $$ values ('ph_harbor') $$,
                  'a member sees its own pharmacy and no other');
select throws_ok($$ select * from public.pharmacy_snapshots $$, '42501', null,
                 'a member may not read the snapshot store directly');
select throws_ok($$ select * from public.pharmacy_snapshot_pushes $$, '42501', null,
                 'a member may not read the push log');
select throws_ok($$ select * from public.pharmacy_changes $$, '42501', null,
                 'a member may not read the change rows directly: only through the functions');
select throws_ok($$ select * from public.pharmacy_change_heads $$, '42501', null,
                 'a member may not read the sequence counters');
select throws_ok($$ select * from public.pharmacy_change_pushes $$, '42501', null,
                 'a member may not read the change push log');
select throws_ok($$ update public.pharmacy_change_heads set last_seq = 0 $$, '42501', null,
                 'a member may not move the sequence back');
select throws_ok($$ update public.pharmacy_members set role = 'owner' $$, '42501', null,
                 'a member may not promote itself');
select throws_ok($$ insert into public.pharmacy_members (pharmacy_id, user_id) values ('ph_river', '00000000-0000-4000-8000-00000000000b') $$,
                 '42501', null, 'a member may not join another pharmacy by itself');
select throws_ok($$ update public.pharmacy_snapshots set revision = 1 $$, '42501', null,
                 'a member may not rewrite the snapshot');
select throws_ok($$ select public.tallymed_add_member('ph_harbor', 'abena@example.com', 'cashier') $$, '42501',
                 'Only an active owner of the pharmacy can manage its members.', 'a cashier may not add members');

-- A deactivated member: its own row says so, the pharmacy's name is gone, the sign-in read is empty.
select pg_temp.act_as('00000000-0000-4000-8000-00000000000c');
select is_empty($$ select * from pg_temp.membership_read('00000000-0000-4000-8000-00000000000c') $$,
                'an inactive member gets no active membership');
select results_eq($$ select status from public.pharmacy_members $$, $$ values ('inactive') $$,
                  'an inactive member still sees that it was deactivated');
select is((select count(*) from public.pharmacies), 0::bigint, 'an inactive member no longer sees the pharmacy');

-- A member of another pharmacy: nothing of Harbor Lane.
select pg_temp.act_as('00000000-0000-4000-8000-00000000000d');
select results_eq($$ select pharmacy_id, pharmacy::text from pg_temp.membership_read('00000000-0000-4000-8000-00000000000d') $$,
                  $$ values ('ph_river', '{"name" : "Riverside Pharmacy"}') $$,
                  'a member of another pharmacy reads only that one');
select is((select count(*) from public.pharmacies where id = 'ph_harbor'), 0::bigint,
          'a non-member does not see the pharmacy');

-- The owner manages the pharmacy's members through the two procedures.
select pg_temp.act_as('00000000-0000-4000-8000-00000000000a');
select is(public.tallymed_add_member('ph_harbor', ' Abena@Example.com ', 'pharmacist')::jsonb,
          '{"pharmacy_id":"ph_harbor","user_id":"00000000-0000-4000-8000-00000000000e","role":"pharmacist","status":"active"}'::jsonb,
          'an owner adds a signed-up account by its e-mail, whatever its case and spaces');
select is(public.tallymed_add_member('ph_harbor', 'yaw@example.com', 'manager')::jsonb ->> 'status', 'active',
          'adding a deactivated member again reactivates it');
select is(public.tallymed_set_member_status('ph_harbor', '00000000-0000-4000-8000-00000000000b', 'inactive')::jsonb ->> 'status',
          'inactive', 'an owner deactivates a member');
select throws_ok($$ select public.tallymed_add_member('ph_harbor', 'nobody@example.com') $$, 'P0002', null,
                 'an unknown e-mail is refused');
select throws_ok($$ select public.tallymed_add_member('ph_harbor', 'kofi@example.com', 'superuser') $$, '22023', null,
                 'an unknown role is refused');
select throws_ok($$ select public.tallymed_set_member_status('ph_harbor', '00000000-0000-4000-8000-00000000000a', 'inactive') $$,
                 '23514', 'A pharmacy needs at least one active owner.', 'the last owner cannot deactivate itself');
select throws_ok($$ select public.tallymed_add_member('ph_harbor', 'ama@example.com', 'cashier') $$,
                 '23514', 'A pharmacy needs at least one active owner.', 'the last owner cannot demote itself');
select throws_ok($$ select public.tallymed_add_member('ph_river', 'abena@example.com') $$, '42501', null,
                 'an owner of one pharmacy may not add members to another');
select throws_ok($$ select public.tallymed_set_member_status('ph_harbor', '00000000-0000-4000-8000-00000000000d', 'inactive') $$,
                 'P0002', null, 'deactivating someone who is not a member is refused');

reset role;
select results_eq($$ select user_id::text, role, status from public.pharmacy_members where pharmacy_id = 'ph_harbor' order by user_id $$,
                  $$ values ('00000000-0000-4000-8000-00000000000a', 'owner', 'active'),
                            ('00000000-0000-4000-8000-00000000000b', 'cashier', 'inactive'),
                            ('00000000-0000-4000-8000-00000000000c', 'manager', 'active'),
                            ('00000000-0000-4000-8000-00000000000e', 'pharmacist', 'active') $$,
                  'the refused calls changed nothing');

-- The deactivated cashier has lost the pharmacy at once.
select pg_temp.act_as('00000000-0000-4000-8000-00000000000b');
select is_empty($$ select * from pg_temp.membership_read('00000000-0000-4000-8000-00000000000b') $$,
                'a member deactivated by the owner no longer signs in to the pharmacy');

select * from finish();
rollback;
