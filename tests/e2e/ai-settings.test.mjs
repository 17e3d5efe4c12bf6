// The "AI模型服务商" dialog: custom settings saved there reach the chat endpoint with their key and
// model, the free card drops the key again, and fast typing in the key field leaves exactly the last
// key, sealed on disk and there again after a restart. The fake chat server plays both endpoints.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { callApp, makeAppRoot, openPage, screenshot, startApp, startChat, waitFor, waitForRunIdle, waitForWorkbench } from './harness.mjs'

let chat
let app
let ui
let page
let env
// Across both page sessions: every console text, and the script errors the harness collects.
const consoleTexts = []
const problems = []

const CUSTOM = { url: '', key: 'sk-e2e-custom-0123456789', model: 'fake-model-e2e' }
const REFUSED_KEY = 'sk-refused-key-abcdef'
const TYPED_KEY = 'sk-proj-Zq7Xw2Lm9Rt4Vb6Nc8Hd1Jf3Kg5Ps0Ty'
const CODE = 'import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()\n'

async function openSession() {
  ui = await openPage(app.url)
  page = ui.page
  page.on('console', (m) => consoleTexts.push(m.text()))
  await waitForWorkbench(page)
}

async function closeSession() {
  problems.push(...ui.problems)
  await ui.close()
  ui = null
}

before(async () => {
  chat = await startChat()
  CUSTOM.url = `${chat.url}/v1`
  env = { GLYPHWICK_FREE_API_BASE_URL: `${chat.url}/free/v1` }
  app = await startApp(makeAppRoot(), env)
  await openSession()
})

after(async () => {
  await ui?.close()
  await app?.cleanup()
  chat?.stop()
})

const dialog = () => page.getByRole('dialog', { name: 'AI模型服务商' })
const card = (name) => dialog().getByRole('button', { name, exact: true })
const field = (label) => dialog().getByLabel(label, { exact: true })
const settingsFile = () => readFileSync(join(app.root, 'config/ai-settings.json'), 'utf8')
const stored = () => callApp(app, 'GetAISettings')
// What the fake chat server received, headers included.
const received = async () => (await fetch(`${chat.url}/fake/requests`)).json()
const header = (request, name) =>
  Object.entries(request.headers).find(([k]) => k.toLowerCase() === name.toLowerCase())?.[1]

async function openDialog() {
  await page.getByRole('button', { name: 'AI模型服务商' }).click()
  await dialog().waitFor()
}

async function closeDialog() {
  await dialog().getByRole('button', { name: '关闭' }).click()
  await dialog().waitFor({ state: 'detached' })
}

async function eachTheme(name) {
  for (let i = 0; i < 4; i++) {
    const theme = await page.getAttribute('html', 'data-theme')
    await page.waitForTimeout(400) // the colours' transitions end
    await screenshot(page, `${name}-${theme}`)
    // The theme button lies behind the dialog; the page's own cycle is what it calls.
    await page.evaluate(() => document.querySelector('button[aria-label="切换主题"]').click())
  }
}

async function replaceCode(code) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(code)
}

// One optimisation through the "优化" button; returns what the chat server received for it.
async function optimise(request) {
  await chat.script([{ json: `>>>Acode\nplt.plot([0, 1], [0, 1])\n<<<Acode\n>>>Bcode\nplt.plot([0, 1], [1, 0])\n<<<Bcode\n` }])
  await replaceCode(CODE)
  await page.getByRole('button', { name: '优化', exact: true }).click()
  const box = page.getByRole('dialog', { name: 'AI优化' })
  await box.getByRole('textbox').fill(request)
  await box.getByRole('button', { name: '优化' }).click()
  await box.waitFor({ state: 'detached' })
  const overlay = page.locator('[data-testid="ai-overlay"]')
  await overlay.waitFor({ state: 'detached', timeout: 60000 })
  // The figure the workflow's check opened is closed again.
  await callApp(app, 'StopCurrentRun')
  // The stop's event reaches the page after the window's process has been reaped, seconds under load.
  await waitForRunIdle(page, 60000)
  const requests = (await received()).filter((r) => r.path.endsWith('/chat/completions'))
  assert.ok(requests.length >= 1, 'the optimisation reached the chat server')
  return requests
}

test('custom settings saved in the dialog go with the next AI request', async () => {
  assert.deepEqual(await stored(), { mode: 'free', url: '', key: '', model: '' })
  await openDialog()
  assert.equal(await card('免费体验').getAttribute('aria-pressed'), 'true')
  assert.equal(await card('自定义').getAttribute('aria-pressed'), 'false')
  assert.equal(await field('KEY').getAttribute('type'), 'password')
  assert.equal(await field('MODEL').getAttribute('placeholder'), 'gpt-5.5')

  await card('自定义').click()
  await field('URL').fill(CUSTOM.url)
  await field('KEY').fill(CUSTOM.key)
  await field('MODEL').fill(CUSTOM.model)
  await waitFor(async () => (await stored()).model === CUSTOM.model, 'the custom settings saved', 10000)
  assert.deepEqual(await stored(), { mode: 'custom', ...CUSTOM })
  assert.equal(await card('自定义').getAttribute('aria-pressed'), 'true')
  assert.match(await dialog().locator('[data-testid="ai-option-custom"]').getAttribute('class'), /current/)
  await eachTheme('ai-settings-custom')
  await closeDialog()

  const [request] = await optimise('把线反过来')
  assert.equal(request.path, '/v1/chat/completions')
  assert.equal(header(request, 'Authorization'), `Bearer ${CUSTOM.key}`)
  assert.equal(JSON.parse(request.body).model, CUSTOM.model)

  // An endpoint that quotes the key back in its refusal does not get it shown.
  await chat.script([{ error: 401, body: `invalid api key ${CUSTOM.key}`, contentType: 'text/plain' }])
  await page.getByRole('button', { name: '优化', exact: true }).click()
  const box = page.getByRole('dialog', { name: 'AI优化' })
  await box.getByRole('textbox').fill('加上标题')
  await box.getByRole('button', { name: '优化' }).click()
  const error = page.getByRole('alertdialog', { name: '错误' })
  await error.waitFor({ timeout: 30000 })
  const shown = await error.innerText()
  assert.match(shown, /invalid api key \*{8}/)
  assert.doesNotMatch(shown, new RegExp(CUSTOM.key))
  await page.locator('[data-testid="ai-overlay"]').waitFor({ state: 'detached', timeout: 10000 })
  await error.getByRole('button', { name: '关闭' }).click()
  await error.waitFor({ state: 'detached' })
})

test('the free card drops the key from AI requests and keeps the custom fields', async () => {
  await openDialog()
  // The dialog shows what is saved.
  assert.equal(await field('URL').inputValue(), CUSTOM.url)
  assert.equal(await field('KEY').inputValue(), CUSTOM.key)
  // Chosen from the keyboard.
  await card('免费体验').focus()
  await page.keyboard.press('Enter')
  await waitFor(async () => (await stored()).mode === 'free', 'free mode saved', 10000)
  assert.deepEqual(await stored(), { mode: 'free', ...CUSTOM })
  assert.equal(await card('免费体验').getAttribute('aria-pressed'), 'true')
  assert.match(await dialog().locator('.fields').getAttribute('class'), /dimmed/)
  // Dimmed, yet editable.
  assert.equal(await field('MODEL').isEditable(), true)
  await eachTheme('ai-settings-free')
  // The support link is a build setting: without one there is no link at all; with one it opens in
  // the browser and leaves the cards as they are.
  const link = dialog().getByRole('link', { name: '支持我们让它延续更久' })
  if ((await link.count()) === 0) {
    assert.equal((await dialog().locator('#ai-free-line').innerText()).trim(), '免费 AI 额度，')
  } else {
    const opened = []
    await page.route('**/api/call', async (route) => {
      const body = JSON.parse(route.request().postData() ?? '{}')
      if (body.method !== 'BrowserOpenURL') return route.continue()
      opened.push(body.args[0])
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: null }) })
    })
    await card('自定义').click()
    await waitFor(async () => (await stored()).mode === 'custom', 'custom mode saved', 10000)
    await link.click()
    await waitFor(() => opened.length === 1, 'the support page opened', 5000)
    await page.unroute('**/api/call')
    assert.equal(opened[0], await link.getAttribute('href'))
    assert.equal(await card('自定义').getAttribute('aria-pressed'), 'true')
    await card('免费体验').click()
    await waitFor(async () => (await stored()).mode === 'free', 'free mode saved again', 10000)
  }
  // A press on the backdrop closes the dialog.
  await page.mouse.click(6, 6)
  await dialog().waitFor({ state: 'detached' })

  const requests = await optimise('把线再反过来')
  const request = requests.at(-1)
  assert.equal(request.path, '/free/v1/chat/completions')
  assert.equal(header(request, 'Authorization'), undefined)
  assert.equal(JSON.parse(request.body).model, 'free-plan')
  assert.doesNotMatch(JSON.stringify(request), new RegExp(CUSTOM.key))
})

test('a refused save is shown without the key it echoes, and the field goes back to what is saved', async () => {
  await openDialog()
  await card('自定义').click()
  await waitFor(async () => (await stored()).mode === 'custom', 'custom mode saved', 10000)
  // A backend that refuses the save and quotes the record back.
  await page.route('**/api/call', async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}')
    if (body.method !== 'SaveAISettings') return route.continue()
    const error = `无法保存 AI 设置：${JSON.stringify(body.args[0])}`
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error }) })
  })
  try {
    await field('KEY').fill(REFUSED_KEY)
    const error = page.getByRole('alertdialog', { name: '错误' })
    await error.waitFor({ timeout: 10000 })
    const shown = await error.innerText()
    assert.match(shown, /无法保存 AI 设置/)
    assert.doesNotMatch(shown, new RegExp(REFUSED_KEY))
    await error.getByRole('button', { name: '关闭' }).click()
    await error.waitFor({ state: 'detached' })
  } finally {
    await page.unroute('**/api/call')
  }
  assert.equal(await field('KEY').inputValue(), CUSTOM.key)
  assert.deepEqual(await stored(), { mode: 'custom', ...CUSTOM })
  await closeDialog()
})

test('fast typing in the key field leaves exactly the last key, sealed on disk and kept across a restart', async () => {
  // Every SaveAISettings call the page makes, and how many were on their way at once.
  const saves = []
  let inFlight = 0
  let mostInFlight = 0
  const isSave = (r) => r.url().endsWith('/api/call') && JSON.parse(r.postData() ?? '{}').method === 'SaveAISettings'
  page.on('request', (r) => {
    if (!isSave(r)) return
    saves.push(JSON.parse(r.postData()).args[0].key)
    mostInFlight = Math.max(mostInFlight, ++inFlight)
  })
  const settled = (r) => isSave(r) && inFlight--
  page.on('requestfinished', settled)
  page.on('requestfailed', settled)

  await openDialog()
  await field('KEY').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.type(TYPED_KEY)
  assert.equal(await field('KEY').inputValue(), TYPED_KEY)
  await waitFor(() => saves.length === TYPED_KEY.length + 1 && inFlight === 0, 'every save answered', 30000)
  assert.equal(mostInFlight, 1)
  assert.deepEqual(saves, ['', ...[...TYPED_KEY].map((_, i) => TYPED_KEY.slice(0, i + 1))])
  assert.deepEqual(await stored(), { ...CUSTOM, mode: 'custom', key: TYPED_KEY })

  const onDisk = settingsFile()
  assert.doesNotMatch(onDisk, new RegExp(TYPED_KEY.slice(8, 20)))
  assert.equal(JSON.parse(onDisk).mode, 'custom')

  // Reopened, the dialog shows the page's settings.
  await closeDialog()
  await openDialog()
  assert.equal(await field('KEY').inputValue(), TYPED_KEY)
  await closeDialog()

  // After a restart on the same root the key opens again, and the page shows it.
  await closeSession()
  await app.stop()
  app = await startApp(app.root, env)
  await openSession()
  assert.deepEqual(await stored(), { ...CUSTOM, mode: 'custom', key: TYPED_KEY })
  await openDialog()
  assert.equal(await field('KEY').inputValue(), TYPED_KEY)
  assert.equal(await card('自定义').getAttribute('aria-pressed'), 'true')
  await closeDialog()
})

test('no key reached the page console, and the page raised no script errors', () => {
  for (const key of [CUSTOM.key, TYPED_KEY, REFUSED_KEY]) {
    assert.equal(
      consoleTexts.some((t) => t.includes(key)),
      false,
    )
  }
  assert.deepEqual([...problems, ...ui.problems], [])
})
