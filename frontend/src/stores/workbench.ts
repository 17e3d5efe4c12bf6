// The workbench: scene list, current scene and its code, kept in step with the backend.
import { computed, readonly, ref, watch } from 'vue'
import type { Api } from '../bridge/api'
import type { WorkspaceInfo } from '../bridge/records'
import { messageOf } from '../logic/errorText'
import { SELECTED_SCRIPT_KEY, readPref, writePref } from '../logic/prefs'
import { createSerialQueue } from '../logic/serialQueue'
import { mergeSnapshot, readDocument, type MergeOptions, type WorkbenchView } from '../logic/snapshotMerge'

type WorkspacePhase = 'idle' | 'syncing' | 'creating' | 'renaming' | 'deleting'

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

const SAVE_INTERVAL_MS = 500
const SYNC_INTERVAL_MS = 2000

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
  // Changes whenever the editor shows another scene's document, which then starts its own history.
  const documentSerial = ref(0)
  // A list operation asked for by the user is running or waiting for the list sync to settle.
  const listOperationPending = ref(false)

  // List-changing work (the list sync included) runs one job at a time.
  const listQueue = createSerialQueue()
  // The saves of one scene run one at a time, so an older text never lands after a newer one.
  const saveChains = new Map<string, Promise<void>>()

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

  function showDocument(name: string, code: string) {
    currentFile.value = name
    codeContent.value = code
    lastLoadedCode.value = code
    documentSerial.value++
  }

  // Applies a snapshot; returns false when it was ignored.
  function applySnapshot(raw: unknown, opts: MergeOptions = {}): boolean {
    const next = mergeSnapshot(view(), raw, opts)
    if (!next) return false
    const otherDocument =
      next.currentFile !== currentFile.value || next.currentWorkspace !== currentWorkspace.value
    scripts.value = next.scripts
    workspaces.value = next.workspaces
    currentWorkspace.value = next.currentWorkspace
    currentFile.value = next.currentFile
    codeContent.value = next.codeContent
    lastLoadedCode.value = next.lastLoadedCode
    if (otherDocument) documentSerial.value++
    return true
  }

  function setCode(text: string) {
    codeContent.value = text
  }

  // Code replaced from outside the editor (AI, versions): shown, undoable, saved by the background save.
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

  function writeScene(name: string, code: string, explicit: boolean): Promise<void> {
    const before = saveChains.get(name) ?? Promise.resolve()
    const save = before
      .then(() => api.SaveScript(name, code, explicit))
      .then(() => {
        if (currentFile.value === name) lastLoadedCode.value = code
      })
    const entry: Promise<void> = save
      .catch(() => {})
      .then(() => {
        if (saveChains.get(name) === entry) saveChains.delete(name)
      })
    saveChains.set(name, entry)
    return save
  }

  async function saveCurrent(): Promise<void> {
    const name = currentFile.value
    // The AI workflow writes the scene while it generates; the page's text would overwrite its result.
    if (name && !deps.isAIGenerating()) await writeScene(name, codeContent.value, true)
  }

  // Everything the page holds for the current scene, written before the page or workspace goes away.
  async function flushAll(): Promise<void> {
    await deps.flushNote()
    await saveCurrent()
  }

  async function select(name: string) {
    if (!name || name === currentFile.value) return
    try {
      await saveCurrent()
      const doc = readDocument(await api.GetScriptContent(name))
      showDocument(doc.filename || name, doc.code)
    } catch (err) {
      fail(err)
    }
  }

  // Runs a list operation after any list sync in progress. While one is running or waiting, another
  // one is refused: the controls that start them show the list as busy.
  async function listOperation(
    phase: WorkspacePhase | null,
    op: () => Promise<void>,
    onError: (err: unknown) => void = fail,
  ): Promise<void> {
    if (listOperationPending.value) return
    listOperationPending.value = true
    try {
      await listQueue.run(async () => {
        if (phase) workspacePhase.value = phase
        try {
          await op()
        } catch (err) {
          onError(err)
        } finally {
          if (phase) workspacePhase.value = 'idle'
        }
      })
    } finally {
      listOperationPending.value = false
    }
  }

  function openCreateDialog() {
    if (!listOperationPending.value) isCreateDialogOpen.value = true
  }

  function closeCreateDialog() {
    isCreateDialogOpen.value = false
  }

  async function createScene(raw: string) {
    const name = raw.trim()
    if (!name || listOperationPending.value) return
    isCreateDialogOpen.value = false
    await listOperation('creating', async () => {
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
      if (!synced || !currentFile.value) showDocument(created, doc.code)
    })
  }

  async function renameScene(from: string, rawTo: string) {
    const to = rawTo.trim()
    if (!from || !to) return
    await listOperation('renaming', async () => {
      if (from === currentFile.value) await saveCurrent()
      applySnapshot(await api.RenameScript(from, to))
    })
  }

  async function reorderScenes(order: string[]) {
    if (order.length === 0) return
    await listOperation(null, async () => {
      applySnapshot(await api.ReorderScripts(order, currentFile.value), { preserveDirtyCurrent: true })
    })
  }

  async function deleteScene(name: string) {
    if (!name) return
    await listOperation('deleting', async () => {
      deletingScriptName.value = name
      try {
        await sleep(Math.max(620, 62 * [...name].length))
        const remembered = currentFile.value !== name ? currentFile.value : ''
        applySnapshot(await api.DeleteScript(name))
        if (!currentFile.value && remembered) await syncList(remembered, true)
      } catch (err) {
        deletingScriptName.value = ''
        fail(err)
      }
      await sleep(60)
      if (deletingScriptName.value === name) deletingScriptName.value = ''
    })
  }

  async function workspaceOp(
    phase: WorkspacePhase,
    save: boolean,
    call: () => Promise<unknown>,
    onError: (err: unknown) => void = fail,
  ) {
    // The scene under AI work stays in its workspace until the workflow has ended.
    if (deps.isAIGenerating()) return
    await listOperation(
      phase,
      async () => {
        await deps.flushNote()
        if (save) await saveCurrent()
        applySnapshot(await call())
      },
      onError,
    )
  }

  // quiet: a failure is thrown to the caller instead of shown (for flows that must not interrupt the user).
  async function switchWorkspace(raw: string, options: { quiet?: boolean } = {}) {
    const name = raw.trim()
    if (!name || name === currentWorkspace.value) return
    let failed = false
    let failure: unknown
    const keep = (err: unknown) => {
      failed = true
      failure = err
    }
    await workspaceOp('syncing', true, () => api.SwitchWorkspace(name), options.quiet ? keep : fail)
    if (failed) throw failure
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
      await listQueue.run(() => syncList(saved, false))
    } catch (err) {
      fail(err)
    }
  }

  const timersAllowed = () => workspacePhase.value === 'idle' && !deps.isAIGenerating()

  async function backgroundSave() {
    const name = currentFile.value
    const code = codeContent.value
    // A save of this scene still under way is left to finish; the next tick writes what is newer.
    if (!timersAllowed() || !name || code === lastLoadedCode.value || saveChains.has(name)) return
    try {
      await writeScene(name, code, false)
    } catch (err) {
      fail(err)
    }
  }

  async function backgroundSync() {
    // An operation in progress or waiting has the list; the next tick syncs.
    if (!timersAllowed() || listQueue.busy) return
    try {
      await listQueue.run(() => syncList(currentFile.value, true))
    } catch (err) {
      fail(err)
    }
  }

  let timers: ReturnType<typeof setInterval>[] = []
  function startTimers() {
    stopTimers()
    timers = [setInterval(backgroundSave, SAVE_INTERVAL_MS), setInterval(backgroundSync, SYNC_INTERVAL_MS)]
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
    documentSerial: readonly(documentSerial),
    isListOperationPending: readonly(listOperationPending),
    isCreatingScript: computed(() => workspacePhase.value === 'creating'),
    isRenamingScript: computed(() => workspacePhase.value === 'renaming'),
    isDeletingScript: computed(() => workspacePhase.value === 'deleting'),
    applySnapshot,
    setCode,
    replaceCode,
    saveCurrent,
    flushAll,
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
    startTimers,
    stopTimers,
  }
}

export type Workbench = ReturnType<typeof createWorkbench>
