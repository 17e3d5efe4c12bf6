// The run cycle as the page sees it: the run button's action, the five run events, and the notice of
// problems met while an opened figure was drawn ("run:warning").
import { computed, readonly, ref } from 'vue'
import type { Api } from '../bridge/api'
import type { EventHandlers } from '../bridge/events'
import { runFailureText } from '../logic/errorText'
import type { OpenErrorOptions } from './errorDialog'

type RunEvent = 'run:started' | 'run:ready' | 'run:finished' | 'run:stopped' | 'run:failed' | 'run:warning'

// The problems of the latest run of one scene, in the order they came.
interface RenderProblems {
  filename: string
  messages: string[]
  dismissed: boolean
}

export interface RunDeps {
  api: Pick<Api, 'SaveAndRun' | 'StopCurrentRun'>
  currentFile: () => string
  codeContent: () => string
  isAISessionActive: () => boolean
  showError: (err: unknown) => void
  openError: (text: string, opts: OpenErrorOptions) => void
}

export function createRun(deps: RunDeps) {
  const isRunning = ref(false)
  const problems = ref<RenderProblems | null>(null)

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

  function addProblem(filename: string, message: string) {
    const current = problems.value
    if (!current || current.filename !== filename) {
      problems.value = { filename, messages: [message], dismissed: false }
    } else if (!current.messages.includes(message)) {
      current.messages.push(message)
      current.dismissed = false
    }
  }

  // The notice belongs to the scene that ran: it shows only while that scene is open.
  const problemText = computed(() => {
    const p = problems.value
    if (!p || p.dismissed || p.filename !== deps.currentFile()) return ''
    return p.messages.join('\n')
  })

  function dismissProblems() {
    if (problems.value) problems.value.dismissed = true
  }

  const handlers: EventHandlers<RunEvent> = {
    'run:started': () => {
      isRunning.value = true
      problems.value = null
    },
    'run:ready': () => {},
    'run:finished': () => (isRunning.value = false),
    'run:stopped': () => (isRunning.value = false),
    'run:failed': (payload) => {
      isRunning.value = false
      // An AI session handles the failures of its own runs.
      if (deps.isAISessionActive()) return
      deps.openError(runFailureText(payload), { repairable: true })
    },
    'run:warning': (payload) => {
      const message = (payload.message ?? '').trim()
      // Like its failures, the problems of an AI session's own runs are the session's to handle.
      if (!message || deps.isAISessionActive()) return
      addProblem(payload.filename ?? '', message)
    },
  }

  return { isRunning: readonly(isRunning), problemText, dismissProblems, run, stop, handlers }
}
export type Run = ReturnType<typeof createRun>
