import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// transport() chooses once per page; each test loads a fresh copy of the module.
async function freshTransport() {
  vi.resetModules()
  return (await import('./transport')).transport()
}

const replaceState = vi.fn()

// A tab's session storage; a new tab starts with an empty one.
function stubSessionStorage(entries: Record<string, string> = {}) {
  const store = new Map(Object.entries(entries))
  const storage = {
    getItem: vi.fn((k: string) => store.get(k) ?? null),
    setItem: vi.fn((k: string, v: string) => void store.set(k, v)),
    removeItem: vi.fn((k: string) => void store.delete(k)),
  }
  vi.stubGlobal('sessionStorage', storage)
  return store
}

function stubAddress(search: string) {
  vi.stubGlobal('location', { pathname: '/', search, hash: '' })
}

beforeEach(() => {
  vi.stubGlobal('window', {})
  stubAddress('')
  replaceState.mockReset()
  vi.stubGlobal('history', { state: null, replaceState })
  stubSessionStorage()
})
afterEach(() => vi.unstubAllGlobals())

describe('native mode', () => {
  it('posts the call as JSON and unwraps result or error; events arrive through __glyphwickEvent', async () => {
    const postMessage = vi.fn(async (msg: string) => {
      const { method } = JSON.parse(msg)
      return method === 'Bad' ? '{"error":"scene \\"a\\" already exists"}' : '{"result":{"ok":1}}'
    })
    vi.stubGlobal('window', { webkit: { messageHandlers: { glyphwick: { postMessage } } } })
    const t = (await freshTransport())!
    await expect(t.call('RenameScript', ['a', 'b'])).resolves.toEqual({ ok: 1 })
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({ method: 'RenameScript', args: ['a', 'b'] })
    await expect(t.call('Bad', [])).rejects.toThrow('scene "a" already exists')

    const seen: unknown[] = []
    const off = t.subscribe('run:started', (p) => seen.push(p))
    const w = globalThis.window as Window
    w.__glyphwickEvent!('run:started', { filename: 'a' })
    w.__glyphwickEvent!('run:ready', {})
    off()
    w.__glyphwickEvent!('run:started', { filename: 'b' })
    expect(seen).toEqual([{ filename: 'a' }])
  })
})

describe('loopback mode', () => {
  it('sends the token with every call and subscribes to named server-sent events', async () => {
    stubAddress('?token=abc123')
    const fetchMock = vi.fn(async () => new Response('{"result":null}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    const sources: { url: string; listeners: Map<string, (ev: { data: string }) => void> }[] = []
    vi.stubGlobal(
      'EventSource',
      class {
        listeners = new Map<string, (ev: { data: string }) => void>()
        constructor(public url: string) {
          sources.push(this)
        }
        addEventListener(name: string, fn: (ev: { data: string }) => void) {
          this.listeners.set(name, fn)
        }
      },
    )
    const t = (await freshTransport())!
    await expect(t.call('SaveScript', ['a', 'x'])).resolves.toBeNull()
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(url).toBe('/api/call')
    expect(init.headers).toMatchObject({ 'X-Glyphwick-Token': 'abc123', 'Content-Type': 'application/json' })
    // The page cookie opens page files only: calls carry the token themselves.
    expect(init.credentials).toBe('omit')
    expect(JSON.parse(init.body as string)).toEqual({ method: 'SaveScript', args: ['a', 'x'] })

    const seen: unknown[] = []
    t.subscribe('env:progress', (p) => seen.push(p))
    t.subscribe('env:status', () => {})
    expect(sources).toHaveLength(1)
    expect(sources[0].url).toBe('/api/events?token=abc123')
    sources[0].listeners.get('env:progress')!({ data: '{"percent":24}' })
    expect(seen).toEqual([{ percent: 24 }])

    let ready = false
    const waiting = t.eventsReady().then(() => (ready = true))
    await Promise.resolve()
    expect(ready).toBe(false)
    sources[0].listeners.get('open')!({ data: '' })
    await waiting
    expect(ready).toBe(true)
  })

  it('takes the token out of the address bar and keeps the rest of the address', async () => {
    vi.stubGlobal('location', { pathname: '/index.html', search: '?lang=zh&token=t0k', hash: '#top' })
    const fetchMock = vi.fn(async () => new Response('{"result":1}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    const t = (await freshTransport())!
    expect(replaceState).toHaveBeenCalledWith(null, '', '/index.html?lang=zh#top')
    await t.call('InitializeApp', [])
    const [, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit]
    expect(init.headers).toMatchObject({ 'X-Glyphwick-Token': 't0k' })
  })

  it('reports a refused request as a failure', async () => {
    stubAddress('?token=abc')
    vi.stubGlobal('fetch', async () => new Response('', { status: 403, statusText: 'Forbidden' }))
    const t = (await freshTransport())!
    await expect(t.call('GetScriptList', [])).rejects.toThrow('403 Forbidden')
  })
})

describe('reloading the tab', () => {
  const callHeaders = (fetchMock: ReturnType<typeof vi.fn>) =>
    (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1].headers

  it('keeps the token in the tab for a reload, never in a cookie or the address', async () => {
    const tab = stubSessionStorage()
    const document = { cookie: '' }
    vi.stubGlobal('document', document)
    stubAddress('?token=first')
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"result":1}', { status: 200 })))
    await freshTransport()
    expect([...tab.values()]).toEqual(['first'])
    expect(document.cookie).toBe('')
    expect(replaceState).toHaveBeenCalledWith(null, '', '/')

    // F5: the address no longer carries the token; the tab still does.
    stubAddress('')
    replaceState.mockReset()
    const fetchMock = vi.fn(async () => new Response('{"result":1}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    const reloaded = (await freshTransport())!
    expect(reloaded).not.toBeNull()
    await reloaded.call('InitializeApp', [])
    expect(callHeaders(fetchMock)).toMatchObject({ 'X-Glyphwick-Token': 'first' })
    expect(replaceState).not.toHaveBeenCalled()
  })

  it('takes a new address over what the tab kept (the program started again)', async () => {
    const tab = stubSessionStorage({ 'glyphwick.loopbackToken': 'old' })
    stubAddress('?token=new')
    const fetchMock = vi.fn(async () => new Response('{"result":1}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    await (await freshTransport())!.call('InitializeApp', [])
    expect(callHeaders(fetchMock)).toMatchObject({ 'X-Glyphwick-Token': 'new' })
    expect([...tab.values()]).toEqual(['new'])
  })

  it('gives a new tab nothing, and works for one load where storage is switched off', async () => {
    stubSessionStorage({ 'other.key': 'x' })
    expect(await freshTransport()).toBeNull()

    const refusing = {
      getItem: () => {
        throw new Error('SecurityError')
      },
      setItem: () => {
        throw new Error('SecurityError')
      },
    }
    vi.stubGlobal('sessionStorage', refusing)
    expect(await freshTransport()).toBeNull()
    stubAddress('?token=once')
    const fetchMock = vi.fn(async () => new Response('{"result":1}', { status: 200 }))
    vi.stubGlobal('fetch', fetchMock)
    await (await freshTransport())!.call('InitializeApp', [])
    expect(callHeaders(fetchMock)).toMatchObject({ 'X-Glyphwick-Token': 'once' })
  })
})

describe('no backend', () => {
  it('has no transport without a native handler or a token', async () => {
    expect(await freshTransport()).toBeNull()
  })
})
