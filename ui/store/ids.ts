// Record ids made by the interface, so that a record can be stored locally before the server has seen it: 15
// characters, each drawn independently and uniformly from 36 symbols, the same form as the server's own ids.
export const ID_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
export const ID_LENGTH = 15;

// Bytes at or above this bound are rejected: 252 = 7 * 36 is the largest multiple of 36 that a byte can hold, so
// every accepted byte maps to each symbol in exactly 7 ways (no modulo bias).
const ACCEPT_BELOW = 256 - (256 % ID_ALPHABET.length);

type FillRandom = (bytes: Uint8Array) => void;
const cryptoFill: FillRandom = (bytes) => void globalThis.crypto.getRandomValues(bytes);

// A fresh id from the platform's cryptographic source (`fill` lets tests hand in another byte source).
export function generateId(fill: FillRandom = cryptoFill): string {
  let id = "";
  const bytes = new Uint8Array(32);
  while (id.length < ID_LENGTH) {
    fill(bytes);
    for (const b of bytes) {
      if (b >= ACCEPT_BELOW) continue;
      id += ID_ALPHABET[b % ID_ALPHABET.length];
      if (id.length === ID_LENGTH) break;
    }
  }
  return id;
}

// True when `id` has the length of a record id (the rule a create applies: any such id is kept as given).
export function hasRecordIdLength(id: unknown): id is string {
  return typeof id === "string" && id.length === ID_LENGTH;
}

// The id a create stores a record under: its own when it has exactly 15 characters, else a fresh one.
export function idForCreate(id: unknown): string {
  return hasRecordIdLength(id) ? id : generateId();
}
