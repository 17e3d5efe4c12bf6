// The notes panel's two AI requests: "可视化" starts an AI code workflow on the scene from the note
// selection, "卡片" starts a design-card session from it. Each action settles when its session's
// terminal event arrives; pictures in the selection are bounded in size before they are sent.
import type { AIDesignCardSessionRequest } from '../bridge/api'
import type { AIProviderSettings, DesignCard } from '../records/records'
import { boundPayloadPictures, type Scaler } from '../logic/imageScale'
import type { AISelectionPayload } from '../logic/noteSelection'
import { messageOf } from '../logic/errorText'
import type { WorkflowResult } from './codeAI'
import type { DesignResult } from './designSession'

export interface NoteAIDeps {
  scale: Scaler
  settings: () => AIProviderSettings
  currentFile: () => string
  isRunning: () => boolean
  activity: { isGenerating: () => boolean; isDesigning: () => boolean }
  // The code workflow's visualise entry: it reads the scene's code, follows the session, reports failures.
  visualize: (scene: string, selection: AISelectionPayload) => Promise<WorkflowResult | null>
  // Starts a design-card session and waits for its end; throws when it cannot start.
  startDesign: (request: AIDesignCardSessionRequest) => Promise<DesignResult>
  showError: (message: string, opts?: { repairable?: boolean; repairSceneName?: string; repairText?: string }) => void
  // false when no provider can serve the request yet: the provider dialog has opened and keeps retry.
  ensureProvider: (retry: () => void) => boolean
  // A generated card for the scene that is still current: into the list, its marker at the note's end.
  cardMade: (card: Partial<DesignCard>) => Promise<void>
}

export function createNoteAI(deps: NoteAIDeps) {
  // "可视化": an AI code workflow of kind "visualize" on the scene, from the selection.
  async function visualizeFromNote(scene: string, payload: AISelectionPayload): Promise<WorkflowResult | null> {
    const { activity } = deps
    if (!scene.trim() || !payload.items.length || activity.isGenerating() || activity.isDesigning()) return null
    return deps.visualize(scene, await boundPayloadPictures(payload, deps.scale))
  }

  // "卡片": a design-card session of kind "generate" from the selection.
  async function designCardFromNote(scene: string, payload: AISelectionPayload): Promise<DesignResult | null> {
    const { activity } = deps
    if (!scene.trim() || deps.isRunning() || activity.isGenerating() || activity.isDesigning() || !payload.items.length) {
      return null
    }
    if (!deps.ensureProvider(() => void designCardFromNote(scene, payload))) return null
    try {
      const request: AIDesignCardSessionRequest = {
        kind: 'generate',
        sceneName: scene,
        cardId: '',
        instruction: '',
        settings: deps.settings(),
        selection: await boundPayloadPictures(payload, deps.scale),
      }
      const end = await deps.startDesign(request)
      if (end.type === 'ok' && end.event.card && scene === deps.currentFile()) await deps.cardMade(end.event.card)
      if (end.type === 'failed') deps.showError(end.event.errorText ?? '')
      return end
    } catch (err) {
      deps.showError(messageOf(err))
      return null
    }
  }

  return { visualizeFromNote, designCardFromNote }
}

export type NoteAI = ReturnType<typeof createNoteAI>
