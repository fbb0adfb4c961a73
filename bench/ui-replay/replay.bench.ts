// Benchmark: replay of 1,000 queued writes against the real quillo-server. The writes are made through the sync
// service while the network is away (the client points at a closed port): 500 creates over three collections,
// 300 updates and 200 soft deletes of those records, all silent so that the queue holds exactly 1,000 entries.
// Then the network comes back and one replay sends them. Prints seconds and writes per second for each round.
import { hasServer, noServerReason, ownerWithBusiness, startServer } from "../../ui/test/server";
import { closedUrl, networkSwitch, serviceFor } from "../../ui/store/sync/writeTesting";

const WRITES = 1000;
const ROUNDS = 3;

type Fields = Record<string, unknown>;

async function queueWrites(service: ReturnType<typeof serviceFor>["service"], scope: Fields): Promise<void> {
  const created: Array<{ kind: string; record: Fields }> = [];
  for (let i = 0; i < 500; i += 1) {
    const kind = ["clients", "expenses", "stock"][i % 3];
    if (kind === "clients") {
      created.push({
        kind,
        record: await service.createClient({ name: `Client ${i}`, phoneNumber: `07${i}`, ...scope }, { silent: true }),
      });
    } else if (kind === "expenses") {
      created.push({
        kind,
        record: await service.createExpense({ itemName: `Dépense ${i}`, amount: i, ...scope }, { silent: true }),
      });
    } else {
      created.push({
        kind,
        record: await service.createStockItem(
          { name: `Article ${i}`, price: i, quantity: 10, ...scope },
          { silent: true },
        ),
      });
    }
  }
  for (let i = 0; i < 300; i += 1) {
    const { kind, record } = created[i];
    if (kind === "clients") await service.updateClient({ ...record, phoneNumber: `05${i}` }, { silent: true });
    else if (kind === "expenses") await service.updateExpense({ ...record, amount: i + 1 });
    else await service.updateStockItem({ ...record, price: i + 1 }, { silent: true });
  }
  for (let i = 300; i < 500; i += 1) {
    const { kind, record } = created[i];
    const id = String(record.id);
    if (kind === "clients") await service.deleteClient(id);
    else if (kind === "expenses") await service.deleteExpense(id);
    else await service.deleteStockItem(id);
  }
  await service._settleBackground();
}

describe.skipIf(!hasServer)(
  `replay of ${WRITES} queued writes${hasServer ? "" : ` (skipped: ${noServerReason})`}`,
  () => {
    it("measures", async () => {
      const server = await startServer();
      const offline = await closedUrl();
      const seconds: number[] = [];
      try {
        for (let round = 1; round <= ROUNDS; round += 1) {
          const owner = await ownerWithBusiness(server.url, `Banc ${round}`);
          const scope = {
            businessId: owner.business.id,
            workspaceId: owner.workspace.id,
          };
          const { db, service } = serviceFor(owner.pb);
          const net = networkSwitch(owner.pb, offline);
          net.offline();
          const silence = console.warn;
          console.warn = () => {};
          try {
            await queueWrites(service, scope);
          } finally {
            console.warn = silence;
            net.online();
          }
          const queued = await db.syncQueue.count();
          if (queued !== WRITES) throw new Error(`expected ${WRITES} queued writes, found ${queued}`);
          const start = performance.now();
          await service.syncToCloud();
          const elapsed = (performance.now() - start) / 1000;
          const remaining = await db.syncQueue.count();
          if (remaining !== 0) throw new Error(`${remaining} entries left after the replay`);
          seconds.push(elapsed);
          console.log(
            `replay round ${round}: ${WRITES} queued writes in ${elapsed.toFixed(2)} s, ${(WRITES / elapsed).toFixed(0)} writes/s`,
          );
          // For comparison: the same number of requests sent one after the other straight through the client,
          // without the queue (what the network and the server alone cost).
          const target = await owner.pb.collection("clients").create({ name: "Référence", ...scope });
          const direct = performance.now();
          for (let i = 0; i < WRITES; i += 1) {
            await owner.pb.collection("clients").update(target.id, { phoneNumber: `07${i}` });
          }
          const directSeconds = (performance.now() - direct) / 1000;
          console.log(
            `  for comparison: ${WRITES} updates sent directly one after the other in ${directSeconds.toFixed(2)} s`,
          );
          db.close();
        }
      } finally {
        await server.stop();
      }
      const median = [...seconds].sort((a, b) => a - b)[Math.floor(seconds.length / 2)];
      console.log(
        `BENCH ui-replay: replay of ${WRITES} queued writes, median of ${ROUNDS}: ${median.toFixed(2)} s, ${(WRITES / median).toFixed(0)} writes/s`,
      );
    });
  },
);
