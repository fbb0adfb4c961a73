// Presence of this device: its `devices` record says for which business it last went online, for whom, and whether
// it is online. The device id is kept in local storage and survives sign-out.
import { generateId, hasRecordIdLength } from "../ids";
import { isNotFound } from "../errors";
import { createRecord, updateRecord } from "../pb";
import { storageOf, type SyncDeps } from "./deps";

export const DEVICE_ID_KEY = "quillo_device_id";

export type PresenceResult = { success: true } | { success: false; reason: "NOT_AUTHENTICATED" | "NETWORK_ERROR" };

// The stored device id, replaced by a new one when absent or not of the record-id length.
export function deviceId(deps: SyncDeps): string {
  const storage = storageOf(deps);
  const stored = storage.getItem(DEVICE_ID_KEY);
  if (hasRecordIdLength(stored)) return stored;
  const fresh = generateId();
  storage.setItem(DEVICE_ID_KEY, fresh);
  return fresh;
}

export async function markOnline(deps: SyncDeps, businessId: string, userAgent: string): Promise<PresenceResult> {
  try {
    if (!businessId || businessId === "N/A") return { success: true };
    const id = deviceId(deps);
    const userId = deps.pb.authStore.record?.id;
    if (!userId) return { success: false, reason: "NOT_AUTHENTICATED" };
    const fields = { businessId, userId, userAgent, status: "online", lastActive: new Date().toISOString() };
    try {
      await updateRecord("devices", id, fields, deps.pb);
    } catch (error) {
      if (isNotFound(error)) await createRecord("devices", { id, ...fields }, deps.pb).catch(() => undefined);
    }
    return { success: true };
  } catch (error) {
    console.error("Erreur générale initializePresence", error);
    return { success: false, reason: "NETWORK_ERROR" };
  }
}

export async function markOffline(deps: SyncDeps): Promise<void> {
  try {
    const id = storageOf(deps).getItem(DEVICE_ID_KEY);
    if (id) await updateRecord("devices", id, { status: "offline" }, deps.pb);
  } catch {
    // Never fails: the server learns it at the next presence update.
  }
}
