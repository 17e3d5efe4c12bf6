// Backend events by name; the transport delivers them in either mode. The map below is the only
// place where an event name is spelt, so a misspelt name or a wrong payload type does not compile.
import type { EnvironmentStatus, EventPayload, InitProgress, RunErrorPayload } from './records'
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
  'run:started': EventPayload
  'run:ready': EventPayload
  'run:finished': EventPayload
  'run:stopped': EventPayload
  'run:failed': RunErrorPayload
  'screening:state': ScreeningState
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
