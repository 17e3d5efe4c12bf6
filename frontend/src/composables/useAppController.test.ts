import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { InitSnapshot } from '../records/records'
import { createWorkbench, type WorkbenchDeps } from '../stores/workbench'
import { createAppController } from './useAppController'

const doc = (filename: string) => ({
  filename,
  code: `${filename} code`,
  noteMarkdown: '',
  noteImages: [],
  revision: 1,
  noteRevision: 1,
})
const snap = (current: string) => ({
  scripts: ['a', 'b'],
  currentFile: current,
  document: doc(current),
  workspaces: [{ name: 'w1', sceneCount: 2 }],
  currentWorkspace: 'w1',
})

beforeEach(() => {
  vi.useFakeTimers()
  const stored = new Map([['glyphwick:selected-script', 'b']])
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => stored.set(k, v),
    removeItem: (k: string) => stored.delete(k),
  })
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('start-up', () => {
  it('restores the last selection on a slow start: no list sync or save runs before start-up ends', async () => {
    let answerInit!: (s: InitSnapshot) => void
    const api = {
      RefreshWorkspace: vi.fn(async (keep: string) => snap(keep || 'a')),
      SyncWorkspace: vi.fn(async (keep: string) => snap(keep || 'a')),
      SaveScript: vi.fn(async () => ({ revision: 2 })),
    }
    const workbench = createWorkbench({
      api: api as unknown as WorkbenchDeps['api'],
      showError: () => {},
      isAIGenerating: () => false,
      flushNote: async () => {},
    })
    const finishInit = vi.fn()
    const stop = createAppController({
      api: {
        GetEnvironmentStatus: vi.fn(async () => ({}) as never),
        InitializeApp: vi.fn(() => new Promise<InitSnapshot>((r) => (answerInit = r))),
      },
      onEvents: () => () => {},
      eventsReady: async () => {},
      runtime: { applyStatus: vi.fn(), applyProgress: vi.fn(), finishInit, failInit: vi.fn() },
      run: { handlers: {} as never },
      workbench,
      errors: { open: vi.fn() },
      screening: { handlers: { 'screening:state': vi.fn() } },
    })
    await vi.advanceTimersByTimeAsync(6000)
    expect(api.RefreshWorkspace).not.toHaveBeenCalled()
    expect(api.SyncWorkspace).not.toHaveBeenCalled()
    answerInit({ environment: {} as never, workspace: snap('a') })
    await vi.advanceTimersByTimeAsync(0)
    expect(api.RefreshWorkspace.mock.calls[0]).toEqual(['b'])
    expect(workbench.currentFile.value).toBe('b')
    expect(finishInit).toHaveBeenCalledWith('Runtime ready')
    // The timers run from now on.
    await vi.advanceTimersByTimeAsync(2000)
    expect(api.SyncWorkspace).toHaveBeenLastCalledWith('b', { revision: 1, noteRevision: 0 })
    stop()
    const calls = api.SyncWorkspace.mock.calls.length
    await vi.advanceTimersByTimeAsync(4000)
    expect(api.SyncWorkspace).toHaveBeenCalledTimes(calls)
  })
})
