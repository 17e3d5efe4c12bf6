// The only module that knows how the page reaches the backend: the native shell's script message
// handler, or the loopback server started with `glyphwick --serve`.

export type EventHandler = (payload: unknown) => void

export interface Transport {
  call(method: string, args: unknown[]): Promise<unknown>
  subscribe(name: string, handler: EventHandler): () => void
  // Settles once subscribed events can arrive, so that a call made afterwards loses none of its events.
  eventsReady(): Promise<void>
}

interface NativeHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { glyphwick?: NativeHandler } }
    __glyphwickEvent?: (name: string, payload: unknown) => void
  }
}

// Backend answers carry either a result or one error message.
function unwrapAnswer(answer: unknown): unknown {
  const parsed = typeof answer === 'string' ? JSON.parse(answer) : answer
  if (parsed && typeof parsed === 'object' && 'error' in parsed) {
    throw new Error(String((parsed as { error: unknown }).error))
  }
  return (parsed as { result?: unknown } | null)?.result ?? null
}

class Listeners {
  private byName = new Map<string, Set<EventHandler>>()

  add(name: string, handler: EventHandler): { first: boolean; remove: () => void } {
    let set = this.byName.get(name)
    const first = !set
    if (!set) this.byName.set(name, (set = new Set()))
    set.add(handler)
    return { first, remove: () => set.delete(handler) }
  }

  emit(name: string, payload: unknown): void {
    for (const h of [...(this.byName.get(name) ?? [])]) h(payload)
  }
}

function nativeTransport(handler: NativeHandler): Transport {
  const listeners = new Listeners()
  window.__glyphwickEvent = (name, payload) => listeners.emit(name, payload)
  return {
    async call(method, args) {
      return unwrapAnswer(await handler.postMessage(JSON.stringify({ method, args })))
    },
    subscribe(name, h) {
      return listeners.add(name, h).remove
    },
    eventsReady: () => Promise.resolve(),
  }
}

// Waiting is bounded: a stream that never opens must not hold the page's start-up.
const STREAM_OPEN_WAIT_MS = 2000

function loopbackTransport(token: string): Transport {
  const listeners = new Listeners()
  let source: EventSource | null = null
  let opened: Promise<void> | null = null
  function open(): EventSource {
    if (source) return source
    const es = new EventSource(`/api/events?token=${encodeURIComponent(token)}`)
    opened = new Promise<void>((resolve) => {
      es.addEventListener('open', () => resolve(), { once: true })
      es.addEventListener('error', () => resolve(), { once: true })
      setTimeout(resolve, STREAM_OPEN_WAIT_MS)
    })
    return (source = es)
  }
  return {
    async call(method, args) {
      const res = await fetch('/api/call', {
        method: 'POST',
        // The token header opens the call; the page cookie opens page files only.
        credentials: 'omit',
        headers: { 'X-Glyphwick-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ method, args }),
      })
      if (!res.ok) throw new Error(`${res.status} ${res.statusText}`.trim())
      return unwrapAnswer(await res.text())
    },
    subscribe(name, h) {
      const es = open()
      const { first, remove } = listeners.add(name, h)
      if (first) {
        es.addEventListener(name, (ev) => {
          let payload: unknown = null
          try {
            payload = JSON.parse((ev as MessageEvent<string>).data)
          } catch {
            payload = (ev as MessageEvent<string>).data
          }
          listeners.emit(name, payload)
        })
      }
      return remove
    },
    eventsReady: () => opened ?? Promise.resolve(),
  }
}

let chosen: Transport | null | undefined

// The tab's own store of the loopback token: it outlives a reload (F5) of this tab and nothing else. A
// new tab, another site or another program on the machine cannot read it, and it never travels with a
// request by itself the way a cookie would.
const tokenKey = 'glyphwick.loopbackToken'

function storedToken(): string | null {
  try {
    return typeof sessionStorage === 'undefined' ? null : sessionStorage.getItem(tokenKey)
  } catch {
    return null // storage switched off: only the address can hand the page its token
  }
}

function storeToken(token: string) {
  try {
    if (typeof sessionStorage !== 'undefined') sessionStorage.setItem(tokenKey, token)
  } catch {
    // Without storage a reload loses access, as before; the calls of this load still work.
  }
}

// Takes the loopback token out of the address bar, so that it stays out of the history, bookmarks and
// copied links; the page keeps it in memory and in the tab's session storage for its calls and events.
function takeToken(): string | null {
  if (typeof location === 'undefined') return null
  const params = new URLSearchParams(location.search)
  const token = params.get('token')
  if (!token) return storedToken()
  storeToken(token)
  params.delete('token')
  const query = params.toString()
  try {
    history.replaceState(history.state, '', `${location.pathname}${query ? `?${query}` : ''}${location.hash}`)
  } catch {
    // An address that cannot be rewritten keeps the token visible; the calls work all the same.
  }
  return token
}

// Null when the page runs with neither backend (opened as a plain file, or a token-less address).
export function transport(): Transport | null {
  if (chosen !== undefined) return chosen
  const native = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.glyphwick : undefined
  if (native) return (chosen = nativeTransport(native))
  const token = takeToken()
  chosen = token ? loopbackTransport(token) : null
  return chosen
}
