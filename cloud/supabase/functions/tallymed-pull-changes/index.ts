// POST {"pharmacy_id", "after", "limit"}: answers the pharmacy's rows changed after a sequence.
import { pullChangesHandler } from "../_shared/changes.ts";
import { depsFromEnvironment } from "../_shared/env.ts";

Deno.serve(pullChangesHandler(depsFromEnvironment()));
