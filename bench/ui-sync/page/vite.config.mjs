// Builds the benchmark page. A plain object: nothing is resolved from this folder; the interface's modules find
// their packages in ui/node_modules.
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

export default {
  root: here,
  base: "./",
  logLevel: "warn",
  build: { outDir: process.env.QUILLO_BENCH_PAGE_OUT, emptyOutDir: true, sourcemap: false },
};
