// Vitest settings for the replay benchmark: run from the interface's folder (its packages and test setup), with
// the benchmark file of this folder as the only test. No imports, so that it loads from outside ui/.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../../ui");

export default {
  root: ui,
  server: { fs: { allow: [path.resolve(here, "../..")] } },
  test: {
    dir: here,
    include: ["**/*.bench.ts"],
    globals: true,
    environment: "node",
    setupFiles: [path.join(ui, "test/setup.ts")],
    testTimeout: 600_000,
    hookTimeout: 120_000,
  },
};
