import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createWorkbench, type WorkbenchDeps } from './workbench'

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

describe('background save', () => {
  it('writes dirty code once, then marks it saved', async () => {
    const { wb, api } = setup()
    await wb.backgroundSave()
    expect(api.SaveScript).not.toHaveBeenCalled()
    wb.setCode('edited')
    await wb.backgroundSave()
    expect(api.SaveScript).toHaveBeenCalledWith('a', 'edited', false)
    expect(wb.lastLoadedCode.value).toBe('edited')
    await wb.backgroundSave()
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
  })

  it('keeps the code dirty after a failure so the next tick retries', async () => {
    const { wb, api, errors } = setup({ SaveScript: vi.fn(async () => Promise.reject(new Error('disk full'))) })
    wb.setCode('edited')
    await wb.backgroundSave()
    await wb.backgroundSave()
    expect(api.SaveScript).toHaveBeenCalledTimes(2)
    expect(wb.lastLoadedCode.value).toBe('a on disk')
    expect(errors).toEqual(['disk full', 'disk full'])
  })

  it('stays out of the way of list operations, AI work and a save in flight', async () => {
    let release!: () => void
    const { wb, api, setGenerating } = setup({
      SaveScript: vi.fn(() => new Promise<null>((r) => (release = () => r(null)))),
    })
    wb.setCode('edited')
    setGenerating(true)
    await wb.backgroundSave()
    expect(api.SaveScript).not.toHaveBeenCalled()
    setGenerating(false)
    const first = wb.backgroundSave()
    wb.setCode('edited again')
    await wb.backgroundSave()
    expect(api.SaveScript).toHaveBeenCalledTimes(1)
    release()
    await first
    // The text saved is the one marked saved, not the newer edit.
    expect(wb.lastLoadedCode.value).toBe('edited')
    expect(wb.codeContent.value).toBe('edited again')
  })
})

describe('list sync', () => {
  it('keeps unsaved edits of the same scene', async () => {
    const { wb } = setup()
    wb.setCode('unsaved')
    await wb.syncList('a')
    expect(wb.codeContent.value).toBe('unsaved')
    expect(wb.workspacePhase.value).toBe('idle')
  })

  it('ignores an empty answer while a scene is selected', async () => {
    const { wb } = setup({ RefreshWorkspace: vi.fn(async () => snap([], '', '')) })
    await wb.syncList('a')
    expect(wb.currentFile.value).toBe('a')
    expect(wb.scripts.value).toEqual(['a', 'b'])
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
