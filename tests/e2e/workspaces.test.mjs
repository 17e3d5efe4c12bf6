// Creating, switching, renaming and deleting workspaces through the picker.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { readScene, screenshot, usePageSession, waitFor } from './harness.mjs'

let app
let ui
let page

const trigger = () => page.locator('.picker .trigger')
const box = () => page.getByRole('dialog', { name: '工作区' })
const wsRow = (name) => page.locator(`.ws-row[data-workspace="${name}"]`)
const rows = () => page.locator('.scene-row .label').allInnerTexts()

async function openBox() {
  await trigger().click()
  await box().waitFor()
}

async function currentIs(name) {
  await waitFor(async () => (await trigger().innerText()).includes(`WORKSPACE · ${name}`), `workspace ${name}`, 8000)
}

usePageSession((s) => ({ app, ui, page } = s))

test('creating a workspace makes it current with one scene of its name', async () => {
  await openBox()
  await page.getByRole('button', { name: '＋ 新建工作区' }).click()
  const field = page.getByPlaceholder('输入工作区名称……')
  await field.fill('立体几何')
  await field.press('Enter')
  await box().waitFor({ state: 'detached' })
  await currentIs('立体几何')
  assert.deepEqual(await rows(), ['立体几何'])
  assert.match(readScene(app, '立体几何', '立体几何'), /立体几何\.py/)
})

test('the picker lists workspaces with their scene counts and filters them', async () => {
  await openBox()
  assert.equal(await wsRow('工作区_01').locator('.ws-count').innerText(), '1 个场景')
  assert.equal(await wsRow('立体几何').locator('.ws-count').innerText(), '1 个场景')
  await screenshot(page, '05-workspace-picker')
  await page.getByPlaceholder('搜索工作区').fill('几何')
  assert.equal(await page.locator('.ws-row').count(), 1)
  await page.getByPlaceholder('搜索工作区').press('Escape')
  await box().waitFor({ state: 'detached' })
})

test('switching workspaces saves edits first', async () => {
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('\n# 切换前的修改\n')
  await openBox()
  await wsRow('工作区_01').click()
  await currentIs('工作区_01')
  assert.deepEqual(await rows(), ['示例函数图'])
  assert.match(readScene(app, '立体几何', '立体几何'), /# 切换前的修改/)
})

test('the current workspace cannot be deleted', async () => {
  await openBox()
  await wsRow('工作区_01').click({ button: 'right' })
  assert.equal(await wsRow('工作区_01').getByRole('button', { name: '删除' }).isDisabled(), true)
  await page.keyboard.press('Escape')
  await box().waitFor({ state: 'detached' })
})

test('renaming a workspace', async () => {
  await openBox()
  await wsRow('立体几何').click({ button: 'right' })
  await wsRow('立体几何').getByRole('button', { name: '重命名' }).click()
  const field = wsRow('立体几何').locator('input')
  assert.equal(await field.inputValue(), '立体几何')
  await field.fill('平面几何')
  await field.press('Enter')
  await wsRow('平面几何').waitFor()
  assert.equal(existsSync(join(app.scriptsDir, '平面几何')), true)
  assert.equal(existsSync(join(app.scriptsDir, '立体几何')), false)
})

test('deleting a workspace takes two clicks', async () => {
  await wsRow('平面几何').click({ button: 'right' })
  await wsRow('平面几何').getByRole('button', { name: '删除' }).click()
  await wsRow('平面几何').getByRole('button', { name: '确认删除' }).click()
  await wsRow('平面几何').waitFor({ state: 'detached' })
  assert.equal(existsSync(join(app.scriptsDir, '平面几何')), false)
  assert.equal(await page.locator('.ws-row').count(), 1)
  await page.keyboard.press('Escape')
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
