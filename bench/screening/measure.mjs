// Times a screening session in loopback mode with the real runtime on Xvfb (no compositor, so a
// crossfade is an immediate switch): start → first slide focused, start → whole pool running with
// windows, a warm NextScreeningPage → target focused, a cold switch (pool size 1), PreviousScreeningPage
// back to the slide just left (kept warm), GoToScreeningPage to a cold slide, the frames live zoom
// draws a second, and the pool's resident and proportional memory (with the warm interpreter, whose
// pages the slides share). Run:
//   node bench/screening/measure.mjs [--cold]
// after building the asan or release preset (GLYPHWICK_BIN names another build); --cold turns warm
// starts off (config/run-settings.json), as every start was before them.
// Focus is watched by one long-lived X client (focus_watch.py) polling every millisecond.
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { callApp, makeAppRoot, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'

const scenes = ['s1', 's2', 's3', 's4']
const figure = (n) =>
  `import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0])\nplt.gcf().canvas.manager.set_window_title('${n}')\nplt.show()\n`
const cold = process.argv.includes('--cold')
const root = makeAppRoot()
mkdirSync(join(root, 'config'), { recursive: true })
writeFileSync(join(root, 'config/run-settings.json'), JSON.stringify({ warmInterpreter: !cold }))
const app = await startApp(root)
const ui = await openPage(app.url)
await waitForWorkbench(ui.page)
const warmReady = async () =>
  (await callApp(app, 'GetEnvironmentStatus')).items?.find((i) => i.key === 'warm_starts')?.status === 'ok'
for (const n of scenes) {
  await callApp(app, 'CreateScript', [n])
  await callApp(app, 'SaveScript', [n, figure(n)])
}
// The warm interpreter at rest (before any slide): every process of its sandbox, and the program.
const atRest = () => {
  const all = procs()
  const sum = (key) =>
    all.reduce((s, p) => s + Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0), 0)
  return { processes: all.length, pssMiB: Math.round(sum('Pss') / 1024), rssMiB: Math.round(sum('Rss') / 1024) }
}
const watcher = spawn('python3', [new URL('./focus_watch.py', import.meta.url).pathname], {
  env: { ...process.env, DISPLAY: app.display },
  stdio: ['pipe', 'pipe', 'inherit'],
})
const answers = createInterface({ input: watcher.stdout })[Symbol.asyncIterator]()
// Resolves with the time (ms, on the watcher's clock) at which the named window had the focus.
async function focusedAt(name) {
  watcher.stdin.write(`${name}\n`)
  const { value } = await answers.next()
  return Number(BigInt(value.split(' ')[1]) / 1000n) / 1000
}
const now = () => Number(process.hrtime.bigint() / 1000n) / 1000
const procs = () =>
  readdirSync('/proc')
    .filter((d) => /^\d+$/.test(d))
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(`${app.root}/Scripts`)
      } catch {
        return false
      }
    })
const windows = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^s[1-4]$'], {
      env: { ...process.env, DISPLAY: app.display },
    })
      .toString()
      .trim()
      .split('\n').length
  } catch {
    return 0
  }
}
// The zoom helper's count of the frames it has drawn.
const zoomFrames = () => {
  const x = (cmd, ...args) => execFileSync(cmd, args, { env: { ...process.env, DISPLAY: app.display } }).toString()
  const owner = x('xdotool', 'search', '--class', 'ZoomItOwner').trim().split('\n')[0]
  return Number(/= (\d+)/.exec(x('xprop', '-id', owner, '_GLYPHWICK_ZOOM_FRAMES'))?.[1] ?? NaN)
}
async function until(f) {
  for (;;) {
    if (await f()) return now()
    await new Promise((r) => setTimeout(r, 10))
  }
}
async function session(poolSize) {
  const t0 = now()
  const firstShown = focusedAt('s1')
  await callApp(app, 'StartScreening', [{ sceneNames: scenes, startIndex: 0, poolSize, animation: 'crossfade' }])
  const first = await firstShown
  const pool = await until(() => windows() >= poolSize)
  await new Promise((r) => setTimeout(r, 1500))
  const rollup = (p, key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))?.[1] ?? 0)
  const rss = procs().reduce((sum, p) => sum + rollup(p, 'Rss'), 0)
  const pss = procs().reduce((sum, p) => sum + rollup(p, 'Pss'), 0)
  const t1 = now()
  const nextShown = focusedAt('s2')
  await callApp(app, 'NextScreeningPage')
  const next = await nextShown
  // Back to the slide just left, which the pool keeps warm.
  await new Promise((r) => setTimeout(r, 1500))
  const t2 = now()
  const backShown = focusedAt('s1')
  await callApp(app, 'PreviousScreeningPage')
  const back = await backShown
  // A jump to s4, outside the pool seen from s1 for both pool sizes: a cold start.
  await new Promise((r) => setTimeout(r, 1500))
  const t3 = now()
  const jumpShown = focusedAt('s4')
  await callApp(app, 'GoToScreeningPage', [3])
  const jump = await jumpShown
  // Live zoom over the slide: frames the helper draws in two seconds.
  await callApp(app, 'ToggleScreeningLiveZoom')
  await new Promise((r) => setTimeout(r, 1000))
  const f0 = zoomFrames()
  const z0 = now()
  await new Promise((r) => setTimeout(r, 2000))
  const zoomFps = Math.round(((zoomFrames() - f0) * 1000) / (now() - z0))
  await callApp(app, 'ToggleScreeningLiveZoom')
  await callApp(app, 'StopScreening')
  return {
    poolSize,
    firstSlideMs: Math.round(first - t0),
    poolReadyMs: Math.round(pool - t0),
    switchMs: Math.round(next - t1),
    backMs: Math.round(back - t2),
    coldJumpMs: Math.round(jump - t3),
    zoomFps,
    poolRssMiB: Math.round(rss / 1024),
    poolPssMiB: Math.round(pss / 1024),
    warm: !cold,
  }
}
try {
  if (!cold) await until(warmReady)
  console.log(JSON.stringify({ atRest: atRest(), warm: !cold }))
  for (const size of [1, 3, 1, 3]) console.log(JSON.stringify(await session(size)))
} finally {
  watcher.kill()
  await ui.close()
  await app.cleanup()
}
