// A stand-in for the bridge's event subscription in store tests: handlers by event name, emitted by hand.
import type { EventMap, SessionEventName } from '../records/events'

export function eventBus() {
  const handlers = new Map<string, Set<(p: never) => void>>()
  return {
    subscribe<N extends SessionEventName>(name: N, h: (p: EventMap[N]) => void) {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name)!.add(h)
      return () => handlers.get(name)!.delete(h)
    },
    // A case gives the fields it is about; the others are left out.
    emit<N extends SessionEventName>(name: N, p: Partial<EventMap[N]> & { sessionId: string }) {
      for (const h of [...(handlers.get(name) ?? [])]) (h as (p: EventMap[N]) => void)(p as EventMap[N])
    },
    // Handlers still subscribed, to show that nothing is left listening.
    count: () => [...handlers.values()].reduce((n, s) => n + s.size, 0),
  }
}
