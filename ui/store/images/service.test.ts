// The image store against the real quillo-server and its upload endpoint: images saved offline and uploaded at the
// next online run, the hosted address replacing the local one in stock items and the business profile (locally and
// on the server), failures counted up to "failed", entries whose image is gone, addresses resolved for display,
// local copies of hosted images, repairs, counters and deletion.
import type PocketBase from "pocketbase";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { hasServer, noServerReason, ownerWithBusiness, startServer, type TestServer } from "../../test/server";
import { serviceFor } from "../sync/writeTesting";
import { createImageService, LOCAL_PREFIX, type ImageHostSettings } from "./service";

// The smallest valid PNG (1×1, transparent) and a few more bytes to tell images apart.
const PNG = Uint8Array.from(
  atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=="),
  (c) => c.charCodeAt(0),
);
const png = (name = "photo.png", extra = 0) => new File([PNG, new Uint8Array(extra)], name, { type: "image/png" });

describe.skipIf(!hasServer)(`image store${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  let pb: PocketBase;
  let scope: { businessId: string; workspaceId: string };
  let host: ImageHostSettings;
  let logs: ReturnType<typeof vi.spyOn>;
  let errors: ReturnType<typeof vi.spyOn>;

  beforeAll(async () => {
    server = await startServer();
    const owner = await ownerWithBusiness(server.url, "Boutique Photo");
    pb = owner.pb;
    scope = { businessId: owner.business.id, workspaceId: owner.workspace.id };
    host = { cloudName: "quillo-local", uploadPreset: "quillo_unsigned", apiBaseUrl: server.url, domain: "127.0.0.1" };
  });
  beforeEach(() => {
    vi.restoreAllMocks();
    logs = vi.spyOn(console, "log").mockImplementation(() => {});
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterAll(async () => {
    vi.restoreAllMocks();
    await server?.stop();
  });

  // One device: its database, sync service and image store, with a switchable online state and every request the
  // store sends counted.
  function device(settings: Partial<ImageHostSettings> = {}, shared?: ReturnType<typeof serviceFor>) {
    const { db, service: sync } = shared ?? serviceFor(pb);
    const net = { online: true, requests: [] as string[] };
    const images = createImageService({ db, pb }, sync, {
      settings: { ...host, ...settings },
      isOnline: () => net.online,
      fetch: (input, init) => {
        net.requests.push(String(input));
        return fetch(input, init);
      },
    });
    return { db, sync, images, net };
  }
  const lines = (spy: ReturnType<typeof vi.spyOn>) => spy.mock.calls.map((c: unknown[]) => String(c[0]));
  const bytesOf = async (blob: Blob | undefined) => new Uint8Array(await blob!.arrayBuffer());

  it("keeps an image saved offline as pending, then uploads it and puts the hosted address everywhere it is used", async () => {
    const d = device();
    d.net.online = false;
    const address = await d.images.saveImageLocally(png(), "stock-1");
    expect(address).toMatch(/^local:\/\/[0-9a-f-]{36}$/);
    const id = address.slice(LOCAL_PREFIX.length);
    expect(await d.images.getLocalImage(id)).toMatchObject({
      stockItemId: "stock-1",
      fileName: "photo.png",
      fileSize: PNG.length,
      uploadStatus: "pending",
    });
    expect(await d.db.imageUploadQueue.toArray()).toMatchObject([{ imageId: id, retryCount: 0 }]);
    await d.images.processUploadQueue();
    expect(d.net.requests).toEqual([]);
    expect(await d.images.getPublicUrl(address)).toBe(address);

    // Two stock items and the business logo use the image; a third item uses another address.
    const a = await d.sync.createStockItem({ ...scope, name: "Sac en raphia", quantity: 4, imageUrl: address });
    const b = await d.sync.createStockItem({ ...scope, name: "Panier tressé", quantity: 2, imageUrl: address });
    const c = await d.sync.createStockItem({
      ...scope,
      name: "Natte",
      quantity: 1,
      imageUrl: "https://ailleurs/x.png",
    });
    await d.db.syncMetadata.put({
      key: "businessProfile",
      value: { id: scope.businessId, name: "Boutique Photo", logoUrl: address },
      updatedAt: 1,
    });
    const synced = vi.fn();
    d.images.onSyncRequired = synced;

    d.net.online = true;
    await d.images.processUploadQueue();
    await d.images._settleBackground();

    const image = await d.images.getLocalImage(id);
    expect(image).toMatchObject({ uploadStatus: "uploaded" });
    const hosted = image!.cloudinaryUrl!;
    expect(hosted.startsWith(`${server.url}/media/`)).toBe(true);
    expect(d.net.requests).toEqual([`${server.url}/v1_1/quillo-local/image/upload`]);
    expect(await d.images.getPublicUrl(address)).toBe(hosted);
    const served = await fetch(hosted);
    expect(served.headers.get("content-type")).toBe("image/png");
    expect(new Uint8Array(await served.arrayBuffer())).toEqual(PNG);

    for (const item of [a, b]) {
      expect((await d.db.stock.get(item.id))?.imageUrl).toBe(hosted);
      expect((await pb.collection("stock").getOne(item.id)).imageUrl).toBe(hosted);
    }
    expect((await d.db.stock.get(c.id))?.imageUrl).toBe("https://ailleurs/x.png");
    const profile = (await d.db.syncMetadata.get("businessProfile"))!;
    expect(profile.value).toMatchObject({ id: scope.businessId, logoUrl: hosted });
    expect((profile.value as { updatedAt: number }).updatedAt).toBe(profile.updatedAt);
    expect((await pb.collection("businesses").getOne(scope.businessId)).logoUrl).toBe(hosted);

    // The same changes wait in the offline queue too (an entry per item, one for the business).
    const queued = await d.db.syncQueue.toArray();
    expect(queued.map((q) => [q.collection, q.action, q.data.imageUrl ?? q.data.logoUrl])).toEqual([
      ["stock", "update", hosted],
      ["stock", "update", hosted],
      ["businesses", "update", hosted],
    ]);
    await d.sync.syncToCloud();
    expect(await d.db.syncQueue.count()).toBe(0);

    expect(await d.db.imageUploadQueue.count()).toBe(0);
    expect(synced).toHaveBeenCalledTimes(1);
    expect(lines(logs)).toContain(`[ImageSync] Successfully uploaded image ${id} to Cloudinary`);
    expect(lines(logs)).toContain(`[ImageSync] Updated stock item ${a.id} with Cloudinary URL`);
    expect(lines(logs)).toContain("[ImageSync] Updated business profile with Cloudinary URL");
    expect(lines(logs)).toContain("[Cloudinary] Uploading to cloud: quillo-local");
  });

  it("starts an upload at once when an image is saved online", async () => {
    const d = device();
    const address = await d.images.saveImageLocally(png("direct.png"));
    await d.images._settleBackground();
    expect(await d.images.getLocalImage(address.slice(LOCAL_PREFIX.length))).toMatchObject({
      uploadStatus: "uploaded",
    });
    expect(await d.db.imageUploadQueue.count()).toBe(0);
  });

  it("counts failures up to 'failed' after the fourth, keeps trying, and succeeds later", async () => {
    const shared = serviceFor(pb);
    const refused = device({ uploadPreset: "preset_inconnu" }, shared);
    refused.net.online = false;
    const address = await refused.images.saveImageLocally(png());
    const id = address.slice(LOCAL_PREFIX.length);
    refused.net.online = true;

    const seen: Array<[string | undefined, number | undefined]> = [];
    for (let run = 0; run < 5; run++) {
      await refused.images.processUploadQueue();
      const [entry] = await refused.db.imageUploadQueue.toArray();
      seen.push([(await refused.images.getLocalImage(id))?.uploadStatus, entry?.retryCount]);
    }
    expect(seen).toEqual([
      ["uploading", 1],
      ["uploading", 2],
      ["uploading", 3],
      ["failed", 4],
      ["failed", 5],
    ]);
    const [entry] = await refused.db.imageUploadQueue.toArray();
    expect(entry.lastError).toMatch(/^Cloudinary upload failed: .+/);
    expect(entry.lastError).not.toContain("Invalid response");
    expect(lines(errors)).toContain(`Failed to upload image ${id}:`);
    expect(await refused.images.getPendingImageCount()).toBe(1);

    const accepted = device({}, shared);
    await accepted.images.processUploadQueue();
    expect(await accepted.images.getLocalImage(id)).toMatchObject({ uploadStatus: "uploaded" });
    expect(await accepted.db.imageUploadQueue.count()).toBe(0);
  });

  it.each([
    [
      "a body that is not an image",
      { file: new File(["bonjour"], "faux.png", { type: "image/png" }) },
      /^Cloudinary upload failed: .+/,
    ],
    ["an unknown account", { settings: { cloudName: "inconnu" } }, /^Cloudinary upload failed: .+/],
    [
      "an address that is not an image host",
      { settings: { apiBaseUrl: "SERVER/api/health/x" } },
      "Cloudinary upload failed: Invalid response",
    ],
  ])(
    "reports an upload refused for %s",
    async (_case, { file, settings }: { file?: File; settings?: Partial<ImageHostSettings> }, message) => {
      const resolved = settings?.apiBaseUrl
        ? { ...settings, apiBaseUrl: settings.apiBaseUrl.replace("SERVER", server.url) }
        : settings;
      const d = device(resolved);
      await expect(d.images.uploadToCloudinary(file ?? png(), "x.png")).rejects.toThrow(message);
    },
  );

  it("refuses to upload without an account or a preset, with the configuration message", async () => {
    for (const missing of [{ cloudName: "" }, { uploadPreset: "" }]) {
      const d = device(missing);
      await expect(d.images.uploadToCloudinary(png(), "x.png")).rejects.toThrow(
        "Configuration Cloudinary manquante (Cloud Name ou Preset). Vérifiez votre fichier .env.local",
      );
      expect(d.net.requests).toEqual([]);
    }
    expect(lines(errors).filter((l: string) => l === "[Cloudinary] Configuration missing!")).toHaveLength(2);
  });

  it("drops the queue entry of an image that is gone or already uploaded, without a request", async () => {
    const d = device();
    d.net.online = false;
    const gone = await d.images.saveImageLocally(png("parti.png"));
    const done = await d.images.saveImageLocally(png("fait.png"));
    await d.db.localImages.delete(gone.slice(LOCAL_PREFIX.length));
    await d.db.localImages.update(done.slice(LOCAL_PREFIX.length), {
      uploadStatus: "uploaded",
      cloudinaryUrl: "https://h/x.png",
    });
    d.net.online = true;
    await d.images.processUploadQueue();
    expect(d.net.requests).toEqual([]);
    expect(await d.db.imageUploadQueue.count()).toBe(0);
  });

  it("never runs two upload runs at once: a run asked for during one returns at once", async () => {
    const shared = serviceFor(pb);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const d = device({}, shared);
    const slow = createImageService({ db: d.db, pb }, d.sync, {
      settings: host,
      fetch: async (input, init) => {
        d.net.requests.push(String(input));
        await gate;
        return fetch(input, init);
      },
    });
    d.net.online = false;
    await d.images.saveImageLocally(png());
    const first = slow.processUploadQueue();
    await vi.waitFor(() => expect(d.net.requests).toHaveLength(1));
    expect(slow.isProcessing).toBe(true);
    await slow.processUploadQueue();
    expect(d.net.requests).toHaveLength(1);
    release();
    await first;
    expect(slow.isProcessing).toBe(false);
    expect(d.net.requests).toHaveLength(1);
    expect(await d.images.getPendingImageCount()).toBe(0);
  });

  it("keeps one local copy of a hosted image, and resolves addresses for display", async () => {
    const d = device();
    const hosted = await d.images.uploadToCloudinary(png("catalogue.png"), "catalogue.png");
    const other = await d.images.uploadToCloudinary(png("autre.png", 3), "autre.png");

    // Without a local copy the hosted address is shown as it is.
    expect(await d.images.resolveImageUrl(hosted)).toBe(hosted);
    d.net.requests.length = 0;
    await Promise.all([d.images.cacheRemoteImage(hosted, "s1"), d.images.cacheRemoteImage(hosted, "s1")]);
    await d.images.cacheRemoteImage(hosted, "s1");
    expect(d.net.requests).toEqual([hosted]);
    const copies = await d.db.localImages.where("cloudinaryUrl").equals(hosted).toArray();
    expect(copies).toHaveLength(1);
    expect(copies[0]).toMatchObject({ stockItemId: "s1", uploadStatus: "uploaded", fileName: hosted.split("/").pop() });
    expect(await bytesOf(copies[0].blob)).toEqual(PNG);
    expect(lines(logs)).toContain("[Cache] Successfully cached remote image: " + hosted);

    const local = await (async () => {
      d.net.online = false;
      return d.images.saveImageLocally(png("local.png"));
    })();
    const cases: Array<[string, string | null | undefined, RegExp | string | undefined]> = [
      ["empty", "", undefined],
      ["nothing", undefined, undefined],
      ["hosted with a local copy", hosted, /^blob:/],
      ["hosted without a copy", other, other],
      ["kept local image", local, /^blob:/],
      ["unknown local image", "local://inconnu", undefined],
      ["bare file name", "photo_123.jpg", "photo_123.jpg"],
      ["data address", "data:image/png;base64,AAAA", "data:image/png;base64,AAAA"],
    ];
    for (const [name, address, expected] of cases) {
      const got = await d.images.resolveImageUrl(address);
      if (expected instanceof RegExp) expect(got, name).toMatch(expected);
      else expect(got, name).toBe(expected);
    }
    // Each call makes a new in-memory address, holding the copy's bytes.
    const first = await d.images.resolveImageUrl(hosted);
    const second = await d.images.resolveImageUrl(hosted);
    expect(first).not.toBe(second);
  });

  it("reports a hosted image that cannot be fetched and ignores addresses that are not hosted", async () => {
    const d = device();
    const missing = `${server.url}/media/AAAAAAAAAAAAAAAAAAAAAAAA.png`;
    await d.images.cacheRemoteImage(missing);
    expect(await d.db.localImages.count()).toBe(0);
    const failure = errors.mock.calls.find(
      (c: unknown[]) => c[0] === `[Cache] Failed to cache remote image ${missing}:`,
    );
    expect(String((failure?.[1] as Error)?.message)).toMatch(/^Failed to fetch remote image: /);

    d.net.requests.length = 0;
    for (const address of ["", "local://abc", "ftp://h/x.png", "photo.png"]) await d.images.cacheRemoteImage(address);
    expect(d.net.requests).toEqual([]);
  });

  it.each([
    ["an address that is not local", "https://h/p.png", "https://h/p.png"],
    ["an empty address", "", ""],
    ["an unknown local image", "local://inconnu", "local://inconnu"],
  ])("getPublicUrl gives back %s unchanged", async (_case, address, expected) => {
    expect(await device().images.getPublicUrl(address)).toBe(expected);
  });

  it("repairs local addresses whose images are already hosted, in stock and in the business logo", async () => {
    const d = device();
    d.net.online = false;
    const address = await d.images.saveImageLocally(png());
    const pending = await d.images.saveImageLocally(png("attente.png"));
    const id = address.slice(LOCAL_PREFIX.length);
    await d.images.updateImageStatus(id, "https://images.example/v1/photo.png");
    await d.db.stock.bulkPut([
      { id: "aaaaaaaaaaaaaa1", ...scope, name: "Pagne", imageUrl: address, updatedAt: 1 },
      { id: "aaaaaaaaaaaaaa2", ...scope, name: "Foulard", imageUrl: pending, updatedAt: 1 },
    ]);
    await d.db.syncMetadata.put({
      key: "businessProfile",
      value: { id: scope.businessId, logoUrl: address },
      updatedAt: 1,
    });
    const synced = vi.fn();
    d.images.onSyncRequired = synced;

    await d.images.repairLocalUrls();
    expect((await d.db.stock.get("aaaaaaaaaaaaaa1"))?.imageUrl).toBe("https://images.example/v1/photo.png");
    expect((await d.db.stock.get("aaaaaaaaaaaaaa2"))?.imageUrl).toBe(pending);
    expect((await d.db.syncMetadata.get("businessProfile"))?.value).toMatchObject({
      logoUrl: "https://images.example/v1/photo.png",
    });
    const queued = await d.db.syncQueue.toArray();
    expect(queued).toHaveLength(1);
    expect(queued[0]).toMatchObject({
      collection: "stock",
      action: "update",
      data: { id: "aaaaaaaaaaaaaa1", name: "Pagne" },
    });
    expect(lines(logs)).toEqual(
      expect.arrayContaining([
        "[ImageSync] Starting repair of local URLs...",
        "[ImageSync] Repaired business logo URL.",
        "[ImageSync] Repaired 2 local URLs. Triggering sync...",
      ]),
    );
    expect(synced).toHaveBeenCalledTimes(1);

    await d.images.repairLocalUrls();
    expect(synced).toHaveBeenCalledTimes(1);
  });

  it("counts the images not yet hosted, and deletes only local images with their pending upload", async () => {
    const d = device();
    d.net.online = false;
    const a = await d.images.saveImageLocally(png("a.png", 10));
    const b = await d.images.saveImageLocally(png("b.png", 20));
    const c = await d.images.saveImageLocally(png("c.png", 30));
    await d.db.localImages.update(b.slice(LOCAL_PREFIX.length), { uploadStatus: "failed" });
    await d.images.updateImageStatus(c.slice(LOCAL_PREFIX.length), "https://h/c.png");
    expect(await d.images.getPendingImageCount()).toBe(2);
    expect(await d.images.calculatePendingImageSize()).toBe(2 * PNG.length + 30);

    await d.images.deleteImage("https://h/c.png");
    await d.images.deleteImage("photo.png");
    expect(await d.db.localImages.count()).toBe(3);

    await d.images.deleteImage(a);
    expect(await d.images.getLocalImage(a.slice(LOCAL_PREFIX.length))).toBeUndefined();
    expect((await d.db.imageUploadQueue.toArray()).map((e) => e.imageId).sort()).toEqual(
      [b, c].map((x) => x.slice(LOCAL_PREFIX.length)).sort(),
    );
    expect(lines(logs)).toContain("[ImageService] Suppression de l'image locale: " + a.slice(LOCAL_PREFIX.length));
    expect(await d.images.getPendingImageCount()).toBe(1);
  });

  it("never lets the owner's sync hook turn a finished upload into a failure", async () => {
    const d = device();
    d.net.online = false;
    const address = await d.images.saveImageLocally(png());
    await d.db.imageUploadQueue.toCollection().modify({ retryCount: 3 });
    d.images.onSyncRequired = () => {
      throw new Error("sync indisponible");
    };
    d.net.online = true;
    await d.images.processUploadQueue();
    expect(await d.images.getLocalImage(address.slice(LOCAL_PREFIX.length))).toMatchObject({
      uploadStatus: "uploaded",
    });
    expect(await d.db.imageUploadQueue.count()).toBe(0);
  });
});
