// The "导出图片" menu: a scene's figures to files in one of four presets, or the first figure to the
// clipboard. The scene's pending code is written first, as a run does; one action at a time.
import { readonly, ref } from 'vue'
import type { Api, FigureFormat } from '../bridge/api'
import type { Workbench } from './workbench'

export interface FigurePreset {
  label: string
  format: FigureFormat
  dpi: number
}

export const FIGURE_PRESETS: readonly FigurePreset[] = [
  { label: 'PNG（打印，300 dpi）', format: 'png', dpi: 300 },
  { label: 'PNG（屏幕，150 dpi）', format: 'png', dpi: 150 },
  { label: 'SVG', format: 'svg', dpi: 300 },
  { label: 'PDF', format: 'pdf', dpi: 300 },
]

export const COPY_DPI = 150

export interface FigureExportDeps {
  api: Pick<Api, 'ExportSceneFigures' | 'CopySceneFigure'>
  workbench: Pick<Workbench, 'currentFile' | 'flushAll'>
  // Writes a PNG data URL to the clipboard (the browser's clipboard API in serve mode).
  writeClipboard: (dataUrl: string) => Promise<void>
  showError: (err: unknown) => void
}

// The confirmation after an export: the file, or the first of several.
export function exportedText(paths: string[]): string {
  if (paths.length === 0) return ''
  if (paths.length === 1) return `已导出 ${paths[0]}`
  return `已导出 ${paths.length} 张图片：${paths[0]} 等`
}

export function createFigureExport(deps: FigureExportDeps) {
  const { api, workbench } = deps
  const pending = ref(false)
  const message = ref('')

  async function act(work: (scene: string) => Promise<string>) {
    const scene = workbench.currentFile.value
    if (pending.value || !scene) return
    pending.value = true
    message.value = ''
    try {
      await workbench.flushAll()
      message.value = await work(scene)
    } catch (err) {
      deps.showError(err)
    } finally {
      pending.value = false
    }
  }

  function exportAs(preset: FigurePreset) {
    return act(async (scene) => exportedText((await api.ExportSceneFigures(scene, preset.format, preset.dpi)).paths))
  }

  function copy() {
    return act(async (scene) => {
      const result = await api.CopySceneFigure(scene, COPY_DPI)
      if (!result.copied) {
        if (!result.dataUrl) throw new Error('没有得到图片')
        await deps.writeClipboard(result.dataUrl)
      }
      return '已复制'
    })
  }

  return { pending: readonly(pending), message: readonly(message), exportAs, copy }
}

export type FigureExport = ReturnType<typeof createFigureExport>

// A base64 data URL's bytes as a blob. Decoded here rather than fetched: the page's content policy
// allows no fetch of data: addresses.
export function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',')
  const header = dataUrl.slice(0, comma)
  if (comma < 0 || !header.startsWith('data:') || !header.endsWith(';base64')) throw new Error('图片数据无效')
  const text = atob(dataUrl.slice(comma + 1))
  const bytes = new Uint8Array(text.length)
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
  return new Blob([bytes], { type: header.slice(5, -7) || 'application/octet-stream' })
}

// The browser's clipboard, for serve mode: a PNG data URL as an image item.
export async function writeImageToClipboard(dataUrl: string): Promise<void> {
  await navigator.clipboard.write([new ClipboardItem({ 'image/png': dataUrlBlob(dataUrl) })])
}
