// The one mapping from a remote record to its local form (applied to every record the sync stores), and the
// local-to-remote forms: the fixed stock form, the stock queue renaming, and the record as handed for the others.
import type { EntityRecord } from "./records";

export interface SyncScope {
  businessId: string;
  workspaceId: string;
}

type Fields = Record<string, unknown>;

// Present and not null.
const given = (v: unknown): boolean => v !== undefined && v !== null;
// Given and not false, 0, NaN or the empty string.
const truthy = (v: unknown): boolean => Boolean(v);

// The server's date-time text ("2024-05-01 10:20:30.123Z" or ISO 8601) as epoch milliseconds; undefined when it
// does not read as a date.
export function serverDateToMillis(text: unknown): number | undefined {
  if (typeof text !== "string") return undefined;
  const iso = /^\d{4}-\d{2}-\d{2} /.test(text) ? text.replace(" ", "T") : text;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? undefined : ms;
}

// The local form of a remote entity record. Every rule reads the remote record, never a value set by an earlier
// rule; a field whose rule yields nothing is left out.
export function normalizeRecord(remote: Fields, scope: SyncScope): EntityRecord {
  const r = remote;
  const set: Fields = {
    name: truthy(r.name) ? r.name : r.itemName,
    itemName: truthy(r.itemName) ? r.itemName : r.name,
    currentQuantity: given(r.currentQuantity) ? r.currentQuantity : r.quantity,
    quantity: given(r.quantity) ? r.quantity : r.currentQuantity,
    lowStockThreshold: given(r.lowStockThreshold) ? r.lowStockThreshold : 0,
    date: truthy(r.date) ? r.date : r.created,
    createdAt: truthy(r.createdAt) ? r.createdAt : truthy(r.created) ? serverDateToMillis(r.created) : undefined,
    updatedAt: truthy(r.updatedAt) ? r.updatedAt : truthy(r.updated) ? serverDateToMillis(r.updated) : undefined,
    createdBy: truthy(r.createdby) ? r.createdby : truthy(r.createdBy) ? r.createdBy : "",
    businessId: scope.businessId,
    workspaceId: truthy(r.workspaceId) ? r.workspaceId : scope.workspaceId,
  };
  const local: Fields = { ...remote };
  for (const [field, value] of Object.entries(set)) {
    if (value === undefined) delete local[field];
    else local[field] = value;
  }
  return local as EntityRecord;
}

// The exact field set a stock item is sent with, on create and on update.
export interface StockForm {
  id: string;
  workspaceId?: string;
  businessId?: string;
  itemName?: string;
  name?: string;
  unit: string;
  quantity: number;
  isForSale: boolean;
  lowStockThreshold: number;
  purchasePrice: number;
  imageUrl: string;
  price: number;
  createdAt?: number;
  updatedAt?: number;
  createdby: string;
  updatedBy: string;
  isDeleted: boolean;
  isPurged: boolean;
}

// Builds the stock form of `item` under `id`. On create, missing times default to `now`; on update they are the
// caller's values (left out when absent).
export function toStockForm(item: Fields, id: string, mode: "create" | "update", now: number = Date.now()): StockForm {
  const pick = <T>(v: unknown, fallback: T): T => (given(v) ? (v as T) : fallback);
  const itemName = pick<string | undefined>(item.itemName, pick<string | undefined>(item.name, undefined));
  const form: StockForm = {
    id,
    workspaceId: item.workspaceId as string | undefined,
    businessId: item.businessId as string | undefined,
    itemName,
    name: itemName,
    unit: pick(item.unit, ""),
    quantity: pick(item.quantity, pick(item.currentQuantity, 0)),
    isForSale: pick(item.isForSale, false),
    lowStockThreshold: pick(item.lowStockThreshold, 0),
    purchasePrice: pick(item.purchasePrice, 0),
    imageUrl: pick(item.imageUrl, ""),
    price: pick(item.price, 0),
    createdAt: mode === "create" ? pick(item.createdAt, now) : (item.createdAt as number | undefined),
    updatedAt: mode === "create" ? pick(item.updatedAt, now) : (item.updatedAt as number | undefined),
    createdby: pick(item.createdBy, ""),
    updatedBy: pick(item.updatedBy, ""),
    isDeleted: pick(item.isDeleted, false),
    isPurged: pick(item.isPurged, false),
  };
  for (const key of Object.keys(form) as (keyof StockForm)[]) {
    if (form[key] === undefined) delete form[key];
  }
  return form;
}

// Queued stock data still carrying the local `createdBy` is sent with it under the remote name `createdby`.
export function toRemoteQueueData(collection: string, data: Fields): Fields {
  if (collection !== "stock" || !given(data.createdBy)) return data;
  const { createdBy, ...rest } = data;
  return { ...rest, createdby: createdBy };
}

// The remote form of a local record: the stock form for `stock`, the record as handed for every other collection.
export function toRemoteRecord(collection: string, record: Fields, mode: "create" | "update", now?: number): Fields {
  if (collection === "stock") return { ...toStockForm(record, String(record.id ?? ""), mode, now) };
  return record;
}
