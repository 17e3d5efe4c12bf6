// The run cycle as the page sees it: the run button's action and the five run events.
import { readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import type { EventHandlers } from '../bridge/events'
import { runFailureText } from '../logic/errorText'
import type { OpenErrorOptions } from './errorDialog'

type RunEvent = 'run:started' | 'run:ready' | 'run:finished' | 'run:stopped' | 'run:failed'

export interface RunDeps {
  api: Pick<Api, 'SaveAndRun' | 'StopCurrentRun'>
  currentFile: () => string
  codeContent: () => string
  isAISessionActive: () => boolean
  showError: (err: unknown) => void
  openError: (text: string, opts: OpenErrorOptions) => void
}

export function createRunStore(deps: RunDeps) {
  const isRunning = ref(false)

  async function run() {
    const name = deps.currentFile()
    if (!name || isRunning.value) return
    try {
      await deps.api.SaveAndRun(name, deps.codeContent())
    } catch (err) {
      isRunning.value = false
      deps.showError(err)
    }
  }

  async function stop() {
    try {
      await deps.api.StopCurrentRun()
    } catch (err) {
      deps.showError(err)
    }
  }

  const handlers: EventHandlers<RunEvent> = {
    'run:started': () => (isRunning.value = true),
    'run:ready': () => {},
    'run:finished': () => (isRunning.value = false),
    'run:stopped': () => (isRunning.value = false),
    'run:failed': (payload) => {
      isRunning.value = false
      // An AI session handles the failures of its own runs.
      if (deps.isAISessionActive()) return
      deps.openError(runFailureText(payload), { repairable: true })
    },
  }

  return { isRunning: readonly(isRunning), run, stop, handlers }
}
export type RunStore = ReturnType<typeof createRunStore>
