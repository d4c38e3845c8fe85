import { defineConfig } from 'vite';
import solid from 'vite-plugin-solid';

// The page is served from the shell's own origin under a policy that forbids inline
// scripts and eval: keep every script an external file (Vite's default) and keep the
// fallback's connection-test module its own lazily loaded chunk.
export default defineConfig({
  plugins: [solid()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The preload polyfill is not needed by the shell's engine and would only add code.
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{js,jsx}'],
    setupFiles: ['test/support/setup.js'],
    // Waits end as soon as their condition holds; the bounds only matter on a machine
    // busy with other work, where a rendered App can take seconds to settle.
    testTimeout: 30000,
  },
});
