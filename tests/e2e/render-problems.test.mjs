// A figure that opens but cannot be drawn as written: the page shows a dismissible notice by the run
// controls with the problem's text, and offers no AI repair while nothing can take one.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { screenshot, usePageSession, waitForRunIdle } from './harness.mjs'

let ui
let page

const runButton = () => page.locator('[data-tour="run-button"]')
const notice = () => page.locator('[data-test="run-problem"]')

async function replaceCode(code) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(code)
}

usePageSession((s) => ({ ui, page } = s))

test('a character no font has shows 图已打开，但绘制时有问题： with the missing glyph', async () => {
  // U+E0100 (a variation selector) is in none of the runtime's fonts.
  await replaceCode('import matplotlib.pyplot as plt\n\nplt.title("\\U000E0100")\nplt.plot([0, 1], [1, 0])\nplt.show()\n')
  await runButton().click()
  await notice().waitFor({ timeout: 60000 })
  assert.equal(await notice().locator('.lead').innerText(), '图已打开，但绘制时有问题：')
  assert.equal(
    await notice().locator('.text').innerText(),
    'Glyph 917760 (\\N{VARIATION SELECTOR-17}) missing from current font.',
  )
  // The AI workflow takes the repair from the notice.
  assert.equal(await notice().getByRole('button', { name: 'AI修复' }).count(), 1)
  // The notice does not block: the run goes on and can be stopped from under it.
  assert.equal((await runButton().innerText()).trim(), '停止运行')
  await screenshot(page, '20-render-problem')
  await notice().getByRole('button', { name: '关闭' }).click()
  await notice().waitFor({ state: 'detached' })
  await runButton().click()
  await waitForRunIdle(page)
  assert.equal(await page.getByRole('alertdialog').count(), 0)
})

test('a clean figure shows no notice', async () => {
  await replaceCode(
    'import matplotlib.pyplot as plt\n\nfig = plt.figure()\nplt.title("$y = x$")\nplt.plot([0, 1], [0, 1])\n' +
      't = fig.canvas.new_timer(interval=1500)\nt.add_callback(plt.close, fig)\nt.start()\nplt.show()\n',
  )
  await runButton().click()
  await page.waitForFunction(
    () => document.querySelector('[data-tour="run-button"]')?.textContent?.trim() === '停止运行',
    null,
    { timeout: 30000 },
  )
  await page.waitForFunction(
    () => document.querySelector('[data-tour="run-button"]')?.textContent?.trim() === '运行场景',
    null,
    { timeout: 60000 },
  )
  assert.equal(await notice().count(), 0)
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
