// The notes panel: a note with formulas written in place, pictures pasted and dropped, preview and
// removal, a design card in the note, the AI corner actions, and the panel in every theme.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { makeAppRoot, screenshot, startApp, usePageSession, waitFor } from './harness.mjs'

let app
let page

// The free mode has a service (never reached: the workflow's start is answered by the test), so the AI
// actions start without asking for a provider first.
usePageSession((s) => ({ app, page } = s), {
  start: () => startApp(makeAppRoot(), { GLYPHWICK_FREE_API_BASE_URL: 'http://127.0.0.1:9/free/v1' }),
})

const SCENE = '示例函数图'
const sceneDir = () => join(app.scriptsDir, '工作区_01', SCENE)
const noteOnDisk = () => readFileSync(join(sceneDir(), 'note.md'), 'utf8')
const assets = () => readdirSync(join(sceneDir(), 'assets')).sort()
// A press in the sidebar's top corner, on nothing that acts.
const pressOutside = () => page.mouse.click(6, 6)
const mathState = () => page.locator('.note-doc').getAttribute('data-math')

// A picture made in the page, handed over as the clipboard or drag data of a synthetic event.
async function sendPicture(eventType, selector, { name, color, y, width = 320, height = 180 } = {}) {
  await page.evaluate(
    async ({ eventType, selector, name, color, y, width, height }) => {
      const canvas = document.createElement('canvas')
      canvas.width = width
      canvas.height = height
      const ctx = canvas.getContext('2d')
      ctx.fillStyle = color
      ctx.fillRect(0, 0, width, height)
      ctx.fillStyle = '#fff'
      ctx.beginPath()
      ctx.arc(width / 2, height / 2, height / 3.6, 0, Math.PI * 2)
      ctx.fill()
      const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'))
      const data = new DataTransfer()
      data.items.add(new File([blob], name, { type: 'image/png' }))
      const target = document.querySelector(selector)
      const box = target.getBoundingClientRect()
      const at = { clientX: box.left + 40, clientY: y ?? box.top + 10, bubbles: true, cancelable: true }
      if (eventType === 'paste') {
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      } else {
        target.dispatchEvent(new DragEvent('dragover', { ...at, dataTransfer: data }))
        target.dispatchEvent(new DragEvent('drop', { ...at, dataTransfer: data }))
      }
    },
    { eventType, selector, name, color, y, width, height },
  )
}

const NOTE = [
  '抛物线 $y = x^2$ 在 $x_0$ 处的切线',
  '',
  '$$',
  '\\int_0^1 x^2\\,dx = \\frac{1}{3}',
  '$$',
  '',
  '两张票 $5 and $6，不是公式',
].join('\n')

test('a note with formulas is written in place and typeset', async () => {
  assert.equal(await page.locator('[data-tour="note-panel"]').isVisible(), true)
  // The example scene's note has no formula: MathJax, a script of its own, is not fetched.
  const typesetLoaded = () =>
    page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/typeset-[^/]*\.js$/.test(e.name)))
  assert.equal(await typesetLoaded(), false)
  await page.getByRole('button', { name: '继续写点什么' }).click()
  const field = page.locator('.note-field')
  await field.waitFor()
  await field.fill(NOTE)
  await waitFor(() => noteOnDisk() === NOTE, 'the note on disk', 5000)
  // A press outside the field ends editing and shows the rendered note.
  await pressOutside()
  await field.waitFor({ state: 'detached' })
  await waitFor(async () => (await mathState()) === 'done', 'formulas typeset', 20000)
  assert.equal(await typesetLoaded(), true)
  assert.equal(await page.locator('.note-md .math-inline svg').count(), 2)
  assert.equal(await page.locator('.note-md .math-display svg').count(), 1)
  assert.match(await page.locator('.note-md').first().innerText(), /两张票 \$5 and \$6，不是公式/)
})

test('a pasted picture goes in at the caret, a dropped one where it is dropped', async () => {
  await page.getByRole('button', { name: '继续写点什么' }).click()
  const field = page.locator('.note-field')
  await field.waitFor()
  // Caret at the end of the first line.
  await field.evaluate((el) => el.setSelectionRange(el.value.indexOf('\n'), el.value.indexOf('\n')))
  await sendPicture('paste', '.note-field', { name: 'tangent.png', color: '#3a6ea5' })
  await waitFor(() => assets().length === 1, 'the pasted picture on disk', 10000)
  assert.deepEqual(assets(), ['001-tangent.png'])
  await waitFor(() => noteOnDisk().includes('![001-tangent](<assets/001-tangent.png>)'), 'its reference', 5000)
  const lines = noteOnDisk().split('\n')
  assert.equal(lines[0], '抛物线 $y = x^2$ 在 $x_0$ 处的切线')
  assert.equal(lines[2], '![001-tangent](<assets/001-tangent.png>)')

  await pressOutside()
  await page.locator('.note-image').first().waitFor()
  // Dropped above the middle of the first block: the picture goes before everything else.
  const first = await page.locator('.note-doc .block').first().boundingBox()
  await sendPicture('drop', '.note-scroll', { name: 'area.png', color: '#a55b3a', y: first.y + 4 })
  await waitFor(() => assets().length === 2, 'the dropped picture on disk', 10000)
  await waitFor(() => noteOnDisk().startsWith('![001-area](<assets/001-area.png>)\n\n抛物线'), 'the drop at the start', 5000)
  assert.equal(await page.locator('.note-image').count(), 2)
})

test('preview zooms a picture; removal deletes it from the note and the disk', async () => {
  const image = page.locator('.note-image[data-note-path="assets/001-tangent.png"]')
  await image.hover()
  await image.getByRole('button', { name: '预览图片' }).click()
  const preview = page.locator('.note-preview')
  await preview.waitFor()
  await preview.getByRole('button', { name: '放大' }).click()
  await preview.getByRole('button', { name: '放大' }).click()
  assert.equal(await preview.locator('.scale').innerText(), '140%')
  await preview.getByRole('button', { name: '恢复原始大小' }).click()
  assert.equal(await preview.locator('.scale').innerText(), '100%')
  await screenshot(page, 'notes-preview')
  await preview.getByRole('button', { name: '关闭预览' }).click()
  await preview.waitFor({ state: 'detached' })

  await image.hover()
  await image.getByRole('button', { name: '移除图片' }).click()
  await waitFor(() => assets().length === 1 && !noteOnDisk().includes('001-tangent'), 'the picture gone', 5000)
  assert.equal(await page.locator('.note-image').count(), 1)
})

test('a design card stands in the note as a picture of its SVG', async () => {
  const dir = join(sceneDir(), 'design_cards', 'card-001')
  mkdirSync(dir, { recursive: true })
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><style>body{display:none}</style>' +
    '<rect width="400" height="200" fill="#f6f1e7"/><path d="M20 180 Q 200 -60 380 180" stroke="#3a6ea5" stroke-width="4" fill="none"/></svg>'
  writeFileSync(join(dir, 'plan.py'), 'plt.plot(x, x**2)\n')
  writeFileSync(join(dir, 'preview.svg'), svg)
  writeFileSync(join(dir, 'meta.json'), JSON.stringify({ id: 'card-001', createdAt: 1, updatedAt: 1, title: '切线草图', order: 1 }, null, 2))
  writeFileSync(join(sceneDir(), 'note.md'), `${noteOnDisk()}\n\n:::design-card{id="card-001"}\n\n:::design-card{id="gone"}`)
  // Another scene and back: the note and the card list are read again.
  await page.getByRole('button', { name: '新建场景' }).click()
  await page.getByPlaceholder('导数切线').fill('第二个')
  await page.getByRole('button', { name: '创建', exact: true }).click()
  await page.locator('.scene-row.current[data-scene="第二个"]').waitFor()
  await page.locator(`.scene-row[data-scene="${SCENE}"]`).click()
  const card = page.locator('.card-block')
  await card.waitFor()
  assert.match(await card.innerText(), /\[design-card-01\]\s*切线草图/)
  assert.match(await card.locator('img').getAttribute('src'), /^data:image\/svg\+xml/)
  assert.equal(await page.locator('.card-missing').innerText(), '设计卡片已失效 gone')
  // The card's own <style> is inside a picture: the page is untouched.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).display), 'block')

  // In the text field the marker reads as its token and is written back as the marker.
  await page.getByRole('button', { name: '继续写点什么' }).click()
  const field = page.locator('.note-field')
  assert.match(await field.inputValue(), /\[design-card-01\]/)
  await field.press('End')
  await field.type(' ')
  await waitFor(() => noteOnDisk().includes(':::design-card{id="card-001"}'), 'the marker kept', 5000)
  assert.doesNotMatch(noteOnDisk(), /\[design-card-01\]/)
  await pressOutside()
  await field.waitFor({ state: 'detached' })
})

test('the panel in every theme', async () => {
  await waitFor(async () => (await mathState()) === 'done', 'formulas typeset', 20000)
  for (const theme of ['moon', 'warm', 'cyan', 'black']) {
    await waitFor(async () => (await page.getAttribute('html', 'data-theme')) === theme, `theme ${theme}`, 2000).catch(
      async () => {
        throw new Error(`expected theme ${theme}, have ${await page.getAttribute('html', 'data-theme')}`)
      },
    )
    await screenshot(page, `notes-${theme}`)
    await page.getByRole('button', { name: '切换主题' }).click()
  }
})

test('the layout buttons on the spine', async () => {
  const mode = () => page.evaluate(() => localStorage.getItem('glyphwick:workspace:layout-mode'))
  // The spine slides with the grid for half a second; a click during the slide may land beside the button.
  const press = async (name) => {
    await page.waitForFunction(() => document.getAnimations().length === 0)
    await page.getByRole('button', { name }).click()
  }
  await press('展示笔记区')
  assert.equal(await mode(), 'note')
  await screenshot(page, 'notes-note-only')
  await press('展示笔记区')
  assert.equal(await mode(), 'split')
  await press('展示代码区')
  assert.equal(await mode(), 'code')
  assert.equal(await page.getByRole('button', { name: '可视化' }).count(), 0)
  await press('并列展示')
  assert.equal(await mode(), 'split')
})

test('the right-click menu offers what applies to the selection', async () => {
  const menu = page.getByRole('menu')
  const entries = () => menu.getByRole('menuitem').allInnerTexts()
  const area = page.locator('.note-image[data-note-path="assets/001-area.png"]')
  await area.click({ button: 'right' })
  await menu.waitFor()
  assert.deepEqual(await entries(), ['预览', '生成设计卡片', '生成可视化', '移除'])
  await menu.getByRole('menuitem', { name: '预览' }).click()
  await page.locator('.note-preview').waitFor()
  await page.getByRole('button', { name: '关闭预览' }).click()
  // The right-click selected the picture; a click puts it back.
  assert.match((await area.getAttribute('class')) ?? '', /selected/)
  await area.click()
  assert.doesNotMatch((await area.getAttribute('class')) ?? '', /selected/)

  const pane = await page.locator('.note-scroll').boundingBox()
  await page.mouse.click(pane.x + 40, pane.y + pane.height - 20, { button: 'right' })
  await menu.waitFor()
  assert.deepEqual(await entries(), ['生成设计卡片', '生成可视化', '插入图片'])
  // Opened near the window's bottom, it is moved up to stay whole.
  const box = await menu.boundingBox()
  assert.ok(box.y + box.height <= page.viewportSize().height, `menu reaches ${box.y + box.height}`)
  await screenshot(page, 'notes-menu')
  await pressOutside()
  await menu.waitFor({ state: 'detached' })
})

// Width and height of a PNG from its header.
const pngSize = (bytes) => [bytes.readUInt32BE(16), bytes.readUInt32BE(20)]

test('"可视化" sends the selection: picture blocks, the text around selected pictures, pictures bounded to 2048 px', async () => {
  const sent = []
  await page.route('**/api/call', async (route) => {
    const body = JSON.parse(route.request().postData() ?? '{}')
    if (body.method !== 'StartAIWorkflow') return route.continue()
    sent.push(body.args[0])
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ result: { sessionId: 'e2e', state: 'working' } }) })
  })
  // A wide picture at the end of the note.
  await page.getByRole('button', { name: '继续写点什么' }).click()
  const field = page.locator('.note-field')
  await field.waitFor()
  await sendPicture('paste', '.note-field', { name: 'wide.png', color: '#4a7a4a', width: 4000, height: 1200 })
  await waitFor(() => assets().includes('001-wide.png'), 'the wide picture on disk', 10000)
  assert.deepEqual(pngSize(readFileSync(join(sceneDir(), 'assets/001-wide.png'))), [4000, 1200])
  await pressOutside()
  await field.waitFor({ state: 'detached' })

  // First a picture block, then a text that runs over a card and the wide picture's reference.
  const area = page.locator('.note-image[data-note-path="assets/001-area.png"]')
  await area.click()
  assert.match((await area.getAttribute('class')) ?? '', /selected/)
  await page.getByRole('button', { name: '继续写点什么' }).click()
  await field.waitFor()
  await field.evaluate((el) => el.setSelectionRange(el.value.indexOf('两张票'), el.value.length))
  await field.press('Shift+End')

  await page.getByRole('button', { name: '可视化' }).click()
  await waitFor(() => sent.length === 1, 'the workflow request', 5000)
  const [request] = sent
  assert.equal(request.kind, 'visualize')
  assert.equal(request.sceneName, SCENE)
  assert.equal(request.maxAttempts, 8)
  const items = request.selection.items
  assert.deepEqual(
    items.map((i) => [i.kind, i.relativePath ?? '']),
    [['image', 'assets/001-area.png'], ['text', ''], ['image', 'assets/001-wide.png']],
  )
  assert.match(items[1].text, /^两张票 \$5 and \$6，不是公式/)
  assert.match(items[1].text, /\[设计卡片 01\]\n\n标题:\n切线草图\n\n设计说明:\nplt\.plot\(x, x\*\*2\)/)
  assert.doesNotMatch(items[1].text, /001-wide/)
  // The wide picture went out at most 2048 px wide; the stored one is unchanged.
  const sentSize = await page.evaluate(async (url) => {
    const img = new Image()
    img.src = url
    await img.decode()
    return [img.naturalWidth, img.naturalHeight]
  }, items[2].dataUrl)
  assert.deepEqual(sentSize, [2048, 614])
  assert.deepEqual(pngSize(readFileSync(join(sceneDir(), 'assets/001-wide.png'))), [4000, 1200])
  // While the workflow runs the corner actions are off.
  await pressOutside()
  assert.equal(await page.getByRole('button', { name: '可视化' }).isDisabled(), true)
  await page.unroute('**/api/call')
})
