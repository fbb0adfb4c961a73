// The backend client `pb`, one for the page, with the backend base address from the settings and automatic
// cancellation off (every request runs to its end). Also the filters of the sync, each value bound through the
// SDK's placeholders, never pasted into the filter text.
import PocketBase, { type RecordModel, type RecordSubscription, type UnsubscribeFunc } from "pocketbase";
import { config } from "../config";

export function createClient(baseUrl: string = config.backendUrl): PocketBase {
  const client = new PocketBase(baseUrl);
  client.autoCancellation(false);
  return client;
}

export const pb = createClient();

export interface FilterScope {
  businessId: string;
  workspaceId: string;
  oldBusinessId?: string;
  oldWorkspaceId?: string;
}

// `field="value"`, or `(field="value" || field="old")` when an earlier id is given.
export function eitherIdTerm(field: string, id: string, oldId?: string, client: PocketBase = pb): string {
  if (oldId) return client.filter(`(${field}={:current} || ${field}={:old})`, { current: id, old: oldId });
  return client.filter(`${field}={:current}`, { current: id });
}

// The download filters: the business term alone (workspaces), the base filter (business and workspace) and the
// main filter (the base filter without deleted records).
export function syncFilters(scope: FilterScope, client: PocketBase = pb) {
  const business = eitherIdTerm("businessId", scope.businessId, scope.oldBusinessId, client);
  const workspace = eitherIdTerm("workspaceId", scope.workspaceId, scope.oldWorkspaceId, client);
  const base = `${business} && ${workspace}`;
  return { business, workspace, base, main: `${base} && isDeleted=false` };
}

// Every record of `collection` matching `filter`, in pages of 1000 (the next page is asked while a page is full).
export function listAll(collection: string, filter: string, client: PocketBase = pb): Promise<RecordModel[]> {
  return client.collection(collection).getFullList({ batch: 1000, filter });
}

// The first record matching `filter`; no match fails with status 404.
export function firstMatching(collection: string, filter: string, client: PocketBase = pb): Promise<RecordModel> {
  return client.collection(collection).getFirstListItem(filter);
}

export function getRecord(collection: string, id: string, client: PocketBase = pb): Promise<RecordModel> {
  return client.collection(collection).getOne(id);
}

// Creates a record under the id it carries; a refused record (invalid value, id taken) fails with status 400.
export function createRecord(collection: string, data: object, client: PocketBase = pb): Promise<RecordModel> {
  return client.collection(collection).create(data);
}

// Changes only the sent fields; an unknown id fails with status 404.
export function updateRecord(
  collection: string,
  id: string,
  data: object,
  client: PocketBase = pb,
): Promise<RecordModel> {
  return client.collection(collection).update(id, data);
}

export function deleteRecord(collection: string, id: string, client: PocketBase = pb): Promise<boolean> {
  return client.collection(collection).delete(id);
}

// Follows every record of the collection ("<collection>/*"); resolves to the function that ends this subscription.
export function subscribeAll(
  collection: string,
  handler: (event: RecordSubscription<RecordModel>) => void,
  client: PocketBase = pb,
): Promise<UnsubscribeFunc> {
  return client.collection(collection).subscribe("*", handler);
}

// Removes every listener of the collection's "*" topic.
export function unsubscribeAll(collection: string, client: PocketBase = pb): Promise<void> {
  return client.collection(collection).unsubscribe("*");
}

// Succeeds when the server answers.
export function healthCheck(client: PocketBase = pb) {
  return client.health.check();
}
