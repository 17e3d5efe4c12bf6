// First start, scene list operations, editing, themes: one program and one browser for the file.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { readScene, reopen, screenshot, usePageSession, waitFor, waitForWorkbench } from './harness.mjs'

let app
let ui
let page

const rows = () => page.locator('.scene-row .label').allInnerTexts()
const current = () => page.locator('.scene-row.current .label').innerText()
// The editor draws one element per line (all of them for short scripts).
const editorText = () =>
  page.evaluate(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'))

usePageSession((s) => ({ app, ui, page } = s), { awaitWorkbench: false })

test('first start shows the example scene and its code', async () => {
  await screenshot(page, '01-loading')
  await waitForWorkbench(page)
  assert.deepEqual(await rows(), ['示例函数图'])
  assert.equal(await current(), '示例函数图')
  assert.match(await page.locator('.picker .trigger').innerText(), /WORKSPACE · 工作区_01/)
  const code = await editorText()
  assert.match(code, /示例函数图\.py/)
  assert.equal(code.trim(), readScene(app, '工作区_01', '示例函数图').trim())
  assert.equal(await page.title(), 'Glyphwick')
  assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN')
  await screenshot(page, '02-workbench-moon')
})

test('editing code reaches main.py on disk', async () => {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('\n# 已编辑：切线\n')
  await waitFor(() => readScene(app, '工作区_01', '示例函数图').includes('# 已编辑：切线'), 'the edit on disk', 5000)
})

test('a long script scrolls inside the editor while the page stays in place', async () => {
  const original = readScene(app, '工作区_01', '示例函数图')
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.insertText(Array.from({ length: 300 }, (_, i) => `\ny${i} = ${i}`).join(''))
  await page.keyboard.press('Control+End')
  await page.waitForTimeout(300) // the editor scrolls its last line into view on the next frame
  const layout = await page.evaluate(() => ({
    page: document.scrollingElement.scrollTop,
    editor: document.querySelector('.cm-scroller').scrollTop,
    runButton: document.querySelector('[data-tour="run-button"]').getBoundingClientRect().top,
    paneBottom: document.querySelector('.editor-pane').getBoundingClientRect().bottom,
    height: innerHeight,
  }))
  assert.equal(layout.page, 0)
  assert.ok(layout.editor > 0, 'the editor scrolled itself')
  assert.ok(layout.runButton >= 0, 'the top bar is still on the screen')
  assert.ok(layout.paneBottom <= layout.height, 'the editor ends inside the window')
  await page.keyboard.press('Control+A')
  await page.keyboard.insertText(original)
  await waitFor(() => readScene(app, '工作区_01', '示例函数图') === original, 'the script put back', 5000)
})

async function createScene(name) {
  await page.getByRole('button', { name: '新建场景' }).click()
  const field = page.getByPlaceholder('导数切线')
  await field.waitFor()
  await field.fill(name)
  await screenshot(page, '03-create-dialog')
  await page.getByRole('button', { name: '创建', exact: true }).click()
  // One click is enough, also when it lands while the list sync runs.
  await field.waitFor({ state: 'detached' })
  await page.locator(`.scene-row[data-scene="${name}"]`).waitFor()
  await waitFor(async () => (await current()) === name, `${name} to become current`, 5000)
}

test('creating scenes', async () => {
  await createScene('导数切线')
  await createScene('抛物线')
  assert.deepEqual(await rows(), ['示例函数图', '导数切线', '抛物线'])
  assert.match(await editorText(), /抛物线\.py/)
  assert.match(readScene(app, '工作区_01', '抛物线'), /抛物线\.py/)
})

test('a blank name creates nothing and keeps the dialog open', async () => {
  await page.getByRole('button', { name: '新建场景' }).click()
  await page.getByPlaceholder('导数切线').fill('   ')
  assert.equal(await page.getByRole('button', { name: '创建', exact: true }).isDisabled(), true)
  await page.keyboard.press('Enter')
  assert.equal(await page.getByPlaceholder('导数切线').isVisible(), true)
  await page.keyboard.press('Escape')
  await page.getByPlaceholder('导数切线').waitFor({ state: 'detached' })
  assert.equal((await rows()).length, 3)
})

test('renaming a scene inline', async () => {
  const row = page.locator('.scene-row[data-scene="导数切线"]')
  await row.click({ button: 'right' })
  await row.getByRole('button', { name: '重命名' }).click()
  const field = row.locator('input')
  assert.equal(await field.inputValue(), '导数切线')
  await field.fill('切线与法线')
  await field.press('Enter')
  await page.locator('.scene-row[data-scene="切线与法线"]').waitFor()
  assert.deepEqual(await rows(), ['示例函数图', '切线与法线', '抛物线'])
  assert.equal(await current(), '切线与法线')
})

test('drag to reorder scenes', async () => {
  const from = await page.locator('.scene-row[data-scene="抛物线"]').boundingBox()
  const to = await page.locator('.scene-row[data-scene="示例函数图"]').boundingBox()
  await page.mouse.move(from.x + 40, from.y + from.height / 2)
  await page.mouse.down()
  await page.waitForTimeout(180)
  await page.mouse.move(to.x + 40, to.y + 4, { steps: 8 })
  assert.equal(await page.locator('.ghost').isVisible(), true)
  await page.mouse.up()
  await waitFor(async () => (await rows())[0] === '抛物线', 'the new order', 5000)
  assert.deepEqual(await rows(), ['抛物线', '示例函数图', '切线与法线'])
  // A short press is a click, not a drag.
  await page.locator('.scene-row[data-scene="示例函数图"]').click()
  await waitFor(async () => (await current()) === '示例函数图', 'selection by click', 5000)
  assert.deepEqual(await rows(), ['抛物线', '示例函数图', '切线与法线'])
})

test('deleting a scene takes two clicks', async () => {
  const row = page.locator('.scene-row[data-scene="切线与法线"]')
  await row.click({ button: 'right' })
  await row.getByRole('button', { name: '删除' }).click()
  await row.getByRole('button', { name: '确认删除' }).click()
  await row.waitFor({ state: 'detached', timeout: 5000 })
  assert.deepEqual(await rows(), ['抛物线', '示例函数图'])
  await waitFor(async () => (await rows()).length === 2, 'the list after deletion', 3000)
})

test('the order and the deletion are on disk after a reload', async () => {
  await reopen(page, app)
  assert.deepEqual(await rows(), ['抛物线', '示例函数图'])
})

test('the theme cycles and survives a reload', async () => {
  assert.equal(await page.getAttribute('html', 'data-theme'), 'moon')
  const toggle = page.getByRole('button', { name: '切换主题' })
  const seen = []
  for (let i = 0; i < 4; i++) {
    await toggle.click()
    seen.push(await page.getAttribute('html', 'data-theme'))
    if (seen.at(-1) === 'moon') continue
    await page.mouse.move(700, 500) // away from the button, and past the colour transitions
    await page.waitForTimeout(300)
    await screenshot(page, `04-workbench-${seen.at(-1)}`)
  }
  assert.deepEqual(seen, ['warm', 'cyan', 'black', 'moon'])
  await toggle.click()
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
  await reopen(page, app)
  assert.equal(await page.getAttribute('html', 'data-theme'), 'warm')
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), bg)
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
