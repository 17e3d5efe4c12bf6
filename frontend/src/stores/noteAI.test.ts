import { describe, expect, it, vi } from 'vitest'
import { createCodeAI, type CodeAIDeps } from './codeAI'
import { createDesignSession, type DesignSessionDeps } from './designSession'
import { createNoteAI, type NoteAIDeps } from './noteAI'
import { eventBus } from './eventBus.testing'
import type { DesignCard } from '../records/records'

const payload = {
  items: [
    { kind: 'text' as const, text: 'draw it' },
    { kind: 'image' as const, name: 'p.png', alt: 'p', dataUrl: 'data:image/png;base64,BIG', relativePath: 'assets/001-p.png' },
  ],
}

function setup(over: Partial<NoteAIDeps> = {}) {
  const events = eventBus()
  let generating = false
  let designing = false
  const flags: string[] = []
  const errors: [string, unknown][] = []
  const api = {
    StartAIWorkflow: vi.fn(async (_request: unknown) => ({ sessionId: 's1', state: 'working' })),
    StopAIWorkflow: vi.fn(async () => null),
    ListCodeAIVersions: vi.fn(async () => []),
    CreateCodeAIVersion: vi.fn(async () => ({})),
    StartDesignCardSession: vi.fn(async (_request: unknown) => ({ sessionId: 'd1', sceneName: 'a', kind: 'generate', state: 'working' })),
    StopDesignCardSession: vi.fn(async () => null),
    GetScriptContent: vi.fn(async () => ({ filename: 'b', code: 'code of b', noteMarkdown: '', noteImages: [] })),
    GetAISettings: vi.fn(async () => ({ mode: 'custom', url: 'http://x', key: 'k', model: 'm' })),
  }
  const current = { scene: 'a' }
  const cardMade = vi.fn(async () => {})
  const settings = () => ({ mode: 'custom', url: 'http://x', key: 'k', model: 'm' })
  const showError = (m: string, o?: unknown) => void errors.push([m, o])
  const code = createCodeAI({
    api: api as unknown as CodeAIDeps['api'],
    subscribe: events.subscribe,
    settings,
    currentFile: () => current.scene,
    editorCode: () => 'editor code',
    replaceCode: () => {},
    replaceWithSavedCode: () => {},
    mayRunAICode: async () => true,
    ensureProvider: () => true,
    notify: () => {},
    activity: { setGenerating: (on) => void flags.push(`gen:${on}`, String((generating = on))), setSessionActive: () => {} },
    errors: {
      open: showError,
      close: () => {},
      clear: () => {},
      repairSceneName: () => '',
      repairText: () => '',
      text: () => '',
    },
  })
  const design = createDesignSession({
    api: api as unknown as DesignSessionDeps['api'],
    subscribe: events.subscribe,
    setDesigning: (on) => void flags.push(`design:${on}`, String((designing = on))),
    notify: () => {},
  })
  const ai = createNoteAI({
    scale: async (u) => u.replace('BIG', 'SMALL'),
    settings,
    currentFile: () => current.scene,
    isRunning: () => false,
    activity: { isGenerating: () => generating, isDesigning: () => designing },
    visualize: code.visualize,
    startDesign: design.start,
    showError,
    cardMade,
    ensureProvider: () => true,
    ...over,
  })
  return { ai, api, events, flags, errors, current, cardMade }
}

const flush = () => new Promise((r) => setTimeout(r, 0))

describe('"可视化" from the note', () => {
  it('starts a visualize workflow with the editor code, bounded pictures and the settings, and settles on its end', async () => {
    const s = setup()
    const run = s.ai.visualizeFromNote('a', payload)
    await flush()
    expect(s.api.StartAIWorkflow).toHaveBeenCalledWith({
      kind: 'visualize',
      sceneName: 'a',
      currentCode: 'editor code',
      instruction: '',
      errorText: '',
      selection: { items: [payload.items[0], { ...payload.items[1], dataUrl: 'data:image/png;base64,SMALL' }] },
      maxAttempts: 8,
      settings: { mode: 'custom', url: 'http://x', key: 'k', model: 'm' },
    })
    expect(s.flags).toEqual(['gen:true', 'true'])
    s.events.emit('ai:workflow_succeeded', { sessionId: 'other' })
    s.events.emit('ai:workflow_succeeded', { sessionId: 's1' })
    expect((await run)?.type).toBe('ok')
    expect(s.flags).toEqual(['gen:true', 'true', 'gen:false', 'false'])
  })

  it('reads the code of a scene that is not current from the backend', async () => {
    const s = setup()
    const run = s.ai.visualizeFromNote('b', payload)
    await flush()
    expect(s.api.StartAIWorkflow.mock.calls[0][0]).toMatchObject({ sceneName: 'b', currentCode: 'code of b' })
    s.events.emit('ai:workflow_interrupted', { sessionId: 's1' })
    expect((await run)?.type).toBe('interrupted')
  })

  it('a session that ends before its start has answered still settles', async () => {
    const s = setup()
    s.api.StartAIWorkflow.mockImplementation(async (_request: unknown) => {
      s.events.emit('ai:workflow_failed', { sessionId: 's1', sceneName: 'a', errorText: 'no key', repairable: false })
      return { sessionId: 's1', state: 'working' }
    })
    const end = await s.ai.visualizeFromNote('a', payload)
    expect(end?.type).toBe('failed')
    expect(s.errors).toEqual([['no key', { repairable: false, repairSceneName: 'a', repairText: 'no key' }]])
    expect(s.flags.at(-1)).toBe('false')
  })

  it('a refused start shows its message and unlocks', async () => {
    const s = setup()
    s.api.StartAIWorkflow.mockRejectedValue(new Error('当前运行中的后端版本还不支持 AI 工作流，请重启应用后再试'))
    expect(await s.ai.visualizeFromNote('a', payload)).toBeNull()
    expect(s.errors.map((e) => e[0])).toEqual(['当前运行中的后端版本还不支持 AI 工作流，请重启应用后再试'])
    expect(s.flags).toEqual(['gen:true', 'true', 'gen:false', 'false'])
  })
})

describe('"卡片" from the note', () => {
  it('a generated card enters the note of the scene that is still current', async () => {
    const s = setup()
    const run = s.ai.designCardFromNote('a', payload)
    await flush()
    expect(s.api.StartDesignCardSession.mock.calls[0][0]).toMatchObject({ kind: 'generate', sceneName: 'a', cardId: '', instruction: '' })
    s.events.emit('designcard:succeeded', { sessionId: 'd1', card: { id: 'c9' } as DesignCard })
    await run
    expect(s.cardMade).toHaveBeenCalledWith({ id: 'c9' })
    expect(s.flags).toEqual(['design:true', 'true', 'design:false', 'false'])
  })

  it('after a scene switch the card is not put into the new scene\'s note', async () => {
    const s = setup()
    const run = s.ai.designCardFromNote('a', payload)
    await flush()
    s.current.scene = 'b'
    s.events.emit('designcard:succeeded', { sessionId: 'd1', card: { id: 'c9' } as DesignCard })
    await run
    expect(s.cardMade).not.toHaveBeenCalled()
  })

  it('does nothing with an empty payload or while AI work is under way', async () => {
    const s = setup()
    expect(await s.ai.designCardFromNote('a', { items: [] })).toBeNull()
    const first = s.ai.visualizeFromNote('a', payload)
    await flush()
    expect(await s.ai.designCardFromNote('a', payload)).toBeNull()
    expect(s.api.StartDesignCardSession).not.toHaveBeenCalled()
    s.events.emit('ai:workflow_succeeded', { sessionId: 's1' })
    await first
  })
})
