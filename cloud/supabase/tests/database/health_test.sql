-- The readiness procedure the workstation calls before and after signing in.
begin;
create extension if not exists pgtap;
select plan(6);

select has_function('public', 'tallymed_cloud_health', '{}'::name[], 'the procedure exists without parameters');

set local role anon;
select is((public.tallymed_cloud_health()::jsonb - 'checked_at'), '{"ok":true,"schema_version":3,"sync":"changes-v1"}'::jsonb,
          'it answers ready, the snapshot format''s version and the change exchanges to a caller with the publishable key alone');
select matches(public.tallymed_cloud_health() ->> 'checked_at', '^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$',
               'checked_at is an ISO-8601 UTC time');
select ok(abs(extract(epoch from ((public.tallymed_cloud_health() ->> 'checked_at')::timestamptz - now()))) < 5,
          'checked_at is the database''s time now');
reset role;

set local role authenticated;
select lives_ok($$ select public.tallymed_cloud_health() $$, 'a signed-in caller may call it too');
reset role;

-- Nobody outside the API roles was left the default execute right.
select ok(not has_function_privilege('public', 'public.tallymed_cloud_health()', 'execute'),
          'the procedure is granted to the API roles, not to every role');

select * from finish();
rollback;
