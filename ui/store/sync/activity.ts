// The activity log, the business's journal: its entries (local table `activityLog`, remote `activityLogs`), the
// automatic entries that the entity operations write, and their French actions and details.
import { idForCreate } from "../ids";
import { updateRecord, createRecord } from "../pb";
import type { BackgroundWork } from "./background";
import { employeeDisplayLabel } from "./employeeLabel";
import type { Fields, OfflineQueue, StoreDeps } from "./queue";

export const ACTIVITY_COLLECTION = "activityLogs";

export type ActivityDetails = Record<string, string | number | undefined>;

export interface ActivityOps {
  createActivityLog(entry: Fields): Promise<Fields>;
  updateActivityLog(entry: Fields): Promise<void>;
  logAutoActivity(action: string, details: ActivityDetails, workspaceId?: string, businessId?: string): Promise<void>;
}

// An amount or price shown in a detail: its text, "0" when there is none.
export function amountText(value: unknown): string {
  return value === undefined || value === null || value === "" ? "0" : String(value);
}

const orNA = (value: unknown): string => (value ? String(value) : "N/A");
const text = (value: unknown): string => (value === undefined || value === null ? "" : String(value));

// The action and details of each automatic entry, by operation.
export const autoActivity = {
  createStockItem: (form: Fields) => ({
    action: `Création d'article: ${text(form.name)}`,
    details: { Prix: amountText(form.price), Quantité: form.quantity as number, Unité: orNA(form.unit) },
  }),
  updateStockItem: (form: Fields) => ({
    action: `Mise à jour d'article: ${text(form.name)}`,
    details: { NouveauPrix: amountText(form.price), Unité: orNA(form.unit) },
  }),
  createClient: (client: Fields) => ({
    action: `Création du client: ${text(client.name)}`,
    details: { Téléphone: orNA(client.phoneNumber), Email: orNA(client.email) },
  }),
  updateClient: (client: Fields) => ({
    action: `Mise à jour du client: ${text(client.name)}`,
    details: { Téléphone: orNA(client.phoneNumber) },
  }),
  createExpense: (expense: Fields) => ({
    action: `Ajout de dépense: ${text(expense.itemName)}`,
    details: {
      Catégorie: expense.category ? String(expense.category) : "Général",
      Montant: amountText(expense.amount),
      Description: expense.description ? String(expense.description) : "Aucune",
    },
  }),
  createQuickIncome: (income: Fields) => ({
    action: `Revenu rapide ajouté: ${text(income.description)}`,
    details: { Montant: amountText(income.amount) },
  }),
  createReservation: (reservation: Fields) => ({
    action: `Nouvelle prestation: ${text(reservation.guestName)}`,
    details: { Client: text(reservation.guestName), Montant: amountText(reservation.totalAmount) },
  }),
  updateReservation: (reservation: Fields) => ({
    action: `Prestation modifiée: ${text(reservation.guestName)}`,
    details: { Statut: text(reservation.status), Payé: amountText(reservation.amountPaid) },
  }),
  createProfit: (profit: Fields) => ({
    action: "Profit enregistré",
    details: { amount: profit.amount as number },
  }),
  createDeletionHistory: (entry: Fields) => ({
    action: `${deletionLabel(entry.entityType)}: ${text(entry.entityName)}`,
    details: {
      Type: text(entry.entityType),
      Nom: text(entry.entityName),
      Impact: deletionImpact(entry.affectedEntities),
    },
  }),
} satisfies Record<string, (record: Fields) => { action: string; details: ActivityDetails }>;

const DELETION_LABELS: Record<string, string> = {
  client: "Suppression du client",
  stock: "Suppression de l'article de stock",
  reservation: "Suppression de la prestation",
  quickIncome: "Suppression de vente rapide",
  expense: "Suppression de dépense",
  investment: "Suppression d'investissement",
};

export function deletionLabel(entityType: unknown): string {
  return (
    (typeof entityType === "string" && Object.hasOwn(DELETION_LABELS, entityType) && DELETION_LABELS[entityType]) ||
    "Suppression"
  );
}

// How many groups of records went with the deletion, whatever the number of ids in each group.
export function deletionImpact(affectedEntities: unknown): string {
  const groups = Array.isArray(affectedEntities)
    ? affectedEntities.length
    : affectedEntities && typeof affectedEntities === "object"
      ? Object.keys(affectedEntities).length
      : 0;
  return groups > 0 ? `${groups} éléments liés` : "Aucun";
}

export function createActivityOps({ db, pb }: StoreDeps, queue: OfflineQueue, background: BackgroundWork): ActivityOps {
  async function createActivityLog(entry: Fields): Promise<Fields> {
    const now = Date.now();
    const record: Fields = {
      ...entry,
      id: idForCreate(entry.id),
      deviceTimestamp: entry.deviceTimestamp || now,
      timestamp: typeof entry.timestamp === "number" ? entry.timestamp : now,
    };
    await db.activityLog.put(record as { id: string });
    background.track(
      queue
        .deliver("createActivityLog", ACTIVITY_COLLECTION, "create", record as Fields & { id: string }, () =>
          createRecord(ACTIVITY_COLLECTION, record, pb),
        )
        .catch((failure) => console.error("[PB Sync] createActivityLog could not be queued:", failure)),
    );
    return record;
  }

  async function updateActivityLog(entry: Fields): Promise<void> {
    if (!entry.id) return;
    await db.activityLog.put(entry as { id: string });
    background.track(
      queue
        .deliver("updateActivityLog", ACTIVITY_COLLECTION, "update", entry as Fields & { id: string }, () =>
          updateRecord(ACTIVITY_COLLECTION, String(entry.id), entry, pb),
        )
        .catch((failure) => console.error("[PB Sync] updateActivityLog could not be queued:", failure)),
    );
  }

  // An automatic entry for the signed-in user (or the system). Never fails: the operation that logs goes on.
  async function logAutoActivity(
    action: string,
    details: ActivityDetails,
    workspaceId?: string,
    businessId?: string,
  ): Promise<void> {
    try {
      const user = pb.authStore.record as Fields | null;
      const actorUid = (user?.id as string) || "Système";
      const actorDisplayName =
        (user?.name as string) ||
        (user?.username as string) ||
        employeeDisplayLabel(user?.email as string | undefined) ||
        "Utilisateur";
      const business = businessId || (user?.businessId as string) || "";
      const workspace = workspaceId || (user?.assignedWorkspaceId as string) || "";
      if (!workspace) return;
      const now = Date.now();
      await createActivityLog({
        workspaceId: workspace,
        ...(business ? { businessId: business } : {}),
        deviceTimestamp: now,
        timestamp: now,
        actorUid,
        actorDisplayName,
        action,
        details,
      });
    } catch (error) {
      console.warn("[PB Sync] activity entry not written:", error);
    }
  }

  return { createActivityLog, updateActivityLog, logAutoActivity };
}
