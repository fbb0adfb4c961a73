// The image store: pictures chosen on this machine (stock items, the business logo) are kept in `localImages` with
// their bytes and referred to as "local://<id>" until a background queue has sent them to the image host; then the
// hosted address replaces the local one in the records that use it. Hosted images are also kept locally so that
// they show offline, and any stored address is turned into one the web view can display.
import type PocketBase from "pocketbase";
import { config } from "../../config";
import type { QuilloGestionDB } from "../db";
import { updateRecord } from "../pb";
import type { LocalImage } from "../records";
import { createBackgroundWork } from "../sync/background";
import { reportsOffline } from "../sync/network";
import type { SyncService } from "../syncService";

type Fields = Record<string, unknown>;

export const LOCAL_PREFIX = "local://";
const NOT_HOSTED = ["pending", "uploading", "failed"] as const;
// After this many failed attempts an image shows as "failed" (attempts still go on at every run).
const FAILURES_BEFORE_FAILED = 4;

export interface ImageHostSettings {
  cloudName: string;
  uploadPreset: string;
  // The host's API base address; uploads go to <apiBaseUrl>/v1_1/<cloudName>/image/upload.
  apiBaseUrl: string;
  // The domain name of hosted images (the display element shows those as they are).
  domain: string;
}

export interface ImageServiceOptions {
  settings?: ImageHostSettings;
  // The web view's requests; tests count or fail them.
  fetch?: typeof fetch;
  // Whether the web view reports that it is online (where it reports nothing, the requests themselves tell).
  isOnline?: () => boolean;
  createObjectURL?: (blob: Blob) => string;
}

const isHosted = (address: string) => address.startsWith("http://") || address.startsWith("https://");
const messageOf = (e: unknown) =>
  e instanceof Error ? e.message : typeof e === "string" ? e : String((e as { message?: unknown })?.message ?? e);

export function createImageService(
  { db, pb }: { db: QuilloGestionDB; pb: PocketBase },
  sync: Pick<SyncService, "_addToSyncQueue">,
  options: ImageServiceOptions = {},
) {
  const settings = options.settings ?? config.image;
  const request: typeof fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
  const isOnline = options.isOnline ?? (() => !reportsOffline());
  const makeObjectUrl = options.createObjectURL ?? ((blob: Blob) => URL.createObjectURL(blob));
  const background = createBackgroundWork();
  // Downloads of hosted images under way, by address: a second request for the same address waits for the first
  // instead of storing a second copy.
  const caching = new Map<string, Promise<void>>();
  let processing = false;

  // The owner's hook must never turn a finished upload into a failure, nor fail unseen.
  function notifySyncRequired() {
    const hook = service.onSyncRequired;
    if (!hook) return;
    try {
      void Promise.resolve(hook()).catch((e) => console.error("[ImageSync] onSyncRequired failed:", e));
    } catch (e) {
      console.error("[ImageSync] onSyncRequired failed:", e);
    }
  }

  function sendInBackground(work: () => Promise<unknown>, logLine: string) {
    background.track(
      work().catch((e) => {
        console.error(logLine, e);
      }),
    );
  }

  async function saveImageLocally(file: Blob & { name?: string }, stockItemId?: string): Promise<string> {
    const id = crypto.randomUUID();
    await db.localImages.put({
      id,
      stockItemId,
      blob: file,
      fileName: file.name ?? "image",
      fileSize: file.size,
      uploadStatus: "pending",
      createdAt: Date.now(),
    });
    await queueCloudinaryUpload(id);
    if (isOnline()) {
      sendInBackground(() => processUploadQueue(), "Immediate upload processing failed:");
    }
    return LOCAL_PREFIX + id;
  }

  async function getLocalImage(imageId: string): Promise<LocalImage | undefined> {
    return db.localImages.get(imageId);
  }

  async function getLocalImageUrl(imageId: string): Promise<string | undefined> {
    const image = await db.localImages.get(imageId);
    return image?.blob ? makeObjectUrl(image.blob) : undefined;
  }

  async function queueCloudinaryUpload(imageId: string): Promise<void> {
    await db.imageUploadQueue.add({ imageId, timestamp: Date.now(), retryCount: 0 });
  }

  async function uploadToCloudinary(bytes: Blob, fileName: string): Promise<string> {
    const { cloudName, uploadPreset } = settings;
    if (!cloudName || !uploadPreset) {
      console.error("[Cloudinary] Configuration missing!");
      throw new Error("Configuration Cloudinary manquante (Cloud Name ou Preset). Vérifiez votre fichier .env.local");
    }
    console.log("[Cloudinary] Uploading to cloud: " + cloudName);
    const form = new FormData();
    form.append("file", bytes, fileName || "image");
    form.append("upload_preset", uploadPreset);
    const base = settings.apiBaseUrl.replace(/\/+$/, "");
    const answer = await request(`${base}/v1_1/${encodeURIComponent(cloudName)}/image/upload`, {
      method: "POST",
      body: form,
    });
    const body = (await answer.json().catch(() => undefined)) as
      { secure_url?: unknown; error?: { message?: unknown } } | undefined;
    const hosted = typeof body?.secure_url === "string" ? body.secure_url : "";
    if (!answer.ok || !hosted) {
      const reason = body?.error?.message;
      throw new Error(
        "Cloudinary upload failed: " + (typeof reason === "string" && reason ? reason : "Invalid response"),
      );
    }
    return hosted;
  }

  async function updateImageStatus(imageId: string, hostedUrl: string): Promise<void> {
    await db.localImages.update(imageId, {
      uploadStatus: "uploaded",
      cloudinaryUrl: hostedUrl,
      uploadedAt: Date.now(),
    });
  }

  async function updateEntitiesWithCloudinaryUrl(imageId: string, hostedUrl: string): Promise<void> {
    const local = LOCAL_PREFIX + imageId;
    try {
      const items = await db.stock.filter((item) => item.imageUrl === local).toArray();
      for (const item of items) {
        const updatedAt = Date.now();
        await db.stock.put({ ...item, imageUrl: hostedUrl, updatedAt });
        await sync._addToSyncQueue("stock", "update", { id: item.id, imageUrl: hostedUrl, updatedAt });
        if (isOnline()) {
          sendInBackground(
            () => updateRecord("stock", item.id, { imageUrl: hostedUrl, updatedAt }, pb),
            `[ImageSync] Direct PB update failed for stock ${item.id}:`,
          );
        }
        console.log(`[ImageSync] Updated stock item ${item.id} with Cloudinary URL`);
      }

      const row = await db.syncMetadata.get("businessProfile");
      const profile = row?.value as Fields | undefined;
      if (row && profile && profile.logoUrl === local) {
        const updatedAt = Date.now();
        await db.syncMetadata.put({ ...row, value: { ...profile, logoUrl: hostedUrl, updatedAt }, updatedAt });
        const businessId = String(profile.id ?? "");
        await sync._addToSyncQueue("businesses", "update", { id: businessId, logoUrl: hostedUrl });
        if (isOnline()) {
          sendInBackground(
            () => updateRecord("businesses", businessId, { logoUrl: hostedUrl, updatedAt }, pb),
            "[ImageSync] Direct PB update failed for business:",
          );
        }
        console.log("[ImageSync] Updated business profile with Cloudinary URL");
      }
    } catch (e) {
      console.error("[ImageSync] Failed to update entities:", e);
    }
  }

  // One attempt of one queue entry; a failure is recorded in the entry, which stays queued.
  async function attempt(entry: { id?: number; imageId: string; retryCount: number }): Promise<void> {
    try {
      const image = await db.localImages.get(entry.imageId);
      if (!image || image.uploadStatus === "uploaded") {
        await db.imageUploadQueue.delete(entry.id!);
        return;
      }
      await db.localImages.update(image.id, { uploadStatus: "uploading" });
      if (!image.blob) throw new Error(`Image ${image.id} has no bytes`);
      const hosted = await uploadToCloudinary(image.blob, image.fileName ?? "image");
      await updateImageStatus(image.id, hosted);
      await updateEntitiesWithCloudinaryUrl(image.id, hosted);
      await db.imageUploadQueue.delete(entry.id!);
      console.log(`[ImageSync] Successfully uploaded image ${image.id} to Cloudinary`);
    } catch (e) {
      console.error(`Failed to upload image ${entry.imageId}:`, e);
      try {
        await db.imageUploadQueue.update(entry.id!, { retryCount: entry.retryCount + 1, lastError: messageOf(e) });
        if (entry.retryCount >= FAILURES_BEFORE_FAILED - 1) {
          // Only an image still waiting: one deleted or uploaded meanwhile keeps what it has.
          await db.localImages
            .where("id")
            .equals(entry.imageId)
            .and((image) => image.uploadStatus !== "uploaded")
            .modify({ uploadStatus: "failed" });
        }
      } catch (recordError) {
        console.error(`Failed to upload image ${entry.imageId}:`, recordError);
      }
      return;
    }
    notifySyncRequired();
  }

  async function processUploadQueue(): Promise<void> {
    if (!isOnline() || processing) return;
    processing = true;
    try {
      const entries = await db.imageUploadQueue.orderBy("timestamp").toArray();
      for (const entry of entries) await attempt(entry);
    } finally {
      processing = false;
    }
  }

  async function cacheOnce(hostedUrl: string, stockItemId: string | undefined): Promise<void> {
    try {
      if (await db.localImages.where("cloudinaryUrl").equals(hostedUrl).first()) return;
      const answer = await request(hostedUrl);
      if (!answer.ok) throw new Error("Failed to fetch remote image: " + answer.statusText);
      const blob = await answer.blob();
      const tail = hostedUrl.slice(hostedUrl.lastIndexOf("/") + 1);
      const now = Date.now();
      await db.localImages.put({
        id: crypto.randomUUID(),
        stockItemId,
        blob,
        fileName: tail || "downloaded-image",
        fileSize: blob.size,
        uploadStatus: "uploaded",
        cloudinaryUrl: hostedUrl,
        createdAt: now,
        uploadedAt: now,
      });
      console.log("[Cache] Successfully cached remote image: " + hostedUrl);
    } catch (e) {
      console.error(`[Cache] Failed to cache remote image ${hostedUrl}:`, e);
    }
  }

  async function cacheRemoteImage(hostedUrl: string, stockItemId?: string): Promise<void> {
    if (!hostedUrl || hostedUrl.startsWith(LOCAL_PREFIX) || !hostedUrl.startsWith("http")) return;
    const running = caching.get(hostedUrl);
    if (running) return running;
    const work = cacheOnce(hostedUrl, stockItemId).finally(() => caching.delete(hostedUrl));
    caching.set(hostedUrl, work);
    return work;
  }

  async function resolveImageUrl(address: string | null | undefined): Promise<string | undefined> {
    if (!address) return undefined;
    if (isHosted(address)) {
      const copy = await db.localImages.where("cloudinaryUrl").equals(address).first();
      return copy?.blob ? makeObjectUrl(copy.blob) : address;
    }
    if (address.startsWith(LOCAL_PREFIX)) return getLocalImageUrl(address.slice(LOCAL_PREFIX.length));
    return address;
  }

  async function getPublicUrl(address: string): Promise<string> {
    if (!address?.startsWith(LOCAL_PREFIX)) return address;
    const image = await db.localImages.get(address.slice(LOCAL_PREFIX.length));
    return image?.uploadStatus === "uploaded" && image.cloudinaryUrl ? image.cloudinaryUrl : address;
  }

  async function repairLocalUrls(): Promise<void> {
    try {
      console.log("[ImageSync] Starting repair of local URLs...");
      const hosted = new Map<string, string>();
      for (const image of await db.localImages.where("uploadStatus").equals("uploaded").toArray()) {
        if (image.cloudinaryUrl) hosted.set(LOCAL_PREFIX + image.id, image.cloudinaryUrl);
      }
      let repaired = 0;
      const items = await db.stock
        .filter((item) => typeof item.imageUrl === "string" && hosted.has(item.imageUrl))
        .toArray();
      for (const item of items) {
        const updated = { ...item, imageUrl: hosted.get(item.imageUrl as string), updatedAt: Date.now() };
        await db.stock.put(updated);
        await sync._addToSyncQueue("stock", "update", updated);
        repaired += 1;
      }
      const row = await db.syncMetadata.get("businessProfile");
      const profile = row?.value as Fields | undefined;
      const logo = typeof profile?.logoUrl === "string" ? hosted.get(profile.logoUrl) : undefined;
      if (row && logo) {
        const updatedAt = Date.now();
        await db.syncMetadata.put({ ...row, value: { ...profile, logoUrl: logo, updatedAt }, updatedAt });
        console.log("[ImageSync] Repaired business logo URL.");
        repaired += 1;
      }
      if (repaired > 0) {
        console.log(`[ImageSync] Repaired ${repaired} local URLs. Triggering sync...`);
        notifySyncRequired();
      }
    } catch (e) {
      console.error("[ImageSync] Repair failed:", e);
    }
  }

  async function pendingImages() {
    return db.localImages.where("uploadStatus").anyOf(NOT_HOSTED).toArray();
  }

  async function calculatePendingImageSize(): Promise<number> {
    return (await pendingImages()).reduce((sum, image) => sum + (Number(image.fileSize) || 0), 0);
  }

  async function getPendingImageCount(): Promise<number> {
    return db.localImages.where("uploadStatus").anyOf(NOT_HOSTED).count();
  }

  async function deleteImage(address: string): Promise<void> {
    if (!address?.startsWith(LOCAL_PREFIX)) return;
    const id = address.slice(LOCAL_PREFIX.length);
    try {
      console.log("[ImageService] Suppression de l'image locale: " + id);
      await db.localImages.delete(id);
      await db.imageUploadQueue.where("imageId").equals(id).delete();
    } catch (e) {
      console.error(`[ImageService] Erreur lors de la suppression de l'image ${id}:`, e);
    }
  }

  const service = {
    get isProcessing() {
      return processing;
    },
    onSyncRequired: undefined as (() => unknown) | undefined,
    settings,
    saveImageLocally,
    getLocalImageUrl,
    getLocalImage,
    queueCloudinaryUpload,
    processUploadQueue,
    uploadToCloudinary,
    updateImageStatus,
    updateEntitiesWithCloudinaryUrl,
    cacheRemoteImage,
    resolveImageUrl,
    getPublicUrl,
    repairLocalUrls,
    calculatePendingImageSize,
    getPendingImageCount,
    deleteImage,
    // Resolves once the uploads and server updates started in the background are done.
    _settleBackground: () => background.settle(),
  };
  return service;
}

export type ImageService = ReturnType<typeof createImageService>;
