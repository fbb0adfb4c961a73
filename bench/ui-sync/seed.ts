// Shared set-up of the first-download benchmarks: the real quillo-server with an owner, a business and a workspace,
// holding RECORDS records spread evenly over the eleven synchronised collections (created through the records API,
// several requests at a time).
import { loadavg } from "node:os";
import { SYNC_COLLECTIONS } from "../../ui/store/collections";
import { generateId } from "../../ui/store/ids";
import { ownerWithBusiness, startServer, type TestServer } from "../../ui/test/server";

export const RECORDS = Number(process.env.QUILLO_BENCH_RECORDS ?? 50_000);
const IN_FLIGHT = 24;

export interface Seeded {
  server: TestServer;
  email: string;
  password: string;
  businessId: string;
  workspaceId: string;
  seconds: number;
}

function recordFor(collection: string, n: number, businessId: string, workspaceId: string) {
  const now = Date.now();
  const base = { id: generateId(), businessId, workspaceId, createdAt: now, updatedAt: now, isDeleted: false };
  switch (collection) {
    case "stock":
      return { ...base, name: `Article ${n}`, itemName: `Article ${n}`, quantity: n % 90, price: 500 + n, unit: "pièce" };
    case "clients":
    case "suppliers":
      return { ...base, name: `Nom ${n}`, phoneNumber: `07${String(n).padStart(8, "0")}` };
    case "expenses":
      return { ...base, itemName: `Dépense ${n}`, category: "Général", amount: n, date: "2026-12-01" };
    case "quickIncomes":
      return { ...base, description: `Vente: 1 x Article ${n}`, amount: n };
    case "reservations":
      return { ...base, guestName: `Invité ${n}`, status: "confirmed", totalAmount: n, amountPaid: 0, items: [] };
    case "investments":
      return { ...base, name: `Investissement ${n}`, initialAmount: n, date: "2026-12-01" };
    case "tasks":
      return { ...base, title: `Tâche ${n}`, status: "todo", priority: "normal" };
    case "profits":
      return { ...base, amount: n, date: "2026-12-01", relatedEntityId: "" };
    case "activityLogs":
      return { ...base, deviceTimestamp: now, timestamp: now, actorUid: "bench", action: `Action ${n}`, details: {} };
    default:
      return { ...base, entityType: "client", entityId: generateId(), entityName: `Nom ${n}`, canRestore: true };
  }
}

export async function seedServer(): Promise<Seeded> {
  const server = await startServer();
  const owner = await ownerWithBusiness(server.url, "Boutique Banc");
  const businessId = owner.business.id;
  const workspaceId = owner.workspace.id;
  const started = performance.now();
  let next = 0;
  const worker = async () => {
    for (let n = next++; n < RECORDS; n = next++) {
      const { collection } = SYNC_COLLECTIONS[n % SYNC_COLLECTIONS.length];
      await owner.pb.collection(collection).create(recordFor(collection, n, businessId, workspaceId));
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, worker));
  const seconds = (performance.now() - started) / 1000;
  return { server, email: owner.email, password: owner.password, businessId, workspaceId, seconds };
}

// The one-minute load average, and seconds, as the figures print them.
export const load = () => loadavg()[0].toFixed(2);
export const secs = (s: number) => `${s.toFixed(2)} s`;
