// Running a figure script, stopping it, and a failing script's error dialog.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { screenshot, usePageSession, waitForRunIdle } from './harness.mjs'

let app
let ui
let page

const runButton = () => page.locator('[data-tour="run-button"]')

async function replaceCode(code) {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.press('Delete')
  await page.keyboard.insertText(code)
}

usePageSession((s) => ({ app, ui, page } = s))

test('running a figure script turns the button into 停止运行 and stopping turns it back', async () => {
  assert.equal((await runButton().innerText()).trim(), '运行场景')
  await runButton().click()
  await page.waitForFunction(
    () => document.querySelector('[data-tour="run-button"]')?.textContent?.trim() === '停止运行',
    null,
    { timeout: 30000 },
  )
  await page.waitForTimeout(300) // let the button's colour transition end
  await screenshot(page, '06-running')
  await runButton().click()
  await waitForRunIdle(page)
  assert.equal(await page.getByRole('alertdialog').count(), 0)
})

test('a failing script opens 错误 with the exception as summary', async () => {
  await replaceCode('import math\n\nvalues = [1, 2, 0]\nprint(values[0] / values[2])\n')
  await runButton().click()
  const dialog = page.getByRole('alertdialog', { name: '错误' })
  await dialog.waitFor({ timeout: 30000 })
  assert.equal(await dialog.locator('.summary').innerText(), 'ZeroDivisionError: division by zero')
  await dialog.getByText('查看详情').click()
  assert.match(await dialog.locator('pre').innerText(), /Traceback[\s\S]*values\[0\] \/ values\[2\]/)
  await screenshot(page, '07-error-dialog')
  assert.equal((await runButton().innerText()).trim(), '运行场景')
  await dialog.getByRole('button', { name: '关闭' }).click()
  await dialog.waitFor({ state: 'detached' })
})

test('the editor search finds matches and counts them', async () => {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+f')
  const field = page.locator('.search-bar input')
  await field.waitFor()
  assert.equal(await page.locator('.search-bar .counter').innerText(), '0/0')
  await field.fill('values')
  assert.equal(await page.locator('.search-bar .counter').innerText(), '1/3')
  await field.press('Enter')
  assert.equal(await page.locator('.search-bar .counter').innerText(), '2/3')
  await field.press('ArrowUp')
  await field.press('ArrowUp')
  assert.equal(await page.locator('.search-bar .counter').innerText(), '3/3')
  assert.equal(await page.locator('.cm-search-match').count(), 3)
  await screenshot(page, '08-search')
  await field.press('Escape')
  assert.equal(await page.locator('.cm-search-match').count(), 0)
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
