// What a deployed function is given by the platform, turned into the handlers' dependencies.
import { connect } from "./db.ts";
import { JwtVerifier } from "./jwt.ts";
import { defaultMaxBodyBytes, type SnapshotDeps } from "./snapshot.ts";

export function depsFromEnvironment(): SnapshotDeps {
  const url = Deno.env.get("SUPABASE_DB_URL");
  if (!url) throw new Error("SUPABASE_DB_URL is not set.");
  const jwksText = Deno.env.get("SUPABASE_JWKS");
  const verifier = new JwtVerifier({
    jwks: jwksText ? JSON.parse(jwksText) : undefined,
    // Projects still signing with the legacy shared secret set it as a function secret.
    hmacSecret: Deno.env.get("TALLYMED_JWT_SECRET") || undefined,
  });
  if (!verifier.hasKeys) {
    throw new Error("No key to check access tokens with: SUPABASE_JWKS or TALLYMED_JWT_SECRET is needed.");
  }
  const limit = Number(Deno.env.get("TALLYMED_MAX_BODY_BYTES") ?? defaultMaxBodyBytes);
  return {
    sql: connect(url),
    verifier,
    maxBodyBytes: Number.isFinite(limit) && limit > 0 ? limit : defaultMaxBodyBytes,
  };
}
