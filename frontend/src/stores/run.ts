// The run cycle as the page sees it: the run button's action and the five run events.
import { readonly, ref } from 'vue'
import { api } from '../bridge/api'
import type { RunErrorPayload } from '../bridge/records'
import { runFailureText } from '../logic/errorText'
import type { OpenErrorOptions } from './errorDialog'

export interface RunDeps {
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
      await api.SaveAndRun(name, deps.codeContent())
    } catch (err) {
      isRunning.value = false
      deps.showError(err)
    }
  }

  async function stop() {
    try {
      await api.StopCurrentRun()
    } catch (err) {
      deps.showError(err)
    }
  }

  const handlers: Record<string, (payload: unknown) => void> = {
    'run:started': () => (isRunning.value = true),
    'run:ready': () => {},
    'run:finished': () => (isRunning.value = false),
    'run:stopped': () => (isRunning.value = false),
    'run:failed': (payload) => {
      isRunning.value = false
      // An AI session handles the failures of its own runs.
      if (deps.isAISessionActive()) return
      deps.openError(runFailureText(payload as RunErrorPayload), { repairable: true })
    },
  }

  return { isRunning: readonly(isRunning), run, stop, handlers }
}
