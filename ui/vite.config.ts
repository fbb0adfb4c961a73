import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The export folder `out/` is what the desktop shell embeds and what the server hosts for browsers.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: "/",
  build: { outDir: "out", emptyOutDir: true, sourcemap: false },
  server: { host: "127.0.0.1", port: 9002, strictPort: true },
  test: {
    environment: "node",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "out/**"],
    setupFiles: ["test/setup.ts"],
    // Integration tests start real server processes on a shared 2-core machine: generous limits keep a slow start
    // from failing a run (they bound hangs; nothing asserts on speed).
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
