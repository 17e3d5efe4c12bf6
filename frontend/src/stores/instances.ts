// The page's single instances of its stores, wired to each other once.
import { api } from '../bridge/api'
import { useAIActivity } from './aiActivity'
import { useErrorDialog } from './errorDialog'
import { createRunStore } from './run'
import { createRuntimeStore } from './runtime'
import { createWorkbench } from './workbench'

const errors = useErrorDialog()
const ai = useAIActivity()

// The notes panel registers its flush here; until then there is nothing to write.
let noteFlush: () => Promise<void> = async () => {}
export function registerNoteFlush(flush: () => Promise<void>) {
  noteFlush = flush
}

const workbench = createWorkbench({
  api,
  showError: (message) => errors.open(message),
  isAIGenerating: () => ai.isGenerating.value,
  flushNote: () => noteFlush(),
})

const run = createRunStore({
  currentFile: () => workbench.currentFile.value,
  codeContent: () => workbench.codeContent.value,
  isAISessionActive: () => ai.isSessionActive.value,
  showError: (err) => errors.show(err),
  openError: (text, opts) => errors.open(text, opts),
})

const runtime = createRuntimeStore({
  isRunning: () => run.isRunning.value,
  showError: (message) => errors.open(message),
})

export const useWorkbench = () => workbench
export const useRun = () => run
export const useRuntime = () => runtime
export { useErrorDialog, useAIActivity }
