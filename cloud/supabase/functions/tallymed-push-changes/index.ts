// POST {"pharmacy_id", "push_id", "changes": [{"table", "row"}, ...]}: applies a page of changes.
import { pushChangesHandler } from "../_shared/changes.ts";
import { depsFromEnvironment } from "../_shared/env.ts";

Deno.serve(pushChangesHandler(depsFromEnvironment()));
