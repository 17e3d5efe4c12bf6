// One backend session at a time (an AI workflow or a design-card session), bound to the events that
// report on it. Events are matched by session id; those that arrive while the start call has not yet
// answered are kept by id and replayed in order once the id is known, so a session that ends at once
// still settles.
import type { EventMap, SessionEvent, SessionEventName } from '../records/events'
import { messageOf } from '../logic/errorText'

export type SessionEndType = 'ok' | 'failed' | 'interrupted'

// The events that end a session of one kind, by how it ended.
export type Terminals = Record<SessionEndType, SessionEventName>

// How a session ended, with the event that ended it in its own type.
export type SessionResult<T extends Terminals = Terminals> = {
  [E in SessionEndType]: { ok: E extends 'ok' ? true : false; type: E; event: EventMap[T[E]] }
}[SessionEndType]

export type Subscribe = <N extends SessionEventName>(name: N, handler: (p: EventMap[N]) => void) => () => void

// Handlers by event name, each taking its own event's payload.
export type SessionHandlers = { [N in SessionEventName]?: (event: EventMap[N]) => void }

export interface SessionKindConfig<Req, T extends Terminals> {
  busyMessage: string
  // Non-terminal events and what they do.
  progress: SessionHandlers
  terminal: T
  start: (request: Req) => Promise<{ sessionId?: string; state?: string } | null | undefined>
  stop: (sessionId: string) => Promise<unknown>
  // The end given to a waiting start when the page goes away before the backend said it ended.
  fallback: (sessionId: string) => EventMap[T['interrupted']]
  beforeStart?: () => void
  startError?: () => void
  bound?: (answer: { sessionId?: string; state?: string }) => void
  settle?: () => void
}

function safely(name: string, fn: (() => void) | undefined) {
  if (!fn) return
  try {
    fn()
  } catch (err) {
    console.error(`[ai-session] ${name}: ${messageOf(err)}`)
  }
}

// Calls the handler of an event with its payload; the name and the payload travel together from the
// subscription, so the payload is the one the name's map entry gives.
function call(handlers: SessionHandlers, name: SessionEventName, event: SessionEvent) {
  const handler = handlers[name] as ((e: SessionEvent) => void) | undefined
  return handler && (() => handler(event))
}

export function createSession<Req, T extends Terminals>(config: SessionKindConfig<Req, T>, subscribe: Subscribe) {
  let activeId = ''
  let starting = false
  let handlers: SessionHandlers = {}
  let settleWaiting: ((r: SessionResult<T>) => void) | null = null
  // Events seen while a start is pending, in arrival order, with their event name.
  let early: [SessionEventName, SessionEvent][] = []

  function finish(type: SessionEndType, event: SessionEvent) {
    const settle = settleWaiting
    settleWaiting = null
    handlers = {}
    activeId = ''
    early = []
    safely('settle', config.settle)
    // The event is the one config.terminal names for this end.
    settle?.({ ok: type === 'ok', type, event } as SessionResult<T>)
  }

  function route(name: SessionEventName, event: SessionEvent) {
    safely(name, call(config.progress, name, event))
    safely(name, call(handlers, name, event))
    const end = (Object.keys(config.terminal) as SessionEndType[]).find((t) => config.terminal[t] === name)
    if (end) finish(end, event)
  }

  function onEvent(name: SessionEventName, event: SessionEvent) {
    const id = event?.sessionId ?? ''
    if (!id) return
    if (activeId) {
      if (id === activeId) route(name, event)
    } else if (starting) {
      early.push([name, event])
    }
  }

  const names = [...Object.keys(config.progress), ...Object.values(config.terminal)] as SessionEventName[]
  const offs = names.map((name) => subscribe(name, (p: SessionEvent) => onEvent(name, p)))

  async function start(request: Req, own: SessionHandlers = {}): Promise<SessionResult<T>> {
    if (activeId || starting) throw new Error(config.busyMessage)
    starting = true
    early = []
    safely('before start', config.beforeStart)
    handlers = own
    let answer
    try {
      answer = (await config.start(request)) ?? {}
    } catch (err) {
      starting = false
      handlers = {}
      early = []
      safely('start error', config.startError)
      throw err
    }
    starting = false
    const id = answer.sessionId ?? ''
    const waiting = new Promise<SessionResult<T>>((resolve) => (settleWaiting = resolve))
    activeId = id
    safely('bound', () => config.bound?.(answer))
    const replay = early.filter(([, e]) => e.sessionId === id)
    early = []
    for (const [name, event] of replay) {
      if (activeId !== id) break
      route(name, event)
    }
    return waiting
  }

  async function stop(): Promise<void> {
    if (activeId) await config.stop(activeId)
  }

  // The page goes away: ask the backend to stop and settle the waiting start with the fallback.
  function dispose() {
    offs.forEach((off) => off())
    const id = activeId
    if (id) {
      config.stop(id).catch(() => {})
      finish('interrupted', config.fallback(id))
    }
  }

  return {
    start,
    stop,
    dispose,
    activeSessionId: () => activeId,
    isSessionActive: () => activeId !== '',
    isBusy: () => activeId !== '' || starting,
  }
}
