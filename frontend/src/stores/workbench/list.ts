// The scene list of the current workspace as the backend's snapshots give it, and the operations on
// it that the user asks for. List-changing work runs one job at a time; the background list sync
// stays out of that queue: a slow sync never holds up an operation, and an operation drops the
// sync's answer.
import { readonly, ref } from 'vue'
import type { Api } from '../../bridge/api'
import type { WorkspaceInfo } from '../../records/records'
import { readPref, SELECTED_SCRIPT_KEY } from '../../logic/prefs'
import { createSerialQueue } from '../../logic/serialQueue'
import { mergeSnapshot, readDocument, type MergeOptions, type WorkbenchView } from '../../logic/snapshotMerge'
import type { SceneDocument } from './document'
import type { Saves } from './saves'

export type WorkspacePhase = 'idle' | 'syncing' | 'creating' | 'renaming' | 'deleting'

export interface SceneListDeps {
  api: Pick<
    Api,
    'RefreshWorkspace' | 'GetScriptContent' | 'CreateScript' | 'RenameScript' | 'ReorderScripts' | 'DeleteScript'
  >
  document: SceneDocument
  saves: Saves
  isAIGenerating: () => boolean
  fail: (err: unknown) => void
}

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))

export function createSceneList(deps: SceneListDeps) {
  const { api, document, saves, fail } = deps
  const scripts = ref<string[]>([])
  const workspaces = ref<WorkspaceInfo[]>([])
  const currentWorkspace = ref('')
  const workspacePhase = ref<WorkspacePhase>('idle')
  const typingScriptName = ref('')
  const deletingScriptName = ref('')
  const isCreateDialogOpen = ref(false)
  // A list operation asked for by the user is running or waiting for another to settle.
  const listOperationPending = ref(false)
  // Moves on whenever anything but the background sync changes the list or the document shown, so
  // that a sync answer overtaken by such a change is dropped instead of undoing it.
  let viewEpoch = 0
  // Each scene selection's answer is taken only while no later selection was asked for.
  let selectSerial = 0
  const listQueue = createSerialQueue()

  function view(): WorkbenchView {
    return {
      scripts: scripts.value,
      workspaces: workspaces.value,
      currentWorkspace: currentWorkspace.value,
      currentFile: document.currentFile.value,
      codeContent: document.codeContent.value,
      lastLoadedCode: document.lastLoadedCode.value,
      revision: document.revision.value,
    }
  }

  function showDocument(name: string, code: string, rev: number) {
    viewEpoch++
    document.show(name, code, rev)
  }

  // Takes a snapshot into the view without moving the epoch (the background sync's own answers).
  function merge(raw: unknown, opts: MergeOptions): boolean {
    const merged = mergeSnapshot(view(), raw, { ...opts, saving: saves.isSaving(document.currentFile.value) })
    if (!merged) return false
    const next = merged.view
    scripts.value = next.scripts
    workspaces.value = next.workspaces
    currentWorkspace.value = next.currentWorkspace
    document.take(next, merged.freshDocument)
    return true
  }

  // Applies a snapshot; returns false when it was ignored.
  function applySnapshot(raw: unknown, opts: MergeOptions = {}): boolean {
    viewEpoch++
    return merge(raw, opts)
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

  async function select(name: string) {
    if (!name || name === document.currentFile.value) return
    const mine = ++selectSerial
    try {
      await saves.saveCurrent()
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
      if (!synced || !document.currentFile.value) showDocument(created, doc.code ?? '', doc.revision)
    })
  }

  async function renameScene(from: string, rawTo: string) {
    const to = rawTo.trim()
    if (!from || !to) return
    await listOperation('renaming', async () => {
      if (from === document.currentFile.value) await saves.saveCurrent()
      applySnapshot(await api.RenameScript(from, to))
    })
  }

  async function reorderScenes(order: string[]) {
    if (order.length === 0) return
    await listOperation(null, async () => {
      applySnapshot(await api.ReorderScripts(order, document.currentFile.value), { preserveDirtyCurrent: true })
    })
  }

  async function deleteScene(name: string) {
    if (!name) return
    await listOperation('deleting', async () => {
      deletingScriptName.value = name
      try {
        await sleep(Math.max(620, 62 * [...name].length))
        const remembered = document.currentFile.value !== name ? document.currentFile.value : ''
        applySnapshot(await api.DeleteScript(name))
        if (!document.currentFile.value && remembered) await syncList(remembered, true)
      } catch (err) {
        deletingScriptName.value = ''
        fail(err)
      }
      await sleep(60)
      if (deletingScriptName.value === name) deletingScriptName.value = ''
    })
  }

  async function restoreSelection() {
    const saved = readPref(SELECTED_SCRIPT_KEY).trim()
    if (!saved || saved === document.currentFile.value) return
    try {
      await listQueue.run(() => syncList(saved, false))
    } catch (err) {
      fail(err)
    }
  }

  return {
    scripts: readonly(scripts),
    workspaces: readonly(workspaces),
    currentWorkspace: readonly(currentWorkspace),
    workspacePhase: readonly(workspacePhase),
    typingScriptName: readonly(typingScriptName),
    deletingScriptName: readonly(deletingScriptName),
    isCreateDialogOpen: readonly(isCreateDialogOpen),
    isListOperationPending: readonly(listOperationPending),
    isListBusy: () => listQueue.busy,
    isIdle: () => workspacePhase.value === 'idle',
    // The background sync's view of the epoch: its answer counts only while this has not moved.
    epoch: () => viewEpoch,
    merge,
    applySnapshot,
    listOperation,
    select,
    openCreateDialog,
    closeCreateDialog,
    createScene,
    renameScene,
    reorderScenes,
    deleteScene,
    restoreSelection,
  }
}

export type SceneList = ReturnType<typeof createSceneList>
