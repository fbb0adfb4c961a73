// The page's `syncService` offers every write, queue and activity operation under the name its callers use.
import { describe, expect, it } from "vitest";
import { syncService } from "../syncService";

const OPERATIONS = [
  "createStockItem",
  "createClient",
  "createExpense",
  "createQuickIncome",
  "createReservation",
  "createInvestment",
  "createSupplier",
  "createStandardTask",
  "createProfit",
  "createActivityLog",
  "createDeletionHistory",
  "updateStockItem",
  "updateClient",
  "updateExpense",
  "updateQuickIncome",
  "updateReservation",
  "updateInvestment",
  "updateSupplier",
  "updateStandardTask",
  "updateActivityLog",
  "updateDeletionHistory",
  "deleteStockItem",
  "deleteClient",
  "deleteReservation",
  "deleteQuickIncome",
  "deleteExpense",
  "deleteInvestment",
  "deleteSupplier",
  "deleteStandardTask",
  "purgeEntity",
  "syncToCloud",
  "isItemPendingSync",
  "_addToSyncQueue",
  "_processQueueItem",
  "_generateId",
  "_logAutoActivity",
  "_formatPbError",
];

describe("syncService", () => {
  it.each(OPERATIONS)("offers %s", (name) => {
    expect(typeof (syncService as unknown as Record<string, unknown>)[name]).toBe("function");
  });

  it("makes 15-character ids and reduces errors to status, message and data", () => {
    expect(syncService._generateId()).toMatch(/^[a-z0-9]{15}$/);
    expect(syncService._formatPbError(new TypeError("fetch failed"))).toEqual({
      status: 0,
      message: "fetch failed",
      data: {},
    });
  });
});
