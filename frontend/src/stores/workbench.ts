// The workbench: scene list, current scene and its code, kept in step with the backend. Each concern
// is a module of its own under workbench/; this joins them for the callers that need the whole.
import { computed, readonly, watch } from 'vue'
import type { Api } from '../bridge/api'
import { messageOf } from '../logic/errorText'
import { SELECTED_SCRIPT_KEY, writePref } from '../logic/prefs'
import { createSceneDocument } from './workbench/document'
import { createSceneList } from './workbench/list'
import { createSaves } from './workbench/saves'
import { createTimers, type NoteSync } from './workbench/timers'
import { createWorkspaces } from './workbench/workspaces'

export type { NoteSync } from './workbench/timers'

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

export function createWorkbench(deps: WorkbenchDeps) {
  const { api, isAIGenerating } = deps
  const fail = (err: unknown) => deps.showError(messageOf(err))
  const document = createSceneDocument()
  const saves = createSaves({ api, document, isAIGenerating, fail })
  const list = createSceneList({ api, document, saves, isAIGenerating, fail })
  const workspaces = createWorkspaces({ api, list, saves, isAIGenerating, flushNote: deps.flushNote, fail })
  const timers = createTimers({ api, document, list, saves, isAIGenerating, note: deps.note, log: deps.log })

  watch(document.currentFile, (name) => writePref(SELECTED_SCRIPT_KEY, name.trim()))

  // Everything the page holds for the current scene, written before the page or workspace goes away.
  async function flushAll(): Promise<void> {
    await deps.flushNote()
    await saves.saveCurrent()
  }

  const phase = list.workspacePhase
  return {
    scripts: list.scripts,
    workspaces: list.workspaces,
    currentWorkspace: list.currentWorkspace,
    currentFile: readonly(document.currentFile),
    codeContent: document.codeContent,
    lastLoadedCode: document.lastLoadedCode,
    codeReplaced: document.codeReplaced,
    workspacePhase: phase,
    typingScriptName: list.typingScriptName,
    deletingScriptName: list.deletingScriptName,
    isCreateDialogOpen: list.isCreateDialogOpen,
    documentSerial: document.documentSerial,
    isListOperationPending: list.isListOperationPending,
    isCreatingScript: computed(() => phase.value === 'creating'),
    isRenamingScript: computed(() => phase.value === 'renaming'),
    isDeletingScript: computed(() => phase.value === 'deleting'),
    applySnapshot: list.applySnapshot,
    setCode: document.setCode,
    editCode: document.editCode,
    currentCode: document.currentCode,
    replaceCode: document.replaceCode,
    replaceWithSavedCode: document.replaceWithSavedCode,
    saveCurrent: saves.saveCurrent,
    flushAll,
    select: list.select,
    openCreateDialog: list.openCreateDialog,
    closeCreateDialog: list.closeCreateDialog,
    createScene: list.createScene,
    renameScene: list.renameScene,
    reorderScenes: list.reorderScenes,
    deleteScene: list.deleteScene,
    ...workspaces,
    restoreSelection: list.restoreSelection,
    startTimers: timers.startTimers,
    stopTimers: timers.stopTimers,
  }
}

export type Workbench = ReturnType<typeof createWorkbench>
