// Presence against the real server: the device record is created on the first call (the update answers 404),
// updated later and marked offline; "N/A" and an empty business make no request; a session is required; a stored
// device id of the wrong length is replaced; an unexpected failure is reported as a network error.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { client, hasServer, ownerWithBusiness, noServerReason, startServer, type TestServer } from "../../test/server";
import { generateId } from "../ids";
import { DEVICE_ID_KEY, deviceId, markOffline, markOnline } from "./presence";
import { memoryStorage, testDevice } from "./testing";

describe("presence without requests", () => {
  it.each([
    ["N/A", "N/A"],
    ["an empty business", ""],
  ])("%s gives success without any request", async (_name, business) => {
    const pb = client("http://127.0.0.1:1");
    const sends: string[] = [];
    pb.beforeSend = (url, options) => {
      sends.push(url);
      return { url, options };
    };
    const device = testDevice(pb);
    await expect(markOnline(device, business, "agent")).resolves.toEqual({ success: true });
    expect(sends).toEqual([]);
  });

  it("needs a signed-in user", async () => {
    const device = testDevice(client("http://127.0.0.1:1"));
    await expect(markOnline(device, "biz000000000001", "agent")).resolves.toEqual({
      success: false,
      reason: "NOT_AUTHENTICATED",
    });
    // The device id was made and kept before the session was looked at.
    expect(device.storage.getItem(DEVICE_ID_KEY)).toHaveLength(15);
  });

  it("reports an unexpected failure as a network error", async () => {
    const device = testDevice(client("http://127.0.0.1:1"));
    device.storage.getItem = () => {
      throw new Error("storage unavailable");
    };
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(markOnline(device, "biz000000000001", "agent")).resolves.toEqual({
      success: false,
      reason: "NETWORK_ERROR",
    });
    expect(errors.mock.calls[0][0]).toBe("Erreur générale initializePresence");
    errors.mockRestore();
  });

  it.each([
    ["absent", undefined, false],
    ["too short", "abc", false],
    ["too long", "a".repeat(20), false],
    ["of 15 characters", "keptdeviceid123", true],
  ])("a stored id %s is %s", (_name, stored, kept) => {
    const storage = memoryStorage(stored === undefined ? {} : { [DEVICE_ID_KEY]: stored });
    const id = deviceId({ ...testDevice(client("http://127.0.0.1:1")), storage });
    expect(id).toHaveLength(15);
    expect(id === stored).toBe(kept);
    expect(storage.getItem(DEVICE_ID_KEY)).toBe(id);
  });

  it("setOffline without a device id, or without a server, does nothing and does not fail", async () => {
    const device = testDevice(client("http://127.0.0.1:1"));
    await expect(markOffline(device)).resolves.toBeUndefined();
    device.storage.setItem(DEVICE_ID_KEY, generateId());
    await expect(markOffline(device)).resolves.toBeUndefined();
  });
});

describe.skipIf(!hasServer)(`presence against the server${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  let server: TestServer;
  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(async () => {
    await server?.stop();
  });

  it("creates the device record on the first call, updates it later, and marks it offline", async () => {
    // The server takes only a business of the user's own.
    const { pb, user, business } = await ownerWithBusiness(server.url);
    const device = testDevice(pb);
    const first = await markOnline(device, business.id, "Mozilla/5.0 (Test)");
    expect(first).toEqual({ success: true });
    const id = device.storage.getItem(DEVICE_ID_KEY)!;
    const created = await pb.collection("devices").getOne(id);
    expect(created).toMatchObject({
      id,
      businessId: business.id,
      userId: user.id,
      userAgent: "Mozilla/5.0 (Test)",
      status: "online",
    });
    expect(new Date(created.lastActive).toISOString()).toBe(created.lastActive);

    await markOnline(device, business.id, "Mozilla/5.0 (Autre)");
    const updated = await pb.collection("devices").getOne(id);
    expect(updated).toMatchObject({
      businessId: business.id,
      userAgent: "Mozilla/5.0 (Autre)",
      status: "online",
    });
    expect(await pb.collection("devices").getFullList()).toHaveLength(1);

    await markOffline(device);
    expect((await pb.collection("devices").getOne(id)).status).toBe("offline");
  });
});
