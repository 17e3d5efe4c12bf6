// Development stand-in for `glyphwick --serve`: the same HTTP contract, scenes kept in memory.
// Used only by `npm run dev`; the end-to-end tests drive the real program.
import type { IncomingMessage, ServerResponse } from 'node:http'
import type { Plugin } from 'vite'

type Workspaces = Map<string, Map<string, string>>

const template = (name: string) => `import numpy as np
import matplotlib.pyplot as plt

plt.rcParams["font.family"] = "SimHei"
plt.rcParams["axes.unicode_minus"] = False

x = np.linspace(-3, 3, 400)
y = x ** 2 - 1

fig, ax = plt.subplots(figsize=(6, 4))
ax.plot(x, y, color="#3b6ea8", linewidth=2)
ax.axhline(0, color="#999", linewidth=0.8)
ax.axvline(0, color="#999", linewidth=0.8)
ax.set_title("${name}.py")
plt.show()
`

export function mockBackend(): Plugin {
  const ws: Workspaces = new Map([['工作区_01', new Map([['示例函数图', template('示例函数图')]])]])
  let current = '工作区_01'
  const clients = new Set<ServerResponse>()
  let runTimer: ReturnType<typeof setTimeout> | undefined

  const emit = (name: string, payload: unknown) => {
    for (const c of clients) c.write(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`)
  }
  const scenes = () => ws.get(current)!
  // Script revisions by workspace and scene, from one counter, as the real backend keeps them.
  let lastRevision = 0
  const revisions = new Map<string, number>()
  const revisionOf = (name: string) => revisions.get(`${current}/${name}`) ?? 0
  const written = (name: string) => revisions.set(`${current}/${name}`, ++lastRevision).get(`${current}/${name}`)!
  const doc = (name: string) => ({
    filename: name,
    code: scenes().get(name) ?? '',
    noteMarkdown: '',
    noteImages: [],
    revision: revisionOf(name),
    noteRevision: 0,
  })
  const snapshot = (preferred = '') => {
    const names = [...scenes().keys()]
    const cur = names.includes(preferred) ? preferred : (names[0] ?? '')
    return {
      scripts: names,
      currentFile: cur,
      document: cur ? doc(cur) : { filename: '', code: '', noteMarkdown: '', noteImages: null, revision: 0, noteRevision: 0 },
      workspaces: [...ws.keys()].sort().map((name) => ({ name, sceneCount: ws.get(name)!.size })),
      currentWorkspace: current,
    }
  }
  const norm = (s: string) => s.trim().replace(/\.py$/i, '') || 'untitled'
  const status = { ready: true, code: 'ready', severity: 'info', summary: 'Runtime ready', recommendedAction: '', items: [], missing: [], canRebuild: true, runtimeArchiveExists: true }
  const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms))

  const methods: Record<string, (...a: any[]) => unknown> = {
    async InitializeApp() {
      for (const [p, m] of [[6, 'Preparing workspace'], [12, 'Checking runtime'], [24, 'Launching 7z extractor'], [55, 'Extracting runtime 50%'], [86, 'Runtime archive extracted'], [100, 'Runtime ready']] as const) {
        emit('env:progress', { stage: 'x', message: m, percent: p })
        await sleep(250)
      }
      return { environment: status, workspace: snapshot() }
    },
    GetEnvironmentStatus: () => status,
    RefreshWorkspace: (p: string) => snapshot(p),
    GetScriptContent: (n: string) => ({ ...doc(norm(n)), filename: n }),
    CreateScript(n: string) {
      const name = norm(n)
      if (!scenes().has(name)) {
        scenes().set(name, template(name))
        written(name)
      }
      return doc(name)
    },
    SaveScript(n: string, code: string) {
      scenes().set(norm(n), code)
      return { revision: written(norm(n)) }
    },
    RenameScript(a: string, b: string) {
      const code = scenes().get(a)
      if (code === undefined) throw new Error(`scene ${JSON.stringify(a)} does not exist`)
      const entries = [...scenes()].map(([k, v]) => (k === a ? [norm(b), code] : [k, v]) as [string, string])
      ws.set(current, new Map(entries))
      return snapshot(norm(b))
    },
    ReorderScripts(order: string[], cur: string) {
      ws.set(current, new Map(order.map((n) => [n, scenes().get(n) ?? ''])))
      return snapshot(cur)
    },
    DeleteScript(n: string) {
      scenes().delete(n)
      return snapshot()
    },
    SwitchWorkspace(n: string) {
      if (!ws.has(n)) throw new Error(`workspace ${JSON.stringify(n)} does not exist`)
      current = n
      return snapshot()
    },
    CreateWorkspace(n: string) {
      if (ws.has(n)) throw new Error(`workspace ${JSON.stringify(n)} already exists`)
      ws.set(n, new Map([[n, template(n)]]))
      current = n
      return snapshot(n)
    },
    RenameWorkspace(a: string, b: string) {
      ws.set(b, ws.get(a)!)
      ws.delete(a)
      if (current === a) current = b
      return snapshot()
    },
    DeleteWorkspace(n: string) {
      if (n === current) throw new Error('当前工作区不能删除，请先切换到其它工作区')
      ws.delete(n)
      return snapshot()
    },
    SaveAndRun(n: string, code: string) {
      scenes().set(norm(n), code)
      written(norm(n))
      emit('run:started', { filename: n, message: 'python process started' })
      runTimer = setTimeout(() => {
        if (code.includes('1 / 0')) {
          const tb = 'Traceback (most recent call last):\n  File "main.py", line 1, in <module>\nZeroDivisionError: division by zero'
          emit('run:failed', { filename: n, errorType: 'ZeroDivisionError', traceback: tb, error: 'ZeroDivisionError\n' + tb })
        } else emit('run:ready', { filename: n, message: 'python visualization ready' })
      }, 900)
      return { ok: true }
    },
    StopCurrentRun() {
      clearTimeout(runTimer)
      emit('run:stopped', { message: 'python process stopped' })
      return { handled: true, message: '已发送终止当前 Python 进程的请求' }
    },
  }

  async function body(req: IncomingMessage): Promise<string> {
    let s = ''
    for await (const chunk of req) s += chunk
    return s
  }

  return {
    name: 'glyphwick-mock-backend',
    configureServer(server) {
      server.middlewares.use(async (req, res, next) => {
        if (req.url?.startsWith('/api/events')) {
          res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' })
          res.write(': open\n\n')
          clients.add(res)
          req.on('close', () => clients.delete(res))
          return
        }
        if (req.url !== '/api/call' || req.method !== 'POST') return next()
        const { method, args } = JSON.parse(await body(req))
        res.setHeader('Content-Type', 'application/json')
        const fn = methods[method]
        if (!fn) {
          res.end(JSON.stringify({ error: `当前运行中的后端版本还不支持 ${method}，请重启应用后再试` }))
          return
        }
        try {
          res.end(JSON.stringify({ result: (await fn(...(args ?? []))) ?? null }))
        } catch (err) {
          res.end(JSON.stringify({ error: (err as Error).message }))
        }
      })
    },
  }
}
