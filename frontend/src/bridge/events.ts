// Backend events by name; the transport delivers them in either mode. Each listener gets the payload
// type its event has in the event map.
import type { EventMap, EventName } from '../records/events'
import { transport } from './transport'

export type EventHandlers<K extends EventName = EventName> = { [N in K]: (payload: EventMap[N]) => void }

export function onEvent<K extends EventName>(name: K, handler: (payload: EventMap[K]) => void): () => void {
  const t = transport()
  if (!t) return () => {}
  // The backend sends each event with the payload its map entry names.
  return t.subscribe(name, (p) => handler(p as EventMap[K]))
}

// Subscribes every handler of a table; returns one function that ends them all.
export function onEvents<K extends EventName>(handlers: EventHandlers<K>): () => void {
  const offs = (Object.keys(handlers) as K[]).map((name) => onEvent(name, handlers[name]))
  return () => offs.forEach((off) => off())
}

export function eventsReady(): Promise<void> {
  return transport()?.eventsReady() ?? Promise.resolve()
}
