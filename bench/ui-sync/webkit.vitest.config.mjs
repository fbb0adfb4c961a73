// Runs the WebKitGTK first-download benchmark with the same set-up as the Node one (see vitest.config.mjs).
import path from "node:path";
import { fileURLToPath } from "node:url";
import base from "./vitest.config.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  ...base,
  test: { ...base.test, include: [path.join(here, "webkit.bench.ts")] },
};
