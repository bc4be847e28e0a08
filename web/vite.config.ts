/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import react from '@vitejs/plugin-react'

// The shell embeds exactly three files under fixed names, so the build never hashes names on its own:
// one page document, one script module and one style sheet.
export const SCRIPT_NAME = 'assets/index-srievRVb.js'
export const STYLE_NAME = 'assets/index-B1ZgVBaJ.css'

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: SCRIPT_NAME,
        chunkFileNames: SCRIPT_NAME,
        assetFileNames: (info) => {
          const names = info.names ?? []
          if (names.some((n) => n.endsWith('.css'))) return STYLE_NAME
          throw new Error(`unexpected asset in the page build: ${names.join(', ')}`)
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/unit/**/*.test.{ts,tsx}'],
  },
})
