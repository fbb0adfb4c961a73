// The deletion service: deletes a business record with its dependent records through the sync service, gives back
// the stock its sales took, and keeps a deletion-history entry from which the deletion is later restored or purged.
// Every deletion, restore and purge answers with a result record and never raises, so a screen can show the message.
import type PocketBase from "pocketbase";
import { remoteCollectionOf } from "../collections";
import type { QuilloGestionDB } from "../db";
import { getRecord } from "../pb";
import { normalizeRecord } from "../recordsMapping";
import type { SyncService } from "../syncService";

type Fields = Record<string, unknown>;
type Keyed = Fields & { id: string };

export interface AffectedGroup {
  type: string;
  ids: string[];
  action: "deleted";
}

export interface OperationResult {
  success: boolean;
  affectedEntities: AffectedGroup[];
  calculations: { treasuryAdjustment?: number; stockAdjustment?: unknown };
  error?: string;
}

export interface ClientDeletionPreview {
  client: Fields;
  reservationsCount: number;
  quickIncomesCount: number;
  totalPayments: number;
}

const SALE_PATTERN = /Vente: (\d+) x (.+)/;

const isLive = (r: Fields) => !r.isDeleted;
const byId = (a: Fields, b: Fields) => (String(a.id) < String(b.id) ? -1 : String(a.id) > String(b.id) ? 1 : 0);
const isSale = (income: Fields) => typeof income.description === "string" && income.description.startsWith("Vente:");
const hasItems = (r: Fields | undefined): r is Fields & { items: Fields[] } =>
  Array.isArray(r?.items) && (r.items as unknown[]).length > 0;
const group = (type: string, ids: string[]): AffectedGroup => ({ type, ids, action: "deleted" });

// Every failure: the operation's log line with the error, and the failure's own message or else the fallback.
function failed(logLine: string, fallback: string, e: unknown): OperationResult {
  console.error(logLine, e);
  const message = (e as { message?: unknown } | null)?.message;
  const error = typeof message === "string" && message ? message : fallback;
  return { success: false, affectedEntities: [], calculations: {}, error };
}

// The arguments of a deletion, and of a restore or purge (`by` and `byUid` name the acting user).
type DeletionOperation = (
  ...args: [id: string, businessId: string, workspaceId: string, deletedBy: string, deletedByUid: string]
) => Promise<OperationResult>;
type TrashOperation = (
  ...args: [entityType: string, entityId: string, businessId: string, workspaceId: string, by: string, byUid: string]
) => Promise<OperationResult>;

// A refusal with its own message (record not found, item in use...).
class Refusal extends Error {}

// The two trash actions: which history entry each takes, its messages and the activity entry it writes.
interface TrashAction {
  restorableOnly: boolean;
  notFound: string;
  fallback: string;
  logLine: string;
  // The activity entry: its action text before the type, the details' field naming the user, and the log line of
  // its failure (which does not fail the action).
  verb: string;
  byField: string;
  activityLogLine: string;
}
const RESTORE: TrashAction = {
  restorableOnly: true,
  notFound: "Aucun historique de suppression trouvé ou restauration impossible",
  fallback: "Erreur lors de la restauration",
  logLine: "Error restoring entity:",
  verb: "Restauration de la suppression : ",
  byField: "restoredBy",
  activityLogLine: "Error logging restore action:",
};
const PURGE: TrashAction = {
  restorableOnly: false,
  notFound: "Aucun historique de suppression trouvé",
  fallback: "Erreur lors de la purge",
  logLine: "Error purging entity:",
  verb: "Purge de la corbeille : ",
  byField: "purgedBy",
  activityLogLine: "Error logging purge action:",
};

// What a deletion implies: the calculations stored in its history entry, and the change of the business's cash
// that its result reports (none when undefined).
interface Amounts {
  stored?: Fields;
  treasury?: number;
}
const treasuryOf = (amount: number): Amounts => ({ stored: { treasuryAdjustment: amount }, treasury: amount });

type EntityType = "client" | "reservation" | "stock" | "expense" | "investment" | "quickIncome" | "task" | "supplier";

// Each entity type's local table and the messages of its deletion: record not found, any other failure, and the
// log line that every failure writes.
// prettier-ignore
const ENTITY_TYPES: Record<EntityType, readonly [table: string, notFound: string, fallback: string, logLine: string]> = {
  client:      ["clients",      "Client introuvable",           "Erreur lors de la suppression du client",           "Error deleting client:"],
  reservation: ["reservations", "Réservation introuvable",      "Erreur lors de la suppression de la réservation",   "Error deleting reservation:"],
  stock:       ["stock",        "Article de stock introuvable", "Erreur lors de la suppression de l'article",        "Error deleting stock item:"],
  expense:     ["expenses",     "Dépense introuvable",          "Erreur lors de la suppression de la dépense",       "Error deleting expense:"],
  investment:  ["investments",  "Investissement introuvable",   "Erreur lors de la suppression de l'investissement", "Error deleting investment:"],
  quickIncome: ["quickIncomes", "Vente rapide introuvable",     "Erreur lors de la suppression de la vente rapide",  "Error deleting quick income:"],
  task:        ["tasks",        "Tâche introuvable",            "Erreur lors de la suppression de la tâche",         "Error deleting task:"],
  supplier:    ["suppliers",    "Fournisseur introuvable",      "Erreur lors de la suppression du fournisseur",      "Error deleting supplier:"],
};

// How the records of one entity type are deleted, brought back and accounted for.
interface Behaviour {
  // The sync service's deletion, and its write that brings a restored record back.
  remove: (id: string, businessId: string, workspaceId: string) => Promise<void>;
  bringBack: (record: Keyed) => Promise<unknown>;
  // The name shown in the trash.
  name: (record: Fields) => string;
  // `found` holds the dependents deleted along, by group; none when absent.
  amounts?: (record: Fields, found: Record<string, Keyed[]>) => Amounts;
  // Why the record may not be deleted now, if it may not.
  refusal?: (record: Fields, workspaceId: string) => Promise<string | undefined>;
  // The stock its sales took: given back (sign 1) when it is deleted, taken again (-1) when it is restored.
  sold?: (record: Fields, sign: 1 | -1, updatedBy: string) => Promise<void>;
  dependents?: Dependent[];
}

interface EntityKind extends Behaviour {
  entityType: EntityType;
  table: string;
  notFound: string;
  fallback: string;
  logLine: string;
}

// Records deleted along with their owner, kept as one group of its history entry.
interface Dependent {
  group: string;
  entityType: EntityType;
  // The owner's live dependents, in id order.
  find: (ownerId: string) => Promise<Keyed[]>;
  // Whether restoring the owner takes the dependents' sold stock again.
  takesStockAgain: boolean;
}

export function createDeletionService({ db, pb }: { db: QuilloGestionDB; pb: PocketBase }, sync: SyncService) {
  const read = async (table: string, id: string) => (await db.table(table).get(id)) as Keyed | undefined;

  // Writes the new quantity into both quantity fields through the stock update (with its activity entry); a
  // deduction never goes below 0.
  async function move(item: Keyed, units: number, sign: 1 | -1, updatedBy: string) {
    const next = currentQuantity(item) + sign * units;
    const quantity = sign < 0 ? Math.max(0, next) : next;
    await sync.updateStockItem({ ...item, quantity, currentQuantity: quantity, updatedAt: Date.now(), updatedBy });
  }
  const currentQuantity = (item: Fields) =>
    Number(
      item.currentQuantity !== undefined && item.currentQuantity !== null ? item.currentQuantity : item.quantity,
    ) || 0;

  async function adjustFromItems(items: Fields[], sign: 1 | -1, updatedBy: string) {
    for (const line of items) {
      if (line.type !== "stock") continue;
      const item = await read("stock", String(line.id));
      if (item) await move(item, Number(line.quantity ?? 0), sign, updatedBy);
    }
  }

  // The sold item is looked for only in the income's own business and workspace: a sale in one shop never moves
  // the stock of another that sells an item of the same name.
  async function adjustFromIncome(income: Fields, sign: 1 | -1, updatedBy: string) {
    if (typeof income.description !== "string") return;
    const match = SALE_PATTERN.exec(income.description);
    if (!match) return;
    const units = parseInt(match[1], 10);
    const name = match[2];
    const candidates = (
      await db.stock
        .where("workspaceId")
        .equals(String(income.workspaceId ?? ""))
        .filter((s) => s.name === name && s.businessId === income.businessId)
        .toArray()
    ).sort(byId) as Keyed[];
    const item = candidates[0];
    if (item) await move(item, units, sign, updatedBy);
  }

  const restoreStockFromItems = (items: Fields[], updatedBy: string) => adjustFromItems(items, 1, updatedBy);
  const deductStockFromItems = (items: Fields[], updatedBy: string) => adjustFromItems(items, -1, updatedBy);
  const restoreStockFromQuickIncome = (income: Fields, updatedBy: string) => adjustFromIncome(income, 1, updatedBy);
  const deductStockFromQuickIncome = (income: Fields, updatedBy: string) => adjustFromIncome(income, -1, updatedBy);

  // Brought back locally and queued only: the next replay sends it.
  const queuedOnly = (table: string) => async (record: Keyed) => {
    await db.table(table).put(record);
    await sync._addToSyncQueue(table, "update", record);
  };

  // A client's payments: the paid amounts of its reservations and the amounts of its quick incomes.
  const clientPayments = (found: Record<string, Keyed[]>) =>
    found.reservations.reduce((sum, r) => sum + (r.amountPaid ? Number(r.amountPaid) : 0), 0) +
    found.quickIncomes.reduce((sum, q) => sum + Number(q.amount ?? 0), 0);

  const behaviours: Record<EntityType, Behaviour> = {
    client: {
      remove: (id, b) => sync.deleteClient(id, b),
      bringBack: (r) => sync.updateClient(r),
      name: (r) => String(r.name ?? ""),
      amounts: (_r, found) => {
        const payments = clientPayments(found);
        return { stored: { totalPaymentsDeducted: payments }, treasury: -payments };
      },
      dependents: [
        {
          group: "reservations",
          entityType: "reservation",
          find: async (clientId) =>
            (await db.reservations.where("clientId").equals(clientId).filter(isLive).toArray()).sort(byId) as Keyed[],
          takesStockAgain: true,
        },
        {
          group: "quickIncomes",
          entityType: "quickIncome",
          // quickIncomes has no clientId index.
          find: async (clientId) =>
            (await db.quickIncomes.filter((r) => isLive(r) && r.clientId === clientId).toArray()).sort(byId) as Keyed[],
          // A client's sales take no stock again.
          takesStockAgain: false,
        },
      ],
    },
    reservation: {
      remove: (id, b, w) => sync.deleteReservation(id, b, w),
      bringBack: (r) => sync.updateReservation(r),
      name: (r) => `Réservation ${String(r.guestName ?? "")}`,
      amounts: (r) => {
        const paid = r.amountPaid ? Number(r.amountPaid) : 0;
        return { stored: { paymentsDeducted: paid }, treasury: -paid };
      },
      sold: async (r, sign, by) => {
        if (hasItems(r)) await adjustFromItems(r.items, sign, by);
      },
    },
    quickIncome: {
      remove: (id, b, w) => sync.deleteQuickIncome(id, b, w),
      bringBack: (r) => sync.updateQuickIncome(r),
      name: (r) => (r.description ? String(r.description) : "Vente rapide"),
      amounts: (r) => treasuryOf(-Number(r.amount ?? 0)),
      sold: async (r, sign, by) => {
        if (isSale(r)) await adjustFromIncome(r, sign, by);
      },
    },
    stock: {
      remove: (id, b, w) => sync.deleteStockItem(id, b, w),
      bringBack: (r) => sync.updateStockItem(r),
      name: (r) => String(r.name ?? ""),
      // An item that a live reservation of the workspace sells may not go.
      refusal: async (item, workspaceId) => {
        const inUse = await db.reservations
          .where("workspaceId")
          .equals(workspaceId)
          .filter(
            (r) =>
              isLive(r) &&
              Array.isArray(r.items) &&
              (r.items as Fields[]).some((line) => line.name === item.name && line.type === "stock"),
          )
          .count();
        return inUse > 0
          ? `Cet article est utilisé dans ${inUse} réservation(s) active(s). Veuillez d'abord supprimer ou modifier ces réservations.`
          : undefined;
      },
    },
    // Tasks and suppliers are brought back locally and queued only: the next replay sends them.
    task: {
      remove: (id, b) => sync.deleteStandardTask(id, b),
      bringBack: queuedOnly("tasks"),
      name: (r) => String(r.title ?? ""),
    },
    supplier: {
      remove: (id, b) => sync.deleteSupplier(id, b),
      bringBack: queuedOnly("suppliers"),
      name: (r) => String(r.name ?? ""),
    },
    expense: {
      remove: (id, b, w) => sync.deleteExpense(id, b, w),
      bringBack: (r) => sync.updateExpense(r),
      name: (r) => String(r.itemName ?? ""),
      amounts: (r) => treasuryOf(Number(r.amount ?? 0)),
    },
    investment: {
      remove: (id, b, w) => sync.deleteInvestment(id, b, w),
      bringBack: (r) => sync.updateInvestment(r),
      name: (r) => String(r.name ?? ""),
      amounts: (r) => treasuryOf(Number(r.initialAmount ?? 0)),
    },
  };
  // A Map, so that a type such as "constructor" is no kind at all.
  const KINDS = new Map<string, EntityKind>(
    (Object.keys(ENTITY_TYPES) as EntityType[]).map((entityType) => {
      const [table, notFound, fallback, logLine] = ENTITY_TYPES[entityType];
      return [entityType, { entityType, table, notFound, fallback, logLine, ...behaviours[entityType] }];
    }),
  );
  const kindOf = (entityType: EntityType) => KINDS.get(entityType)!;

  async function findDependents(kind: EntityKind, id: string): Promise<Record<string, Keyed[]>> {
    const found: Record<string, Keyed[]> = {};
    for (const dep of kind.dependents ?? []) found[dep.group] = await dep.find(id);
    return found;
  }

  async function getDeletionHistory(workspaceId: string): Promise<Fields[]> {
    const entries = await db.deletionHistory.where("workspaceId").equals(workspaceId).toArray();
    return entries.sort((a, b) => Number(b.deletedAt ?? 0) - Number(a.deletedAt ?? 0) || byId(b, a));
  }

  async function getClientDeletionPreview(clientId: string): Promise<ClientDeletionPreview | undefined> {
    const record = await read("clients", clientId);
    if (!record) return undefined;
    const found = await findDependents(kindOf("client"), clientId);
    return {
      client: record,
      reservationsCount: found.reservations.length,
      quickIncomesCount: found.quickIncomes.length,
      totalPayments: clientPayments(found),
    };
  }

  // One deletion: refusals first; then the record, each dependent with the stock it sold, the history entry, and
  // the stock the record itself sold.
  function deletion(entityType: EntityType): DeletionOperation {
    const kind = kindOf(entityType);
    return async (id, businessId, workspaceId, deletedBy, deletedByUid) => {
      try {
        const record = await read(kind.table, id);
        if (!record) throw new Refusal(kind.notFound);
        const refusal = await kind.refusal?.(record, workspaceId);
        if (refusal) throw new Refusal(refusal);
        const found = await findDependents(kind, id);
        await kind.remove(id, businessId, workspaceId);
        const groups: AffectedGroup[] = [];
        for (const dep of kind.dependents ?? []) {
          for (const r of found[dep.group]) {
            await kindOf(dep.entityType).remove(r.id, businessId, workspaceId);
            await kindOf(dep.entityType).sold?.(r, 1, deletedBy);
          }
          const ids = found[dep.group].map((r) => r.id);
          groups.push(group(dep.group, ids));
        }
        const { stored, treasury } = kind.amounts?.(record, found) ?? {};
        await sync.createDeletionHistory({
          workspaceId,
          businessId,
          entityType: kind.entityType,
          entityId: id,
          entityName: kind.name(record),
          deletedBy,
          deletedByUid,
          deletedAt: Date.now(),
          affectedEntities: groups,
          calculations: stored ?? {},
          canRestore: true,
        });
        await kind.sold?.(record, 1, deletedBy);
        return {
          success: true,
          affectedEntities: [group(kind.entityType, [id]), ...groups],
          calculations: treasury === undefined ? {} : { treasuryAdjustment: treasury },
        };
      } catch (e) {
        return failed(kind.logLine, kind.fallback, e);
      }
    };
  }

  // The first local entry of the record, in id order (restorable ones only when asked).
  async function firstEntry(entityId: string, restorableOnly: boolean): Promise<Keyed | undefined> {
    const entries = (await db.deletionHistory.where("entityId").equals(entityId).toArray()) as Keyed[];
    return entries.sort(byId).find((e) => !restorableOnly || Boolean(e.canRestore));
  }

  // The record from the local database, or else from the server (a stock deletion removes the local copy, and so
  // can a live event); a record that neither has is a failure, never a silent success.
  async function localOrRemote(table: string, id: string, businessId: string, workspaceId: string): Promise<Keyed> {
    const local = await read(table, id);
    if (local) return local;
    let remote: Fields;
    try {
      remote = await getRecord(remoteCollectionOf(table) ?? table, id, pb);
    } catch (e) {
      console.error(`[Deletion] ${table}/${id} could not be fetched from the server:`, e);
      throw new Error(`Enregistrement introuvable sur cet appareil et sur le serveur (${table})`, { cause: e });
    }
    const record = normalizeRecord(remote, { businessId, workspaceId }) as Keyed;
    await db.table(table).put(record);
    return record;
  }

  const groupIds = (entry: Fields, type: string): string[] =>
    ((entry.affectedEntities as AffectedGroup[] | undefined) ?? []).find((g) => g.type === type)?.ids ?? [];

  interface Acting {
    entry: Keyed;
    entityType: string;
    entityId: string;
    businessId: string;
    workspaceId: string;
    by: string;
    byUid: string;
  }

  // A restore or purge: its history entry, the action itself, then its activity entry.
  function trashAction(action: TrashAction, apply: (a: Acting) => Promise<OperationResult>): TrashOperation {
    return async (entityType, entityId, businessId, workspaceId, by, byUid) => {
      try {
        const entry = await firstEntry(entityId, action.restorableOnly);
        if (!entry) throw new Refusal(action.notFound);
        const result = await apply({ entry, entityType, entityId, businessId, workspaceId, by, byUid });
        try {
          await sync.createActivityLog({
            workspaceId,
            businessId: businessId || "",
            actorUid: byUid,
            actorDisplayName: by,
            action: `${action.verb}${entityType} (${String(entry.entityName ?? "")})`,
            details: { entityId: entry.entityId, entityType, entityName: entry.entityName, [action.byField]: by },
          });
        } catch (e) {
          console.error(action.activityLogLine, e);
        }
        return result;
      } catch (e) {
        return failed(action.logLine, action.fallback, e);
      }
    };
  }

  const restore = trashAction(RESTORE, async ({ entry, entityType, entityId, businessId, workspaceId, by, byUid }) => {
    const kind = KINDS.get(entityType);
    if (!kind) throw new Refusal(`Type d'entité non supporté: ${entityType}`);
    const back = async (k: EntityKind, id: string) =>
      k.bringBack({
        ...(await localOrRemote(k.table, id, businessId, workspaceId)),
        isDeleted: false,
        deletedAt: null,
      });
    // The sold stock is taken again from the record as it now is.
    const takeAgain = async (k: EntityKind, id: string) => {
      if (!k.sold) return;
      const again = await read(k.table, id);
      if (again) await k.sold(again, -1, by);
    };
    await back(kind, entityId);
    for (const dep of kind.dependents ?? []) {
      for (const id of groupIds(entry, dep.group)) await back(kindOf(dep.entityType), id);
    }
    await takeAgain(kind, entityId);
    for (const dep of kind.dependents ?? []) {
      if (!dep.takesStockAgain) continue;
      for (const id of groupIds(entry, dep.group)) await takeAgain(kindOf(dep.entityType), id);
    }
    await sync.updateDeletionHistory({
      ...entry,
      restoredAt: Date.now(),
      restoredBy: by,
      restoredByUid: byUid,
      canRestore: false,
    });
    const calculations = (entry.calculations ?? {}) as Fields;
    const stored = Number(calculations.treasuryAdjustment ?? 0) || 0;
    return {
      success: true,
      affectedEntities: (entry.affectedEntities as AffectedGroup[]) ?? [],
      // + 0: no adjustment reads 0, not -0.
      calculations: { treasuryAdjustment: -stored + 0, stockAdjustment: calculations.stockAdjustment },
    };
  });

  const purge = trashAction(PURGE, async ({ entry, entityType, entityId, businessId, workspaceId }) => {
    const purgeOne = async (t: string, id: string) => {
      if (db.tableByName(t)) await localOrRemote(t, id, businessId, workspaceId);
      await sync.purgeEntity(t, id);
    };
    await purgeOne(KINDS.get(entityType)?.table ?? entityType, entityId);
    for (const g of (entry.affectedEntities as AffectedGroup[] | undefined) ?? []) {
      for (const id of g.ids ?? []) await purgeOne(g.type, id);
    }
    await sync.purgeEntity("deletionHistory", entry.id);
    return { success: true, affectedEntities: (entry.affectedEntities as AffectedGroup[]) ?? [], calculations: {} };
  });

  return {
    deleteClient: deletion("client"),
    deleteReservation: deletion("reservation"),
    deleteStockItem: deletion("stock"),
    deleteExpense: deletion("expense"),
    deleteInvestment: deletion("investment"),
    deleteQuickIncome: deletion("quickIncome"),
    deleteTask: deletion("task"),
    deleteSupplier: deletion("supplier"),
    restore,
    purge,
    getDeletionHistory,
    getClientDeletionPreview,
    restoreStockFromItems,
    deductStockFromItems,
    restoreStockFromQuickIncome,
    deductStockFromQuickIncome,
  };
}

export type DeletionService = ReturnType<typeof createDeletionService>;
