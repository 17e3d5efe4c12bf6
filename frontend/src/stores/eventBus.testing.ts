// A stand-in for the bridge's event subscription in store tests: handlers by event name, emitted by hand.
import type { AISessionEnd, EventName } from '../bridge/events'

export function eventBus() {
  const handlers = new Map<string, Set<(p: AISessionEnd) => void>>()
  return {
    subscribe(name: EventName, h: (p: AISessionEnd) => void) {
      if (!handlers.has(name)) handlers.set(name, new Set())
      handlers.get(name)!.add(h)
      return () => handlers.get(name)!.delete(h)
    },
    emit(name: EventName, p: AISessionEnd) {
      for (const h of [...(handlers.get(name) ?? [])]) h(p)
    },
    // Handlers still subscribed, to show that nothing is left listening.
    count: () => [...handlers.values()].reduce((n, s) => n + s.size, 0),
  }
}
