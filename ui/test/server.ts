// Test harness shared by the interface's integration tests: starts the real quillo-server on a free port with a
// temporary data folder, stops, kills and restarts it on the same address (so clients keep their base address),
// and sets up an owner with a business and a workspace through the SDK, as the sign-up and setup screens do.
import { spawn, execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { EventSource } from "eventsource";
import PocketBase, { type RecordModel } from "pocketbase";

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, "..");
export const repoRoot = path.resolve(uiRoot, "..");

// The SDK's live subscriptions need EventSource, which browsers have and Node 20 lacks.
const globals = globalThis as { EventSource?: unknown };
globals.EventSource ??= EventSource;

export const serverBinary = path.resolve(uiRoot, process.env.QUILLO_SERVER_BIN ?? "../build/quillo-server");
export const hasServer = existsSync(serverBinary);
export const noServerReason = `quillo-server not found at ${serverBinary} (build it, or set QUILLO_SERVER_BIN)`;
if (!hasServer) console.warn(`[test] integration tests skipped: ${noServerReason}`);

export interface TestServer {
  url: string;
  dataDir: string;
  // Ends the server (SIGTERM) and removes its data folder; the harness is done with it.
  stop(): Promise<void>;
  // Ends the server abruptly (SIGKILL), keeping its data; `restart` brings it back.
  kill(): Promise<void>;
  // Ends the server cleanly (SIGTERM), keeping its data; `restart` brings it back.
  halt(): Promise<void>;
  // Starts the server again on the same address and data folder (ending it first when it runs).
  restart(): Promise<void>;
  // Runs one SQL statement on the server's database from outside, values bound as sqlite3 shell parameters.
  sql(statement: string, params?: Record<string, string | number>): string;
  running(): boolean;
}

// A loopback port that was just free (closed again at once).
export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const address = probe.address();
      const port = typeof address === "object" && address ? address.port : 0;
      probe.close(() => resolve(port));
    });
  });
}

async function healthy(url: string): Promise<boolean> {
  try {
    const res = await fetch(`${url}/api/health`);
    return res.ok;
  } catch {
    return false;
  }
}

// Polls the health check until the server answers; fails if the process ends first. The generous limit only keeps
// a broken server from hanging the run.
async function waitReady(url: string, child: ChildProcess, stderr: () => string): Promise<void> {
  const giveUp = Date.now() + 30_000;
  while (Date.now() < giveUp) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`quillo-server exited (${child.exitCode ?? child.signalCode}): ${stderr()}`);
    }
    if (await healthy(url)) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`quillo-server did not answer at ${url}: ${stderr()}`);
}

// The built-in schema changed by `edit`, written to a temporary file whose path is returned (for `schemaFile`).
export function schemaVariant(edit: (schema: { collections: Array<Record<string, unknown>> }) => void): string {
  const schema = JSON.parse(readFileSync(path.join(repoRoot, "server/schema.json"), "utf8"));
  edit(schema);
  const dir = mkdtempSync(path.join(tmpdir(), "quillo-schema-"));
  const file = path.join(dir, "schema.json");
  writeFileSync(file, JSON.stringify(schema));
  return file;
}

// The built-in schema with every access rule opened (""), for tests that exercise records without signing in.
export function openSchema(edit?: (schema: { collections: Array<Record<string, unknown>> }) => void): string {
  return schemaVariant((schema) => {
    for (const c of schema.collections) {
      for (const rule of ["listRule", "viewRule", "createRule", "updateRule", "deleteRule"]) c[rule] = "";
    }
    edit?.(schema);
  });
}

// Whether the running server has the users' sign-in routes (a server built without them answers 404 where a
// complete one refuses the empty body with 400).
export async function serverHasAuth(url: string): Promise<boolean> {
  const res = await fetch(`${url}/api/collections/users/auth-with-password`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: "{}",
  });
  return res.status !== 404;
}

export async function startServer(options: { schemaFile?: string } = {}): Promise<TestServer> {
  const dataDir = mkdtempSync(path.join(tmpdir(), "quillo-ui-test-"));
  let port = await freePort();
  let child: ChildProcess | undefined;
  let exited: Promise<void> = Promise.resolve();

  const launch = async () => {
    const args = ["serve", "--http", `127.0.0.1:${port}`, "--dir", dataDir];
    if (options.schemaFile) args.push("--schema", options.schemaFile);
    const proc = spawn(serverBinary, args, { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    proc.stderr?.on("data", (d) => (stderr += String(d)));
    exited = new Promise((resolve) => proc.once("exit", () => resolve()));
    child = proc;
    await waitReady(`http://127.0.0.1:${port}`, proc, () => stderr);
  };
  const end = async (signal: NodeJS.Signals) => {
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill(signal);
      await exited;
    }
  };

  try {
    await launch();
  } catch (first) {
    // Another process may have taken the probed port in between: try once more on a new one.
    port = await freePort();
    try {
      await launch();
    } catch {
      rmSync(dataDir, { recursive: true, force: true });
      throw first;
    }
  }
  const url = `http://127.0.0.1:${port}`;

  return {
    url,
    dataDir,
    async stop() {
      await end("SIGTERM");
      rmSync(dataDir, { recursive: true, force: true });
    },
    kill: () => end("SIGKILL"),
    halt: () => end("SIGTERM"),
    async restart() {
      await end("SIGTERM");
      await launch();
    },
    sql(statement, params = {}) {
      const args = ["-cmd", ".timeout 5000"];
      for (const [k, v] of Object.entries(params)) args.push("-cmd", `.parameter set ${k} ${sqlLiteral(v)}`);
      args.push(path.join(dataDir, "data.db"), statement);
      return execFileSync("sqlite3", args, { encoding: "utf8" });
    },
    running: () => !!child && child.exitCode === null && child.signalCode === null,
  };
}

// A literal for `.parameter set`: numbers as they are, text quoted (the shell evaluates the value as SQL).
function sqlLiteral(v: string | number): string {
  if (typeof v === "number") return String(v);
  return `"'${v.replaceAll("'", "''")}'"`;
}

// A backend client as the interface makes it: automatic cancellation off.
export function client(url: string): PocketBase {
  const pb = new PocketBase(url);
  pb.autoCancellation(false);
  return pb;
}

let counter = 0;
export function uniqueEmail(prefix = "owner"): string {
  counter += 1;
  return `${prefix}.${process.pid}.${Date.now()}.${counter}@example.com`;
}

// Signs up an owner through the SDK, as the sign-up screen does, and signs them in on `pb`.
export async function createOwner(
  pb: PocketBase,
  email = uniqueEmail(),
  password = "motdepasse-1",
): Promise<{ user: RecordModel; email: string; password: string }> {
  await pb.collection("users").create({
    email,
    password,
    passwordConfirm: password,
    name: email.split("@")[0],
    role: "admin",
    businessId: "",
    assignedWorkspaceId: "",
    emailVisibility: true,
  });
  const auth = await pb.collection("users").authWithPassword(email, password);
  return { user: auth.record, email, password };
}

// Creates a business owned by the signed-in user, links the user to it, and creates its first workspace (assigned
// to the user), as the setup screen does.
export async function createBusiness(
  pb: PocketBase,
  name = "Boutique Test",
): Promise<{ business: RecordModel; workspace: RecordModel }> {
  const uid = pb.authStore.record!.id;
  const business = await pb.collection("businesses").create({
    name,
    type: "Commerce",
    country: "CI",
    currency: "XOF",
    ownerUid: uid,
    referralBalance: 0,
    isVerified: false,
  });
  await pb.collection("users").update(uid, { businessId: business.id, role: "admin" });
  await pb.collection("users").authRefresh();
  const workspace = await createWorkspace(pb, business.id, name, true);
  await pb.collection("users").update(uid, { assignedWorkspaceId: workspace.id });
  await pb.collection("users").authRefresh();
  return { business, workspace };
}

// A further workspace of the business (the signed-in user must be its owner).
export function createWorkspace(pb: PocketBase, businessId: string, name: string, isPrimary = false) {
  return pb.collection("workspaces").create({ name, type: "Commerce", businessId, isPrimary });
}

// An owner signed in on a fresh client, with a business and a workspace: what most sync tests start from.
export async function ownerWithBusiness(url: string, name?: string) {
  const pb = client(url);
  const owner = await createOwner(pb);
  const { business, workspace } = await createBusiness(pb, name);
  return { pb, ...owner, business, workspace };
}
