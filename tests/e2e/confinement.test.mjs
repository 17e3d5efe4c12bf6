// Confinement of scene processes as the teacher sees it: its row in the settings dialog, and, on a
// machine that cannot confine, the one question before the AI's code first runs.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { callApp, openPage, screenshot, startApp, startChat, waitForRunIdle, waitForWorkbench } from './harness.mjs'

const BLUE = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='blue')\nplt.show()\n"
const patch = (from, to) => `>>>Acode\n${from}\n<<<Acode\n>>>Bcode\n${to}\n<<<Bcode\n`

async function settingsRow(page, label = '场景进程隔离') {
  await page.getByRole('button', { name: '设置', exact: true }).click()
  const dialog = page.getByRole('dialog', { name: '设置' })
  const row = dialog.locator('li', { hasText: label })
  await row.waitFor()
  const text = await row.innerText()
  return { dialog, text }
}

async function withApp(extraEnv, body) {
  const chat = await startChat()
  const app = await startApp(undefined, extraEnv)
  await callApp(app, 'SaveAISettings', [{ mode: 'custom', url: `${chat.url}/v1`, key: 'sk-test', model: 'fake-model' }])
  const ui = await openPage(app.url)
  try {
    await waitForWorkbench(ui.page)
    const page = ui.page
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+A')
    await page.keyboard.press('Delete')
    await page.keyboard.insertText(BLUE)
    await body({ app, page, chat })
  } finally {
    await ui.close()
    await app.cleanup()
    chat.stop()
  }
}

async function optimize(page) {
  await page.locator('.cm-content').click({ button: 'right' })
  await page.getByRole('menuitem', { name: 'AI优化' }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化' })
  await dialog.getByRole('textbox').fill('把线改成红色')
  await dialog.getByRole('button', { name: '优化' }).click()
}

test('the settings dialog says that scenes run confined', async () => {
  await withApp({}, async ({ page }) => {
    const { text } = await settingsRow(page)
    assert.match(text, /已启用（bubblewrap/)
    await screenshot(page, 'confinement-settings')
  })
})

test('the settings dialog says when scenes start warm', async () => {
  await withApp({}, async ({ app, page }) => {
    // The warm interpreter is made in the background once the runtime is ready.
    for (let i = 0; i < 600; i++) {
      const items = (await callApp(app, 'GetEnvironmentStatus')).items
      if (items.find((item) => item.key === 'warm_starts')?.status === 'ok') break
      await new Promise((r) => setTimeout(r, 100))
    }
    const { text } = await settingsRow(page, '场景预热')
    assert.match(text, /已就绪/)
    await screenshot(page, 'warm-starts-settings')
  })
})

test('where scenes cannot be confined, the AI asks once before its code runs', async () => {
  await withApp({ GLYPHWICK_TEST_CONFINEMENT: 'off' }, async ({ app, page, chat }) => {
    const { dialog, text } = await settingsRow(page)
    assert.match(text, /未启用：场景进程隔离已关闭/)
    await dialog.getByRole('button', { name: '关闭' }).click()

    await chat.script([{ json: patch("color='blue'", "color='red'") }])
    // Declined: nothing is asked of the AI, nothing changes.
    await optimize(page)
    const question = page.getByRole('alertdialog', { name: 'AI 生成的代码将在未受保护的环境中运行……' })
    await question.waitFor()
    await screenshot(page, 'confinement-question')
    await question.getByRole('button', { name: '取消' }).click()
    await question.waitFor({ state: 'detached' })
    assert.equal((await chat.requests()).length, 0)

    // Agreed: the session runs, and the next one is not asked about again.
    await optimize(page)
    await question.waitFor()
    await question.getByRole('button', { name: '仍然运行' }).click()
    await page.locator('[data-testid="ai-overlay"]').waitFor({ state: 'detached', timeout: 60000 })
    await waitForRunIdle(page, 60000).catch(() => {})
    assert.equal((await chat.requests()).length, 1)
    await callApp(app, 'StopCurrentRun')

    await chat.script([{ json: patch("color='red'", "color='green'") }])
    await optimize(page)
    await page.locator('[data-testid="ai-overlay"]').waitFor({ state: 'detached', timeout: 60000 })
    assert.equal(await question.count(), 0)
    assert.equal((await chat.requests()).length, 1)
    assert.equal((await callApp(app, 'GetSceneConfinement')).unconfinedAllowed, true)
  })
})
