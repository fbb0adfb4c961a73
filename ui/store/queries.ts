// The query forms that the rest of the interface uses on `db`, each one store operation (its own transaction).
// Dexie offers them natively; these helpers pin down the ordering rules the callers rely on.
import { liveQuery, type IndexableType, type Table } from "dexie";
import { useLiveQuery } from "dexie-react-hooks";
import { db } from "./db";
import type { RemoteCopy } from "./records";

type Row = object;
type Test<T> = (record: T) => boolean;

// Records whose indexed field equals `value`, optionally narrowed by `test`: as a list, the first match (lowest
// primary key) or a count.
export function whereEquals<T extends Row, K>(table: Table<T, K>, index: string, value: IndexableType, test?: Test<T>) {
  const base = () => {
    const collection = table.where(index).equals(value);
    return test ? collection.filter(test) : collection;
  };
  return {
    toArray: (): Promise<T[]> => base().toArray(),
    first: (): Promise<T | undefined> => base().first(),
    count: (): Promise<number> => base().count(),
  };
}

// Records whose indexed field equals any value of `values`.
export function whereAnyOf<T extends Row, K>(table: Table<T, K>, index: string, values: IndexableType[]): Promise<T[]> {
  return table.where(index).anyOf(values).toArray();
}

// Every record ordered by an indexed field, ascending; ties in primary-key order. Records lacking the field (or
// holding a value that is not a valid index key, such as a boolean) are not in the index and so not listed.
export function orderedBy<T extends Row, K>(table: Table<T, K>, index: string): Promise<T[]> {
  return table.orderBy(index).toArray();
}

// Records whose indexed field equals `value`, sorted by `sortField` descending; equal values in descending
// primary-key order (the index is walked backwards and the sort is stable). Records without a comparable value
// (absent, null, or of another type than the others) come last.
export async function whereEqualsNewestFirst<T extends Row, K>(
  table: Table<T, K>,
  index: string,
  value: IndexableType,
  sortField: string,
): Promise<T[]> {
  const rows = await table.where(index).equals(value).reverse().toArray();
  const key = (row: T) => (row as Record<string, unknown>)[sortField];
  const comparable = (v: unknown): v is number | string => typeof v === "number" || typeof v === "string";
  return rows.sort((a, b) => {
    const x = key(a);
    const y = key(b);
    if (!comparable(x) || !comparable(y) || typeof x !== typeof y) {
      return Number(!comparable(x)) - Number(!comparable(y));
    }
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

// Records whose (unindexed) field equals `value`: a scan of the table in primary-key order.
export function scanByField<T extends Row, K>(table: Table<T, K>, field: string, value: unknown): Promise<T[]> {
  return table.filter((record) => (record as Record<string, unknown>)[field] === value).toArray();
}

// Change observation outside React: `query` runs again whenever a table it read changes.
export { liveQuery };

// Change observation for screens: the component re-renders with the new result (undefined until the first one).
export { useLiveQuery };

// The workspace with this id, followed live (user menu).
export function useWorkspace(id: string | undefined): RemoteCopy | undefined {
  return useLiveQuery(() => (id ? db.workspaces.get(id) : undefined), [id]);
}

// The business's workspaces, followed live (user menu).
export function useBusinessWorkspaces(businessId: string | undefined): RemoteCopy[] | undefined {
  return useLiveQuery(
    () => (businessId ? db.workspaces.where("businessId").equals(businessId).toArray() : []),
    [businessId],
  );
}
