// Test helpers for the entity writes and the offline queue: one device's service over its own local database,
// an address where nothing listens (the network is away), and a record of the requests a client sends, with
// optional failures injected at the fetch layer of that client only.
import { createServer } from "node:net";
import type PocketBase from "pocketbase";
import { QuilloGestionDB } from "../db";
import { createSyncService } from "../syncService";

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
  const port = await new Promise<number>((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      const found = typeof address === "object" && address ? address.port : 0;
      probe.close(() => resolve(found));
    });
  });
  return `http://127.0.0.1:${port}`;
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
