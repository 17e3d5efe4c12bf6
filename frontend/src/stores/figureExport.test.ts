import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createFigureExport, dataUrlBlob, exportedText, FIGURE_PRESETS, type FigureExportDeps } from './figureExport'

function setup(api: Partial<FigureExportDeps['api']> = {}, scene = '抛物线') {
  const order: string[] = []
  const errors: unknown[] = []
  const clipboard: string[] = []
  const deps: FigureExportDeps = {
    api: {
      ExportSceneFigures: vi.fn(async (s: string, format: string, dpi: number) => {
        order.push(`export ${s} ${format} ${dpi}`)
        return { paths: [`/out/${s}.${format}`] }
      }),
      CopySceneFigure: vi.fn(async (s: string, dpi: number) => {
        order.push(`copy ${s} ${dpi}`)
        return { copied: true }
      }),
      ...api,
    },
    workbench: {
      currentFile: ref(scene),
      flushAll: vi.fn(async () => {
        order.push('flush')
      }),
    } as unknown as FigureExportDeps['workbench'],
    writeClipboard: vi.fn(async (url: string) => {
      clipboard.push(url)
    }),
    showError: (e) => errors.push(e),
  }
  return { figures: createFigureExport(deps), order, errors, clipboard }
}

describe('figure export', () => {
  it('writes the scene first, then exports with the preset, and names the file', async () => {
    for (const preset of FIGURE_PRESETS) {
      const { figures, order } = setup()
      await figures.exportAs(preset)
      expect(order).toEqual(['flush', `export 抛物线 ${preset.format} ${preset.dpi}`])
      expect(figures.message.value).toBe(`已导出 /out/抛物线.${preset.format}`)
    }
  })

  it('confirms several files, a cancelled dialog says nothing', () => {
    expect(exportedText([])).toBe('')
    expect(exportedText(['/o/a-1.png', '/o/a-2.png'])).toBe('已导出 2 张图片：/o/a-1.png 等')
  })

  it('copies through the program, or writes the data URL itself in a browser', async () => {
    const native = setup()
    await native.figures.copy()
    expect(native.order).toEqual(['flush', 'copy 抛物线 150'])
    expect(native.clipboard).toEqual([])
    expect(native.figures.message.value).toBe('已复制')

    const browser = setup({ CopySceneFigure: vi.fn(async () => ({ copied: false, dataUrl: 'data:image/png;base64,AA==' })) })
    await browser.figures.copy()
    expect(browser.clipboard).toEqual(['data:image/png;base64,AA=='])
    expect(browser.figures.message.value).toBe('已复制')
  })

  it('shows errors in the error dialog and is ready again', async () => {
    const failing = setup({
      ExportSceneFigures: vi.fn(async () => {
        throw new Error('这个场景没有画出图形')
      }),
    })
    await failing.figures.exportAs(FIGURE_PRESETS[0])
    expect(failing.errors.map((e) => (e as Error).message)).toEqual(['这个场景没有画出图形'])
    expect(failing.figures.message.value).toBe('')
    expect(failing.figures.pending.value).toBe(false)
  })

  it('does nothing without a scene', async () => {
    const { figures, order } = setup({}, '')
    await figures.exportAs(FIGURE_PRESETS[0])
    await figures.copy()
    expect(order).toEqual([])
  })

  it('decodes a data URL to the bytes it carries and refuses anything else', async () => {
    const blob = dataUrlBlob('data:image/png;base64,iVBORw0KGgo=')
    expect(blob.type).toBe('image/png')
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])
    for (const bad of ['', 'image/png;base64,AA==', 'data:image/png,AA==', 'https://example.invalid/a.png'])
      expect(() => dataUrlBlob(bad), bad).toThrow('图片数据无效')
  })
})
