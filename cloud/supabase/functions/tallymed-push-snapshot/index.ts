// POST {"payload": <snapshot>}: stores a workstation's snapshot as the pharmacy's next revision.
import { depsFromEnvironment } from "../_shared/env.ts";
import { pushSnapshotHandler } from "../_shared/snapshot.ts";

Deno.serve(pushSnapshotHandler(depsFromEnvironment()));
