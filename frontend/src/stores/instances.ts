// The page's single instances of its stores, each made on first use and wired to the others here.
import { api } from '../bridge/api'
import { createAIActivity } from './aiActivity'
import { createErrorDialog } from './errorDialog'
import { createRunStore } from './run'
import { createRuntimeStore } from './runtime'
import { createScenePackages } from './scenePackages'
import { createShellPanels } from './shellPanels'
import { createWindowControls } from './windowControls'
import { createWorkbench } from './workbench'
import { createWorkspacePackages } from './workspacePackages'

function singleton<T>(create: () => T): () => T {
  let made: { value: T } | null = null
  return () => (made ??= { value: create() }).value
}

// The notes panel registers its flush here; until then there is nothing to write.
let noteFlush: () => Promise<void> = async () => {}
export function registerNoteFlush(flush: () => Promise<void>) {
  noteFlush = flush
}

export const useErrorDialog = singleton(createErrorDialog)
export const useAIActivity = singleton(createAIActivity)
export const useShellPanels = singleton(createShellPanels)

export const useWorkbench = singleton(() =>
  createWorkbench({
    api,
    showError: (message) => useErrorDialog().open(message),
    isAIGenerating: () => useAIActivity().isGenerating.value,
    flushNote: () => noteFlush(),
  }),
)

export const useRun = singleton(() =>
  createRunStore({
    api,
    currentFile: () => useWorkbench().currentFile.value,
    codeContent: () => useWorkbench().codeContent.value,
    isAISessionActive: () => useAIActivity().isSessionActive.value,
    showError: (err) => useErrorDialog().show(err),
    openError: (text, opts) => useErrorDialog().open(text, opts),
  }),
)

export const useRuntime = singleton(() =>
  createRuntimeStore({
    api,
    isRunning: () => useRun().isRunning.value,
    showError: (message) => useErrorDialog().open(message),
  }),
)

export const useWindowControls = singleton(() =>
  createWindowControls({
    api,
    flush: () => useWorkbench().flushAll(),
    showError: (err) => useErrorDialog().show(err),
  }),
)

export const useWorkspacePackages = singleton(() =>
  createWorkspacePackages({ api, workbench: useWorkbench(), showError: (err) => useErrorDialog().show(err) }),
)

export const useScenePackages = singleton(() =>
  createScenePackages({
    api,
    workbench: useWorkbench(),
    isRunning: () => useRun().isRunning.value,
    showError: (err) => useErrorDialog().show(err),
  }),
)
