// The few assertions the tests use; the tests run offline, so no assertion library is fetched.

export class AssertionError extends Error {}

function canonical(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(canonical);
  if (value instanceof Date) return value.toISOString();
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(
      Object.keys(value).sort().map((k) => [k, canonical((value as Record<string, unknown>)[k])]),
    );
  }
  return value;
}

export function assertEquals(actual: unknown, expected: unknown, message = ""): void {
  const a = JSON.stringify(canonical(actual));
  const e = JSON.stringify(canonical(expected));
  if (a !== e || (actual === undefined) !== (expected === undefined)) {
    throw new AssertionError(`${message ? message + ": " : ""}expected ${e}, got ${a}`);
  }
}

export function assertMatch(actual: string, pattern: RegExp, message = ""): void {
  if (!pattern.test(actual)) throw new AssertionError(`${message ? message + ": " : ""}${actual} does not match ${pattern}`);
}

export function assert(condition: unknown, message = "assertion failed"): asserts condition {
  if (!condition) throw new AssertionError(message);
}
