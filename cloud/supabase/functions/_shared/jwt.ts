// Checks a user's access token before a function trusts its "sub". The platform's gateway checks
// it too, but a function deployed with the check switched off (or reached another way) must not
// take a forged token's word for who is calling.

export interface Claims {
  sub: string;
  role?: string;
  email?: string;
  exp?: number;
  [claim: string]: unknown;
}

export interface VerifierKeys {
  // The project's public signing keys (SUPABASE_JWKS), for tokens signed with ES256 or RS256.
  jwks?: { keys: JsonWebKey[] };
  // A shared HS256 secret: projects on the legacy secret, and the local backend.
  hmacSecret?: string;
}

const encoder = new TextEncoder();
const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function fromBase64Url(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9_-]*$/.test(text)) return null;
  const padded = text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4);
  try {
    return Uint8Array.from(atob(padded), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

function parseJsonObject(bytes: Uint8Array<ArrayBuffer> | null): Record<string, unknown> | null {
  if (!bytes) return null;
  try {
    const value = JSON.parse(new TextDecoder().decode(bytes));
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

type JwkWithId = JsonWebKey & { kid?: string };

export class JwtVerifier {
  #hmacKey: Promise<CryptoKey> | null;
  #jwks: JwkWithId[];

  constructor(keys: VerifierKeys) {
    this.#hmacKey = keys.hmacSecret
      ? crypto.subtle.importKey("raw", encoder.encode(keys.hmacSecret), { name: "HMAC", hash: "SHA-256" }, false, [
        "verify",
      ])
      : null;
    this.#jwks = (keys.jwks?.keys ?? []) as JwkWithId[];
  }

  get hasKeys(): boolean {
    return this.#hmacKey !== null || this.#jwks.length > 0;
  }

  // The claims of a signed-in user's unexpired token, or null for anything else: a bad
  // signature, an unknown algorithm or key, an expired token, the anonymous role, no user id.
  async verify(token: string, nowSeconds = Date.now() / 1000): Promise<Claims | null> {
    const parts = token.split(".");
    if (parts.length !== 3) return null;
    const header = parseJsonObject(fromBase64Url(parts[0]));
    const claims = parseJsonObject(fromBase64Url(parts[1]));
    const signature = fromBase64Url(parts[2]);
    if (!header || !claims || !signature) return null;
    const signed = encoder.encode(`${parts[0]}.${parts[1]}`);
    if (!(await this.#signatureHolds(header, signed, signature))) return null;

    if (typeof claims.exp !== "number" || claims.exp <= nowSeconds) return null;
    if (typeof claims.sub !== "string" || !uuidPattern.test(claims.sub)) return null;
    if (claims.role !== "authenticated") return null;
    return claims as Claims;
  }

  async #signatureHolds(header: Record<string, unknown>, signed: Uint8Array<ArrayBuffer>, signature: Uint8Array<ArrayBuffer>): Promise<boolean> {
    const alg = header.alg;
    try {
      if (alg === "HS256") {
        return this.#hmacKey !== null &&
          await crypto.subtle.verify("HMAC", await this.#hmacKey, signature, signed);
      }
      if (alg !== "ES256" && alg !== "RS256") return false;
      const kid = typeof header.kid === "string" ? header.kid : undefined;
      const candidates = this.#jwks.filter((k) =>
        (kid === undefined || k.kid === kid) && (alg === "ES256" ? k.kty === "EC" && k.crv === "P-256" : k.kty === "RSA")
      );
      for (const jwk of candidates) {
        const { kid: _kid, key_ops: _ops, ...material } = jwk as JwkWithId & { key_ops?: unknown };
        if (alg === "ES256") {
          const key = await crypto.subtle.importKey("jwk", material, { name: "ECDSA", namedCurve: "P-256" }, false, [
            "verify",
          ]);
          if (await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, key, signature, signed)) return true;
        } else {
          const key = await crypto.subtle.importKey(
            "jwk",
            material,
            { name: "RSASSA-PKCS1-v1_5", hash: "SHA-256" },
            false,
            ["verify"],
          );
          if (await crypto.subtle.verify("RSASSA-PKCS1-v1_5", key, signature, signed)) return true;
        }
      }
      return false;
    } catch {
      return false;
    }
  }
}

// The bearer token of a request, or null.
export function bearerToken(req: Request): string | null {
  const header = req.headers.get("authorization") ?? "";
  const match = /^Bearer\s+(\S+)$/i.exec(header.trim());
  return match ? match[1] : null;
}
