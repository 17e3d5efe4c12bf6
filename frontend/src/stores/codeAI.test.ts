import { describe, expect, it, vi } from 'vitest'
import { createCodeAI, WORKFLOW_BUSY, type CodeAIDeps } from './codeAI'
import { eventBus } from './eventBus.testing'

const flush = () => new Promise((r) => setTimeout(r, 0))

function setup() {
  const events = eventBus()
  const state = {
    scene: 'a',
    code: 'start',
    generating: false,
    mayRun: true,
    providerReady: true,
    waiting: [] as (() => void)[],
    notices: [] as string[],
    errors: [] as [string, unknown][],
    // How each text was put in: as an edit still to save, or as one the backend has written.
    puts: [] as ['replace' | 'saved', string][],
  }
  let versionSerial = 0
  const api = {
    StartAIWorkflow: vi.fn(async (_r: unknown) => ({ sessionId: 'w1', state: 'working' })),
    StopAIWorkflow: vi.fn(async (_id: string) => null),
    ListCodeAIVersions: vi.fn(async (_s: string) => [] as unknown[]),
    CreateCodeAIVersion: vi.fn(async (r: { sceneName: string; note: string; code: string }) => ({
      id: `v${++versionSerial}`,
      label: `V${versionSerial}`,
      note: r.note,
      code: r.code,
      createdAt: 1,
    })),
    GetScriptContent: vi.fn(async () => ({ filename: 'b', code: 'code of b' })),
  }
  const ai = createCodeAI({
    api: api as unknown as CodeAIDeps['api'],
    subscribe: events.subscribe,
    settings: () => ({ mode: 'free', url: '', key: '', model: '' }),
    currentFile: () => state.scene,
    editorCode: () => state.code,
    replaceCode: (c) => ((state.code = c), state.puts.push(['replace', c])),
    replaceWithSavedCode: (c) => ((state.code = c), state.puts.push(['saved', c])),
    mayRunAICode: async () => state.mayRun,
    ensureProvider: (retry) => state.providerReady || (state.waiting.push(retry), false),
    notify: (m) => void state.notices.push(m),
    activity: { setGenerating: (on) => (state.generating = on), setSessionActive: () => {} },
    errors: {
      open: (t, o) => void state.errors.push([t, o]),
      close: () => {},
      clear: () => {},
      repairSceneName: () => '',
      repairText: () => '',
      text: () => '',
    },
  })
  return { ai, api, events, state }
}

describe('workflow session', () => {
  it('with no provider each action waits for the provider dialog, and starts again from there', async () => {
    const s = setup()
    s.state.providerReady = false
    await s.ai.repair('Traceback: x')
    await s.ai.optimize(' 更清楚 ')
    expect(await s.ai.visualize('a', { items: [{ kind: 'text', text: 't' }] } as never)).toBeNull()
    expect(s.api.StartAIWorkflow).not.toHaveBeenCalled()
    expect(s.state.errors).toEqual([])
    expect(s.state.waiting).toHaveLength(3)
    s.state.providerReady = true
    s.state.waiting[1]()
    await flush()
    await flush()
    expect(s.api.StartAIWorkflow).toHaveBeenCalledTimes(1)
    expect(s.api.StartAIWorkflow.mock.calls[0][0]).toMatchObject({ kind: 'optimize', instruction: '更清楚' })
  })

  it('a notice of the session is passed on; it ends nothing', async () => {
    const s = setup()
    const run = s.ai.visualize('a', { items: [{ kind: 'text', text: 't' }] } as never)
    await flush()
    await flush()
    s.events.emit('ai:workflow_notice', { sessionId: 'w1', message: '所选模型不能读取图片' })
    expect(s.state.notices).toEqual(['所选模型不能读取图片'])
    expect(s.ai.isSessionActive()).toBe(true)
    s.events.emit('ai:workflow_succeeded', { sessionId: 'w1' })
    expect((await run)?.ok).toBe(true)
  })

  it('a declined question about unconfined code starts nothing and shows nothing', async () => {
    const s = setup()
    s.state.mayRun = false
    await s.ai.repair('Traceback: x')
    await s.ai.optimize('更清楚')
    expect(await s.ai.visualize('a', { items: [{ kind: 'text', text: 't' }] } as never)).toBeNull()
    expect(s.api.StartAIWorkflow).not.toHaveBeenCalled()
    expect(s.api.CreateCodeAIVersion).not.toHaveBeenCalled()
    expect(s.state.errors).toEqual([])
    expect(s.state.generating).toBe(false)
  })

  it('events that arrive before the start has answered are replayed once the id is known', async () => {
    const s = setup()
    s.api.StartAIWorkflow.mockImplementation(async () => {
      s.events.emit('ai:workflow_code_applied', { sessionId: 'w1', sceneName: 'a', code: 'fixed', changedRanges: [] })
      s.events.emit('ai:workflow_failed', { sessionId: 'w1', sceneName: 'a', errorText: 'boom', repairable: true })
      s.events.emit('ai:workflow_failed', { sessionId: 'old', sceneName: 'a', errorText: 'stale' })
      return { sessionId: 'w1', state: 'working' }
    })
    await s.ai.repair('Traceback: x')
    expect(s.state.generating).toBe(false)
    expect(s.state.code).toBe('fixed')
    // The workflow wrote the text itself: the page holds it as saved instead of writing it again.
    expect(s.state.puts).toEqual([['saved', 'fixed']])
    expect(s.state.errors).toEqual([['boom', { repairable: true, repairSceneName: 'a', repairText: 'boom' }]])
    expect(s.api.StartAIWorkflow.mock.calls[0][0]).toMatchObject({ kind: 'repair', errorText: 'Traceback: x', maxAttempts: 8 })
  })

  it('a second start while one runs fails with the busy message; events of other sessions are ignored', async () => {
    const s = setup()
    const first = s.ai.optimize('make it blue')
    await flush()
    await flush()
    await s.ai.repair('err')
    expect(s.state.errors.map((e) => e[0])).toEqual([WORKFLOW_BUSY])
    s.events.emit('ai:workflow_succeeded', { sessionId: 'w0' })
    expect(s.ai.isSessionActive()).toBe(true)
    s.events.emit('ai:workflow_state_changed', { sessionId: 'w1', state: 'checking' })
    expect(s.ai.activeState.value).toBe('checking')
    s.events.emit('ai:workflow_interrupted', { sessionId: 'w1' })
    await first
    expect(s.ai.isSessionActive()).toBe(false)
    expect(s.ai.activeState.value).toBe('idle')
  })

  it('a failure of another scene is prefixed with its name', async () => {
    const s = setup()
    const run = s.ai.visualize('b', { items: [{ kind: 'text', text: 'x' }] })
    await flush()
    await flush()
    expect(s.api.StartAIWorkflow.mock.calls[0][0]).toMatchObject({ sceneName: 'b', currentCode: 'code of b', kind: 'visualize' })
    s.events.emit('ai:workflow_code_applied', { sessionId: 'w1', sceneName: 'b', code: 'new b' })
    expect(s.state.code).toBe('start')
    s.events.emit('ai:workflow_failed', { sessionId: 'w1', sceneName: 'b', errorText: 'bad', repairable: false })
    expect((await run)?.type).toBe('failed')
    expect(s.state.errors[0][0]).toBe('[b] bad')
  })
})

describe('optimisation versions', () => {
  it('the kept version holds the last applied code of the scene, not what the editor shows by then', async () => {
    const s = setup()
    const run = s.ai.optimize(' thicker lines ')
    await flush()
    await flush()
    s.events.emit('ai:workflow_code_applied', { sessionId: 'w1', sceneName: 'a', code: 'attempt 1' })
    s.events.emit('ai:workflow_code_applied', { sessionId: 'w1', sceneName: 'a', code: 'attempt 2' })
    // The user has moved to another scene by the time the workflow succeeds.
    s.state.code = 'other scene code'
    s.events.emit('ai:workflow_succeeded', { sessionId: 'w1', sceneName: 'a' })
    await run
    await flush()
    const made = s.api.CreateCodeAIVersion.mock.calls.map((c) => c[0])
    expect(made).toEqual([
      { sceneName: 'a', note: '初始版本', code: 'start' },
      { sceneName: 'a', note: 'thicker lines', code: 'attempt 2' },
    ])
    expect(s.ai.versions.value.map((v) => v.note)).toEqual(['初始版本', 'thicker lines'])
    expect(s.ai.activeVersionId.value).toBe('v2')
  })

  it('an interrupted first optimisation keeps only the initial version; choosing a version puts its code in', async () => {
    const s = setup()
    const run = s.ai.optimize('x')
    await flush()
    await flush()
    s.events.emit('ai:workflow_interrupted', { sessionId: 'w1' })
    await run
    expect(s.ai.versions.value.map((v) => v.note)).toEqual(['初始版本'])
    s.state.code = 'edited'
    s.ai.chooseVersion('v1')
    expect(s.state.code).toBe('start')
    // A chosen version is on no disk yet: the page's save writes it.
    expect(s.state.puts).toEqual([['replace', 'start']])
  })
})
