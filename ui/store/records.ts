// Shapes of the records kept in the local database. Entity records accept any further field the screens add; only
// the fields that the store and the sync rely on are named.

// A business record of one of the eleven entity tables, in its local form.
export interface EntityRecord {
  id: string;
  businessId?: string;
  workspaceId?: string;
  createdAt?: number;
  updatedAt?: number;
  createdBy?: string;
  isDeleted?: boolean;
  deletedAt?: number | null;
  isPurged?: boolean;
  purgedAt?: number;
  created?: string;
  updated?: string;
  [field: string]: unknown;
}

export type QueueAction = "create" | "update" | "delete";

// One pending remote write of the offline queue.
export interface SyncQueueEntry {
  id?: number; // assigned by the store on add
  collection: string;
  action: QueueAction;
  data: Record<string, unknown> & { id?: string };
  timestamp: number;
}

export type UploadStatus = "pending" | "uploading" | "uploaded" | "failed";

// One image kept on this machine; its local address is "local://" + id.
export interface LocalImage {
  id: string;
  stockItemId?: string;
  blob?: Blob;
  fileName?: string;
  fileSize?: number;
  uploadStatus: UploadStatus;
  cloudinaryUrl?: string;
  createdAt: number;
  uploadedAt?: number;
  [field: string]: unknown;
}

// One pending image upload.
export interface ImageUploadQueueEntry {
  id?: number; // assigned by the store on add
  imageId: string;
  timestamp: number;
  retryCount: number;
  lastError?: string;
}

// A named value kept locally ("businessProfile" holds the current business record).
export interface SyncMetadataRow {
  key: string;
  value: unknown;
  updatedAt: number;
}

// A signed-in user of this machine, with the PIN hash.
export interface LocalUserRow {
  uid: string;
  businessId?: string;
  email?: string;
  pinHash?: string;
  updatedAt?: number;
  [field: string]: unknown;
}

// A workspace or business record as the server returned it.
export interface RemoteCopy {
  id: string;
  businessId?: string;
  [field: string]: unknown;
}
