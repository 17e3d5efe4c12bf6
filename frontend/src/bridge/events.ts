// Backend events by name; the transport delivers them in either mode.
import { transport } from './transport'

export function onEvent<T = unknown>(name: string, handler: (payload: T) => void): () => void {
  const t = transport()
  if (!t) return () => {}
  return t.subscribe(name, (p) => handler((p ?? {}) as T))
}

export function eventsReady(): Promise<void> {
  return transport()?.eventsReady() ?? Promise.resolve()
}
