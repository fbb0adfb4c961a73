// Test helpers for the entity writes and the offline queue: the real server with a signed-in owner, one device's
// service over its own local database, an address where nothing listens (the network is away), and a record of the
// requests a client sends, with optional failures injected at the fetch layer of that client only.
import type PocketBase from "pocketbase";
import { describe } from "vitest";
import { freePort, hasServer, noServerReason, ownerWithBusiness, serverHasAuth, startServer } from "../../test/server";
import { QuilloGestionDB } from "../db";
import { createSyncService } from "../syncService";

// A suite that needs the real server: skipped, saying why, when the server binary is missing.
export function describeWithServer(title: string, body: () => void) {
  return describe.skipIf(!hasServer)(`${title}${hasServer ? "" : ` (skipped: ${noServerReason})`}`, body);
}

// A started server with an owner signed in on their own client, their business and its workspace. A server built
// without the sign-in routes is stopped again and refused.
export async function serverWithOwner(businessName: string) {
  const server = await startServer();
  try {
    if (!(await serverHasAuth(server.url))) throw new Error("this quillo-server build has no sign-in routes");
    const owner = await ownerWithBusiness(server.url, businessName);
    const scope = { businessId: owner.business.id, workspaceId: owner.workspace.id };
    return { server, pb: owner.pb, uid: owner.user.id, scope };
  } catch (e) {
    await server.stop();
    throw e;
  }
}

let databases = 0;

export function freshDb(): QuilloGestionDB {
  databases += 1;
  return new QuilloGestionDB(`QuilloGestionDB-writes-${process.pid}-${databases}`);
}

export function serviceFor(pb: PocketBase, db: QuilloGestionDB = freshDb()) {
  return { db, service: createSyncService({ db, pb }) };
}

// A loopback address whose port was just free and is closed again: connections are refused at once.
export async function closedUrl(): Promise<string> {
  return `http://127.0.0.1:${await freePort()}`;
}

// Switches a client between its server and a closed address, as a lost and regained network does.
export function networkSwitch(pb: PocketBase, offlineUrl: string) {
  const onlineUrl = pb.baseURL;
  return {
    offline: () => void (pb.baseURL = offlineUrl),
    online: () => void (pb.baseURL = onlineUrl),
  };
}

export interface SentRequest {
  method: string;
  path: string;
  body: Record<string, unknown> | undefined;
}

// What a request's outcome is to be when injected: a thrown network error or a server answer with a status.
export type Injected = { network: true } | { status: number };

// Records every request `pb` sends to the records API and lets `inject` replace the answer of chosen ones (the
// n-th request counted from 1 among the recorded ones). Returns the log and a function restoring the client.
export function recordRequests(pb: PocketBase, inject?: (n: number, request: SentRequest) => Injected | undefined) {
  const sent: SentRequest[] = [];
  const previous = pb.beforeSend;
  pb.beforeSend = (url, options) => {
    const path = new URL(url).pathname;
    if (!path.startsWith("/api/collections/") || path.includes("/auth-")) return { url, options };
    // The client turns the body into JSON after this hook; a caller may also have handed it as text.
    const raw = options.body;
    const body =
      typeof raw === "string"
        ? (JSON.parse(raw) as Record<string, unknown>)
        : raw && typeof raw === "object" && !(raw instanceof FormData)
          ? { ...(raw as Record<string, unknown>) }
          : undefined;
    const request: SentRequest = { method: String(options.method ?? "GET"), path, body };
    sent.push(request);
    const outcome = inject?.(sent.length, request);
    if (!outcome) return { url, options };
    const fetchInjected = async (): Promise<Response> => {
      if ("network" in outcome) throw new TypeError("fetch failed (injected)");
      return new Response(JSON.stringify({ status: outcome.status, message: "Injected failure.", data: {} }), {
        status: outcome.status,
        headers: { "content-type": "application/json" },
      });
    };
    return { url, options: { ...options, fetch: fetchInjected } };
  };
  return {
    sent,
    restore: () => void (pb.beforeSend = previous),
  };
}

// The requests `pb` sends while `run` runs (with `inject` as in `recordRequests`), and what `run` returned; the
// client is restored even when `run` fails.
export async function sentDuring<T>(
  pb: PocketBase,
  run: () => Promise<T>,
  inject?: (n: number, request: SentRequest) => Injected | undefined,
): Promise<{ sent: SentRequest[]; result: T }> {
  const log = recordRequests(pb, inject);
  try {
    const result = await run();
    return { sent: log.sent, result };
  } finally {
    log.restore();
  }
}
