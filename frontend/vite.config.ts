import { defineConfig } from 'vitest/config';

// Font files the stylesheet carries inline as data addresses; every other asset stays a file.
const INLINE_FONTS = [
  /jetbrains-mono-cyrillic-ext-(400|700)-normal\.woff2?$/,
  /jetbrains-mono-vietnamese-(400|700)-normal\.woff2$/,
  /fira-code-symbols2-(400|700)-normal\.woff2$/,
];

export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The page's script and the chunks it imports later (the terminal pane), all from the app's
    // own origin, which the shell's policy allows; no preload helper.
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: (file: string) => INLINE_FONTS.some((re) => re.test(file)),
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (info: { names?: string[] }) =>
          (info.names ?? []).some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    environment: 'jsdom',
    // The usual report, and every skip written out (a failure under CI).
    reporters: ['default', './tests/skipReporter.ts'],
    // Only a guard against a test that hangs: on two loaded cores a test of a few hundred
    // milliseconds alone took over the default 5 s beside the others. Speed is for the benchmarks.
    testTimeout: 60_000,
  },
});
