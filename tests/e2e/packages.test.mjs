// Scene packages through the top bar's dialog, and a package file dropped on the editor.
import assert from 'node:assert/strict'
import { copyFileSync, existsSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { pathToFileURL } from 'node:url'
import { test } from 'node:test'
import { answerDialog as answerDialogOf, readScene, screenshot, usePageSession, waitFor } from './harness.mjs'

let app
let page

const dialog = () => page.getByRole('dialog', { name: '场景包' })
const rows = () => page.locator('.scene-row .label').allInnerTexts()
const message = () => dialog().getByTestId('package-message')

const answerDialog = (path) => answerDialogOf(app, path)

// A file dropped at the middle of an element, as the window reports it: a text/uri-list of file URLs.
async function dropFile(selector, path) {
  await page.locator(selector).first().evaluate((el, uri) => {
    const box = el.getBoundingClientRect()
    const data = new DataTransfer()
    data.setData('text/uri-list', uri)
    const at = { clientX: box.left + box.width / 2, clientY: box.top + box.height / 2, bubbles: true, cancelable: true }
    el.dispatchEvent(new DragEvent('dragover', { ...at, dataTransfer: data }))
    el.dispatchEvent(new DragEvent('drop', { ...at, dataTransfer: data }))
  }, pathToFileURL(path).href)
}

usePageSession((s) => ({ app, page } = s))

test('the dialog exports the current scene and imports it back as a new one', async () => {
  const target = join(app.root, '导出', '示例')
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('\n# 导出前的修改\n')
  await page.getByRole('button', { name: '导入导出' }).click()
  await dialog().waitFor()
  assert.match(await dialog().innerText(), /当前场景：示例函数图/)

  await answerDialog(target)
  await dialog().getByRole('button', { name: '导出' }).click()
  await waitFor(async () => (await message().count()) > 0, 'export message', 15000)
  assert.equal(await message().innerText(), `已导出到 ${target}.gwk`)
  assert.ok(existsSync(`${target}.gwk`))

  await answerDialog(`${target}.gwk`)
  await dialog().getByRole('button', { name: '导入' }).click()
  await waitFor(async () => (await message().innerText()).startsWith('已导入场景'), 'import message', 15000)
  assert.equal(await message().innerText(), '已导入场景 示例函数图 副本2')
  await screenshot(page, '30-package-dialog')
  await dialog().getByRole('button', { name: '取消' }).click()
  await dialog().waitFor({ state: 'detached' })
  assert.deepEqual(await rows(), ['示例函数图', '示例函数图 副本2'])
  assert.match(readScene(app, '工作区_01', '示例函数图 副本2'), /# 导出前的修改/)
  assert.deepEqual(readdirSync(join(app.root, '.env/tmp')), [])
})

test('a package dropped on the editor is imported; dropped on the sidebar it is not', async () => {
  const pkg = join(app.root, '导出', '示例.gwk')
  const besideTheEditor = join(app.root, '导出', '侧栏.gwk')
  copyFileSync(pkg, besideTheEditor)
  const imports = []
  page.on('request', (r) => {
    const body = r.postData() ?? ''
    if (body.includes('"ImportScenePackageFromPath"')) imports.push(JSON.parse(body).args[0])
  })
  await dropFile('.sidebar', besideTheEditor)
  await dropFile('.editor-col', join(app.root, 'other.zip'))
  await dropFile('.editor-col', pkg)
  await waitFor(async () => (await rows()).length === 3, 'dropped scene', 15000)
  assert.deepEqual(imports, [pkg])
  assert.deepEqual(await rows(), ['示例函数图', '示例函数图 副本2', '示例函数图 副本3'])
  assert.equal(await page.locator('.scene-row:has(.row-main[aria-current="true"]) .label').innerText(), '示例函数图 副本3')
})

test('the workspace picker exports the current workspace and imports it under a free name', async () => {
  const picker = () => page.getByRole('dialog', { name: '工作区' })
  const target = join(app.root, '导出', '全部')
  await page.locator('.picker .trigger').click()
  await picker().waitFor()
  await answerDialog(target)
  await picker().getByRole('button', { name: '导出' }).click()
  await picker().getByRole('button', { name: '导出' }).click()
  await waitFor(() => existsSync(`${target}.gwkw`), 'workspace package', 15000)

  await answerDialog(`${target}.gwkw`)
  await picker().getByRole('button', { name: '导入' }).click()
  await waitFor(
    async () => (await page.locator('.picker .trigger').innerText()).includes('工作区_01 副本2'),
    'imported workspace',
    15000,
  )
  assert.deepEqual(await rows(), ['示例函数图', '示例函数图 副本2', '示例函数图 副本3'])
  assert.match(readScene(app, '工作区_01 副本2', '示例函数图 副本2'), /# 导出前的修改/)
  assert.deepEqual(readdirSync(join(app.root, '.env/tmp')), [])
})
