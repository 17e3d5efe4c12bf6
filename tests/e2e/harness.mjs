// Starts the real program in loopback mode inside a temporary application root, with its own X
// server for figure windows, and opens its page in Debian's Chromium through playwright-core.
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from 'node:fs'
import { createServer } from 'node:net'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { after, before } from 'node:test'
import { fileURLToPath } from 'node:url'

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../..')
export const ARTIFACTS = join(REPO, 'tests/e2e/artifacts')
const require = createRequire(join(REPO, 'frontend/package.json'))
const { chromium } = require('playwright-core')

const CHROMIUM = process.env.GLYPHWICK_CHROMIUM || '/usr/bin/chromium'
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

export function programPath() {
  if (process.env.GLYPHWICK_BIN) return resolve(process.env.GLYPHWICK_BIN)
  for (const preset of ['asan', 'release']) {
    const p = join(REPO, 'build', preset, 'glyphwick')
    if (existsSync(p)) return p
  }
  throw new Error('no glyphwick binary: build a preset or set GLYPHWICK_BIN')
}

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer()
    s.once('error', rej)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => res(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Children that must not outlive this process, even when a test run is interrupted.
const children = new Set()
process.on('exit', () => children.forEach((c) => c.kill('SIGKILL')))
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    children.forEach((c) => c.kill('SIGTERM'))
    process.exit(1)
  })
}

function track(proc) {
  children.add(proc)
  proc.once('exit', () => children.delete(proc))
  return proc
}

async function waitFor(check, what, timeoutMs) {
  const end = Date.now() + timeoutMs
  for (;;) {
    const v = await check()
    if (v) return v
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await sleep(50)
  }
}

async function startXvfb() {
  for (let n = 90 + Math.floor(Math.random() * 200); ; n++) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue
    const proc = track(
      spawn('Xvfb', [`:${n}`, '-noreset', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'], { stdio: 'ignore' }),
    )
    let exited = false
    proc.once('exit', () => (exited = true))
    await waitFor(() => exited || existsSync(`/tmp/.X11-unix/X${n}`), 'Xvfb', 10000)
    if (exited) continue
    return { display: `:${n}`, stop: () => proc.kill('SIGTERM') }
  }
}

// A temporary application root: the runtime archive marks it and is unpacked there on first start.
// tutorial: seed its Scripts folder with the tutorial workspace as an installation does; without it
// the first-run tour finds no workspace to show and stays away.
export function makeAppRoot({ tutorial = false } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'glyphwick-e2e-'))
  const archive = join(REPO, 'resources/runtime/runtime.7z')
  if (!existsSync(archive)) throw new Error(`runtime archive missing: ${archive} (run tools/build-runtime)`)
  mkdirSync(join(root, 'resources/runtime'), { recursive: true })
  symlinkSync(archive, join(root, 'resources/runtime/runtime.7z'))
  for (const d of ['home', 'config', 'tmp']) mkdirSync(join(root, '.env', d), { recursive: true })
  if (tutorial) {
    const seeded = spawnSync(join(REPO, 'scripts/seed-tutorial'), [root], { encoding: 'utf8' })
    if (seeded.status !== 0) throw new Error(`seed-tutorial failed: ${seeded.stderr}`)
  }
  return root
}

// extraEnv: more environment variables for the program (the update host's test hooks, say).
export async function startApp(root = makeAppRoot(), extraEnv = {}) {
  const xvfb = await startXvfb()
  const port = await freePort()
  const env = {
    ...process.env,
    DISPLAY: xvfb.display,
    HOME: join(root, '.env/home'),
    XDG_CONFIG_HOME: join(root, '.env/config'),
    TMPDIR: join(root, '.env/tmp'),
    ...extraEnv,
  }
  const proc = track(
    spawn(programPath(), ['--serve', String(port), '--test-hooks'], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] }),
  )
  let output = ''
  let exit = null
  proc.stdout.on('data', (d) => (output += d))
  proc.stderr.on('data', (d) => (output += d))
  proc.once('exit', (code, signal) => (exit = { code, signal }))
  const url = await waitFor(
    () => {
      if (exit) throw new Error(`glyphwick exited (${JSON.stringify(exit)}):\n${output}`)
      return /GLYPHWICK_URL (\S+)/.exec(output)?.[1]
    },
    'GLYPHWICK_URL',
    30000,
  )

  async function stop() {
    if (!exit) {
      proc.kill('SIGTERM')
      await waitFor(() => exit, 'glyphwick to exit', 15000).catch(() => proc.kill('SIGKILL'))
    }
    xvfb.stop()
  }

  return {
    root,
    url,
    pid: proc.pid,
    exited: () => exit,
    display: xvfb.display,
    output: () => output,
    scriptsDir: join(root, 'Scripts'),
    stop,
    async cleanup() {
      await stop()
      rmSync(root, { recursive: true, force: true })
    },
  }
}

export async function openPage(url, { width = 1440, height = 900 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'glyphwick-chromium-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width, height },
    locale: 'zh-CN',
  })
  const page = context.pages()[0] ?? (await context.newPage())
  const problems = []
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`))
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`)
  })
  await page.goto(url)
  return {
    page,
    problems,
    async close() {
      await context.close()
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

// The workbench is shown once the loading screen has left and a scene row is drawn.
export async function waitForWorkbench(page, timeout = 90000) {
  await page.locator('.loading').waitFor({ state: 'detached', timeout })
  await page.locator('.scene-row').first().waitFor({ timeout: 10000 })
}

// The run button reads "运行场景" again: no run is going on.
export async function waitForRunIdle(page, timeout = 15000) {
  await page.waitForFunction(
    () => document.querySelector('[data-tour="run-button"]')?.textContent?.trim() === '运行场景',
    null,
    { timeout },
  )
}

// Opens the program's address again, as a teacher pasting the printed address would (a plain reload
// works too: the tab keeps its token).
export async function reopen(page, app) {
  await page.goto(app.url)
  await waitForWorkbench(page)
}

// Calls a bound method from outside the page, as the page does.
export async function callApp(app, method, args = []) {
  const url = new URL(app.url)
  const res = await fetch(new URL('/api/call', url), {
    method: 'POST',
    headers: { 'X-Glyphwick-Token': url.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: JSON.stringify({ method, args }),
  })
  const answer = await res.json()
  if ('error' in answer) throw new Error(answer.error)
  return answer.result
}

// What the next native dialog answers (serve mode with --test-hooks): a path, or '' for a cancel.
export async function answerDialog(app, path) {
  const url = new URL(app.url)
  const res = await fetch(new URL('/api/test/dialog', url), {
    method: 'POST',
    headers: { 'X-Glyphwick-Token': url.searchParams.get('token'), 'Content-Type': 'application/json' },
    body: JSON.stringify({ path }),
  })
  if (res.status !== 200) throw new Error(`dialog hook answered ${res.status}`)
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) })
}

export function readScene(app, workspace, scene) {
  return readFileSync(join(app.scriptsDir, workspace, scene, 'main.py'), 'utf8')
}

export { sleep, waitFor }

// The fake chat server built beside the program. script(replies) answers every request with the next
// of replies; requests() gives the chat bodies it was sent, parsed.
export async function startChat() {
  const bin = join(dirname(programPath()), 'tests/fakes/fake_chat_server')
  if (!existsSync(bin)) throw new Error(`fake chat server missing: ${bin}`)
  const proc = track(spawn(bin, [], { stdio: ['ignore', 'pipe', 'inherit'] }))
  let out = ''
  proc.stdout.on('data', (d) => (out += d))
  const url = await waitFor(() => /^(http\S+)/m.exec(out)?.[1], 'fake chat server', 10000)
  const post = (path, body) =>
    fetch(url + path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) })
  return {
    url,
    // rules: [{ contains, replies }], the first rule whose text the request contains answers it.
    // more: the rest of the script, such as the model list ({ models: [...] }).
    async scriptRules(rules, more = {}) {
      const res = await post('/fake/script', { rules, ...more })
      if (res.status !== 204) throw new Error(`fake chat server refused the script: ${await res.text()}`)
      await post('/fake/reset', {})
    },
    script(replies) {
      return this.scriptRules([{ contains: '', replies }])
    },
    // Chat requests only: a model list asked for (GET .../models) has no body.
    requests: async () =>
      (await (await fetch(url + '/fake/requests')).json()).filter((r) => r.method === 'POST').map((r) => JSON.parse(r.body)),
    stop: () => proc.kill('SIGTERM'),
  }
}

// One program and one page for a whole test file: started before its first test, closed after its
// last. ready receives {app, ui, page} once they exist.
// start: how the program is started (with its fakes and settings); teardown: what else to stop after it.
export function usePageSession(ready, { awaitWorkbench = true, start = () => startApp(), teardown = () => {} } = {}) {
  let app
  let ui
  before(async () => {
    app = await start()
    ui = await openPage(app.url)
    if (awaitWorkbench) await waitForWorkbench(ui.page)
    ready({ app, ui, page: ui.page })
  })
  after(async () => {
    await ui?.close()
    await app?.cleanup()
    await teardown()
  })
}
