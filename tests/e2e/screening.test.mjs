// Screening in loopback mode with the real runtime: four live figures as full-screen slides, paging
// both ways by call and by a remote's keys, a slide closed by hand, Escape, and no interpreter left behind.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { ARTIFACTS, REPO, callApp, sleep, usePageSession, waitFor } from './harness.mjs'

let app
let page
usePageSession((s) => ({ app, page } = s))

const scenes = ['幻灯一', '幻灯二', '幻灯三', '幻灯四']
const figure = (name) =>
  `import matplotlib.pyplot as plt\nplt.plot([0, 1, 2], [2, 0, 1])\nplt.title(${JSON.stringify(name)})\n` +
  `plt.gcf().canvas.manager.set_window_title(${JSON.stringify(name)})\nplt.show()\n`

const x = (...args) => execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.display } }).toString().trim()
const activeName = () => {
  try {
    return x('getwindowfocus', 'getwindowname')
  } catch {
    return ''
  }
}
// Live interpreters running a scene of this application root.
function sceneProcesses() {
  const found = []
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let cmd = ''
    let cwd = ''
    let comm = ''
    try {
      cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8')
      comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
      cwd = readlinkSync(`/proc/${pid}/cwd`)
      if (readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.startsWith('Z')) continue
    } catch {
      continue
    }
    // The interpreter itself, not the sandbox's two bwrap processes around it (a cold start) nor the
    // run's first process and init forked before it (a warm start).
    if (!/\/python[0-9.]*$/.test(cmd.split('\0')[0]) || comm.startsWith('glyphwick-')) continue
    const scene = scenes.find((s) => cwd.startsWith(`${app.root}/Scripts/`) && cwd.endsWith(`/${s}`))
    if (scene) found.push({ pid: Number(pid), scene })
  }
  return found
}
const running = (scene) => sceneProcesses().filter((p) => p.scene === scene)

// A stand-in zoom helper: the test client with the helper's window class, logging hot-key messages.
const zoomLog = () => join(app.root, 'zoom.log')
function installFakeZoomHelper() {
  const client = join(REPO, 'build/asan/tests/platform/x11/x11_test_client')
  assert.ok(existsSync(client), `build the test client first: ${client}`)
  const dir = join(app.root, 'resources/screeningzoom')
  mkdirSync(dir, { recursive: true })
  const helper = join(dir, 'glyphwick-zoom')
  writeFileSync(helper, `#!/bin/sh\nexec ${client} --class ZoomItOwner --unmapped --log ${zoomLog()}\n`)
  chmodSync(helper, 0o755)
}
const zoomMessages = () => (existsSync(zoomLog()) ? readFileSync(zoomLog(), 'utf8').trim().split('\n') : [])

test('four scenes start as full-screen slides, the current one on top and focused', async () => {
  installFakeZoomHelper()
  for (const name of scenes) {
    await callApp(app, 'CreateScript', [name])
    await callApp(app, 'SaveScript', [name, figure(name)])
  }
  const state = await callApp(app, 'StartScreening', [
    { sceneNames: scenes, startIndex: 0, poolSize: 3, animation: 'crossfade' },
  ])
  assert.equal(state.active, true)
  assert.deepEqual(state.sceneNames, scenes)
  assert.equal(state.currentSceneName, '幻灯一')
  await waitFor(() => activeName() === '幻灯一', 'the first slide to take the focus', 90000)
  const geometry = x('getwindowfocus', 'getwindowgeometry')
  assert.match(geometry, /Position: 0,0/)
  assert.match(geometry, /Geometry: 1600x1000/)
  await waitFor(() => sceneProcesses().length === 3, 'a pool of three', 60000)
  assert.deepEqual(sceneProcesses().map((p) => p.scene).sort(), scenes.slice(0, 3).sort())
})

test('NextScreeningPage moves on, the slide just left stays warm and PreviousScreeningPage steps back to it', async () => {
  const [first] = running('幻灯一')
  const index = async () => (await callApp(app, 'GetScreeningState')).currentSceneName
  await callApp(app, 'NextScreeningPage')
  await waitFor(() => activeName() === '幻灯二', 'the second slide', 60000)
  // The slide takes the focus at the end of its transition, just before the session moves its index.
  await waitFor(async () => (await index()) === '幻灯二', 'the index', 10000)
  await waitFor(() => running('幻灯四').length === 1, 'the pool to move on', 30000)
  assert.deepEqual(running('幻灯一').map((p) => p.pid), [first.pid])
  await callApp(app, 'PreviousScreeningPage')
  await waitFor(() => activeName() === '幻灯一', 'the first slide again', 30000)
  await waitFor(async () => (await index()) === '幻灯一', 'the index', 10000)
  assert.deepEqual(running('幻灯一').map((p) => p.pid), [first.pid])
})

test("a remote's keys move both ways and jump; GoToScreeningPage refuses a page that does not exist", async () => {
  const index = async () => (await callApp(app, 'GetScreeningState')).currentSceneName
  for (const [keys, name] of [
    ['Next', '幻灯二'],
    ['Right', '幻灯三'],
    ['Prior', '幻灯二'],
    ['4 Return', '幻灯四'],
    ['Home', '幻灯一'],
    ['End', '幻灯四'],
    ['BackSpace', '幻灯三'],
    ['Up', '幻灯二'],
  ]) {
    x('key', ...keys.split(' '))
    await waitFor(async () => activeName() === name && (await index()) === name, `${keys} to show ${name}`, 60000)
    // A key during a transition is dropped, as a double click is: the next one waits for the end.
    await sleep(1200)
  }
  await assert.rejects(callApp(app, 'GoToScreeningPage', [4]), /页码 4 超出范围：放映共 4 页，页码从 0 到 3/)
  assert.equal(await index(), '幻灯二')
})

test('a slide closed by hand is started again', async () => {
  await waitFor(() => activeName() === '幻灯二' && running('幻灯二').length === 1, 'the slide to have the focus', 30000)
  const [before] = running('幻灯二')
  // Ctrl+W closes a figure window (q no longer does while screening); pressed again should a busy figure miss it.
  let pressedAt = 0
  await waitFor(
    () => {
      if (running('幻灯二').some((p) => p.pid !== before.pid)) return true
      if (Date.now() - pressedAt > 5000 && running('幻灯二').some((p) => p.pid === before.pid)) {
        x('key', 'ctrl+w')
        pressedAt = Date.now()
      }
      return false
    },
    'the scene to start again',
    60000,
  )
  await waitFor(() => activeName() === '幻灯二', 'the restarted slide to be shown', 60000)
})

test('SaveAndRun is refused while screening', async () => {
  await assert.rejects(callApp(app, 'SaveAndRun', ['幻灯一', figure('幻灯一')]), /请先退出放映模式，再运行单个场景/)
})

test('a right-click on a slide shows the menu and choosing live zoom sends its hot key', async () => {
  x('mousemove', '800', '500')
  x('click', '3')
  await waitFor(() => {
    try {
      return x('search', '--onlyvisible', '--class', 'GlyphwickMenu').length > 0
    } catch {
      return false
    }
  }, 'the menu', 20000)
  mkdirSync(ARTIFACTS, { recursive: true })
  execFileSync('import', ['-window', 'root', join(ARTIFACTS, 'screening-menu.png')], {
    env: { ...process.env, DISPLAY: app.display },
  })
  x('mousemove', '830', '518')
  x('click', '1')
  await waitFor(() => zoomMessages().includes('hotkey 23041'), 'the live-zoom hot key', 20000)
  await callApp(app, 'ToggleScreeningDraw')
  await waitFor(() => zoomMessages().includes('hotkey 23042'), 'the pen hot key', 20000)
  assert.deepEqual(zoomMessages(), ['hotkey 23041', 'hotkey 23042'])
})

test('Escape ends the session and no interpreter is left', async () => {
  x('key', 'Escape')
  await waitFor(async () => !(await callApp(app, 'GetScreeningState')).active, 'the session to end', 30000)
  await waitFor(() => sceneProcesses().length === 0, 'every scene process to end', 15000)
  const state = await callApp(app, 'GetScreeningState')
  assert.equal(state.sceneNames, null)
  await sleep(200)
  assert.deepEqual(await callApp(app, 'StopScreening'), { handled: false, message: '当前没有放映会话' })
})

test('the top bar opens the dialog, starts the chosen scenes and stops them again', async () => {
  await page.goto(app.url)
  const button = page.locator('.topbar .tool', { hasText: /放映/ })
  await button.waitFor({ timeout: 30000 })
  assert.equal((await button.innerText()).trim(), '放映模式')
  await button.click()
  const dialog = page.getByRole('dialog', { name: '放映模式' })
  await dialog.waitFor()
  const rows = dialog.getByRole('option')
  await rows.filter({ hasText: '幻灯三' }).click()
  await rows.filter({ hasText: '幻灯二' }).click()
  const labels = await rows.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, '')))
  assert.ok(labels.includes('幻灯三02') && labels.includes('幻灯二03'), labels.join(' '))
  await dialog.getByRole('button', { name: '开始放映' }).click()
  await page.waitForFunction(() => document.querySelector('.topbar .tool.active')?.textContent?.includes('放映中'), null, {
    timeout: 30000,
  })
  const state = await callApp(app, 'GetScreeningState')
  assert.equal(state.sceneNames.length, 3)
  assert.equal(state.sceneNames[1], '幻灯三')
  await button.click()
  await page.waitForFunction(() => !document.querySelector('.topbar .tool.active'), null, { timeout: 30000 })
  await waitFor(() => sceneProcesses().length === 0, 'every scene process to end', 15000)
})

test('预演 marks each chosen scene and leaves no interpreter; a failing scene gives its error', async () => {
  await page.goto(app.url)
  const button = page.locator('.topbar .tool', { hasText: /放映/ })
  await button.waitFor({ timeout: 30000 })
  await button.click()
  const dialog = page.getByRole('dialog', { name: '放映模式' })
  await dialog.waitFor()
  const rows = dialog.getByRole('option')
  const second = rows.filter({ hasText: '幻灯二' })
  if ((await second.getAttribute('aria-selected')) !== 'true') await second.click()
  const chosen = await dialog.locator('[role=option][aria-selected=true] .name').allInnerTexts()
  assert.ok(chosen.includes('幻灯二'), chosen.join(' '))
  await dialog.getByRole('button', { name: '预演' }).click()
  for (const name of chosen) {
    const label = rows.filter({ hasText: name }).locator('.rehearsal')
    await label.filter({ hasText: /就绪|较慢/ }).waitFor({ timeout: 60000 })
  }
  await waitFor(() => sceneProcesses().length === 0, 'every rehearsed scene to end', 15000)

  await callApp(app, 'CreateScript', ['坏幻灯'])
  await callApp(app, 'SaveScript', ['坏幻灯', 'import matplotlib.pyplot as plt\nx = 1/0\nplt.show()\n'])
  const failed = await callApp(app, 'RehearseScreeningScene', ['坏幻灯'])
  assert.equal(failed.status, 'failed')
  assert.equal(failed.error, 'ZeroDivisionError: division by zero')
  await dialog.getByRole('button', { name: '取消' }).click()
})
