// The AI code workflow through the page: a failing run repaired from the error dialog, an optimisation
// asked for in the "AI优化" dialog and kept in the version rail, a slow answer stopped from the
// overlay, and applied code that the page does not write a second time. The program's custom AI
// provider is the loopback fake chat server.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { callApp, readScene, screenshot, startApp, startChat, usePageSession, waitFor, waitForRunIdle } from './harness.mjs'

let app
let ui
let page
let chat

const SCENE = '示例函数图'
const DIVIDING = 'import matplotlib.pyplot as plt\nk = 1 / 0\nplt.plot([0, 1], [0, k])\nplt.show()\n'
const FIXED = DIVIDING.replace('k = 1 / 0', 'k = 1')
const RED = FIXED.replace('[0, k])', "[0, k], color='red')")

const patch = (from, to) => `>>>Acode\n${from}\n<<<Acode\n>>>Bcode\n${to}\n<<<Bcode\n`

const promptsSent = async () => (await chat.requests()).map((r) => JSON.stringify(r.messages))

usePageSession((s) => ({ app, ui, page } = s), {
  start: async () => {
    chat = await startChat()
    const started = await startApp()
    await callApp(started, 'SaveAISettings', [{ mode: 'custom', url: `${chat.url}/v1`, key: 'sk-test', model: 'fake-model' }])
    return started
  },
  teardown: () => chat?.stop(),
})

const overlay = () => page.locator('[data-testid="ai-overlay"]')
const runButton = () => page.locator('[data-tour="run-button"]')
// The editor's document, line by line; the scenes here are short enough to be drawn whole.
const editorCode = async () =>
  (await page.locator('.cm-content .cm-line').evaluateAll((lines) => lines.map((l) => l.textContent))).join('\n')

async function replaceCode(code) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(code)
}

// The figure the workflow's check left open is closed, so that the next run starts from rest.
async function closeFigure() {
  await callApp(app, 'StopCurrentRun')
  await waitForRunIdle(page)
}

async function eachTheme(name) {
  for (let i = 0; i < 4; i++) {
    const theme = await page.getAttribute('html', 'data-theme')
    await screenshot(page, `${name}-${theme}`)
    await page.evaluate(() => document.querySelector('button[aria-label="切换主题"]').click())
  }
}

// Counts every time the run-error dialog is put on the page from now on.
const watchErrorDialog = () =>
  page.evaluate(() => {
    window.__errorDialogs = 0
    new MutationObserver((changes) => {
      for (const c of changes)
        for (const n of c.addedNodes)
          if (n.nodeType === 1 && (n.id === 'error-title' || n.querySelector?.('#error-title'))) window.__errorDialogs++
    }).observe(document.body, { childList: true, subtree: true })
  })

test('a failing run is repaired from the error dialog and the editor shows the fix', async () => {
  // The first answer leaves the division in place: its failing check belongs to the workflow, which
  // asks again instead of opening the error dialog.
  await chat.script([
    { json: patch('plt.plot([0, 1], [0, k])', "plt.plot([0, 1], [0, k], color='blue')") },
    { json: patch("k = 1 / 0\nplt.plot([0, 1], [0, k], color='blue')", 'k = 1\nplt.plot([0, 1], [0, k])') },
  ])
  await replaceCode(DIVIDING)
  await runButton().click()
  const dialog = page.getByRole('alertdialog', { name: '错误' })
  await dialog.waitFor({ timeout: 30000 })
  assert.match(await dialog.locator('.summary').innerText(), /ZeroDivisionError/)
  assert.equal(readScene(app, '工作区_01', SCENE), DIVIDING)

  await watchErrorDialog()
  await dialog.getByRole('button', { name: 'AI修复' }).click()
  await dialog.waitFor({ state: 'detached' })
  await overlay().waitFor()
  await overlay().waitFor({ state: 'detached', timeout: 60000 })
  assert.equal(await editorCode(), FIXED)
  assert.equal(readScene(app, '工作区_01', SCENE), FIXED)
  // The model was told what failed.
  const prompts = await promptsSent()
  assert.equal(prompts.length, 2)
  assert.match(prompts[0], /ZeroDivisionError/)
  assert.match(prompts[1], /ZeroDivisionError/)
  assert.equal(await page.evaluate(() => window.__errorDialogs), 0)
  await closeFigure()
})

test('an optimisation asked for in the AI优化 dialog is kept in the version rail', async () => {
  await chat.script([{ json: patch('plt.plot([0, 1], [0, k])', "plt.plot([0, 1], [0, k], color='red')") }])
  await page.locator('.cm-content').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'AI优化' }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化' })
  await dialog.getByRole('textbox').fill('把线改成红色')
  await dialog.getByRole('button', { name: '优化' }).click()
  await dialog.waitFor({ state: 'detached' })
  await overlay().waitFor()
  await overlay().waitFor({ state: 'detached', timeout: 60000 })
  assert.equal(await editorCode(), RED)
  assert.match((await promptsSent())[0], /把线改成红色/)

  const rail = page.getByRole('navigation', { name: 'AI 优化版本' })
  const marks = rail.getByRole('button')
  await waitFor(async () => (await marks.count()) === 2, 'two kept versions', 10000)
  assert.deepEqual(await marks.allInnerTexts(), ['版本01', '版本02'])
  assert.match(await marks.nth(1).getAttribute('title'), /把线改成红色/)
  assert.match(await marks.nth(1).getAttribute('class'), /active/)
  const kept = await callApp(app, 'ListCodeAIVersions', [SCENE])
  assert.deepEqual(
    kept.map((v) => [v.note, v.code]),
    [
      ['初始版本', FIXED],
      ['把线改成红色', RED],
    ],
  )
  await closeFigure()
  await screenshot(page, 'code-versions')

  // A click on a mark puts that version back into the editor, and back again.
  await marks.nth(0).click()
  await waitFor(async () => (await editorCode()) === FIXED, 'initial version in the editor', 5000)
  await waitFor(() => readScene(app, '工作区_01', SCENE) === FIXED, 'initial version on disk', 10000)
  assert.equal(await marks.count(), 2)
  assert.match(await marks.nth(0).getAttribute('class'), /active/)
  await marks.nth(1).click()
  await waitFor(async () => (await editorCode()) === RED, 'optimised version in the editor', 5000)
  await waitFor(() => readScene(app, '工作区_01', SCENE) === RED, 'optimised version on disk', 10000)
})

test('stopping from the overlay during a slow answer leaves the file unchanged', async () => {
  await chat.script([{ json: patch("color='red'", "color='green'"), headerDelayMs: 60000 }])
  const onDisk = readScene(app, '工作区_01', SCENE)
  await page.locator('.cm-content').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'AI优化' }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化' })
  // The field has the focus, and Ctrl+Enter submits.
  await dialog.getByRole('textbox').waitFor()
  await page.keyboard.insertText('把线改成绿色')
  assert.equal(await dialog.getByRole('textbox').inputValue(), '把线改成绿色')
  await page.keyboard.press('Control+Enter')
  await overlay().waitFor()
  await waitFor(async () => (await promptsSent()).length === 1, 'the request to the model', 10000)
  await page.waitForTimeout(400) // let the glow and the mascot settle for the pictures
  await eachTheme('code-overlay')

  await overlay().getByRole('button', { name: '中断 AI 生成' }).click()
  const confirm = page.getByRole('alertdialog', { name: '中断 AI 生成' })
  await confirm.getByRole('button', { name: '中断', exact: true }).click()
  await confirm.waitFor({ state: 'detached', timeout: 10000 })
  await overlay().waitFor({ state: 'detached', timeout: 2000 })
  // The session has ended once the editor can be optimised again.
  await page.locator('.cm-content').click({ button: 'right' })
  await waitFor(
    async () => !(await page.getByRole('menuitem', { name: 'AI优化' }).isDisabled()),
    'AI优化 offered again',
    15000,
  )
  await page.keyboard.press('Escape')
  assert.equal(readScene(app, '工作区_01', SCENE), onDisk)
  assert.equal(await editorCode(), onDisk)
  // No version is kept for a stopped optimisation.
  assert.equal((await callApp(app, 'ListCodeAIVersions', [SCENE])).length, 2)
})

test('a refused AI request ends the optimisation in the error dialog and keeps no version', async () => {
  await chat.script([{ error: 401, body: 'invalid api key', contentType: 'text/plain' }])
  const onDisk = readScene(app, '工作区_01', SCENE)
  await page.getByRole('button', { name: '优化', exact: true }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化' })
  await dialog.getByRole('textbox').fill('加上标题')
  await dialog.getByRole('button', { name: '优化' }).click()
  const error = page.getByRole('alertdialog', { name: '错误' })
  await error.waitFor({ timeout: 30000 })
  assert.match(await error.locator('.summary').innerText(), /AI 服务返回失败：invalid api key/)
  await overlay().waitFor({ state: 'detached', timeout: 10000 })
  await error.getByRole('button', { name: '关闭' }).click()
  await error.waitFor({ state: 'detached' })
  assert.equal(readScene(app, '工作区_01', SCENE), onDisk)
  assert.equal(await editorCode(), onDisk)
  assert.equal((await callApp(app, 'ListCodeAIVersions', [SCENE])).length, 2)
})

test('code the workflow applied is written by the backend alone, not again by the page', async () => {
  const purple = readScene(app, '工作区_01', SCENE).replace("color='red'", "color='purple'")
  await chat.script([{ json: patch("color='red'", "color='purple'") }])
  const written = []
  const watchSaves = (req) => {
    const body = req.postData() ?? ''
    if (body.includes('"SaveScript"')) written.push(JSON.parse(body).args[1])
  }
  page.on('request', watchSaves)
  await page.getByRole('button', { name: '优化', exact: true }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化' })
  await dialog.getByRole('textbox').fill('把线改成紫色')
  await dialog.getByRole('button', { name: '优化' }).click()
  await overlay().waitFor()
  await overlay().waitFor({ state: 'detached', timeout: 60000 })
  assert.equal(await editorCode(), purple)
  // Long enough for several ticks of the page's background save.
  await page.waitForTimeout(2000)
  page.off('request', watchSaves)
  assert.deepEqual(written.filter((code) => code === purple), [])
  assert.equal(readScene(app, '工作区_01', SCENE), purple)
  await closeFigure()
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
