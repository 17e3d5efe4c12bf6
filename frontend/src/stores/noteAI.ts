// The notes panel's two AI requests: "可视化" starts an AI code workflow on the scene from the note
// selection, "卡片" starts a design-card session from it. Each action settles when its session's
// terminal event arrives; pictures in the selection are bounded in size before they are sent.
import type { AIDesignCardSessionRequest, AIWorkflowRequest, Api } from '../bridge/api'
import type { AISessionEnd, EventName } from '../bridge/events'
import type { AIProviderSettings, DesignCard } from '../bridge/records'
import { boundPayloadPictures, type Scaler } from '../logic/imageScale'
import type { AISelectionPayload } from '../logic/noteSelection'
import { messageOf } from '../logic/errorText'

export type SessionKind = 'workflow' | 'designcard'

const TERMINAL: Record<SessionKind, Record<'ok' | 'failed' | 'interrupted', EventName>> = {
  workflow: { ok: 'ai:workflow_succeeded', failed: 'ai:workflow_failed', interrupted: 'ai:workflow_interrupted' },
  designcard: { ok: 'designcard:succeeded', failed: 'designcard:failed', interrupted: 'designcard:interrupted' },
}

export interface SessionEnd {
  type: 'ok' | 'failed' | 'interrupted'
  event: AISessionEnd
}

export type Subscribe = (name: EventName, handler: (p: AISessionEnd) => void) => () => void

// Waits for the terminal event of a session that is being started. Events that arrive before the
// start call has answered are kept by session id and matched once the id is known.
export function sessionWaiter(kind: SessionKind, subscribe: Subscribe) {
  const early = new Map<string, SessionEnd>()
  let wanted = ''
  let settle: ((end: SessionEnd) => void) | null = null
  const offs = (Object.entries(TERMINAL[kind]) as [SessionEnd['type'], EventName][]).map(([type, name]) =>
    subscribe(name, (event) => {
      const id = event?.sessionId ?? ''
      if (wanted && id === wanted) settle?.({ type, event })
      else if (!wanted && id) early.set(id, { type, event })
    }),
  )
  const stop = () => offs.forEach((off) => off())
  return {
    stop,
    wait(sessionId: string): Promise<SessionEnd> {
      wanted = sessionId
      const seen = early.get(sessionId)
      early.clear()
      const done = seen ? Promise.resolve(seen) : new Promise<SessionEnd>((r) => (settle = r))
      return done.finally(stop)
    },
  }
}

export const DEFAULT_SETTINGS: AIProviderSettings = { mode: 'free', url: '', key: '', model: '' }

export interface NoteAIDeps {
  api: Pick<Api, 'StartAIWorkflow' | 'StartDesignCardSession' | 'GetScriptContent' | 'GetAISettings'>
  subscribe: Subscribe
  scale: Scaler
  currentFile: () => string
  editorCode: () => string
  isRunning: () => boolean
  activity: {
    isGenerating: () => boolean
    isDesigning: () => boolean
    setGenerating: (on: boolean) => void
    setDesigning: (on: boolean) => void
  }
  showError: (message: string, opts?: { repairable?: boolean; repairSceneName?: string; repairText?: string }) => void
  // A generated card for the scene that is still current: into the list, its marker at the note's end.
  cardMade: (card: Partial<DesignCard>) => Promise<void>
}

export function createNoteAI(deps: NoteAIDeps) {
  async function settings(): Promise<AIProviderSettings> {
    try {
      return { ...DEFAULT_SETTINGS, ...(await deps.api.GetAISettings()) }
    } catch {
      return DEFAULT_SETTINGS
    }
  }

  async function sceneCode(scene: string): Promise<string> {
    if (scene === deps.currentFile()) return deps.editorCode()
    return (await deps.api.GetScriptContent(scene))?.code ?? ''
  }

  // "可视化": an AI code workflow of kind "visualize" on the scene, from the selection.
  async function visualizeFromNote(scene: string, payload: AISelectionPayload): Promise<SessionEnd | null> {
    const { activity } = deps
    if (!scene.trim() || !payload.items.length || activity.isGenerating() || activity.isDesigning()) return null
    activity.setGenerating(true)
    const waiter = sessionWaiter('workflow', deps.subscribe)
    let end: SessionEnd
    try {
      const request: AIWorkflowRequest = {
        kind: 'visualize',
        sceneName: scene,
        currentCode: await sceneCode(scene),
        instruction: '',
        errorText: '',
        selection: await boundPayloadPictures(payload, deps.scale),
        maxAttempts: 8,
        settings: await settings(),
      }
      const session = await deps.api.StartAIWorkflow(request)
      end = await waiter.wait(session?.sessionId ?? '')
    } catch (err) {
      waiter.stop()
      activity.setGenerating(false)
      deps.showError(messageOf(err))
      return null
    }
    activity.setGenerating(false)
    if (end.type === 'failed') {
      const s = end.event.sceneName || scene
      const text = end.event.errorText ?? ''
      deps.showError(s !== deps.currentFile() ? `[${s}] ${text}` : text, {
        repairable: !!end.event.repairable,
        repairSceneName: s,
        repairText: text,
      })
    }
    return end
  }

  // "卡片": a design-card session of kind "generate" from the selection.
  async function designCardFromNote(scene: string, payload: AISelectionPayload): Promise<SessionEnd | null> {
    const { activity } = deps
    if (!scene.trim() || deps.isRunning() || activity.isGenerating() || activity.isDesigning() || !payload.items.length) {
      return null
    }
    activity.setDesigning(true)
    const waiter = sessionWaiter('designcard', deps.subscribe)
    try {
      const request: AIDesignCardSessionRequest = {
        kind: 'generate',
        sceneName: scene,
        cardId: '',
        instruction: '',
        settings: await settings(),
        selection: await boundPayloadPictures(payload, deps.scale),
      }
      const session = await deps.api.StartDesignCardSession(request)
      const end = await waiter.wait(session?.sessionId ?? '')
      if (end.type === 'ok' && end.event.card && scene === deps.currentFile()) await deps.cardMade(end.event.card)
      if (end.type === 'failed') deps.showError(end.event.errorText ?? '')
      return end
    } catch (err) {
      waiter.stop()
      deps.showError(messageOf(err))
      return null
    } finally {
      activity.setDesigning(false)
    }
  }

  return { visualizeFromNote, designCardFromNote }
}

export type NoteAI = ReturnType<typeof createNoteAI>
