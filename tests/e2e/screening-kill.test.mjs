// A program killed with SIGKILL during screening, with live zoom on: its full-screen slides and the
// zoom helper end with it (they watch the program's lifeline pipe), and the pointer is free.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'
import { test } from 'node:test'
import { callApp, usePageSession, waitFor } from './harness.mjs'

let app
usePageSession((s) => ({ app } = s))

// Live processes whose command line matches.
function processes(match) {
  const found = []
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      if (readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z')) continue
      if (match(cmd)) found.push(Number(pid))
    } catch {
      continue
    }
  }
  return found
}

test('slides and the zoom helper end when the program is killed', async () => {
  const x = (...args) =>
    execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim()
  const slides = () => processes((cmd) => cmd.includes(`${app.root}/Scripts/`) && cmd.includes('main.py'))
  const helpers = () => processes((cmd) => cmd.includes('glyphwick-zoom'))
  // Only the overlay of the helper covers the screen without a window manager's frame or a name.
  const overlays = () =>
    execFileSync('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: app.display } })
      .toString()
      .split('\n')
      .filter((line) => /has no name\): \(\) {2}1600x1000\+0\+0/.test(line)).length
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
  await waitFor(() => slides().length >= 2 && helpers().length === 1, 'the slides and the helper', 60000)
  await callApp(app, 'ToggleScreeningLiveZoom')
  await waitFor(() => overlays() === 1, 'the zoom overlay', 30000)

  process.kill(app.pid, 'SIGKILL')
  await waitFor(() => app.exited(), 'the program to die', 15000)
  await waitFor(() => slides().length === 0, 'every slide to end', 60000)
  await waitFor(() => helpers().length === 0 && overlays() === 0, 'the helper and its overlay to end', 30000)
  // Nothing holds the pointer: it moves and a right-click comes back.
  x('mousemove', '120', '80', 'click', '3')
  assert.match(x('getmouselocation'), /^x:120 y:80 /)
})
