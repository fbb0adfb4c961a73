// The integration harness itself: the real server starts, keeps its data across a clean or abrupt restart on the
// same address, and the owner setup leaves a signed-in owner with a business and a workspace.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  client,
  createWorkspace,
  hasServer,
  noServerReason,
  openSchema,
  ownerWithBusiness,
  serverHasAuth,
  startServer,
  type TestServer,
} from "./server";

describe.skipIf(!hasServer)(`test server harness${hasServer ? "" : ` (skipped: ${noServerReason})`}`, () => {
  describe("open schema", () => {
    let server: TestServer;
    beforeAll(async () => {
      server = await startServer({ schemaFile: openSchema() });
    });
    afterAll(async () => {
      await server?.stop();
    });

    it.each(["halt", "kill"] as const)("keeps records across a %s and restart on the same address", async (how) => {
      const pb = client(server.url);
      const id = `harness${how}`.padEnd(15, "0");
      await pb.collection("clients").create({ id, name: "Awa", businessId: "b", workspaceId: "w", isDeleted: false });
      await server[how]();
      expect(server.running()).toBe(false);
      const offline = await pb
        .collection("clients")
        .getOne(id)
        .catch((e) => e);
      expect(offline.status).toBe(0);
      await server.restart();
      expect(server.running()).toBe(true);
      expect((await pb.collection("clients").getOne(id)).name).toBe("Awa");
    });
  });

  describe("built-in schema", () => {
    let server: TestServer;
    beforeAll(async () => {
      server = await startServer();
    });
    afterAll(async () => {
      await server?.stop();
    });

    it("sets up a signed-in owner with a business and workspaces", async (ctx) => {
      if (!(await serverHasAuth(server.url))) ctx.skip("this quillo-server build has no sign-in routes");
      const { pb, user, business, workspace } = await ownerWithBusiness(server.url, "Chez Awa");
      expect(pb.authStore.isValid).toBe(true);
      expect(pb.authStore.record?.businessId).toBe(business.id);
      expect(pb.authStore.record?.assignedWorkspaceId).toBe(workspace.id);
      expect(business.ownerUid).toBe(user.id);
      const second = await createWorkspace(pb, business.id, "Dépôt");
      const listed = await pb
        .collection("workspaces")
        .getFullList({ filter: pb.filter("businessId={:b}", { b: business.id }) });
      expect(listed.map((w) => w.id).sort()).toEqual([workspace.id, second.id].sort());
    });
  });
});
