// POST {"pharmacy_id": "..."}: answers the pharmacy's current snapshot and its revision.
import { depsFromEnvironment } from "../_shared/env.ts";
import { pullSnapshotHandler } from "../_shared/snapshot.ts";

Deno.serve(pullSnapshotHandler(depsFromEnvironment()));
