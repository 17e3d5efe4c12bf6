// Figures out of the program through the top bar: exports in print and screen quality, a copy to the
// clipboard, and the thumbnail a run leaves in the scene's row.
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { answerDialog, screenshot, usePageSession, waitFor, waitForRunIdle } from './harness.mjs'

let app
let page

usePageSession((s) => ({ app, page } = s))

const status = () => page.locator('.figure-export [role="status"]')

// Width and height from a PNG's header.
function pngSize(path) {
  const bytes = readFileSync(path)
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', `${path} is a PNG`)
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]
}

async function exportAs(label, path) {
  await answerDialog(app, path)
  await page.getByRole('button', { name: '导出图片' }).click()
  await page.getByRole('menuitem', { name: label }).click()
  await waitFor(async () => (await status().count()) > 0, `confirmation of ${label}`, 90000)
  return status().innerText()
}

test('导出图片 writes the figure in print and screen quality, named in the confirmation', async () => {
  const print = join(app.root, '练习卷', '图1.png')
  const screen = join(app.root, '练习卷', '图1-屏幕.png')
  assert.equal(await exportAs('PNG（打印，300 dpi）', print), `已导出 ${print}`)
  await screenshot(page, '40-figure-exported')
  assert.equal(await exportAs('PNG（屏幕，150 dpi）', screen), `已导出 ${screen}`)
  const [w300, h300] = pngSize(print)
  const [w150, h150] = pngSize(screen)
  assert.ok(Math.abs(w300 - 2 * w150) <= 1 && Math.abs(h300 - 2 * h150) <= 1, `${w300}x${h300} is twice ${w150}x${h150}`)
  assert.ok(w300 >= 1500, `print width ${w300} px`)

  const pdf = join(app.root, '练习卷', '图1.pdf')
  assert.equal(await exportAs('PDF', pdf), `已导出 ${pdf}`)
  assert.equal(readFileSync(pdf).subarray(0, 5).toString('latin1'), '%PDF-')
})

test('a cancelled save dialog writes nothing and says nothing', async () => {
  await answerDialog(app, '')
  await page.getByRole('button', { name: '导出图片' }).click()
  await page.getByRole('menuitem', { name: 'SVG' }).click()
  await waitFor(async () => (await page.getByRole('button', { name: '导出图片' }).isEnabled()), 'export finished', 90000)
  assert.equal(await status().count(), 0)
  assert.equal(await page.getByRole('alertdialog').count(), 0)
})

test('复制图片 puts the figure on the clipboard as a PNG', async () => {
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
  await page.getByRole('button', { name: '导出图片' }).click()
  await page.getByRole('menuitem', { name: '复制图片' }).click()
  await waitFor(
    async () => {
      const error = page.getByRole('alertdialog')
      if ((await error.count()) > 0) throw new Error(`copy failed: ${await error.innerText()}`)
      return (await status().count()) > 0 && (await status().innerText()) === '已复制'
    },
    '已复制',
    90000,
  )
  const types = await page.evaluate(async () => (await navigator.clipboard.read()).flatMap((item) => item.types))
  assert.ok(types.includes('image/png'), `clipboard holds ${types}`)
})

test('a run leaves a thumbnail of the figure in the scene row', async () => {
  const sceneDir = join(app.scriptsDir, '工作区_01', '示例函数图')
  const before = readdirSync(sceneDir).sort()
  await page.getByRole('button', { name: '运行场景' }).click()
  const thumb = page.locator('.scene-row.active .thumb, .scene-row .thumb').first()
  await thumb.waitFor({ timeout: 90000 })
  await waitFor(async () => (await thumb.evaluate((img) => img.naturalWidth)) > 0, 'thumbnail drawn', 15000)
  await screenshot(page, '41-scene-thumbnail')
  assert.deepEqual(readdirSync(sceneDir).sort(), before, 'nothing was added to the scene folder')
  await page.getByRole('button', { name: '停止运行' }).click()
  await waitForRunIdle(page)
})
