// The workbench: scene list, current scene and its code, kept in step with the backend.
import { computed, readonly, ref, watch } from 'vue'
import type { Api } from '../bridge/api'
import type { WorkspaceInfo } from '../bridge/records'
import { messageOf } from '../logic/errorText'
import { SELECTED_SCRIPT_KEY, readPref, writePref } from '../logic/prefs'
import { mergeSnapshot, readDocument, type MergeOptions, type WorkbenchView } from '../logic/snapshotMerge'

export type WorkspacePhase = 'idle' | 'syncing' | 'creating' | 'renaming' | 'deleting'

export interface WorkbenchDeps {
  api: Pick<
    Api,
    | 'RefreshWorkspace' | 'GetScriptContent' | 'SaveScript' | 'CreateScript' | 'RenameScript' | 'ReorderScripts'
    | 'DeleteScript' | 'SwitchWorkspace' | 'CreateWorkspace' | 'RenameWorkspace' | 'DeleteWorkspace'
  >
  showError: (message: string) => void
  isAIGenerating: () => boolean
  // Writes the current scene's pending note edits before the workspace changes.
  flushNote: () => Promise<void>
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export function createWorkbench(deps: WorkbenchDeps) {
  const { api } = deps
  const scripts = ref<string[]>([])
  const workspaces = ref<WorkspaceInfo[]>([])
  const currentWorkspace = ref('')
  const currentFile = ref('')
  const codeContent = ref('')
  const lastLoadedCode = ref('')
  const workspacePhase = ref<WorkspacePhase>('idle')
  const typingScriptName = ref('')
  const deletingScriptName = ref('')
  const isCreateDialogOpen = ref(false)

  const fail = (err: unknown) => deps.showError(messageOf(err))

  watch(currentFile, (name) => writePref(SELECTED_SCRIPT_KEY, name.trim()))

  function view(): WorkbenchView {
    return {
      scripts: scripts.value,
      workspaces: workspaces.value,
      currentWorkspace: currentWorkspace.value,
      currentFile: currentFile.value,
      codeContent: codeContent.value,
      lastLoadedCode: lastLoadedCode.value,
    }
  }

  // Applies a snapshot; returns false when it was ignored.
  function applySnapshot(raw: unknown, opts: MergeOptions = {}): boolean {
    const next = mergeSnapshot(view(), raw, opts)
    if (!next) return false
    scripts.value = next.scripts
    workspaces.value = next.workspaces
    currentWorkspace.value = next.currentWorkspace
    currentFile.value = next.currentFile
    codeContent.value = next.codeContent
    lastLoadedCode.value = next.lastLoadedCode
    return true
  }

  function setCode(text: string) {
    codeContent.value = text
  }

  // Code replaced from outside the editor (AI, versions): shown, and saved by the background save.
  function replaceCode(text: string) {
    codeContent.value = text
  }

  async function syncList(name: string, preserveDirtyCurrent = true): Promise<void> {
    if (deps.isAIGenerating()) return
    const owns = workspacePhase.value === 'idle'
    if (owns) workspacePhase.value = 'syncing'
    try {
      const snap = await api.RefreshWorkspace(name)
      applySnapshot(snap, { preserveDirtyCurrent, preservePreviousOnEmptySnapshot: name !== '' })
    } finally {
      if (owns) workspacePhase.value = 'idle'
    }
  }

  async function saveCurrent(): Promise<void> {
    const name = currentFile.value
    if (!name) return
    const code = codeContent.value
    await api.SaveScript(name, code, true)
    lastLoadedCode.value = code
  }

  async function select(name: string) {
    if (!name || name === currentFile.value) return
    try {
      await saveCurrent()
      const doc = readDocument(await api.GetScriptContent(name))
      currentFile.value = doc.filename || name
      codeContent.value = doc.code
      lastLoadedCode.value = doc.code
    } catch (err) {
      fail(err)
    }
  }

  // Runs a list-changing operation under the phase gate; the phase returns to idle in every outcome.
  async function gated(phase: WorkspacePhase, op: () => Promise<void>): Promise<void> {
    if (workspacePhase.value !== 'idle') return
    workspacePhase.value = phase
    try {
      await op()
    } catch (err) {
      fail(err)
    } finally {
      workspacePhase.value = 'idle'
    }
  }

  function openCreateDialog() {
    if (workspacePhase.value === 'idle') isCreateDialogOpen.value = true
  }

  function closeCreateDialog() {
    isCreateDialogOpen.value = false
  }

  async function createScene(raw: string) {
    const name = raw.trim()
    if (!name || workspacePhase.value !== 'idle') return
    isCreateDialogOpen.value = false
    await gated('creating', async () => {
      const doc = readDocument(await api.CreateScript(name))
      const created = doc.filename || name
      await sleep(260)
      let synced = false
      if (!deps.isAIGenerating()) {
        const snap = await api.RefreshWorkspace(created)
        synced = applySnapshot(snap, { preserveDirtyCurrent: true, preservePreviousOnEmptySnapshot: true })
      }
      typingScriptName.value = created
      setTimeout(() => {
        if (typingScriptName.value === created) typingScriptName.value = ''
      }, Math.max(600, 85 * [...created].length))
      // The sync's own current scene wins; without one the created scene becomes current.
      if (!synced || !currentFile.value) {
        currentFile.value = created
        codeContent.value = doc.code
        lastLoadedCode.value = doc.code
      }
    })
  }

  async function renameScene(from: string, rawTo: string) {
    const to = rawTo.trim()
    if (!from || !to) return
    await gated('renaming', async () => {
      if (from === currentFile.value) await saveCurrent()
      applySnapshot(await api.RenameScript(from, to))
    })
  }

  async function reorderScenes(order: string[]) {
    if (order.length === 0 || workspacePhase.value !== 'idle') return
    try {
      applySnapshot(await api.ReorderScripts(order, currentFile.value), { preserveDirtyCurrent: true })
    } catch (err) {
      fail(err)
    }
  }

  async function deleteScene(name: string) {
    if (!name || workspacePhase.value !== 'idle') return
    workspacePhase.value = 'deleting'
    deletingScriptName.value = name
    try {
      await sleep(Math.max(620, 62 * [...name].length))
      const remembered = currentFile.value !== name ? currentFile.value : ''
      const snap = await api.DeleteScript(name)
      applySnapshot(snap)
      if (!currentFile.value && remembered) await syncList(remembered, true)
    } catch (err) {
      deletingScriptName.value = ''
      fail(err)
    }
    await sleep(60)
    if (deletingScriptName.value === name) deletingScriptName.value = ''
    workspacePhase.value = 'idle'
  }

  async function workspaceOp(phase: WorkspacePhase, save: boolean, call: () => Promise<unknown>) {
    if (workspacePhase.value !== 'idle') return
    await deps.flushNote()
    await gated(phase, async () => {
      if (save) await saveCurrent()
      applySnapshot(await call())
    })
  }

  async function switchWorkspace(raw: string) {
    const name = raw.trim()
    if (!name || name === currentWorkspace.value) return
    await workspaceOp('syncing', true, () => api.SwitchWorkspace(name))
  }

  async function createWorkspace(raw: string) {
    const name = raw.trim()
    if (!name) return
    await workspaceOp('creating', true, () => api.CreateWorkspace(name))
  }

  async function renameWorkspace(from: string, rawTo: string) {
    const to = rawTo.trim()
    if (!from.trim() || !to) return
    await workspaceOp('renaming', true, () => api.RenameWorkspace(from.trim(), to))
  }

  async function deleteWorkspace(raw: string) {
    const name = raw.trim()
    if (!name) return
    await workspaceOp('deleting', false, () => api.DeleteWorkspace(name))
  }

  async function restoreSelection() {
    const saved = readPref(SELECTED_SCRIPT_KEY).trim()
    if (!saved || saved === currentFile.value) return
    try {
      await syncList(saved, false)
    } catch (err) {
      fail(err)
    }
  }

  const timersAllowed = () => workspacePhase.value === 'idle' && !deps.isAIGenerating()
  let saving = false

  async function backgroundSave() {
    const name = currentFile.value
    const code = codeContent.value
    // One background save at a time: a slow save must not pile up writes of stale text.
    if (saving || !timersAllowed() || !name || code === lastLoadedCode.value) return
    saving = true
    try {
      await api.SaveScript(name, code, false)
      if (currentFile.value === name) lastLoadedCode.value = code
    } catch (err) {
      fail(err)
    } finally {
      saving = false
    }
  }

  async function backgroundSync() {
    if (!timersAllowed()) return
    try {
      await syncList(currentFile.value, true)
    } catch (err) {
      fail(err)
    }
  }

  let timers: ReturnType<typeof setInterval>[] = []
  function startTimers() {
    stopTimers()
    timers = [setInterval(backgroundSave, 500), setInterval(backgroundSync, 2000)]
  }
  function stopTimers() {
    timers.forEach(clearInterval)
    timers = []
  }

  return {
    scripts: readonly(scripts),
    workspaces: readonly(workspaces),
    currentWorkspace: readonly(currentWorkspace),
    currentFile: readonly(currentFile),
    codeContent: readonly(codeContent),
    lastLoadedCode: readonly(lastLoadedCode),
    workspacePhase: readonly(workspacePhase),
    typingScriptName: readonly(typingScriptName),
    deletingScriptName: readonly(deletingScriptName),
    isCreateDialogOpen: readonly(isCreateDialogOpen),
    isCreatingScript: computed(() => workspacePhase.value === 'creating'),
    isRenamingScript: computed(() => workspacePhase.value === 'renaming'),
    isDeletingScript: computed(() => workspacePhase.value === 'deleting'),
    applySnapshot,
    setCode,
    replaceCode,
    syncList,
    saveCurrent,
    select,
    openCreateDialog,
    closeCreateDialog,
    createScene,
    renameScene,
    reorderScenes,
    deleteScene,
    switchWorkspace,
    createWorkspace,
    renameWorkspace,
    deleteWorkspace,
    restoreSelection,
    backgroundSave,
    backgroundSync,
    startTimers,
    stopTimers,
  }
}

export type Workbench = ReturnType<typeof createWorkbench>
