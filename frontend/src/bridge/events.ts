// Backend events by name; the transport delivers them in either mode. The map below is the only
// place where an event name is spelt, so a misspelt name or a wrong payload type does not compile.
import type {
  DesignCard,
  EnvironmentStatus,
  EventPayload,
  InitProgress,
  RunErrorPayload,
} from './records'
import { transport } from './transport'

export interface ScreeningState {
  active?: boolean
  sceneNames?: string[] | null
  currentIndex?: number
  currentSceneName?: string
  poolSize?: number
  animation?: string
  failedSceneNames?: string[]
}

export interface EventMap {
  'env:status': Partial<EnvironmentStatus>
  'env:progress': Partial<InitProgress>
  'app:error': EventPayload
  'app:open-files': Record<string, never>
  'run:started': EventPayload
  'run:ready': EventPayload
  'run:finished': EventPayload
  'run:stopped': EventPayload
  'run:failed': RunErrorPayload
  'run:warning': EventPayload
  'script:saved': EventPayload
  'scene:thumbnail': EventPayload
  'screening:state': ScreeningState
  'ai:workflow_started': AISessionEnd
  'ai:workflow_state_changed': AISessionEnd
  'ai:workflow_code_applied': AISessionEnd
  'ai:workflow_succeeded': AISessionEnd
  'ai:workflow_failed': AISessionEnd
  'ai:workflow_interrupted': AISessionEnd
  'ai:workflow_notice': AISessionEnd
  'designcard:started': AISessionEnd
  'designcard:succeeded': AISessionEnd
  'designcard:failed': AISessionEnd
  'designcard:interrupted': AISessionEnd
  'designcard:notice': AISessionEnd
}

// The events of AI workflow and design-card sessions, with the fields the page reads.
export interface AISessionEnd {
  sessionId?: string
  sceneName?: string
  errorText?: string
  repairable?: boolean
  message?: string
  card?: Partial<DesignCard>
  state?: string
  code?: string
  changedRanges?: { startLine: number; endLine: number }[] | null
}

export type EventName = keyof EventMap
export type EventHandlers<K extends EventName = EventName> = { [N in K]: (payload: EventMap[N]) => void }

export function onEvent<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): () => void {
  const t = transport()
  if (!t) return () => {}
  return t.subscribe(name, (p) => handler((p ?? {}) as EventMap[K]))
}

// Subscribes every handler of a table; returns one function that ends them all.
export function onEvents<K extends EventName>(handlers: EventHandlers<K>): () => void {
  const offs = (Object.keys(handlers) as K[]).map((name) => onEvent(name, handlers[name]))
  return () => offs.forEach((off) => off())
}

export function eventsReady(): Promise<void> {
  return transport()?.eventsReady() ?? Promise.resolve()
}
