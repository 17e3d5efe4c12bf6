// AI work on a scene's code: the workflow session, repair, optimisation with its kept versions, the
// visualise entry of the notes panel, and the reveal of changed lines in the editor.
import { readonly, ref, shallowRef } from 'vue'
import type { AIWorkflowRequest, Api } from '../bridge/api'
import type { LineRange, WorkflowCodeApplied } from '../records/events'
import type { AIProviderSettings, CodeAIVersion } from '../records/records'
import { messageOf } from '../logic/errorText'
import type { AISelectionPayload } from '../logic/noteSelection'
import { createSession, type SessionResult, type Subscribe } from './aiSession'
import type { OpenErrorOptions } from './errorDialog'

export const WORKFLOW_BUSY = '已有 AI 工作流正在运行，请先等待完成或手动停止'
export const WORKFLOW_STATES = ['idle', 'working', 'checking', 'succeeded', 'failed', 'interrupted'] as const
export type WorkflowState = (typeof WORKFLOW_STATES)[number]
export const REVEAL_MS = 720
const MAX_ATTEMPTS = 8

const WORKFLOW_ENDS = { ok: 'ai:workflow_succeeded', failed: 'ai:workflow_failed', interrupted: 'ai:workflow_interrupted' } as const

// How an AI workflow session ended.
export type WorkflowResult = SessionResult<typeof WORKFLOW_ENDS>

export interface CodeAIDeps {
  api: Pick<Api, 'StartAIWorkflow' | 'StopAIWorkflow' | 'ListCodeAIVersions' | 'CreateCodeAIVersion' | 'GetScriptContent'>
  subscribe: Subscribe
  settings: () => AIProviderSettings
  currentFile: () => string
  editorCode: () => string
  replaceCode: (code: string) => void
  // Code the backend has already written: shown and held as saved.
  replaceWithSavedCode: (code: string) => void
  // Asked before each AI session whose code will run: false when the teacher declined.
  mayRunAICode: () => Promise<boolean>
  // false when no provider can serve the request yet: the provider dialog has opened and keeps retry.
  ensureProvider: (retry: () => void) => boolean
  // Something the session says while it goes on (the pictures were left out).
  notify: (message: string) => void
  activity: { setGenerating: (on: boolean) => void; setSessionActive: (on: boolean) => void }
  errors: {
    open: (text: string, opts?: OpenErrorOptions) => void
    close: () => void
    clear: () => void
    repairSceneName: () => string
    repairText: () => string
    text: () => string
  }
}

function readVersion(raw: Partial<CodeAIVersion>): CodeAIVersion {
  return {
    id: raw.id ?? '',
    label: raw.label ?? '',
    note: raw.note ?? '',
    code: raw.code ?? '',
    createdAt: Number(raw.createdAt) || 0,
  }
}

export function createCodeAI(deps: CodeAIDeps) {
  const { api, errors, activity } = deps
  const activeState = ref<WorkflowState>('idle')
  const revealRanges = shallowRef<LineRange[]>([])
  const revealKey = ref(0)
  const versions = shallowRef<CodeAIVersion[]>([])
  const activeVersionId = ref('')
  const menu = shallowRef<{ x: number; y: number } | null>(null)
  const isDialogOpen = ref(false)
  // The code of the last applied event, by scene, for the session under way.
  let applied = new Map<string, string>()
  let revealTimer: ReturnType<typeof setTimeout> | undefined
  let versionsSerial = 0

  const session = createSession(
    {
      busyMessage: WORKFLOW_BUSY,
      terminal: WORKFLOW_ENDS,
      progress: {
        'ai:workflow_state_changed': (e) => {
          const state = e.state ?? ''
          if (!(WORKFLOW_STATES as readonly string[]).includes(state)) {
            throw new Error(`unknown AI workflow state: ${state}`)
          }
          activeState.value = state as WorkflowState
        },
        'ai:workflow_code_applied': (e) => codeApplied(e),
        'ai:workflow_failed': (e) => {
          const scene = e.sceneName ?? ''
          const text = e.errorText ?? ''
          const shown = scene && scene !== deps.currentFile() ? `[${scene}] ${text}` : text
          errors.open(shown, { repairable: !!e.repairable, repairSceneName: scene, repairText: text })
        },
        'ai:workflow_notice': (e) => e.message && deps.notify(e.message),
        'ai:workflow_succeeded': () => errors.clear(),
        'ai:workflow_interrupted': () => errors.clear(),
      },
      start: (request: AIWorkflowRequest) => api.StartAIWorkflow(request),
      stop: (id) => api.StopAIWorkflow(id),
      fallback: (id) => ({ attempt: 0, message: 'AI 工作流已被关闭', sceneName: '', sessionId: id }),
      beforeStart: () => {
        applied = new Map()
        activity.setGenerating(true)
      },
      startError: () => activity.setGenerating(false),
      bound: (answer) => {
        activity.setSessionActive(true)
        const state = answer.state ?? 'working'
        if ((WORKFLOW_STATES as readonly string[]).includes(state)) activeState.value = state as WorkflowState
      },
      settle: () => {
        activeState.value = 'idle'
        activity.setGenerating(false)
        activity.setSessionActive(false)
      },
    },
    deps.subscribe,
  )

  function codeApplied(e: WorkflowCodeApplied) {
    const scene = e.sceneName ?? ''
    applied.set(scene, e.code ?? '')
    if (scene !== deps.currentFile()) return
    // The workflow wrote this text to the scene: the page holds it as saved and does not write it again.
    deps.replaceWithSavedCode(e.code ?? '')
    revealRanges.value = e.changedRanges ?? []
    revealKey.value++
    clearTimeout(revealTimer)
    revealTimer = setTimeout(() => (revealRanges.value = []), REVEAL_MS)
  }

  async function sceneCode(scene: string): Promise<string> {
    if (scene === deps.currentFile()) return deps.editorCode()
    return (await api.GetScriptContent(scene))?.code ?? ''
  }

  function request(kind: AIWorkflowRequest['kind'], scene: string, code: string, over: Partial<AIWorkflowRequest>) {
    return {
      kind,
      sceneName: scene,
      currentCode: code,
      instruction: '',
      errorText: '',
      selection: { items: [] },
      maxAttempts: MAX_ATTEMPTS,
      settings: deps.settings(),
      ...over,
    } satisfies AIWorkflowRequest
  }

  async function repair(textOverride?: string) {
    const scene = (textOverride === undefined ? errors.repairSceneName() : '') || deps.currentFile()
    if (!scene) return
    const errorText = textOverride ?? (errors.repairText() || errors.text())
    if (!deps.ensureProvider(() => void repair(errorText))) {
      errors.close()
      return
    }
    if (!(await deps.mayRunAICode())) return
    errors.close()
    try {
      const code = await sceneCode(scene)
      await session.start(request('repair', scene, code, { errorText }))
    } catch (err) {
      const message = messageOf(err)
      errors.open(message, { repairable: false, repairSceneName: scene, repairText: message })
    }
  }

  async function loadVersions(scene: string) {
    const mine = ++versionsSerial
    if (!scene) {
      versions.value = []
      activeVersionId.value = ''
      return
    }
    try {
      const list = ((await api.ListCodeAIVersions(scene)) ?? []).map(readVersion)
      if (mine !== versionsSerial) return
      versions.value = list
      activeVersionId.value = list.at(-1)?.id ?? ''
    } catch (err) {
      if (mine !== versionsSerial) return
      versions.value = []
      activeVersionId.value = ''
      errors.open(messageOf(err))
    }
  }

  async function keepVersion(scene: string, note: string, code: string) {
    const made = readVersion(await api.CreateCodeAIVersion({ sceneName: scene, note, code }))
    if (scene !== deps.currentFile()) return
    versions.value = [...versions.value, made]
    activeVersionId.value = made.id
  }

  async function optimize(raw: string) {
    const instruction = raw.trim()
    const scene = deps.currentFile()
    if (!instruction || !scene) return
    isDialogOpen.value = false
    if (!deps.ensureProvider(() => void optimize(instruction))) return
    if (!(await deps.mayRunAICode())) return
    try {
      const startCode = deps.editorCode()
      if (!versions.value.length) await keepVersion(scene, '初始版本', startCode)
      const result = await session.start(request('optimize', scene, startCode, { instruction }))
      if (!result.ok) return
      await keepVersion(scene, instruction, applied.get(scene) ?? deps.editorCode())
    } catch (err) {
      errors.open(messageOf(err))
    }
  }

  async function visualize(scene: string, selection: AISelectionPayload): Promise<WorkflowResult | null> {
    if (!scene.trim() || !selection.items.length) return null
    if (!deps.ensureProvider(() => void visualize(scene, selection))) return null
    if (!(await deps.mayRunAICode())) return null
    try {
      const code = await sceneCode(scene)
      return await session.start(request('visualize', scene, code, { selection }))
    } catch (err) {
      errors.open(messageOf(err))
      return null
    }
  }

  function chooseVersion(id: string) {
    const v = versions.value.find((x) => x.id === id)
    if (!v) return
    activeVersionId.value = id
    deps.replaceCode(v.code)
  }

  return {
    activeState: readonly(activeState),
    revealRanges: readonly(revealRanges),
    revealKey: readonly(revealKey),
    versions: readonly(versions),
    activeVersionId: readonly(activeVersionId),
    menu: readonly(menu),
    isDialogOpen: readonly(isDialogOpen),
    repair,
    optimize,
    visualize,
    loadVersions,
    chooseVersion,
    stop: () => session.stop(),
    dispose: () => session.dispose(),
    isSessionActive: session.isSessionActive,
    activeSessionId: session.activeSessionId,
    openMenu: (point: { x: number; y: number }) => {
      if (deps.currentFile()) menu.value = point
    },
    closeMenu: () => (menu.value = null),
    openDialog: () => {
      menu.value = null
      if (deps.currentFile()) isDialogOpen.value = true
    },
    closeDialog: () => (isDialogOpen.value = false),
  }
}

export type CodeAI = ReturnType<typeof createCodeAI>
