import { defineConfig } from 'vite';

// The build makes exactly three files: index.html, assets/index-<tag>.js and
// assets/index-<tag>.css. The program embeds them; nothing else is served.
// VANTREL_UI_OUT lets the program's build write them into its own build folder.
export default defineConfig({
  publicDir: false,
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: process.env.VANTREL_UI_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        // Tags of letters and digits only (the default alphabet has "-" and "_").
        hashCharacters: 'base36',
        entryFileNames: 'assets/index-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
        inlineDynamicImports: true,
      },
    },
  },
});
