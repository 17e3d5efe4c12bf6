import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createWorkbench, type Workbench, type WorkbenchDeps } from './workbench'

const doc = (filename: string, code: string) => ({ filename, code, noteMarkdown: '', noteImages: [] })
const snap = (scripts: string[], current: string, code: string, workspace = 'w1') => ({
  scripts,
  currentFile: current,
  document: current ? doc(current, code) : { filename: '', code: '', noteMarkdown: '', noteImages: null },
  workspaces: [{ name: workspace, sceneCount: scripts.length }],
  currentWorkspace: workspace,
})

function setup(overrides: Partial<WorkbenchDeps['api']> = {}) {
  const api = {
    RefreshWorkspace: vi.fn(async (keep: string) => snap(['a', 'b'], keep || 'a', `${keep || 'a'} on disk`)),
    GetScriptContent: vi.fn(async (name: string) => doc(name, `${name} on disk`)),
    SaveScript: vi.fn(async () => null),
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
      SaveScript: vi.fn(() => new Promise<null>((r) => (release = () => r(null)))),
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
          new Promise<null>((r) => releases.push(() => (written.push(code), r(null)))),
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

describe('list sync', () => {
  it('keeps unsaved edits of the same scene', async () => {
    const { wb, api } = setup({ SaveScript: vi.fn(() => new Promise<null>(() => {})) })
    wb.setCode('unsaved')
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(api.RefreshWorkspace).toHaveBeenCalledWith('a')
    expect(wb.codeContent.value).toBe('unsaved')
    expect(wb.workspacePhase.value).toBe('idle')
  })

  it('ignores an empty answer while a scene is selected', async () => {
    const { wb, api } = setup({ RefreshWorkspace: vi.fn(async () => snap([], '', '')) })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(api.RefreshWorkspace).toHaveBeenCalled()
    expect(wb.currentFile.value).toBe('a')
    expect(wb.scripts.value).toEqual(['a', 'b'])
  })

  // Holds the next RefreshWorkspace open until released, as a slow list sync does.
  function slowSync() {
    let release!: () => void
    const RefreshWorkspace = vi.fn(
      (keep: string) =>
        new Promise<ReturnType<typeof snap>>(
          (r) => (release = () => r(snap(['a', 'b'], keep || 'a', `${keep || 'a'} on disk`))),
        ),
    )
    return { RefreshWorkspace, release: () => release() }
  }

  it.each([
    ['create', (wb: Workbench) => wb.createScene('c'), 'CreateScript'],
    ['rename', (wb: Workbench) => wb.renameScene('b', 'c'), 'RenameScript'],
    ['delete', (wb: Workbench) => wb.deleteScene('b'), 'DeleteScript'],
    ['reorder', (wb: Workbench) => wb.reorderScenes(['b', 'a']), 'ReorderScripts'],
    ['switch workspace', (wb: Workbench) => wb.switchWorkspace('w2'), 'SwitchWorkspace'],
    ['create workspace', (wb: Workbench) => wb.createWorkspace('w3'), 'CreateWorkspace'],
  ] as const)('%s started during a list sync waits for it, then runs', async (_, start, method) => {
    const sync = slowSync()
    const { wb, api } = setup({ RefreshWorkspace: sync.RefreshWorkspace })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(wb.workspacePhase.value).toBe('syncing')
    const done = start(wb)
    await vi.advanceTimersByTimeAsync(0)
    expect(api[method]).not.toHaveBeenCalled()
    // Later syncs (the create's own) answer at once.
    vi.mocked(sync.RefreshWorkspace).mockImplementation(async () => snap(['a', 'b', 'c'], 'c', 'template'))
    sync.release()
    await vi.advanceTimersByTimeAsync(1000)
    await done
    expect(api[method]).toHaveBeenCalledTimes(1)
    expect(wb.workspacePhase.value).toBe('idle')
  })

  it('keeps the create button and dialog available while the list syncs', async () => {
    const sync = slowSync()
    const { wb } = setup({ RefreshWorkspace: sync.RefreshWorkspace })
    wb.startTimers()
    await syncTick()
    wb.stopTimers()
    expect(wb.workspacePhase.value).toBe('syncing')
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
