// One backend session at a time (an AI workflow or a design-card session), bound to the events that
// report on it. Events are matched by session id; those that arrive while the start call has not yet
// answered are kept by id and replayed in order once the id is known, so a session that ends at once
// still settles.
import type { AISessionEnd, EventName } from '../bridge/events'
import { messageOf } from '../logic/errorText'

export type SessionEndType = 'ok' | 'failed' | 'interrupted'

export interface SessionResult {
  ok: boolean
  type: SessionEndType
  event: AISessionEnd
}

export type Subscribe = (name: EventName, handler: (p: AISessionEnd) => void) => () => void

export interface SessionKindConfig<Req> {
  busyMessage: string
  // Non-terminal events and what they do.
  progress: Partial<Record<EventName, (event: AISessionEnd) => void>>
  terminal: Record<SessionEndType, EventName>
  start: (request: Req) => Promise<{ sessionId?: string; state?: string } | null | undefined>
  stop: (sessionId: string) => Promise<unknown>
  fallback: (sessionId: string) => AISessionEnd
  beforeStart?: () => void
  startError?: () => void
  bound?: (answer: { sessionId?: string; state?: string }) => void
  settle?: () => void
}

export interface SessionHandlers {
  [event: string]: ((event: AISessionEnd) => void) | undefined
}

function safely(name: string, fn: (() => void) | undefined) {
  if (!fn) return
  try {
    fn()
  } catch (err) {
    console.error(`[ai-session] ${name}: ${messageOf(err)}`)
  }
}

export function createSession<Req>(config: SessionKindConfig<Req>, subscribe: Subscribe) {
  let activeId = ''
  let starting = false
  let handlers: SessionHandlers = {}
  let settleWaiting: ((r: SessionResult) => void) | null = null
  // Events seen while a start is pending, in arrival order, with their event name.
  let early: [EventName, AISessionEnd][] = []

  function finish(type: SessionEndType, event: AISessionEnd) {
    const settle = settleWaiting
    settleWaiting = null
    handlers = {}
    activeId = ''
    early = []
    safely('settle', config.settle)
    settle?.({ ok: type === 'ok', type, event })
  }

  function route(name: EventName, event: AISessionEnd) {
    safely(name, () => config.progress[name]?.(event))
    const own = handlers[name]
    safely(name, own && (() => own(event)))
    const end = (Object.keys(config.terminal) as SessionEndType[]).find((t) => config.terminal[t] === name)
    if (end) finish(end, event)
  }

  function onEvent(name: EventName, event: AISessionEnd) {
    const id = event?.sessionId ?? ''
    if (!id) return
    if (activeId) {
      if (id === activeId) route(name, event)
    } else if (starting) {
      early.push([name, event])
    }
  }

  const names = [...Object.keys(config.progress), ...Object.values(config.terminal)] as EventName[]
  const offs = names.map((name) => subscribe(name, (p) => onEvent(name, p)))

  async function start(request: Req, own: SessionHandlers = {}): Promise<SessionResult> {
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
    const waiting = new Promise<SessionResult>((resolve) => (settleWaiting = resolve))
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

export type Session = ReturnType<typeof createSession>
