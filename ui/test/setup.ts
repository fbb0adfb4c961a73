// Vitest setup for every test file: an in-memory IndexedDB (fake-indexeddb) in place of the web view's, installed
// before Dexie loads so that the shared `db` and live queries work in Node.
import "fake-indexeddb/auto";
