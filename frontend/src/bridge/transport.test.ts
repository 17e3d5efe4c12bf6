import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// transport() chooses once per page; each test loads a fresh copy of the module.
async function freshTransport() {
  vi.resetModules()
  return (await import('./transport')).transport()
}

const replaceState = vi.fn()

function stubAddress(search: string) {
  vi.stubGlobal('location', { pathname: '/', search, hash: '' })
}

beforeEach(() => {
  vi.stubGlobal('window', {})
  stubAddress('')
  replaceState.mockReset()
  vi.stubGlobal('history', { state: null, replaceState })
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

describe('no backend', () => {
  it('has no transport without a native handler or a token', async () => {
    expect(await freshTransport()).toBeNull()
  })
})
