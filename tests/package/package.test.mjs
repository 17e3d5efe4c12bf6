// The Debian package and the portable archive, unpacked and started as a user would: from another
// working folder, with a fresh HOME and no XDG variables. Each form seeds the tutorial, unpacks its
// runtime, runs a scene to its figure window, and takes a package handed over by a second start.
import assert from 'node:assert/strict'
import { spawn, spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, relative } from 'node:path'
import { describe, it } from 'node:test'
import { REPO, answerDialog, callApp, openPage, waitFor, waitForWorkbench } from '../e2e/harness.mjs'

const PACKAGES = join(REPO, 'build/package')
const SHOW_SCRIPT = 'import matplotlib.pyplot as plt\nplt.plot([0, 1, 2], [0, 1, 4])\nplt.title("run")\nplt.show()\n'

function onlyFile(pattern) {
  const found = readdirSync(PACKAGES).filter((f) => pattern.test(f))
  assert.equal(found.length, 1, `one ${pattern} in build/package, found ${JSON.stringify(found)}`)
  return join(PACKAGES, found[0])
}

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...options })
  if (r.error) throw r.error
  return r
}

function must(cmd, args, options = {}) {
  const r = run(cmd, args, options)
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}:\n${r.stdout}\n${r.stderr}`)
  return r.stdout
}

// Every entry under dir (relative paths), to tell what a start has added.
function listTree(dir) {
  const out = []
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, e.name)
      out.push(relative(dir, p))
      if (e.isDirectory()) walk(p)
    }
  }
  walk(dir)
  return out.sort()
}

// A user's environment: a fresh HOME, no XDG folders named, so the program must use their defaults.
function userEnv(home, display) {
  const env = { ...process.env, HOME: home, DISPLAY: display, TMPDIR: join(home, 'tmp') }
  for (const k of Object.keys(env)) if (k.startsWith('XDG_')) delete env[k]
  mkdirSync(env.TMPDIR, { recursive: true })
  return env
}

async function startXvfb() {
  for (let n = 300 + Math.floor(Math.random() * 200); ; n++) {
    if (existsSync(`/tmp/.X${n}-lock`) || existsSync(`/tmp/.X11-unix/X${n}`)) continue
    const proc = spawn('Xvfb', [`:${n}`, '-noreset', '-nolisten', 'tcp', '-screen', '0', '1600x1000x24'], { stdio: 'ignore' })
    let exited = false
    proc.once('exit', () => (exited = true))
    await waitFor(() => exited || existsSync(`/tmp/.X11-unix/X${n}`), 'Xvfb', 10000)
    if (!exited) return { display: `:${n}`, stop: () => proc.kill('SIGTERM') }
  }
}

function startProgram(bin, cwd, env, args) {
  const proc = spawn(bin, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  let exit = null
  proc.stdout.on('data', (d) => (output += d))
  proc.stderr.on('data', (d) => (output += d))
  proc.once('exit', (code, signal) => (exit = { code, signal }))
  return { proc, output: () => output, exited: () => exit }
}

// The program's events (server-sent), collected by name.
function listen(url) {
  const events = []
  const controller = new AbortController()
  const u = new URL(url)
  const done = fetch(new URL(`/api/events?token=${u.searchParams.get('token')}`, u), { signal: controller.signal })
    .then(async (res) => {
      const decoder = new TextDecoder()
      let pending = ''
      for await (const chunk of res.body) {
        pending += decoder.decode(chunk, { stream: true })
        let end
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const frame = pending.slice(0, end)
          pending = pending.slice(end + 2)
          const name = /^event: (.*)$/m.exec(frame)?.[1]
          const data = /^data: (.*)$/m.exec(frame)?.[1]
          if (name) events.push({ name, data: data ? JSON.parse(data) : null })
        }
      }
    })
    .catch(() => {})
  return {
    events,
    waitFor: (name, timeout) => waitFor(() => events.find((e) => e.name === name), name, timeout),
    async close() {
      controller.abort()
      await done
    },
  }
}

// One form, started from `workDir` with a fresh HOME. `dataRoot` is where that form keeps its data.
async function exercise({ bin, home, workDir, dataRoot, configDir, bySystem }) {
  const xvfb = await startXvfb()
  const env = userEnv(home, xvfb.display)
  const app = startProgram(bin, workDir, env, ['--serve', '--test-hooks'])
  let page
  let events
  try {
    const url = await waitFor(
      () => {
        if (app.exited()) throw new Error(`glyphwick exited ${JSON.stringify(app.exited())}:\n${app.output()}`)
        return /GLYPHWICK_URL (\S+)/.exec(app.output())?.[1]
      },
      'GLYPHWICK_URL',
      60000,
    )
    const handle = { url }
    events = listen(url)

    // The first start seeded the tutorial beside the default workspace.
    assert.ok(statSync(join(dataRoot, 'Scripts/新手引导')).isDirectory(), 'the tutorial workspace is seeded')
    assert.ok(existsSync(join(dataRoot, 'Scripts/工作区_01')), 'the default workspace is made')

    // The first-run tour would take the page to the tutorial workspace; this test works in the default one.
    const { currentVersion } = await callApp(handle, 'GetUpdateStatus')
    await callApp(handle, 'UpdateOnboardingState', [currentVersion, 'completed', 0])

    // The page starts the program: the runtime is unpacked into the data folder.
    const opened = await openPage(url)
    page = opened
    await waitForWorkbench(opened.page, 300000)
    assert.ok(existsSync(join(dataRoot, 'runtime/bin/python3')), 'the runtime is unpacked in the data folder')
    assert.ok(existsSync(configDir), `configuration in ${configDir}`)

    // A scene runs to its figure window.
    await callApp(handle, 'SaveAndRun', ['示例函数图.py', SHOW_SCRIPT])
    const ready = await events.waitFor('run:ready', 180000)
    assert.deepEqual(ready.data, { filename: '示例函数图', message: 'python visualization ready' })
    await callApp(handle, 'StopCurrentRun')
    await events.waitFor('run:stopped', 60000)

    // The updates: refused by the system form, the program's own in the portable one.
    const status = await callApp(handle, 'GetUpdateStatus')
    if (bySystem) {
      assert.equal(status.managedBySystem, true)
      assert.equal(status.message, '由系统软件包管理器更新')
      await assert.rejects(callApp(handle, 'CheckForUpdates', [true]), /系统软件包管理器/)
      await assert.rejects(callApp(handle, 'InstallUpdateAndRestart'), /系统软件包管理器/)
    } else {
      assert.equal(status.managedBySystem, undefined)
    }

    // A second start with a scene package hands it over; the page imports it and shows the scene.
    const exported = join(home, 'exports/图.gwk')
    mkdirSync(join(home, 'exports'), { recursive: true })
    await answerDialog(handle, exported)
    await callApp(handle, 'ExportScenePackage', ['示例函数图'])
    assert.ok(existsSync(exported), 'the scene package was written')
    const rows = await opened.page.locator('.scene-row').count()
    const second = startProgram(bin, join(home, 'exports'), env, ['图.gwk'])
    await waitFor(() => second.exited(), 'the second start to end', 30000)
    assert.deepEqual(second.exited(), { code: 0, signal: null }, second.output())
    await opened.page.waitForFunction((n) => document.querySelectorAll('.scene-row').length === n + 1, rows, {
      timeout: 60000,
    })
    const scripts = await callApp(handle, 'GetScriptList')
    assert.equal(scripts.length, rows + 1, JSON.stringify(scripts))
    assert.deepEqual(opened.problems, [])

    app.proc.kill('SIGTERM')
    await waitFor(() => app.exited(), 'glyphwick to exit', 30000)
    assert.deepEqual(app.exited(), { code: 0, signal: null }, app.output())
  } finally {
    if (page) await page.close()
    if (events) await events.close()
    if (!app.exited()) app.proc.kill('SIGKILL')
    xvfb.stop()
  }
}

describe('the Debian package', () => {
  const deb = onlyFile(/^glyphwick_.*\.deb$/)

  it('declares what it needs and passes lintian', () => {
    const depends = must('dpkg-deb', ['-f', deb, 'Depends'])
    for (const pkg of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libzip4', 'libsodium23', 'bubblewrap', 'p7zip-full',
      'libpython3.11-stdlib', 'libqt5widgets5']) {
      assert.match(depends, new RegExp(`(^|[ ,])${pkg.replace(/[.+]/g, '\\$&')}([ ,(]|$)`), `Depends names ${pkg}: ${depends}`)
    }
    const lint = run('lintian', ['--fail-on', 'error', deb])
    assert.equal(lint.status, 0, `lintian:\n${lint.stdout}\n${lint.stderr}`)
  })

  it('carries a valid desktop entry, icons and the package file types', () => {
    const tmp = mkdtempSync(join(tmpdir(), 'glyphwick-deb-'))
    try {
      must('dpkg-deb', ['-x', deb, tmp])
      const desktop = join(tmp, 'usr/share/applications/glyphwick.desktop')
      const check = run('desktop-file-validate', [desktop])
      assert.equal(check.status, 0, check.stdout + check.stderr)
      assert.doesNotMatch(check.stdout, /error/i)
      const entry = readFileSync(desktop, 'utf8')
      assert.match(entry, /^Categories=Education;Science;Math;$/m)
      assert.match(entry, /^MimeType=application\/x-glyphwick-scene;application\/x-glyphwick-workspace;$/m)
      assert.match(entry, /^Exec=glyphwick %f$/m)
      for (const size of ['16x16', '48x48', '256x256']) {
        const png = readFileSync(join(tmp, `usr/share/icons/hicolor/${size}/apps/glyphwick.png`))
        assert.equal(png.subarray(1, 4).toString(), 'PNG', size)
      }
      assert.ok(existsSync(join(tmp, 'usr/share/icons/hicolor/scalable/apps/glyphwick.svg')))
      // The shared MIME database built from the package's file alone knows both extensions.
      const mime = join(tmp, 'mime')
      mkdirSync(join(mime, 'packages'), { recursive: true })
      must('cp', [join(tmp, 'usr/share/mime/packages/glyphwick.xml'), join(mime, 'packages/')])
      must('update-mime-database', [mime])
      const globs = readFileSync(join(mime, 'globs2'), 'utf8')
      assert.match(globs, /application\/x-glyphwick-scene:\*\.gwk$/m)
      assert.match(globs, /application\/x-glyphwick-workspace:\*\.gwkw$/m)
      assert.equal(readFileSync(join(tmp, 'usr/lib/glyphwick/glyphwick.form'), 'utf8'), 'system\n')
    } finally {
      rmSync(tmp, { recursive: true, force: true })
    }
  })

  it('runs from its unpacked tree with its data in the XDG folders', async () => {
    const tmp = mkdtempSync(join(tmpdir(), 'glyphwick-deb-'))
    try {
      const tree = join(tmp, 'tree')
      must('dpkg-deb', ['-x', deb, tree])
      const home = join(tmp, 'home')
      const workDir = join(tmp, 'work')
      mkdirSync(workDir, { recursive: true })
      const before = listTree(tree)
      await exercise({
        bin: join(tree, 'usr/bin/glyphwick'), // the link in PATH, as the menu entry starts it
        home,
        workDir,
        dataRoot: join(home, '.local/share/glyphwick'),
        configDir: join(home, '.config/glyphwick'),
        bySystem: true,
      })
      assert.deepEqual(listTree(tree), before, 'nothing is written under the installed tree')
      assert.deepEqual(readdirSync(workDir), [], 'nothing is written in the working folder')
    } finally {
      rmSync(tmp, { recursive: true, force: true })
    }
  })
})

describe('the portable archive', () => {
  const archive = onlyFile(/^glyphwick-.*-linux-.*\.tar\.zst$/)

  it('runs where it is unpacked, with its data beside it, from another working folder', async () => {
    const tmp = mkdtempSync(join(tmpdir(), 'glyphwick-portable-'))
    try {
      const unpacked = join(tmp, 'unpacked')
      mkdirSync(unpacked)
      must('tar', ['--zstd', '-xf', archive, '-C', unpacked])
      const [folder] = readdirSync(unpacked)
      const root = join(unpacked, folder)
      assert.equal(readFileSync(join(root, 'glyphwick.form'), 'utf8'), 'portable\n')
      const home = join(tmp, 'home')
      const workDir = join(tmp, 'work')
      mkdirSync(workDir, { recursive: true })
      await exercise({ bin: join(root, 'glyphwick'), home, workDir, dataRoot: root, configDir: join(root, 'config'), bySystem: false })
      assert.deepEqual(readdirSync(workDir), [], 'nothing is written in the working folder')
      assert.ok(!existsSync(join(home, '.local/share/glyphwick')), 'no data in the XDG folders')
    } finally {
      rmSync(tmp, { recursive: true, force: true })
    }
  })
})
