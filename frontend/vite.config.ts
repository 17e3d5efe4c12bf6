import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { mockBackend } from './dev/mockBackend'

export default defineConfig(({ command }) => ({
  // Relative asset URLs: the native shell serves the page from a custom scheme, the loopback server from "/".
  base: './',
  plugins: [vue(), ...(command === 'serve' ? [mockBackend()] : [])],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Fonts are shipped as files; inlining them would put data: URLs into the style sheet.
    assetsInlineLimit: 0,
    target: 'es2022',
  },
}))
