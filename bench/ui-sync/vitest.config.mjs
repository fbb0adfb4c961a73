// Runs the Node first-download benchmark with the interface's modules and test set-up (fake-indexeddb). A plain
// object, so that nothing is resolved from this folder, which has no node_modules of its own.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const ui = path.resolve(here, "../../ui");

export default {
  root: ui,
  test: {
    environment: "node",
    include: [path.join(here, "node.bench.ts")],
    setupFiles: [path.join(ui, "test/setup.ts")],
    fileParallelism: false,
  },
  server: { fs: { allow: [path.resolve(here, "../..")] } },
};
