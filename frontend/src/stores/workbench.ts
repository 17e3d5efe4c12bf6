// The workbench: scene list, current scene and its code, kept in step with the backend.
import { computed, readonly, ref, shallowRef, watch } from 'vue'
import type { Api } from '../bridge/api'
import { CALL_TIMEOUT_MS } from '../bridge/calls'
import type { NoteDocument, WorkspaceInfo } from '../records/records'
import { createBackgroundTask } from '../logic/backgroundTask'
import { messageOf } from '../logic/errorText'
import { SELECTED_SCRIPT_KEY, readPref, writePref } from '../logic/prefs'
import { laterRevision } from '../logic/sceneRevision'
import { createSerialQueue } from '../logic/serialQueue'
import { mergeSnapshot, readDocument, readSnapshot, type MergeOptions, type WorkbenchView } from '../logic/snapshotMerge'

type WorkspacePhase = 'idle' | 'syncing' | 'creating' | 'renaming' | 'deleting'

// What the workbench's list sync needs of the note of the current scene.
export interface NoteSync {
  // The revision of the scene's note the page holds; null while it is still being loaded.
  heldRevision: (scene: string) => number | null
  // A note the sync brought because its revision changed.
  apply: (scene: string, note: NoteDocument) => void
}

export interface WorkbenchDeps {
  api: Pick<
    Api,
    | 'RefreshWorkspace' | 'SyncWorkspace' | 'GetScriptContent' | 'SaveScript' | 'CreateScript' | 'RenameScript'
    | 'ReorderScripts' | 'DeleteScript' | 'SwitchWorkspace' | 'CreateWorkspace' | 'RenameWorkspace' | 'DeleteWorkspace'
  >
  showError: (message: string) => void
  isAIGenerating: () => boolean
  // Writes the current scene's pending note edits before the workspace changes.
  flushNote: () => Promise<void>
  note?: NoteSync
  // Where background failures go (never to the error dialog).
  log?: (message: string) => void
}

const SAVE_INTERVAL_MS = 500
const SYNC_INTERVAL_MS = 2000
// The list sync's waits after failures: 4 s, 8 s, 16 s, then every 30 s until one succeeds.
const SYNC_RETRY_BASE_MS = 4000
const SYNC_RETRY_MAX_MS = 30000

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export function createWorkbench(deps: WorkbenchDeps) {
  const { api } = deps
  const scripts = ref<string[]>([])
  const workspaces = ref<WorkspaceInfo[]>([])
  const currentWorkspace = ref('')
  const currentFile = ref('')
  // The current scene's text is read only when a save, a run or a merge needs it: the editor hands
  // over a reader of its document on each edit instead of a copy of the whole text.
  let readCode: () => string = () => ''
  // The text last read, and the edit it was read at.
  let readText = ''
  let readAt = 0
  // Moves on with every edit of the text.
  const codeEdits = shallowRef(0)
  // The edit whose text is known to equal lastLoadedCode.
  let cleanAt = 0
  const codeContent = computed(() => currentCode(codeEdits.value))
  const lastLoadedCode = ref('')
  // Moves on whenever the text shown is put in from outside the editor within the same document.
  const codeReplaced = ref(0)
  // The revision of the current scene's script the page last loaded or saved.
  const revision = ref(0)
  const workspacePhase = ref<WorkspacePhase>('idle')
  const typingScriptName = ref('')
  const deletingScriptName = ref('')
  const isCreateDialogOpen = ref(false)
  // Changes whenever the editor shows another scene's document, which then starts its own history.
  const documentSerial = ref(0)
  // A list operation asked for by the user is running or waiting for another to settle.
  const listOperationPending = ref(false)
  // Moves on whenever anything but the background sync changes the list or the document shown, so
  // that a sync answer overtaken by such a change is dropped instead of undoing it.
  let viewEpoch = 0
  // Each scene selection's answer is taken only while no later selection was asked for.
  let selectSerial = 0

  // List-changing work asked for by the user runs one job at a time. The background list sync stays
  // out of it: a slow sync never holds up an operation, and an operation drops the sync's answer.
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
      revision: revision.value,
    }
  }

  function currentCode(at = codeEdits.value): string {
    if (readAt !== at) {
      readText = readCode()
      readAt = at
    }
    return readText
  }

  function putCode(text: string) {
    readCode = () => text
    readText = text
    readAt = ++codeEdits.value
  }

  function loadCode(text: string) {
    putCode(text)
    lastLoadedCode.value = text
    cleanAt = readAt
  }

  function showDocument(name: string, code: string, rev: number) {
    viewEpoch++
    currentFile.value = name
    loadCode(code)
    revision.value = rev
    documentSerial.value++
  }

  function merge(raw: unknown, opts: MergeOptions): boolean {
    const merged = mergeSnapshot(view(), raw, { ...opts, saving: saveChains.has(currentFile.value) })
    if (!merged) return false
    const next = merged.view
    scripts.value = next.scripts
    workspaces.value = next.workspaces
    currentWorkspace.value = next.currentWorkspace
    currentFile.value = next.currentFile
    // A kept text stays with the editor; only a text the backend gave is put in.
    if (merged.freshDocument) loadCode(next.codeContent)
    else if (next.lastLoadedCode !== lastLoadedCode.value) {
      lastLoadedCode.value = next.lastLoadedCode
      if (next.lastLoadedCode === next.codeContent) cleanAt = readAt
    }
    revision.value = next.revision
    if (merged.freshDocument) documentSerial.value++
    return true
  }

  // Applies a snapshot; returns false when it was ignored.
  function applySnapshot(raw: unknown, opts: MergeOptions = {}): boolean {
    viewEpoch++
    return merge(raw, opts)
  }

  function setCode(text: string) {
    putCode(text)
  }

  // An edit in the editor: the text is read from it only when it is needed.
  function editCode(read: () => string) {
    readCode = read
    codeEdits.value++
  }

  // Code replaced from outside the editor (AI, versions): shown, undoable, saved by the background save.
  function replaceCode(text: string) {
    putCode(text)
    codeReplaced.value++
  }

  // Code the backend has already written (the AI workflow's result): shown, undoable, and held as
  // saved, so the background save does not write it again.
  function replaceWithSavedCode(text: string) {
    replaceCode(text)
    lastLoadedCode.value = text
    cleanAt = readAt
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
      .then((saved) => {
        if (currentFile.value !== name) return
        lastLoadedCode.value = code
        if (readAt === codeEdits.value && readText === code) cleanAt = readAt
        revision.value = laterRevision(revision.value, saved)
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
    if (name && !deps.isAIGenerating()) await writeScene(name, currentCode(), true)
  }

  // Everything the page holds for the current scene, written before the page or workspace goes away.
  async function flushAll(): Promise<void> {
    await deps.flushNote()
    await saveCurrent()
  }

  async function select(name: string) {
    if (!name || name === currentFile.value) return
    const mine = ++selectSerial
    try {
      await saveCurrent()
      const doc = readDocument(await api.GetScriptContent(name))
      if (mine === selectSerial) showDocument(doc.filename || name, doc.code ?? '', doc.revision)
    } catch (err) {
      if (mine === selectSerial) fail(err)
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
    viewEpoch++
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
      if (!synced || !currentFile.value) showDocument(created, doc.code ?? '', doc.revision)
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
    // Nothing edited since the text was last known saved: the text is not even read.
    // A save of this scene still under way is left to finish; the next tick writes what is newer.
    if (!timersAllowed() || !name || cleanAt === codeEdits.value || saveChains.has(name)) return
    const code = currentCode()
    if (code === lastLoadedCode.value) {
      cleanAt = readAt
      return
    }
    try {
      await writeScene(name, code, false)
    } catch (err) {
      fail(err)
    }
  }

  const syncTask = createBackgroundTask({
    timeoutMessage: '同步文件列表超时',
    timeoutMs: CALL_TIMEOUT_MS,
    baseDelayMs: SYNC_RETRY_BASE_MS,
    maxDelayMs: SYNC_RETRY_MAX_MS,
    log: deps.log ?? ((message) => console.warn(`list sync: ${message}`)),
  })

  // The 2 s list sync. It asks with the revisions the page holds, so an unchanged scene's document
  // stays on the backend; its answer is dropped when anything else changed the list or the document
  // shown meanwhile, and its texts are taken only when newer (mergeSnapshot).
  async function syncOnce(name: string, heldNote: number, epoch: number) {
    const snap = await api.SyncWorkspace(name, { revision: revision.value, noteRevision: heldNote })
    if (epoch !== viewEpoch || !timersAllowed()) return
    merge(snap, { preserveDirtyCurrent: true, preservePreviousOnEmptySnapshot: name !== '' })
    const read = readSnapshot(snap)
    if (read.document.noteMarkdown !== undefined && read.currentFile === currentFile.value) {
      deps.note?.apply(read.currentFile, {
        markdown: read.document.noteMarkdown,
        images: read.document.noteImages ?? [],
        revision: read.document.noteRevision,
      })
    }
  }

  function backgroundSync() {
    // An operation in progress or waiting has the list; the next tick syncs.
    if (!timersAllowed() || listQueue.busy) return
    const name = currentFile.value
    // While the note of a newly shown scene is being read, the sync would only read it again.
    const heldNote = name && deps.note ? deps.note.heldRevision(name) : 0
    if (heldNote === null) return
    const epoch = viewEpoch
    syncTask.start(() => syncOnce(name, heldNote, epoch))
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
    codeContent,
    lastLoadedCode: readonly(lastLoadedCode),
    codeReplaced: readonly(codeReplaced),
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
    editCode,
    currentCode: () => currentCode(),
    replaceCode,
    replaceWithSavedCode,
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
