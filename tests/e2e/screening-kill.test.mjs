// A program killed with SIGKILL during screening, with live zoom on: its full-screen slides (forked
// from the warm interpreter or started cold) and the zoom helper end with it (they watch the
// program's lifeline pipe), and the pointer is free. A program stopped with SIGSTOP: Escape still
// leaves zoom and a right-click on a slide leaves the pointer free.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { callApp, makeAppRoot, openPage, startApp, waitFor, waitForWorkbench } from './harness.mjs'

// Live processes: command line, name and folder.
function processes() {
  const found = []
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z')) continue
      found.push({
        pid: Number(pid),
        cmd: readFileSync(`/proc/${pid}/cmdline`, 'utf8'),
        comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(),
        cwd: readlinkSync(`/proc/${pid}/cwd`),
      })
    } catch {
      continue
    }
  }
  return found
}

// A program with two slides on the screen and its zoom helper running; warm: how slides start.
async function screeningProgram(t, warm) {
  const root = makeAppRoot()
  mkdirSync(join(root, 'config'), { recursive: true })
  writeFileSync(join(root, 'config/run-settings.json'), JSON.stringify({ warmInterpreter: warm }))
  const app = await startApp(root)
  const ui = await openPage(app.url)
  t.after(async () => {
    if (!app.exited()) process.kill(app.pid, 'SIGCONT')
    await ui.close()
    await app.cleanup()
  })
  await waitForWorkbench(ui.page)
  return app
}

for (const { warm } of [{ warm: true }, { warm: false }]) {
  test(`${warm ? 'warm' : 'cold'} slides and the zoom helper end when the program is killed`, async (t) => {
    const app = await screeningProgram(t, warm)
    const x = (...args) =>
      execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim()
    const inScenes = (p) => p.cwd.startsWith(`${app.root}/Scripts/`)
    // Every process of a slide: the interpreter, its lifeline watcher and, warm, the run's first
    // process and init, cold, the sandbox's init; the interpreters alone are those not named for a role.
    const slideProcesses = () => processes().filter(inScenes)
    const interpreters = () =>
      slideProcesses().filter((p) => /\/python[0-9.]*$/.test(p.cmd.split('\0')[0]) && !p.comm.startsWith('glyphwick-'))
    const forked = () => slideProcesses().filter((p) => p.comm === 'glyphwick-run')
    const helpers = () => processes().filter((p) => p.cmd.includes('glyphwick-zoom'))
    // Only the overlay of the helper covers the screen without a window manager's frame or a name.
    const overlays = () =>
      execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: app.display } })
        .toString()
        .split('\n')
        .filter((line) => /has no name\): \(\) {2}1600x1000\+0\+0/.test(line)).length
    if (warm)
      await waitFor(
        async () =>
          (await callApp(app, 'GetEnvironmentStatus')).items?.find((i) => i.key === 'warm_starts')?.status === 'ok',
        'the warm interpreter',
        120000,
      )
    const scenes = ['甲', '乙']
    for (const name of scenes) {
      await callApp(app, 'CreateScript', [name])
      await callApp(app, 'SaveScript', [
        name,
        `import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0])\nplt.gcf().canvas.manager.set_window_title(${JSON.stringify(name)})\nplt.show()\n`,
      ])
    }
    await callApp(app, 'StartScreening', [{ sceneNames: scenes, startIndex: 0, poolSize: 3, animation: 'crossfade' }])
    const activeName = () => {
      try {
        return x('getwindowfocus', 'getwindowname')
      } catch {
        return ''
      }
    }
    await waitFor(() => activeName() === '甲', 'the first slide', 90000)
    await waitFor(() => interpreters().length === 2 && helpers().length === 1, 'the slides and the helper', 60000)
    assert.equal(forked().length, warm ? 2 : 0, 'slides started the way the settings ask')
    await callApp(app, 'ToggleScreeningLiveZoom')
    await waitFor(() => overlays() === 1, 'the zoom overlay', 30000)

    process.kill(app.pid, 'SIGKILL')
    await waitFor(() => app.exited(), 'the program to die', 15000)
    await waitFor(() => slideProcesses().length === 0, 'every process of every slide to end', 60000)
    await waitFor(() => helpers().length === 0 && overlays() === 0, 'the helper and its overlay to end', 30000)
    // Nothing holds the pointer: it moves and a right-click comes back.
    x('mousemove', '120', '80', 'click', '3')
    assert.match(x('getmouselocation'), /^x:120 y:80 /)
  })
}

test('a stopped program holds neither the pointer nor the zoom', async (t) => {
  const app = await screeningProgram(t, true)
  const x = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim()
  const overlays = () =>
    execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: app.display } })
      .toString()
      .split('\n')
      .filter((line) => /has no name\): \(\) {2}1600x1000\+0\+0/.test(line)).length
  const activeName = () => {
    try {
      return x('getwindowfocus', 'getwindowname')
    } catch {
      return ''
    }
  }
  await callApp(app, 'CreateScript', ['丙'])
  await callApp(app, 'SaveScript', [
    '丙',
    `import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0])\nplt.gcf().canvas.manager.set_window_title('丙')\nplt.show()\n`,
  ])
  await callApp(app, 'StartScreening', [{ sceneNames: ['丙'], startIndex: 0, poolSize: 3, animation: 'crossfade' }])
  await waitFor(() => activeName() === '丙', 'the slide', 90000)
  await callApp(app, 'ToggleScreeningLiveZoom')
  await waitFor(() => overlays() === 1, 'the zoom overlay', 30000)

  process.kill(app.pid, 'SIGSTOP')
  // Escape is the helper's while a mode is on, whatever the program does.
  x('key', 'Escape')
  await waitFor(() => overlays() === 0, 'zoom to end without the program', 30000)
  // A right-click on a slide is the stopped program's, and still the pointer moves on at once.
  x('mousemove', '800', '500', 'click', '3')
  x('mousemove', '120', '80')
  assert.match(x('getmouselocation'), /^x:120 y:80 /)
  process.kill(app.pid, 'SIGCONT')
})
