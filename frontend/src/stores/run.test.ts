// The notice of problems met while an opened figure was drawn.
import { describe, expect, it, vi } from 'vitest'
import { ref } from 'vue'
import { createAIActivity } from './aiActivity'
import { createRun } from './run'

function setup() {
  const current = ref('圆')
  const aiSession = ref(false)
  const openError = vi.fn()
  const run = createRun({
    api: { SaveAndRun: vi.fn(async () => null), StopCurrentRun: vi.fn() } as never,
    currentFile: () => current.value,
    codeContent: () => '',
    isAISessionActive: () => aiSession.value,
    showError: vi.fn(),
    openError,
  })
  const h = run.handlers
  return { run, h, current, aiSession, openError }
}

const glyph = 'Glyph 917760 (\\N{VARIATION SELECTOR-17}) missing from current font.'
const tex = 'RuntimeError: Failed to process string with tex because latex could not be found'

describe('render problems', () => {
  it('collects the distinct problems of a run in order, for the scene that ran', () => {
    const { run, h, current } = setup()
    h['run:started']({ filename: '圆', message: '' })
    h['run:ready']({ filename: '圆', message: '' })
    expect(run.problemText.value).toBe('')
    h['run:warning']({ filename: '圆', message: ` ${glyph}\n` })
    h['run:warning']({ filename: '圆', message: tex })
    h['run:warning']({ filename: '圆', message: glyph })
    h['run:warning']({ filename: '圆', message: '  ' })
    expect(run.problemText.value).toBe(`${glyph}\n${tex}`)
    h['run:finished']({ filename: '圆', message: '' })
    expect(run.problemText.value).toBe(`${glyph}\n${tex}`)
    // Another scene open: its editor is not what the problems are about.
    current.value = '方'
    expect(run.problemText.value).toBe('')
    current.value = '圆'
    expect(run.problemText.value).toBe(`${glyph}\n${tex}`)
  })

  it('is dismissed until a new problem comes, and a new run starts afresh', () => {
    const { run, h } = setup()
    h['run:started']({ filename: '圆', message: '' })
    h['run:warning']({ filename: '圆', message: glyph })
    run.dismissProblems()
    expect(run.problemText.value).toBe('')
    h['run:warning']({ filename: '圆', message: glyph })
    expect(run.problemText.value).toBe('')
    h['run:warning']({ filename: '圆', message: tex })
    expect(run.problemText.value).toBe(`${glyph}\n${tex}`)
    h['run:started']({ filename: '圆', message: '' })
    expect(run.problemText.value).toBe('')
    h['run:warning']({ filename: '圆', message: tex })
    expect(run.problemText.value).toBe(tex)
  })

  it('leaves the problems of an AI session run to the session, and never opens the error dialog', () => {
    const { run, h, aiSession, openError } = setup()
    aiSession.value = true
    h['run:started']({ filename: '圆', message: '' })
    h['run:warning']({ filename: '圆', message: glyph })
    expect(run.problemText.value).toBe('')
    aiSession.value = false
    h['run:warning']({ filename: '圆', message: tex })
    expect(run.problemText.value).toBe(tex)
    expect(openError).not.toHaveBeenCalled()
    expect(run.isRunning.value).toBe(true)
  })
})

describe('repair requests', () => {
  it('reach a registered handler only while the AI can repair', () => {
    const ai = createAIActivity()
    const handler = vi.fn()
    expect(ai.canRequestRepair.value).toBe(false)
    expect(ai.requestRepair(tex)).toBe(false)
    const unregister = ai.registerRepair(handler)
    expect(ai.canRequestRepair.value).toBe(false)
    expect(ai.requestRepair(tex)).toBe(false)
    ai.setCanRepair(true)
    expect(ai.canRequestRepair.value).toBe(true)
    expect(ai.requestRepair(tex)).toBe(true)
    expect(handler).toHaveBeenCalledWith(tex)
    // A stale unregister does not take away a newer handler.
    const newer = vi.fn()
    ai.registerRepair(newer)
    unregister()
    expect(ai.requestRepair(glyph)).toBe(true)
    expect(newer).toHaveBeenCalledWith(glyph)
    expect(handler).toHaveBeenCalledTimes(1)
  })
})
