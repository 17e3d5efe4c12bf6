// The AI code workflow through the bound methods of the serve page: the program's custom AI provider,
// saved with SaveAISettings, is the loopback fake chat server; figures open on the test's Xvfb.
import assert from 'node:assert/strict'
import { after, before, test } from 'node:test'
import { callApp, openPage, readScene, startApp, startChat, waitFor, waitForWorkbench } from './harness.mjs'

let app
let ui
let chat
let events

const BLUE = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='blue')\nplt.show()\n"
const DIVIDING = 'import matplotlib.pyplot as plt\nk = 1 / 0\nplt.plot([0, 1], [0, k])\nplt.show()\n'

const patch = (before, after) => `>>>Acode\n${before}\n<<<Acode\n>>>Bcode\n${after}\n<<<Bcode\n`

const promptsSent = async () =>
  (await chat.requests()).map((r) => r.messages.at(-1).content).map((c) =>
    typeof c === 'string' ? c : c.find((p) => p.type === 'text').text,
  )

// The program's event stream, read from outside the page as the page reads it.
async function listen(appUrl) {
  const url = new URL(appUrl)
  const res = await fetch(new URL(`/api/events?token=${url.searchParams.get('token')}`, url))
  const seen = []
  const reader = res.body.getReader()
  const decoder = new TextDecoder()
  let buffer = ''
  let stopped = false
  ;(async () => {
    while (!stopped) {
      const { value, done } = await reader.read().catch(() => ({ done: true }))
      if (done) return
      buffer += decoder.decode(value, { stream: true })
      let cut
      while ((cut = buffer.indexOf('\n\n')) >= 0) {
        const frame = buffer.slice(0, cut)
        buffer = buffer.slice(cut + 2)
        const name = /^event: (.*)$/m.exec(frame)?.[1]
        const data = /^data: (.*)$/m.exec(frame)?.[1]
        if (name) seen.push({ name, payload: data ? JSON.parse(data) : null })
      }
    }
  })()
  return {
    seen,
    since: (mark) => seen.slice(mark),
    end: (sessionId) =>
      waitFor(
        () =>
          seen.find(
            (e) =>
              ['ai:workflow_succeeded', 'ai:workflow_failed', 'ai:workflow_interrupted'].includes(e.name) &&
              e.payload.sessionId === sessionId,
          ),
        `end of ${sessionId}`,
        120000,
      ),
    close() {
      stopped = true
      reader.cancel().catch(() => {})
    },
  }
}

before(async () => {
  app = await startApp()
  ui = await openPage(app.url)
  await waitForWorkbench(ui.page)
  chat = await startChat()
  events = await listen(app.url)
  await callApp(app, 'SaveAISettings', [{ mode: 'custom', url: `${chat.url}/v1`, key: 'test-key', model: 'fake-model' }])
  await callApp(app, 'SaveScript', ['示例函数图', BLUE])
})

after(async () => {
  events?.close()
  chat?.stop()
  await ui?.close()
  await app?.cleanup()
})

async function start(kind, code, extra = {}) {
  const settings = await callApp(app, 'GetAISettings')
  return callApp(app, 'StartAIWorkflow', [
    {
      kind,
      sceneName: '示例函数图',
      currentCode: code,
      instruction: kind === 'optimize' ? '把线改成红色' : '',
      errorText: '',
      selection: { items: [] },
      maxAttempts: 8,
      settings: { mode: settings.mode, url: settings.url, key: settings.key, model: settings.model },
      ...extra,
    },
  ])
}

test('an optimisation succeeds on its first attempt and leaves its figure open', async () => {
  await chat.script([{ json: patch("color='blue'", "color='red'") }])
  const mark = events.seen.length
  const session = await start('optimize', BLUE)
  assert.equal(session.state, 'working')
  const end = await events.end(session.sessionId)
  assert.equal(end.name, 'ai:workflow_succeeded')
  assert.deepEqual(end.payload, { sessionId: session.sessionId, sceneName: '示例函数图', attempt: 1 })
  // The page's own refreshes (scripts:loaded) may come in between.
  const names = events
    .since(mark)
    .map((e) => e.name)
    .filter((n) => n.startsWith('ai:') || n.startsWith('run:') || n === 'script:saved')
  assert.deepEqual(names, [
    'ai:workflow_started',
    'ai:workflow_state_changed',
    'ai:workflow_code_applied',
    'ai:workflow_state_changed',
    'script:saved',
    'run:started',
    'run:ready',
    'ai:workflow_state_changed',
    'ai:workflow_succeeded',
  ])
  const applied = events.since(mark).find((e) => e.name === 'ai:workflow_code_applied').payload
  assert.deepEqual(applied.changedRanges, [{ startLine: 2, endLine: 2 }])
  assert.match(readScene(app, '工作区_01', '示例函数图'), /color='red'/)
  // The figure of the session is open: the run controls see a running scene.
  const stop = await callApp(app, 'StopCurrentRun')
  assert.equal(stop.handled, true)
})

test('a division by zero is repaired on the second attempt with the run error in the request', async () => {
  await chat.script([
    { json: patch('plt.plot([0, 1], [0, k])', "plt.plot([0, 1], [0, k], color='red')") },
    { json: patch('k = 1 / 0', 'k = 1') },
  ])
  const mark = events.seen.length
  const session = await start('optimize', DIVIDING)
  const end = await events.end(session.sessionId)
  assert.equal(end.name, 'ai:workflow_succeeded')
  assert.equal(end.payload.attempt, 2)
  const failed = events.since(mark).find((e) => e.name === 'run:failed').payload
  assert.equal(failed.errorType, 'ZeroDivisionError')
  const prompts = await promptsSent()
  assert.equal(prompts.length, 2)
  assert.ok(prompts[1].includes(`运行错误：\n${failed.error}\n`), prompts[1])
  await callApp(app, 'StopCurrentRun')
})

test('stopping during a hanging script ends the session, kills its run and restores the code', async () => {
  await chat.script([{ json: patch("plt.plot([0, 1], [1, 0], color='blue')\nplt.show()", 'import time\ntime.sleep(300)') }])
  const mark = events.seen.length
  const session = await start('optimize', BLUE)
  await waitFor(() => events.since(mark).find((e) => e.name === 'run:started'), 'run:started', 60000)
  await assert.rejects(callApp(app, 'StopAIWorkflow', ['aiwf-999']), /AI 工作流会话不存在或已结束/)
  await assert.rejects(start('optimize', BLUE), /已有 AI 工作流正在运行，请先等待完成或手动停止/)
  assert.equal(await callApp(app, 'StopAIWorkflow', [session.sessionId]), null)
  const end = await events.end(session.sessionId)
  assert.equal(end.name, 'ai:workflow_interrupted')
  assert.equal(end.payload.message, '已中断 AI 检查')
  const names = events.since(mark).map((e) => e.name)
  assert.ok(names.indexOf('run:stopped') < names.indexOf('ai:workflow_interrupted'), names.join(' '))
  const restored = events.since(mark).filter((e) => e.name === 'ai:workflow_code_applied').at(-1).payload
  assert.equal(restored.code, BLUE)
  assert.equal(restored.changedRanges, null)
  assert.equal(readScene(app, '工作区_01', '示例函数图'), BLUE)
  assert.deepEqual(await callApp(app, 'StopCurrentRun'), { handled: false, message: '当前没有正在运行的 Python 进程' })
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
