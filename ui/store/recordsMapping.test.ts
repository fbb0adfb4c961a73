// Remote records -> local records, and local records -> the forms sent to the server.
import { describe, expect, it } from "vitest";
import { normalizeRecord, serverDateToMillis, toRemoteQueueData, toRemoteRecord, toStockForm } from "./recordsMapping";

const scope = { businessId: "bizcurrent00001", workspaceId: "wscurrent000001" };
const CREATED = "2024-05-01 10:20:30.123Z";
const CREATED_MS = Date.UTC(2024, 4, 1, 10, 20, 30, 123);
const UPDATED = "2024-05-02 08:00:00.000Z";
const UPDATED_MS = Date.UTC(2024, 4, 2, 8);

// The fields every normalised record gets from a remote record holding only `id`, `created` and `updated`.
const defaults = {
  lowStockThreshold: 0,
  date: CREATED,
  createdAt: CREATED_MS,
  updatedAt: UPDATED_MS,
  createdBy: "",
  businessId: scope.businessId,
  workspaceId: scope.workspaceId,
};
const server = { id: "rec000000000001", created: CREATED, updated: UPDATED, collectionId: "c1", collectionName: "x" };

describe("normalizeRecord", () => {
  it.each([
    {
      name: "stock with quantity only",
      remote: { ...server, itemName: "Savon", quantity: 5 },
      local: { ...server, ...defaults, name: "Savon", itemName: "Savon", quantity: 5, currentQuantity: 5 },
    },
    {
      name: "currentQuantity 0 is given",
      remote: { ...server, name: "Riz", currentQuantity: 0 },
      local: { ...server, ...defaults, name: "Riz", itemName: "Riz", quantity: 0, currentQuantity: 0 },
    },
    {
      name: "null quantity falls back to currentQuantity",
      remote: { ...server, name: "Riz", quantity: null, currentQuantity: 3 },
      local: { ...server, ...defaults, name: "Riz", itemName: "Riz", quantity: 3, currentQuantity: 3 },
    },
    {
      name: "both quantities kept when given",
      remote: { ...server, name: "Riz", quantity: 2, currentQuantity: 7, lowStockThreshold: 4 },
      local: {
        ...server,
        ...defaults,
        name: "Riz",
        itemName: "Riz",
        quantity: 2,
        currentQuantity: 7,
        lowStockThreshold: 4,
      },
    },
    {
      name: "empty name takes itemName",
      remote: { ...server, name: "", itemName: "Huile" },
      local: { ...server, ...defaults, name: "Huile", itemName: "Huile" },
    },
    {
      name: "each rule reads the remote record only",
      remote: { ...server, name: "Nom", itemName: "Article" },
      local: { ...server, ...defaults, name: "Nom", itemName: "Article" },
    },
    {
      name: "client record gets itemName and lowStockThreshold too",
      remote: {
        ...server,
        name: "Awa",
        phoneNumber: "0700",
        workspaceId: "wsother00000001",
        businessId: scope.businessId,
      },
      local: {
        ...server,
        ...defaults,
        name: "Awa",
        itemName: "Awa",
        phoneNumber: "0700",
        workspaceId: "wsother00000001",
      },
    },
    {
      name: "old business id filed under the current one",
      remote: { ...server, businessId: "-Oldbusiness123", workspaceId: "" },
      local: { ...server, ...defaults },
    },
    {
      name: "own times and date win over the server's",
      remote: { ...server, createdAt: 11, updatedAt: 22, date: "2024-01-01" },
      local: { ...server, ...defaults, createdAt: 11, updatedAt: 22, date: "2024-01-01" },
    },
    {
      name: "zero times are not truthy",
      remote: { ...server, createdAt: 0, updatedAt: 0 },
      local: { ...server, ...defaults },
    },
    {
      name: "no server times leaves them absent",
      remote: { id: "rec000000000002", amount: 10 },
      local: {
        id: "rec000000000002",
        amount: 10,
        lowStockThreshold: 0,
        createdBy: "",
        businessId: scope.businessId,
        workspaceId: scope.workspaceId,
      },
    },
    {
      name: "createdby wins over createdBy",
      remote: { ...server, createdby: "uid1", createdBy: "uid2" },
      local: { ...server, ...defaults, createdby: "uid1", createdBy: "uid1" },
    },
    {
      name: "empty createdby takes createdBy",
      remote: { ...server, createdby: "", createdBy: "uid2" },
      local: { ...server, ...defaults, createdby: "", createdBy: "uid2" },
    },
    {
      name: "ISO server dates",
      remote: { id: "rec000000000003", created: "2024-05-01T10:20:30.123Z", updated: "2024-05-02T08:00:00Z" },
      local: {
        id: "rec000000000003",
        created: "2024-05-01T10:20:30.123Z",
        updated: "2024-05-02T08:00:00Z",
        ...defaults,
        date: "2024-05-01T10:20:30.123Z",
      },
    },
  ])("$name", ({ remote, local }) => {
    const before = structuredClone(remote);
    expect(normalizeRecord(remote, scope)).toEqual(local);
    expect(remote).toEqual(before);
  });

  it("reads server date-time text as epoch milliseconds", () => {
    expect(serverDateToMillis(CREATED)).toBe(CREATED_MS);
    expect(serverDateToMillis("not a date")).toBeUndefined();
    expect(serverDateToMillis(42)).toBeUndefined();
  });
});

describe("stock form", () => {
  const NOW = 1_700_000_000_000;
  const empty = {
    unit: "",
    quantity: 0,
    isForSale: false,
    lowStockThreshold: 0,
    purchasePrice: 0,
    imageUrl: "",
    price: 0,
    createdby: "",
    updatedBy: "",
    isDeleted: false,
    isPurged: false,
  };
  it.each([
    {
      name: "create with nothing given",
      item: { workspaceId: "w", businessId: "b" },
      mode: "create" as const,
      form: { id: "id", workspaceId: "w", businessId: "b", ...empty, createdAt: NOW, updatedAt: NOW },
    },
    {
      name: "update keeps the caller's times, none by default",
      item: { workspaceId: "w", businessId: "b" },
      mode: "update" as const,
      form: { id: "id", workspaceId: "w", businessId: "b", ...empty },
    },
    {
      name: "full item, name only, currentQuantity, createdBy renamed, extra fields dropped",
      item: {
        id: "ignored",
        workspaceId: "w",
        businessId: "b",
        name: "Savon",
        currentQuantity: 4,
        unit: "pièce",
        isForSale: true,
        lowStockThreshold: 2,
        purchasePrice: 100,
        imageUrl: "local://x",
        price: 150,
        createdAt: 1,
        updatedAt: 2,
        createdBy: "uid",
        updatedBy: "uid2",
        isDeleted: false,
        isPurged: true,
        color: "rouge",
      },
      mode: "create" as const,
      form: {
        id: "id",
        workspaceId: "w",
        businessId: "b",
        itemName: "Savon",
        name: "Savon",
        unit: "pièce",
        quantity: 4,
        isForSale: true,
        lowStockThreshold: 2,
        purchasePrice: 100,
        imageUrl: "local://x",
        price: 150,
        createdAt: 1,
        updatedAt: 2,
        createdby: "uid",
        updatedBy: "uid2",
        isDeleted: false,
        isPurged: true,
      },
    },
    {
      name: "itemName wins over name; quantity over currentQuantity; null quantity falls through",
      item: { itemName: "A", name: "B", quantity: null, currentQuantity: 9 },
      mode: "update" as const,
      form: { id: "id", ...empty, itemName: "A", name: "A", quantity: 9 },
    },
  ])("$name", ({ item, mode, form }) => {
    expect(toStockForm(item, "id", mode, NOW)).toEqual(form);
  });

  it("is the remote form of stock; other collections are sent as handed", () => {
    const record = { id: "x", name: "Awa", createdBy: "u", extra: 1 };
    expect(toRemoteRecord("clients", record, "create")).toBe(record);
    expect(toRemoteRecord("stock", record, "create", NOW)).toEqual({
      ...empty,
      id: "x",
      itemName: "Awa",
      name: "Awa",
      createdby: "u",
      createdAt: NOW,
      updatedAt: NOW,
    });
  });

  it.each([
    { collection: "stock", data: { id: "a", createdBy: "u", x: 1 }, sent: { id: "a", createdby: "u", x: 1 } },
    { collection: "stock", data: { id: "a", createdby: "v" }, sent: { id: "a", createdby: "v" } },
    { collection: "clients", data: { id: "a", createdBy: "u" }, sent: { id: "a", createdBy: "u" } },
  ])("queued $collection data $data is sent as $sent", ({ collection, data, sent }) => {
    expect(toRemoteQueueData(collection, data)).toEqual(sent);
  });
});
