/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The shell embeds dist/ under fixed paths: one script bundle, one style sheet and the
// files of public/ (the logos). The two bundle names are fixed so that the document and
// the asset keys stay the same from build to build.
export default defineConfig({
  plugins: [react()],
  clearScreen: false,
  server: {
    port: 1420,
    strictPort: true,
    // The page's tests run the shell's own bridge script, which lives outside web/.
    fs: { allow: [".", "../src/shell/gtk/scripts"] },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-De1aSMLv.js",
        chunkFileNames: "assets/index-De1aSMLv-[name].js",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css"))
            ? "assets/index-C7OJxlko.css"
            : "assets/[name][extname]",
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A whole-wizard test renders every step; on a loaded machine that can take longer than
    // the default five seconds without anything being wrong.
    testTimeout: 30_000,
  },
});
