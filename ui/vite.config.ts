import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";

const cmapDir = resolve(__dirname, "node_modules/pdfjs-dist/cmaps");

// The renderer loads its packed CJK character maps from ./pdfjs-cmaps/ next to the page;
// they ship as plain assets of the build (and are served the same way by the dev server).
function pdfjsCmaps(): Plugin {
  return {
    name: "lumadoc-pdfjs-cmaps",
    configureServer(server) {
      server.middlewares.use("/pdfjs-cmaps/", (req, res, next) => {
        const name = decodeURIComponent((req.url ?? "").replace(/^\/+/, "").split("?")[0] ?? "");
        if (!/^[\w.-]+$/.test(name)) return next();
        try {
          res.setHeader("Content-Type", "application/octet-stream");
          res.end(readFileSync(join(cmapDir, name)));
        } catch {
          next();
        }
      });
    },
    generateBundle() {
      for (const name of readdirSync(cmapDir)) {
        this.emitFile({ type: "asset", fileName: `pdfjs-cmaps/${name}`, source: readFileSync(join(cmapDir, name)) });
      }
    },
  };
}

function chunkOf(id: string): string | undefined {
  if (!id.includes("node_modules")) return undefined;
  if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return "react-vendor";
  if (id.includes("node_modules/lucide-react/")) return "icons";
  if (id.includes("node_modules/@tanstack/")) return "virtual-vendor";
  if (id.includes("node_modules/pdfjs-dist/")) return "pdfjs-vendor";
  return undefined;
}

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss(), pdfjsCmaps()],
  server: { port: 1421, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    chunkSizeWarningLimit: 2048,
    assetsInlineLimit: 0,
    rollupOptions: {
      output: { manualChunks: chunkOf },
    },
  },
});
