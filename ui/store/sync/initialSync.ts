// The first download: replays the offline queue, then fetches every record of the current business and workspace
// (eleven collections and the workspaces, all at once) and stores each collection with one bulk write. Records
// that another device deleted while this one was away are marked deleted here too, so that they stop showing.
import type { RecordModel } from "pocketbase";
import { SYNC_COLLECTIONS } from "../collections";
import type { EntityRecord } from "../records";
import { normalizeRecord } from "../recordsMapping";
import { listAll, syncFilters, type FilterScope } from "../pb";
import type { SyncDeps } from "./deps";

export type ProgressReport = (percentage: number, message: string) => void;

export interface InitialSyncScope {
  businessId: string;
  workspaceId: string;
  oldBusinessId?: string;
  oldWorkspaceId?: string;
}

export const PROGRESS = {
  connecting: [10, "Connexion à PocketBase..."],
  downloading: [30, "Téléchargement des données..."],
  processing: [70, "Traitement des données..."],
  done: [100, "Synchronisation terminée !"],
} as const;

type LocalTable = NonNullable<ReturnType<SyncDeps["db"]["tableByName"]>>;

// How many ids one re-check request names (keeps the filter text short).
const RECHECK_CHUNK = 50;

interface Download {
  ok: boolean;
  // The main filter worked: deleted records were left out, so an absent record may have been deleted elsewhere.
  mainFilter: boolean;
  records: RecordModel[];
}

// Both call forms: (businessId, workspaceId, onProgress) or (scope, onProgress).
export function readInitialSyncArgs(
  first: string | InitialSyncScope,
  second?: string | ProgressReport,
  third?: ProgressReport,
): { scope: InitialSyncScope; onProgress?: ProgressReport } {
  if (typeof first === "object" && first !== null) {
    return { scope: { ...first }, onProgress: typeof second === "function" ? second : undefined };
  }
  return { scope: { businessId: first, workspaceId: String(second ?? "") }, onProgress: third };
}

async function downloadCollection(deps: SyncDeps, collection: string, main: string, base: string): Promise<Download> {
  try {
    return { ok: true, mainFilter: true, records: await listAll(collection, main, deps.pb) };
  } catch {
    // A collection without `isDeleted` refuses the main filter; deleted records then come with their flag.
    try {
      return { ok: true, mainFilter: false, records: await listAll(collection, base, deps.pb) };
    } catch {
      if (collection === "deletionHistory") return { ok: true, mainFilter: false, records: [] };
      return { ok: false, mainFilter: false, records: [] };
    }
  }
}

// The server's copies of `ids` (whatever their business, workspace or flag); ids it does not hold are absent.
async function serverCopies(deps: SyncDeps, collection: string, ids: string[]): Promise<Map<string, RecordModel>> {
  const found = new Map<string, RecordModel>();
  for (let i = 0; i < ids.length; i += RECHECK_CHUNK) {
    const chunk = ids.slice(i, i + RECHECK_CHUNK);
    const params: Record<string, string> = {};
    const terms = chunk.map((id, k) => {
      params[`i${k}`] = id;
      return `id={:i${k}}`;
    });
    const records = await listAll(collection, deps.pb.filter(terms.join(" || "), params), deps.pb);
    for (const r of records) found.set(r.id, r);
  }
  return found;
}

// The primary keys of the table's records in any of `workspaces`, in index order (workspace, then key). One
// equality query per workspace: each is a single key read, where an any-of query walks a cursor record by record.
async function keysInWorkspaces(local: LocalTable, workspaces: string[]): Promise<string[]> {
  let keys: string[] = [];
  for (const w of [...new Set(workspaces)].sort()) {
    keys = keys.concat((await local.where("workspaceId").equals(w).primaryKeys()) as string[]);
  }
  return keys;
}

// Whether two stored values are the same: the same primitives, or arrays and plain objects with the same members in
// the same order. Anything else (dates, binary data, another prototype) counts as different.
function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  if (Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  for (let i = 0; i < ka.length; i++) {
    const k = ka[i];
    if (k !== kb[i] || !sameValue((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

// The records of `records` that the table does not already hold exactly as they are. Putting a record that is
// already stored unchanged would leave the table as it was; leaving it out spares one write request per record,
// which is most of the cost of a download over a filled database. The current copies are read with one query per
// workspace of the records (a copy elsewhere is not found, and its record is put).
async function changedRecords(local: LocalTable, records: EntityRecord[]): Promise<EntityRecord[]> {
  if (records.length === 0) return records;
  const workspaces = new Set<string>();
  for (const r of records) if (typeof r.workspaceId === "string") workspaces.add(r.workspaceId);
  const current = new Map<unknown, unknown>();
  for (const w of workspaces) {
    for (const row of await local.where("workspaceId").equals(w).toArray()) current.set(row.id, row);
  }
  if (current.size === 0) return records;
  // A record listed twice ends as its last copy, whether or not the earlier one is written.
  const last = new Map<string, number>();
  records.forEach((r, i) => last.set(r.id, i));
  return records.filter((r, i) => last.get(r.id) === i && !sameValue(current.get(r.id), r));
}

function inScope(record: Record<string, unknown>, scope: InitialSyncScope): boolean {
  const b = record.businessId;
  const w = record.workspaceId;
  const businessOk = b === scope.businessId || (!!scope.oldBusinessId && b === scope.oldBusinessId);
  const workspaceOk = w === scope.workspaceId || (!!scope.oldWorkspaceId && w === scope.oldWorkspaceId);
  return businessOk && workspaceOk;
}

// Local live records of the scope that the main-filter download did not return. Each is checked against the
// server by id: only those the server holds as deleted or outside the scope are returned for marking. A record the
// server does not hold at all may still be on its way (a create in flight), so it is left alone.
async function vanishedRecords(
  deps: SyncDeps,
  table: string,
  collection: string,
  scope: InitialSyncScope,
  returned: Set<string>,
): Promise<string[]> {
  const local = deps.db.tableByName(table);
  if (!local) return [];
  const workspaces = [scope.workspaceId, scope.oldWorkspaceId].filter((w): w is string => !!w);
  // Keys first: usually the download returned every local record, and none needs reading whole.
  const keys = await keysInWorkspaces(local, workspaces);
  const absent = keys.filter((k) => !returned.has(k));
  if (absent.length === 0) return [];
  const rows = (await local.bulkGet(absent)) as (EntityRecord | undefined)[];
  const candidates = rows
    .filter((r): r is EntityRecord => !!r && r.businessId === scope.businessId && !r.isDeleted)
    .map((r) => r.id);
  if (candidates.length === 0) return [];
  const copies = await serverCopies(deps, collection, candidates);
  return candidates.filter((id) => {
    const copy = copies.get(id);
    return copy !== undefined && (copy.isDeleted === true || !inScope(copy, scope));
  });
}

// Stores one collection's download (and the deletion marks) with one bulk write, in one transaction with the
// queue read. A record with a write of this device still queued keeps its local state: the local copy is the newer
// one, and the server gets it at the next replay. Records already stored exactly as downloaded are left out of the
// write (the table ends the same). Returns how many records were stored and how many marked.
async function storeCollection(
  deps: SyncDeps,
  table: string,
  collection: string,
  records: EntityRecord[],
  vanished: string[],
): Promise<{ stored: number; marked: number }> {
  const local = deps.db.tableByName(table);
  if (!local) return { stored: 0, marked: 0 };
  return deps.db.transaction("rw", [local, deps.db.syncQueue], async () => {
    const queued = await deps.db.syncQueue.where("collection").equals(collection).toArray();
    const pending = new Set(queued.map((e) => e.data?.id));
    const fresh = pending.size > 0 ? records.filter((r) => !pending.has(r.id)) : records;
    const marks: EntityRecord[] = [];
    if (vanished.length > 0) {
      const current = (await local.bulkGet(vanished)) as (EntityRecord | undefined)[];
      for (const r of current) {
        if (r && !r.isDeleted && !pending.has(r.id)) marks.push({ ...r, isDeleted: true });
      }
    }
    const writes = await changedRecords(local, fresh);
    if (writes.length + marks.length > 0) await local.bulkPut(marks.length > 0 ? writes.concat(marks) : writes);
    return { stored: fresh.length, marked: marks.length };
  });
}

export async function runInitialSync(deps: SyncDeps, scope: InitialSyncScope, onProgress?: ProgressReport) {
  const report = (step: readonly [number, string]) => onProgress?.(step[0], step[1]);
  try {
    console.log("[PB Sync] Lancement de initialSync pour:", scope.businessId, scope.workspaceId);
    report(PROGRESS.connecting);
    try {
      await deps.syncToCloud();
    } catch {
      // The download goes on; the entries stay queued for the next replay.
    }

    const filters = syncFilters(scope as FilterScope, deps.pb);
    report(PROGRESS.downloading);
    const [workspaces, ...downloads] = await Promise.all([
      listAll("workspaces", filters.business, deps.pb).catch(() => [] as RecordModel[]),
      ...SYNC_COLLECTIONS.map((c) => downloadCollection(deps, c.collection, filters.main, filters.base)),
    ]);

    report(PROGRESS.processing);
    for (const [i, { collection, table }] of SYNC_COLLECTIONS.entries()) {
      const download = downloads[i];
      if (!download.ok) continue;
      let vanished: string[] = [];
      if (download.mainFilter) {
        try {
          vanished = await vanishedRecords(deps, table, collection, scope, new Set(download.records.map((r) => r.id)));
        } catch {
          // Without the re-check nothing is marked; the download itself is still stored.
        }
      }
      if (download.records.length === 0 && vanished.length === 0) continue;
      const records = download.records.map((r) => normalizeRecord(r, scope));
      const { stored, marked } = await storeCollection(deps, table, collection, records, vanished);
      if (stored > 0) console.log(`📥 [PB Sync] ${stored} items sauvegardés dans ${collection}`);
      if (marked > 0) console.log(`[PB Sync] ${marked} éléments supprimés ailleurs marqués dans ${collection}`);
    }

    if (workspaces.length > 0) {
      await deps.db.workspaces.bulkPut(workspaces.map((w) => ({ ...w, businessId: scope.businessId })));
    }
    report(PROGRESS.done);
  } catch (error) {
    console.error("[PB Sync] Erreur sync initiale:", error);
  }
}
