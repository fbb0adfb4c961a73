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

// Table of each entity type; any other type names its table itself.
const TABLE_OF: Record<string, string> = {
  client: "clients",
  reservation: "reservations",
  stock: "stock",
  expense: "expenses",
  investment: "investments",
  quickIncome: "quickIncomes",
  task: "tasks",
  supplier: "suppliers",
};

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

// A refusal with its own message (record not found, item in use...).
class Refusal extends Error {}

export function createDeletionService({ db, pb }: { db: QuilloGestionDB; pb: PocketBase }, sync: SyncService) {
  const read = async (table: string, id: string) => (await db.table(table).get(id)) as Keyed | undefined;

  async function clientDependents(clientId: string) {
    const reservations = (await db.reservations.where("clientId").equals(clientId).filter(isLive).toArray()).sort(
      byId,
    ) as Keyed[];
    // quickIncomes has no clientId index.
    const quickIncomes = (await db.quickIncomes.filter((r) => isLive(r) && r.clientId === clientId).toArray()).sort(
      byId,
    ) as Keyed[];
    const payments =
      reservations.reduce((sum, r) => sum + (r.amountPaid ? Number(r.amountPaid) : 0), 0) +
      quickIncomes.reduce((sum, q) => sum + Number(q.amount ?? 0), 0);
    return { reservations, quickIncomes, payments };
  }

  // Writes the new quantity into both quantity fields through the stock update (with its activity entry).
  async function setQuantity(item: Keyed, quantity: number, updatedBy: string) {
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
      if (!item) continue;
      const next = currentQuantity(item) + sign * Number(line.quantity ?? 0);
      await setQuantity(item, sign < 0 ? Math.max(0, next) : next, updatedBy);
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
    if (!item) return;
    const next = currentQuantity(item) + sign * units;
    await setQuantity(item, sign < 0 ? Math.max(0, next) : next, updatedBy);
  }

  const restoreStockFromItems = (items: Fields[], updatedBy: string) => adjustFromItems(items, 1, updatedBy);
  const deductStockFromItems = (items: Fields[], updatedBy: string) => adjustFromItems(items, -1, updatedBy);
  const restoreStockFromQuickIncome = (income: Fields, updatedBy: string) => adjustFromIncome(income, 1, updatedBy);
  const deductStockFromQuickIncome = (income: Fields, updatedBy: string) => adjustFromIncome(income, -1, updatedBy);

  async function getDeletionHistory(workspaceId: string): Promise<Fields[]> {
    const entries = await db.deletionHistory.where("workspaceId").equals(workspaceId).toArray();
    return entries.sort((a, b) => Number(b.deletedAt ?? 0) - Number(a.deletedAt ?? 0) || byId(b, a));
  }

  async function getClientDeletionPreview(clientId: string): Promise<ClientDeletionPreview | undefined> {
    const client = await read("clients", clientId);
    if (!client) return undefined;
    const { reservations, quickIncomes, payments } = await clientDependents(clientId);
    return {
      client,
      reservationsCount: reservations.length,
      quickIncomesCount: quickIncomes.length,
      totalPayments: payments,
    };
  }

  interface History {
    entityType: string;
    entityName: string;
    affectedEntities?: AffectedGroup[];
    calculations?: Fields;
  }
  function writeHistory(
    id: string,
    businessId: string,
    workspaceId: string,
    deletedBy: string,
    deletedByUid: string,
    h: History,
  ) {
    return sync.createDeletionHistory({
      workspaceId,
      businessId,
      entityType: h.entityType,
      entityId: id,
      entityName: h.entityName,
      deletedBy,
      deletedByUid,
      deletedAt: Date.now(),
      affectedEntities: h.affectedEntities ?? [],
      calculations: h.calculations ?? {},
      canRestore: true,
    });
  }

  async function deleteClient(
    id: string,
    businessId: string,
    workspaceId: string,
    deletedBy: string,
    deletedByUid: string,
  ): Promise<OperationResult> {
    try {
      const client = await read("clients", id);
      if (!client) throw new Refusal("Client introuvable");
      const { reservations, quickIncomes, payments } = await clientDependents(id);
      await sync.deleteClient(id, businessId);
      for (const r of reservations) {
        await sync.deleteReservation(r.id, businessId, workspaceId);
        if (hasItems(r)) await restoreStockFromItems(r.items, deletedBy);
      }
      for (const q of quickIncomes) {
        await sync.deleteQuickIncome(q.id, businessId, workspaceId);
        if (isSale(q)) await restoreStockFromQuickIncome(q, deletedBy);
      }
      const groups = [
        group(
          "reservations",
          reservations.map((r) => r.id),
        ),
        group(
          "quickIncomes",
          quickIncomes.map((q) => q.id),
        ),
      ];
      await writeHistory(id, businessId, workspaceId, deletedBy, deletedByUid, {
        entityType: "client",
        entityName: String(client.name ?? ""),
        affectedEntities: groups,
        calculations: { totalPaymentsDeducted: payments },
      });
      return {
        success: true,
        affectedEntities: [group("client", [id]), ...groups],
        calculations: { treasuryAdjustment: -payments },
      };
    } catch (e) {
      return failed("Error deleting client:", "Erreur lors de la suppression du client", e);
    }
  }

  async function deleteReservation(
    id: string,
    businessId: string,
    workspaceId: string,
    deletedBy: string,
    deletedByUid: string,
  ): Promise<OperationResult> {
    try {
      const reservation = await read("reservations", id);
      if (!reservation) throw new Refusal("Réservation introuvable");
      const paid = reservation.amountPaid ? Number(reservation.amountPaid) : 0;
      await sync.deleteReservation(id, businessId, workspaceId);
      await writeHistory(id, businessId, workspaceId, deletedBy, deletedByUid, {
        entityType: "reservation",
        entityName: `Réservation ${String(reservation.guestName ?? "")}`,
        calculations: { paymentsDeducted: paid },
      });
      if (hasItems(reservation)) await restoreStockFromItems(reservation.items, deletedBy);
      return {
        success: true,
        affectedEntities: [group("reservation", [id])],
        calculations: { treasuryAdjustment: -paid },
      };
    } catch (e) {
      return failed("Error deleting reservation:", "Erreur lors de la suppression de la réservation", e);
    }
  }

  async function deleteStockItem(
    id: string,
    businessId: string,
    workspaceId: string,
    deletedBy: string,
    deletedByUid: string,
  ): Promise<OperationResult> {
    try {
      const item = await read("stock", id);
      if (!item) throw new Refusal("Article de stock introuvable");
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
      if (inUse > 0) {
        throw new Refusal(
          `Cet article est utilisé dans ${inUse} réservation(s) active(s). Veuillez d'abord supprimer ou modifier ces réservations.`,
        );
      }
      await sync.deleteStockItem(id, businessId, workspaceId);
      await writeHistory(id, businessId, workspaceId, deletedBy, deletedByUid, {
        entityType: "stock",
        entityName: String(item.name ?? ""),
      });
      return { success: true, affectedEntities: [group("stock", [id])], calculations: {} };
    } catch (e) {
      return failed("Error deleting stock item:", "Erreur lors de la suppression de l'article", e);
    }
  }

  // The pattern shared by expenses, investments, quick incomes, tasks and suppliers.
  interface SimpleKind {
    entityType: string;
    table: string;
    notFound: string;
    fallback: string;
    logLine: string;
    remove: (id: string, businessId: string, workspaceId: string) => Promise<void>;
    name: (record: Fields) => string;
    treasury?: (record: Fields) => number;
    after?: (record: Fields, deletedBy: string) => Promise<void>;
  }
  function simpleDeletion(kind: SimpleKind) {
    return async (
      id: string,
      businessId: string,
      workspaceId: string,
      deletedBy: string,
      deletedByUid: string,
    ): Promise<OperationResult> => {
      try {
        const record = await read(kind.table, id);
        if (!record) throw new Refusal(kind.notFound);
        await kind.remove(id, businessId, workspaceId);
        const calculations = kind.treasury ? { treasuryAdjustment: kind.treasury(record) } : {};
        await writeHistory(id, businessId, workspaceId, deletedBy, deletedByUid, {
          entityType: kind.entityType,
          entityName: kind.name(record),
          calculations,
        });
        if (kind.after) await kind.after(record, deletedBy);
        return { success: true, affectedEntities: [group(kind.entityType, [id])], calculations };
      } catch (e) {
        return failed(kind.logLine, kind.fallback, e);
      }
    };
  }

  const deleteExpense = simpleDeletion({
    entityType: "expense",
    table: "expenses",
    notFound: "Dépense introuvable",
    fallback: "Erreur lors de la suppression de la dépense",
    logLine: "Error deleting expense:",
    remove: (id, b, w) => sync.deleteExpense(id, b, w),
    name: (r) => String(r.itemName ?? ""),
    treasury: (r) => Number(r.amount ?? 0),
  });
  const deleteInvestment = simpleDeletion({
    entityType: "investment",
    table: "investments",
    notFound: "Investissement introuvable",
    fallback: "Erreur lors de la suppression de l'investissement",
    logLine: "Error deleting investment:",
    remove: (id, b, w) => sync.deleteInvestment(id, b, w),
    name: (r) => String(r.name ?? ""),
    treasury: (r) => Number(r.initialAmount ?? 0),
  });
  const deleteQuickIncome = simpleDeletion({
    entityType: "quickIncome",
    table: "quickIncomes",
    notFound: "Vente rapide introuvable",
    fallback: "Erreur lors de la suppression de la vente rapide",
    logLine: "Error deleting quick income:",
    remove: (id, b, w) => sync.deleteQuickIncome(id, b, w),
    name: (r) => (r.description ? String(r.description) : "Vente rapide"),
    treasury: (r) => -Number(r.amount ?? 0),
    after: async (r, deletedBy) => {
      if (isSale(r)) await restoreStockFromQuickIncome(r, deletedBy);
    },
  });
  const deleteTask = simpleDeletion({
    entityType: "task",
    table: "tasks",
    notFound: "Tâche introuvable",
    fallback: "Erreur lors de la suppression de la tâche",
    logLine: "Error deleting task:",
    remove: (id, b) => sync.deleteStandardTask(id, b),
    name: (r) => String(r.title ?? ""),
  });
  const deleteSupplier = simpleDeletion({
    entityType: "supplier",
    table: "suppliers",
    notFound: "Fournisseur introuvable",
    fallback: "Erreur lors de la suppression du fournisseur",
    logLine: "Error deleting supplier:",
    remove: (id, b) => sync.deleteSupplier(id, b),
    name: (r) => String(r.name ?? ""),
  });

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

  async function logAction(
    logLine: string,
    workspaceId: string,
    businessId: string,
    uid: string,
    name: string,
    verb: string,
    entityType: string,
    entry: Fields,
    byField: string,
  ) {
    try {
      await sync.createActivityLog({
        workspaceId,
        businessId: businessId || "",
        actorUid: uid,
        actorDisplayName: name,
        action: `${verb}${entityType} (${String(entry.entityName ?? "")})`,
        details: { entityId: entry.entityId, entityType, entityName: entry.entityName, [byField]: name },
      });
    } catch (e) {
      console.error(logLine, e);
    }
  }

  async function restore(
    entityType: string,
    entityId: string,
    businessId: string,
    workspaceId: string,
    restoredBy: string,
    restoredByUid: string,
  ): Promise<OperationResult> {
    try {
      const entry = await firstEntry(entityId, true);
      if (!entry) throw new Refusal("Aucun historique de suppression trouvé ou restauration impossible");
      const table = TABLE_OF[entityType];
      if (!table) throw new Refusal(`Type d'entité non supporté: ${entityType}`);
      const back = async (t: string, id: string) => ({
        ...(await localOrRemote(t, id, businessId, workspaceId)),
        isDeleted: false,
        deletedAt: null,
      });
      switch (entityType) {
        case "client":
          await sync.updateClient(await back("clients", entityId));
          for (const id of groupIds(entry, "reservations"))
            await sync.updateReservation(await back("reservations", id));
          for (const id of groupIds(entry, "quickIncomes"))
            await sync.updateQuickIncome(await back("quickIncomes", id));
          break;
        case "reservation":
          await sync.updateReservation(await back("reservations", entityId));
          break;
        case "stock":
          await sync.updateStockItem(await back("stock", entityId));
          break;
        case "expense":
          await sync.updateExpense(await back("expenses", entityId));
          break;
        case "investment":
          await sync.updateInvestment(await back("investments", entityId));
          break;
        case "quickIncome":
          await sync.updateQuickIncome(await back("quickIncomes", entityId));
          break;
        case "task":
        case "supplier": {
          // Queued only: the next replay sends it.
          const record = await back(table, entityId);
          await db.table(table).put(record);
          await sync._addToSyncQueue(table, "update", record);
          break;
        }
      }
      if (entityType === "reservation") {
        const r = await read("reservations", entityId);
        if (hasItems(r)) await deductStockFromItems(r.items, restoredBy);
      } else if (entityType === "quickIncome") {
        const q = await read("quickIncomes", entityId);
        if (q && isSale(q)) await deductStockFromQuickIncome(q, restoredBy);
      } else if (entityType === "client") {
        for (const id of groupIds(entry, "reservations")) {
          const r = await read("reservations", id);
          if (hasItems(r)) await deductStockFromItems(r.items, restoredBy);
        }
      }
      await sync.updateDeletionHistory({
        ...entry,
        restoredAt: Date.now(),
        restoredBy,
        restoredByUid,
        canRestore: false,
      });
      await logAction(
        "Error logging restore action:",
        workspaceId,
        businessId,
        restoredByUid,
        restoredBy,
        "Restauration de la suppression : ",
        entityType,
        entry,
        "restoredBy",
      );
      const calculations = (entry.calculations ?? {}) as Fields;
      const stored = Number(calculations.treasuryAdjustment ?? 0) || 0;
      return {
        success: true,
        affectedEntities: (entry.affectedEntities as AffectedGroup[]) ?? [],
        // + 0: no adjustment reads 0, not -0.
        calculations: { treasuryAdjustment: -stored + 0, stockAdjustment: calculations.stockAdjustment },
      };
    } catch (e) {
      return failed("Error restoring entity:", "Erreur lors de la restauration", e);
    }
  }

  async function purge(
    entityType: string,
    entityId: string,
    businessId: string,
    workspaceId: string,
    purgedBy: string,
    purgedByUid: string,
  ): Promise<OperationResult> {
    try {
      const entry = await firstEntry(entityId, false);
      if (!entry) throw new Refusal("Aucun historique de suppression trouvé");
      const table = TABLE_OF[entityType] ?? entityType;
      const purgeOne = async (t: string, id: string) => {
        if (db.tableByName(t)) await localOrRemote(t, id, businessId, workspaceId);
        await sync.purgeEntity(t, id);
      };
      await purgeOne(table, entityId);
      for (const g of (entry.affectedEntities as AffectedGroup[] | undefined) ?? []) {
        for (const id of g.ids ?? []) await purgeOne(g.type, id);
      }
      await sync.purgeEntity("deletionHistory", entry.id);
      await logAction(
        "Error logging purge action:",
        workspaceId,
        businessId,
        purgedByUid,
        purgedBy,
        "Purge de la corbeille : ",
        entityType,
        entry,
        "purgedBy",
      );
      return { success: true, affectedEntities: (entry.affectedEntities as AffectedGroup[]) ?? [], calculations: {} };
    } catch (e) {
      return failed("Error purging entity:", "Erreur lors de la purge", e);
    }
  }

  return {
    deleteClient,
    deleteReservation,
    deleteStockItem,
    deleteExpense,
    deleteInvestment,
    deleteQuickIncome,
    deleteTask,
    deleteSupplier,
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
