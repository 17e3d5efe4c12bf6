import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createFakeBackend } from '../bridge/fakeBackend.testing'
import { createWorkbench, type NoteSync, type Workbench, type WorkbenchDeps } from './workbench'

const doc = (filename: string, code: string) => ({
  filename,
  code,
  noteMarkdown: '',
  noteImages: [],
  revision: 1,
  noteRevision: 1,
})
const snap = (scripts: string[], current: string, code: string, workspace = 'w1') => ({
  scripts,
  currentFile: current,
  document: current
    ? doc(current, code)
    : { filename: '', code: '', noteMarkdown: '', noteImages: null, revision: 0, noteRevision: 0 },
  workspaces: [{ name: workspace, sceneCount: scripts.length }],
  currentWorkspace: workspace,
})

function setup(overrides: Partial<WorkbenchDeps['api']> = {}) {
  const api = {
    RefreshWorkspace: vi.fn(async (keep: string) => snap(['a', 'b'], keep || 'a', `${keep || 'a'} on disk`)),
    SyncWorkspace: vi.fn(async (keep: string) => snap(['a', 'b'], keep || 'a', `${keep || 'a'} on disk`)),
    GetScriptContent: vi.fn(async (name: string) => doc(name, `${name} on disk`)),
    SaveScript: vi.fn(async () => ({ revision: 2 })),
    CreateScript: vi.fn(async (name: string) => doc(name.trim(), 'template')),
    RenameScript: vi.fn(async (_a: string, b: string) => snap(['b', b], b, 'renamed')),
    ReorderScripts: vi.fn(async (order: string[], cur: string) => snap(order, cur, 'ignored')),
    DeleteScript: vi.fn(async () => snap(['a'], '', '')),
    SwitchWorkspace: vi.fn(async (name: string) => snap(['x'], 'x', 'x code', name)),
    CreateWorkspace: vi.fn(async (name: string) => snap([name], name, 'new', name)),
    RenameWorkspace: vi.fn(async (_a: string, b: string) => snap(['a'], 'a', 'a', b)),
    DeleteWorkspace: vi.fn(async () => snap(['a'], 'a', 'a')),
    ...overrides,
  }
  const errors: string[] = []
  const flushNote = vi.fn(async () => {})
  let generating = false
  const wb = createWorkbench({
    api: api as unknown as WorkbenchDeps['api'],
    showError: (m) => errors.push(m),
    isAIGenerating: () => generating,
    flushNote,
    log: () => {},
  })
  wb.applySnapshot(snap(['a', 'b'], 'a', 'a on disk'))
  return { wb, api, errors, flushNote, setGenerating: (g: boolean) => (generating = g) }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('creating a scene', () => {
  it('does nothing for a blank name and keeps the dialog open', async () => {
    const { wb, api } = setup()
    wb.openCreateDialog()
    await wb.createScene('   ')
    expect(api.CreateScript).not.toHaveBeenCalled()
    expect(wb.isCreateDialogOpen.value).toBe(true)
  })

  it('creates, syncs after 260 ms, types the name and returns to idle', async () => {
    const { wb, api } = setup({
      RefreshWorkspace: vi.fn(async () => snap(['a', 'b', '导数切线'], '导数切线', 'template')),
    })
    wb.openCreateDialog()
    const done = wb.createScene(' 导数切线 ')
    expect(wb.isCreateDialogOpen.value).toBe(false)
    expect(wb.workspacePhase.value).toBe('creating')
    await vi.advanceTimersByTimeAsync(259)
    expect(api.RefreshWorkspace).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await done
    expect(api.CreateScript).toHaveBeenCalledWith('导数切线')
    expect(api.RefreshWorkspace).toHaveBeenCalledWith('导数切线')
    expect(wb.currentFile.value).toBe('导数切线')
    expect(wb.codeContent.value).toBe('template')
    expect(wb.typingScriptName.value).toBe('导数切线')
    expect(wb.workspacePhase.value).toBe('idle')
    await vi.advanceTimersByTimeAsync(600)
    expect(wb.typingScriptName.value).toBe('')
  })

  it('shows a failure and returns to idle', async () => {
    const { wb, errors } = setup({ CreateScript: vi.fn(async () => Promise.reject(new Error('创建文件超时'))) })
    await wb.createScene('x')
    expect(errors).toEqual(['创建文件超时'])
    expect(wb.workspacePhase.value).toBe('idle')
    expect(wb.scripts.value).toEqual(['a', 'b'])
  })
})

// One tick of the 500 ms background save, and of the 2 s list sync.
const saveTick = () => vi.advanceTimersByTimeAsync(500)
const syncTick = () => vi.advanceTimersByTimeAsync(2000)

describe('background save', () => {
  it('writes dirty code once, then marks it saved', async () => {
    const { wb, api } = setup()
    wb.startTimers()
    await saveTick()
    expect(api.SaveScript).not.toHaveBeenCalled()
    wb.setCode('edited')
    await saveTick()
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'edited', false)
    expect(wb.lastLoadedCode.value).toBe('edited')
    await saveTick()
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    wb.stopTimers()
  })

  it('keeps the code dirty after a failure so the next tick retries', async () => {
    const { wb, api, errors } = setup({ SaveScript: vi.fn(async () => Promise.reject(new Error('disk full'))) })
    wb.startTimers()
    wb.setCode('edited')
    await saveTick()
    await saveTick()
    wb.stopTimers()
    expect(api.SaveScript).toHaveBeenCalledTimes(2)
    expect(wb.lastLoadedCode.value).toBe('a on disk')
    expect(errors).toEqual(['disk full', 'disk full'])
  })

  it('stays out of the way of AI work and of a save in flight', async () => {
    let release!: () => void
    const { wb, api, setGenerating } = setup({
      SaveScript: vi.fn(() => new Promise<{ revision: number }>((r) => (release = () => r({ revision: 2 })))),
    })
    wb.startTimers()
    wb.setCode('edited')
    setGenerating(true)
    await saveTick()
    expect(api.SaveScript).not.toHaveBeenCalled()
    setGenerating(false)
    await saveTick()
    wb.setCode('edited again')
    await saveTick()
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    release()
    await vi.advanceTimersByTimeAsync(0)
    // The text saved is the one marked saved, not the newer edit.
    expect(wb.lastLoadedCode.value).toBe('edited')
    expect(wb.codeContent.value).toBe('edited again')
    wb.stopTimers()
  })

  it('an explicit save waits for the running save of the scene, so the newer text lands last', async () => {
    const written: string[] = []
    const releases: (() => void)[] = []
    const { wb, api } = setup({
      SaveScript: vi.fn(
        (_name: string, code: string) =>
          new Promise<{ revision: number }>((r) =>
            releases.push(() => (written.push(code), r({ revision: 2 + written.length }))),
          ),
      ),
    })
    wb.startTimers()
    wb.setCode('older')
    await saveTick()
    wb.stopTimers()
    wb.setCode('newer')
    const explicit = wb.saveCurrent()
    await vi.advanceTimersByTimeAsync(0)
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    releases[0]()
    await vi.advanceTimersByTimeAsync(0)
    expect(api.SaveScript).toHaveBeenCalledTimes(2)
    releases[1]()
    await explicit
    expect(written).toEqual(['older', 'newer'])
    expect(wb.lastLoadedCode.value).toBe('newer')
  })
})

describe("the editor's text", () => {
  // A reader standing in for the editor's document, counting how often the text is copied out.
  function editorDocument(text: string) {
    const doc = { text, reads: 0 }
    const read = () => (doc.reads++, doc.text)
    return { doc, type: (more: string) => ((doc.text += more), read) }
  }

  it('is read once a save tick at most, never on each edit, and not at all while unchanged', async () => {
    const { wb, api } = setup()
    const { doc, type } = editorDocument('a on disk')
    wb.startTimers()
    for (const key of 'typed') wb.editCode(type(key))
    expect(doc.reads).toBe(0)
    await saveTick()
    expect(doc.reads).toBe(1)
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'a on disktyped', false)
    await saveTick()
    await syncTick()
    await saveTick()
    expect(doc.reads).toBe(1)
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    wb.stopTimers()
  })

  it('while keys keep coming the save waits for a pause, and at most 2 s', async () => {
    const { wb, api } = setup()
    const { type } = editorDocument('a on disk')
    wb.startTimers()
    // A key every 100 ms: no pause, so the first write comes once the oldest edit has waited 2 s.
    for (let i = 0; i < 19; i++) {
      wb.editCode(type('k'))
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(api.SaveScript).not.toHaveBeenCalled()
    // The next forced write is 2 s after that one, not at every tick.
    for (let i = 0; i < 16; i++) {
      wb.editCode(type('k'))
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    // Then a pause: what was typed since is written at the next tick after it.
    await vi.advanceTimersByTimeAsync(500)
    wb.stopTimers()
    expect(api.SaveScript).toHaveBeenCalledTimes(2)
    expect(api.SaveScript).toHaveBeenLastCalledWith('a', `a on disk${'k'.repeat(35)}`, false)
  })

  it('an edit that comes back to the saved text is not written', async () => {
    const { wb, api } = setup()
    const { doc, type } = editorDocument('a on disk')
    wb.startTimers()
    wb.editCode(type('x'))
    doc.text = 'a on disk'
    await saveTick()
    await saveTick()
    wb.stopTimers()
    expect(doc.reads).toBe(1)
    expect(api.SaveScript).not.toHaveBeenCalled()
  })

  it('is read when a save before a switch needs it', async () => {
    const { wb, api } = setup()
    const { type } = editorDocument('a on disk')
    wb.editCode(type(' and more'))
    await wb.select('b')
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'a on disk and more', true)
    expect(wb.codeContent.value).toBe('b on disk')
  })
})

describe('list sync', () => {
  it('keeps unsaved edits of the same scene', async () => {
    const { wb, api } = setup({ SaveScript: vi.fn(() => new Promise<{ revision: number }>(() => {})) })
    wb.setCode('unsaved')
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(api.SyncWorkspace).toHaveBeenCalledWith('a', { revision: 1, noteRevision: 0 })
    expect(wb.codeContent.value).toBe('unsaved')
    expect(wb.workspacePhase.value).toBe('idle')
  })

  it('ignores an empty answer while a scene is selected', async () => {
    const { wb, api } = setup({ SyncWorkspace: vi.fn(async () => snap([], '', '')) })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(api.SyncWorkspace).toHaveBeenCalled()
    expect(wb.currentFile.value).toBe('a')
    expect(wb.scripts.value).toEqual(['a', 'b'])
  })

  // Holds the next list sync open until released, as a slow one is. Its answer, made before the
  // operation below, would change the list and bring a newer text if it were taken.
  function slowSync() {
    let release!: () => void
    const answer = {
      ...snap(['a', 'b', 'left before'], 'a', 'text from before'),
      document: { ...doc('a', 'text from before'), revision: 9 },
    }
    const SyncWorkspace = vi.fn(() => new Promise<typeof answer>((r) => (release = () => r(answer))))
    return { SyncWorkspace, release: () => release() }
  }

  it.each([
    ['create', (wb: Workbench) => wb.createScene('c'), 'CreateScript'],
    ['rename', (wb: Workbench) => wb.renameScene('b', 'c'), 'RenameScript'],
    ['delete', (wb: Workbench) => wb.deleteScene('b'), 'DeleteScript'],
    ['reorder', (wb: Workbench) => wb.reorderScenes(['b', 'a']), 'ReorderScripts'],
    ['switch workspace', (wb: Workbench) => wb.switchWorkspace('w2'), 'SwitchWorkspace'],
    ['create workspace', (wb: Workbench) => wb.createWorkspace('w3'), 'CreateWorkspace'],
  ] as const)('%s during a slow list sync runs at once, and the late sync undoes nothing', async (_, start, method) => {
    const sync = slowSync()
    const { wb, api } = setup({ SyncWorkspace: sync.SyncWorkspace })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(wb.workspacePhase.value).toBe('idle')
    const done = start(wb)
    await vi.advanceTimersByTimeAsync(1000)
    await done
    expect(api[method]).toHaveBeenCalledTimes(1)
    const after = { scripts: [...wb.scripts.value], current: wb.currentFile.value, code: wb.codeContent.value }
    sync.release()
    await vi.advanceTimersByTimeAsync(0)
    expect({ scripts: wb.scripts.value, current: wb.currentFile.value, code: wb.codeContent.value }).toEqual(after)
  })

  it('keeps the create button and dialog available while the list syncs', async () => {
    const sync = slowSync()
    const { wb } = setup({ SyncWorkspace: sync.SyncWorkspace })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(wb.isListOperationPending.value).toBe(false)
    wb.openCreateDialog()
    expect(wb.isCreateDialogOpen.value).toBe(true)
    sync.release()
  })
})

describe('documents shown by the editor', () => {
  it('a new document for another scene or workspace, the same one for a sync of the scene', async () => {
    const { wb } = setup()
    const first = wb.documentSerial.value
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(wb.documentSerial.value).toBe(first)
    await wb.select('b')
    const second = wb.documentSerial.value
    expect(second).not.toBe(first)
    wb.applySnapshot(snap(['b'], 'b', 'b elsewhere', 'w2'))
    expect(wb.documentSerial.value).not.toBe(second)
  })
})

describe('scene operations', () => {
  it('selecting saves the current scene first', async () => {
    const { wb, api } = setup()
    wb.setCode('edited a')
    await wb.select('b')
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'edited a', true)
    expect(vi.mocked(api.SaveScript).mock.invocationCallOrder[0]).toBeLessThan(
      vi.mocked(api.GetScriptContent).mock.invocationCallOrder[0],
    )
    expect(wb.currentFile.value).toBe('b')
    expect(wb.codeContent.value).toBe('b on disk')
  })

  it('deleting another scene keeps the current one even when the snapshot names none', async () => {
    const { wb, api } = setup({ DeleteScript: vi.fn(async () => snap(['a'], '', '')) })
    const done = wb.deleteScene('b')
    expect(wb.deletingScriptName.value).toBe('b')
    await vi.advanceTimersByTimeAsync(700)
    await done
    expect(api.RefreshWorkspace).toHaveBeenCalledWith('a')
    expect(wb.currentFile.value).toBe('a')
    expect(wb.deletingScriptName.value).toBe('')
    expect(wb.workspacePhase.value).toBe('idle')
  })

  it('one list operation at a time', async () => {
    const { wb, api } = setup()
    const deleting = wb.deleteScene('b')
    await wb.renameScene('a', 'c')
    await wb.createScene('d')
    expect(api.RenameScript).not.toHaveBeenCalled()
    expect(api.CreateScript).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1000)
    await deleting
  })

  it('renaming the current scene saves it first and shows the new name', async () => {
    const { wb, api } = setup()
    wb.setCode('edited')
    await wb.renameScene('a', '  新名字 ')
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'edited', true)
    expect(api.RenameScript).toHaveBeenCalledWith('a', '新名字')
    expect(wb.currentFile.value).toBe('新名字')
  })
})

describe('workspace operations', () => {
  it('switching flushes the note, saves edits, then discards them for the new workspace', async () => {
    const { wb, api, flushNote } = setup()
    wb.setCode('edited')
    await wb.switchWorkspace(' w2 ')
    expect(flushNote).toHaveBeenCalled()
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'edited', true)
    expect(api.SwitchWorkspace).toHaveBeenCalledWith('w2')
    expect(wb.currentWorkspace.value).toBe('w2')
    expect(wb.codeContent.value).toBe('x code')
  })

  it('ignores a switch to the current workspace', async () => {
    const { wb, api } = setup()
    await wb.switchWorkspace('w1')
    expect(api.SwitchWorkspace).not.toHaveBeenCalled()
  })

  it('a quiet switch hands its failure to the caller instead of showing it', async () => {
    const refused = () => setup({ SwitchWorkspace: vi.fn(async () => Promise.reject(new Error('工作区不存在'))) })
    const loud = refused()
    await loud.wb.switchWorkspace('w2')
    expect(loud.errors).toEqual(['工作区不存在'])
    const quiet = refused()
    await expect(quiet.wb.switchWorkspace('w2', { quiet: true })).rejects.toThrow('工作区不存在')
    expect(quiet.errors).toEqual([])
    expect(quiet.wb.workspacePhase.value).toBe('idle')
    expect(quiet.wb.currentWorkspace.value).toBe('w1')
  })

  it('deleting does not save first and keeps the store on failure', async () => {
    const { wb, api, errors } = setup({
      DeleteWorkspace: vi.fn(async () => Promise.reject(new Error('当前工作区不能删除，请先切换到其它工作区'))),
    })
    wb.setCode('edited')
    await wb.deleteWorkspace('w1')
    expect(api.SaveScript).not.toHaveBeenCalled()
    expect(errors).toEqual(['当前工作区不能删除，请先切换到其它工作区'])
    expect(wb.codeContent.value).toBe('edited')
    expect(wb.workspacePhase.value).toBe('idle')
  })
})

describe('while an AI workflow generates', () => {
  it('the page neither saves the scene itself nor switches its workspace', async () => {
    const { wb, api, setGenerating } = setup()
    wb.setCode('page text')
    setGenerating(true)
    await wb.select('b')
    await wb.switchWorkspace('other')
    await wb.createWorkspace('new one')
    expect(api.SaveScript).not.toHaveBeenCalled()
    expect(api.SwitchWorkspace).not.toHaveBeenCalled()
    expect(api.CreateWorkspace).not.toHaveBeenCalled()
    setGenerating(false)
    await wb.switchWorkspace('other')
    expect(api.SwitchWorkspace).toHaveBeenCalledWith('other')
  })
})

// The backend answers late and out of order here, as on a loaded machine: each case is a way the
// page once lost a user's text or interrupted them.
describe('answers that come late or out of order', () => {
  function onFakeBackend(note?: NoteSync) {
    const backend = createFakeBackend({
      a: { code: 'print(1)\n', markdown: '# 圆' },
      b: { code: 'print("b")\n' },
      c: { code: 'print("c")\n' },
    })
    const errors: string[] = []
    const logged: string[] = []
    const wb = createWorkbench({
      api: backend.api as unknown as WorkbenchDeps['api'],
      showError: (m) => errors.push(m),
      isAIGenerating: () => false,
      flushNote: async () => {},
      note,
      log: (m) => logged.push(m),
    })
    return { backend, wb, errors, logged }
  }

  async function started(f: ReturnType<typeof onFakeBackend>) {
    f.wb.applySnapshot(await f.backend.api.RefreshWorkspace('a'))
    f.backend.calls.length = 0
    f.wb.startTimers()
  }

  it('a sync that left before a save never puts the older text back', async () => {
    const f = onFakeBackend()
    await started(f)
    // Another writer changes the scene; the sync reads that text, then takes its time.
    f.backend.writeScript('a', 'print(2)\n')
    f.backend.hold('RefreshWorkspace')
    await syncTick()
    expect(f.backend.heldCount('RefreshWorkspace')).toBe(1)
    // Meanwhile the user types and the background save writes it.
    f.wb.setCode('print(1)\n# typed while the sync was away\n')
    await saveTick()
    expect(f.backend.scene('a').code).toBe('print(1)\n# typed while the sync was away\n')
    f.backend.letAllGo('RefreshWorkspace')
    await vi.advanceTimersByTimeAsync(0)
    expect(f.wb.codeContent.value).toBe('print(1)\n# typed while the sync was away\n')
    await syncTick()
    await saveTick()
    f.wb.stopTimers()
    expect(f.wb.codeContent.value).toBe('print(1)\n# typed while the sync was away\n')
    expect(f.backend.scene('a').code).toBe('print(1)\n# typed while the sync was away\n')
  })

  it('a sync answer that left before a switch does not bring the previous scene back', async () => {
    const f = onFakeBackend()
    await started(f)
    f.backend.writeScript('a', 'print(2)\n')
    f.backend.hold('RefreshWorkspace')
    await syncTick()
    await f.wb.select('b')
    const shown = f.wb.documentSerial.value
    f.backend.letAllGo('RefreshWorkspace')
    await vi.advanceTimersByTimeAsync(0)
    f.wb.stopTimers()
    expect(f.wb.currentFile.value).toBe('b')
    expect(f.wb.codeContent.value).toBe('print("b")\n')
    expect(f.wb.documentSerial.value).toBe(shown)
  })

  it('of two scenes clicked in turn, the last one clicked stays, whichever answer comes last', async () => {
    const f = onFakeBackend()
    await started(f)
    f.wb.stopTimers()
    f.backend.hold('GetScriptContent')
    const first = f.wb.select('b')
    await vi.advanceTimersByTimeAsync(0)
    const second = f.wb.select('c')
    await vi.advanceTimersByTimeAsync(0)
    f.backend.letGo('GetScriptContent', 1)
    f.backend.letGo('GetScriptContent', 0)
    await Promise.all([first, second])
    expect(f.wb.currentFile.value).toBe('c')
    expect(f.wb.codeContent.value).toBe('print("c")\n')
  })

  it('a newer text from the backend starts a history of its own instead of becoming an undo step', async () => {
    const f = onFakeBackend()
    await started(f)
    const loaded = f.wb.documentSerial.value
    await syncTick()
    expect(f.wb.documentSerial.value).toBe(loaded)
    f.backend.writeScript('a', 'print("from the AI")\n')
    await syncTick()
    f.wb.stopTimers()
    expect(f.wb.codeContent.value).toBe('print("from the AI")\n')
    expect(f.wb.documentSerial.value).not.toBe(loaded)
  })

  it('an idle sync asks with the revisions it holds, so an unchanged scene sends no text', async () => {
    const f = onFakeBackend()
    await started(f)
    f.wb.setCode('print(3)\n')
    await saveTick()
    await syncTick()
    await syncTick()
    f.wb.stopTimers()
    const [save] = f.backend.callsOf('SaveScript')
    const syncs = f.backend.callsOf('RefreshWorkspace')
    expect(save.args).toEqual(['a', 'print(3)\n'])
    expect(syncs.map((c) => (c.args[1] as { revision: number }).revision)).toEqual([
      f.backend.scene('a').revision,
      f.backend.scene('a').revision,
    ])
  })

  it('code the AI workflow wrote is held as saved and written once, by the backend alone', async () => {
    const f = onFakeBackend()
    await started(f)
    f.backend.writeScript('a', 'print("applied")\n')
    f.wb.replaceWithSavedCode('print("applied")\n')
    await saveTick()
    await syncTick()
    await saveTick()
    expect(f.backend.callsOf('SaveScript')).toEqual([])
    expect(f.wb.codeContent.value).toBe('print("applied")\n')
    // An edit after it is the page's own again.
    f.wb.setCode('print("applied")\n# and edited\n')
    await saveTick()
    f.wb.stopTimers()
    expect(f.backend.callsOf('SaveScript').map((c) => c.args[1])).toEqual(['print("applied")\n# and edited\n'])
  })

  it('a slow sync shows no dialog, never runs twice at once, and backs off after failures', async () => {
    const f = onFakeBackend()
    await started(f)
    f.backend.hold('RefreshWorkspace')
    await syncTick()
    // Far past the time limit, the first sync still holds the place of the next ones.
    await vi.advanceTimersByTimeAsync(30_000)
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(1)
    expect(f.errors).toEqual([])
    expect(f.logged).toEqual(['同步文件列表超时'])
    f.backend.letAllGo('RefreshWorkspace')
    await vi.advanceTimersByTimeAsync(0)
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(2)

    f.backend.fail('RefreshWorkspace', 'disk unreadable')
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(3)
    // 4 s after the failure, not 2.
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(3)
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(4)
    f.backend.fail('RefreshWorkspace', undefined)
    await vi.advanceTimersByTimeAsync(8000)
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(5)
    // Success clears the back-off: every tick syncs again.
    await syncTick()
    f.wb.stopTimers()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(6)
    expect(f.errors).toEqual([])
    expect(f.logged).toEqual(['同步文件列表超时', 'disk unreadable', 'disk unreadable'])
  })

  it('the sync brings the note only when its revision moved, and waits while the note is being read', async () => {
    let held: number | null = null
    const apply = vi.fn()
    const f = onFakeBackend({ heldRevision: () => held, apply })
    await started(f)
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')).toHaveLength(0)
    held = f.backend.scene('a').noteRevision
    await syncTick()
    expect(f.backend.callsOf('RefreshWorkspace')[0].args[1]).toEqual({ revision: f.backend.scene('a').revision, noteRevision: held })
    expect(apply).not.toHaveBeenCalled()
    f.backend.writeNote('a', '# 圆与切线')
    await syncTick()
    f.wb.stopTimers()
    expect(apply).toHaveBeenCalledWith('a', { markdown: '# 圆与切线', images: [], revision: f.backend.scene('a').noteRevision })
  })
})
