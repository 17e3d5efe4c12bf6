// The page keeps every edit and every key: undo per scene, input methods, keyboard use of the lists,
// dialogs that hold the focus, and the loopback token kept out of the address bar.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { callApp, readScene, screenshot, sleep, usePageSession, waitFor, waitForWorkbench } from './harness.mjs'

let app
let ui
let page

const WS = '工作区_01'
const rows = () => page.locator('.scene-row').evaluateAll((els) => els.map((el) => el.dataset.scene))
const row = (name) => page.locator(`.scene-row[data-scene="${name}"]`)
const current = () => page.locator('.scene-row.current').getAttribute('data-scene')
const editorText = () =>
  page.evaluate(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'))
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement
    return {
      tag: el?.tagName ?? '',
      role: el?.getAttribute('role') ?? '',
      current: el?.getAttribute('aria-current') ?? '',
      label: el?.getAttribute('aria-label') ?? '',
      scene: el?.closest('.scene-row')?.dataset.scene ?? '',
      workspace: el?.closest('.ws-row')?.dataset.workspace ?? '',
      inDialog: !!el?.closest('[role="dialog"], [role="alertdialog"]'),
      inEditor: !!el?.closest('.cm-editor'),
    }
  })

// A key press as an input method sends it while a candidate is being chosen.
async function imeKey(key, how) {
  await page.evaluate(
    ({ key, how }) => {
      const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, isComposing: how === 'composing' })
      // WebKit marks keys taken by an input method with keyCode 229 only.
      if (how === 'keyCode 229') Object.defineProperty(ev, 'keyCode', { value: 229 })
      document.activeElement.dispatchEvent(ev)
    },
    { key, how },
  )
}

async function sceneAppears(name) {
  await row(name).waitFor({ timeout: 10000 })
}

async function select(name) {
  await row(name).click()
  await waitFor(async () => (await current()) === name, `${name} to become current`, 8000)
}

usePageSession((s) => ({ app, ui, page } = s), { awaitWorkbench: false })

test('the loading screen shows its number as a progress bar, not as a live region', async () => {
  const bar = page.getByRole('progressbar', { name: 'Glyphwick runtime loading' })
  await bar.waitFor()
  const now = Number(await bar.getAttribute('aria-valuenow'))
  assert.ok(now >= 0 && now <= 100, `aria-valuenow ${now}`)
  assert.equal(await bar.getAttribute('aria-valuemax'), '100')
  assert.equal(await page.locator('.loading [aria-live]').count(), 0)
  await waitForWorkbench(page)
})

test('the token leaves the address bar and calls do without the page cookie', async () => {
  assert.doesNotMatch(page.url(), /token=/)
  await page.context().clearCookies()
  await page.getByRole('button', { name: '新建场景' }).click()
  await page.getByRole('textbox', { name: '场景名称' }).fill('甲')
  await page.keyboard.press('Enter')
  await sceneAppears('甲')
})

test('the 新建场景 button stays put while the list syncs every 2 s', async () => {
  await page.evaluate(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.includes('新建场景'))
    window.__newSceneChanges = 0
    new MutationObserver((records) => (window.__newSceneChanges += records.length)).observe(button, {
      attributes: true,
      attributeFilter: ['disabled'],
    })
  })
  await sleep(4500) // two list syncs
  assert.equal(await page.evaluate(() => window.__newSceneChanges), 0)
})

test('undo in one scene never brings back another scene\'s text', async () => {
  await callApp(app, 'CreateScript', ['乙'])
  await sceneAppears('乙')
  const otherOnDisk = readScene(app, WS, '乙')
  await select('甲')
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await page.keyboard.type('\n# 只属于甲\n')
  await waitFor(() => readScene(app, WS, '甲').includes('# 只属于甲'), 'the edit of 甲 on disk', 5000)
  await select('乙')
  await page.locator('.cm-content').click()
  for (let i = 0; i < 4; i++) await page.keyboard.press('Control+z')
  await sleep(1200) // two background-save ticks
  assert.equal((await editorText()).trim(), otherOnDisk.trim())
  assert.equal(readScene(app, WS, '乙'), otherOnDisk)
})

test('an input method\'s Enter never submits a field', async () => {
  for (const how of ['composing', 'keyCode 229']) {
    // The create dialog.
    await page.getByRole('button', { name: '新建场景' }).click()
    const name = page.getByRole('textbox', { name: '场景名称' })
    await name.fill('半个名')
    await imeKey('Enter', how)
    await imeKey('Escape', how)
    assert.equal(await name.isVisible(), true, `create dialog after ${how} Enter`)
    await page.getByRole('button', { name: '取消' }).click()
    await name.waitFor({ state: 'detached' })

    // The inline rename of a scene.
    await row('乙').click({ button: 'right' })
    await row('乙').getByRole('button', { name: '重命名' }).click()
    const rename = row('乙').getByRole('textbox', { name: '新名称' })
    await rename.fill('乙半')
    await imeKey('Enter', how)
    assert.equal(await rename.isVisible(), true, `rename field after ${how} Enter`)
    await rename.press('Escape')
    await rename.waitFor({ state: 'detached' })

    // The workspace create field.
    await page.locator('.picker .trigger').click()
    await page.getByRole('button', { name: '＋ 新建工作区' }).click()
    const wsName = page.getByRole('textbox', { name: '新工作区名称' })
    await wsName.fill('半个工作区')
    await imeKey('Enter', how)
    assert.equal(await wsName.isVisible(), true, `workspace field after ${how} Enter`)
    await wsName.press('Escape')
    await page.keyboard.press('Escape')
    await page.getByRole('dialog', { name: '工作区' }).waitFor({ state: 'detached' })

    // The editor's search bar: Enter would go to the next match.
    await page.locator('.cm-content').click()
    await page.keyboard.press('Control+f')
    const query = page.getByRole('textbox', { name: '查找' })
    await query.fill('plt')
    const counter = await page.locator('.search-bar .counter').innerText()
    assert.match(counter, /^1\/\d+$/)
    await imeKey('Enter', how)
    assert.equal(await page.locator('.search-bar .counter').innerText(), counter, `search after ${how} Enter`)
    await query.press('Escape')
  }
  assert.deepEqual((await rows()).filter((n) => n.includes('半')), [])
})

test('the error dialog takes the focus, keeps it, closes on Escape and gives it back to the editor', async () => {
  // A failing call: renaming a scene onto another's name.
  await row('乙').click({ button: 'right' })
  await row('乙').getByRole('button', { name: '重命名' }).click()
  await row('乙').getByRole('textbox', { name: '新名称' }).fill('甲')
  await page.keyboard.press('Enter')
  const dialog = page.getByRole('alertdialog', { name: '错误' })
  await dialog.waitFor()
  await waitFor(async () => (await focused()).inDialog, 'the focus in the error dialog', 3000)
  const before = await editorText()
  for (let i = 0; i < 6; i++) await page.keyboard.press('Tab')
  assert.equal((await focused()).inDialog, true)
  await page.keyboard.type('zz')
  assert.equal(await editorText(), before)
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  assert.equal((await focused()).inEditor, true)
})

test('the create dialog keeps the focus inside and gives it back on Escape', async () => {
  const button = page.getByRole('button', { name: '新建场景' })
  await button.focus()
  await page.keyboard.press('Enter')
  await page.getByRole('textbox', { name: '场景名称' }).waitFor()
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab')
    assert.equal((await focused()).inDialog, true)
  }
  await page.keyboard.press('Escape')
  await page.getByRole('textbox', { name: '场景名称' }).waitFor({ state: 'detached' })
  assert.equal((await focused()).label || (await page.evaluate(() => document.activeElement.textContent.trim())), '新建场景')
})

test('scenes are used from the keyboard: focus, open, rename with F2, reorder, delete with Delete', async () => {
  await page.getByRole('button', { name: '新建场景' }).focus()
  await page.keyboard.press('Tab')
  let f = await focused()
  assert.equal(f.role, 'button')
  assert.equal(f.current, 'true')
  assert.equal(f.scene, await current())

  await page.keyboard.press('Home')
  assert.equal((await focused()).scene, (await rows())[0])
  await page.keyboard.press('ArrowDown')
  const second = (await rows())[1]
  assert.equal((await focused()).scene, second)
  await page.keyboard.press('Enter')
  await waitFor(async () => (await current()) === second, 'Enter to open the scene', 8000)
  assert.equal((await focused()).current, 'true')

  // The focus ring is drawn around the focused row.
  const ring = await row(second).evaluate((el) => {
    const s = getComputedStyle(el)
    return { style: s.outlineStyle, width: s.outlineWidth }
  })
  assert.deepEqual(ring, { style: 'solid', width: '2px' })

  await page.keyboard.press('F2')
  const field = row(second).getByRole('textbox', { name: '新名称' })
  await field.waitFor()
  await field.fill('丙')
  await page.keyboard.press('Enter')
  await sceneAppears('丙')
  await waitFor(async () => (await focused()).scene === '丙', 'the focus back on the renamed row', 5000)

  const before = await rows()
  await page.keyboard.press('Alt+ArrowUp')
  const moved = [...before]
  const at = moved.indexOf('丙')
  moved.splice(at, 1)
  moved.splice(at - 1, 0, '丙')
  await waitFor(async () => JSON.stringify(await rows()) === JSON.stringify(moved), 'the keyboard reorder', 8000)
  assert.equal((await focused()).scene, '丙')

  await page.keyboard.press('Delete')
  await row('丙').getByRole('button', { name: '确认删除' }).waitFor()
  await page.keyboard.press('Delete')
  await row('丙').waitFor({ state: 'detached', timeout: 10000 })
})

test('workspaces are used from the keyboard', async () => {
  await page.locator('.picker .trigger').focus()
  await page.keyboard.press('Enter')
  const box = page.getByRole('dialog', { name: '工作区' })
  await box.waitFor()
  assert.equal((await focused()).label, '搜索工作区')
  await page.keyboard.press('Tab')
  const f = await focused()
  assert.equal(f.workspace, WS)
  assert.equal(f.current, 'true')
  await page.keyboard.press('F2')
  await page.locator(`.ws-row[data-workspace="${WS}"]`).getByRole('textbox', { name: '新名称' }).waitFor()
  await page.keyboard.press('Escape')
  assert.equal(await box.isVisible(), true)
  await page.keyboard.press('Escape')
  await box.waitFor({ state: 'detached' })
})

test('an error over the workspace box gives the focus back to the box', async () => {
  await callApp(app, 'CreateWorkspace', ['乙区'])
  await callApp(app, 'SwitchWorkspace', [WS])
  await page.locator('.picker .trigger').click()
  const box = page.getByRole('dialog', { name: '工作区' })
  const other = page.locator('.ws-row[data-workspace="乙区"]')
  await other.waitFor({ timeout: 10000 })
  await other.locator('[role="button"]').focus()
  await page.keyboard.press('F2')
  await other.getByRole('textbox', { name: '新名称' }).fill(WS)
  await page.keyboard.press('Enter')
  const error = page.getByRole('alertdialog', { name: '错误' })
  await error.waitFor()
  await waitFor(async () => (await focused()).inDialog, 'the focus in the error dialog', 3000)
  await page.keyboard.press('Escape')
  await error.waitFor({ state: 'detached' })
  await waitFor(
    () => page.evaluate(() => !!document.activeElement?.closest('[aria-labelledby="ws-box-title"]')),
    'the focus back in the workspace box',
    3000,
  )
  await page.keyboard.press('Escape')
  await box.waitFor({ state: 'detached' })
})

test('the focus ring is visible in every theme', async () => {
  const toggle = page.getByRole('button', { name: '切换主题' })
  for (let i = 0; i < 4; i++) {
    await toggle.focus()
    await page.keyboard.press('Enter')
    const theme = await page.getAttribute('html', 'data-theme')
    await page.locator('.scene-row.current .row-main').focus()
    await page.waitForTimeout(300) // past the colour transitions
    await screenshot(page, `07-focus-ring-${theme}`)
  }
  assert.equal(await page.getAttribute('html', 'data-theme'), 'moon')
})

test('an open rename field closes when its scene disappears', async () => {
  await callApp(app, 'CreateScript', ['丁'])
  await sceneAppears('丁')
  await row('丁').click({ button: 'right' })
  await row('丁').getByRole('button', { name: '重命名' }).click()
  await row('丁').getByRole('textbox', { name: '新名称' }).waitFor()
  await callApp(app, 'DeleteScript', ['丁'])
  await row('丁').waitFor({ state: 'detached', timeout: 10000 })
  await callApp(app, 'CreateScript', ['丁'])
  await sceneAppears('丁')
  assert.equal(await row('丁').locator('input').count(), 0)
  await page.keyboard.press('Escape')
})

test('a drag scrolls the list at its edge', async () => {
  await page.setViewportSize({ width: 1440, height: 560 })
  for (let i = 1; i <= 14; i++) await callApp(app, 'CreateScript', [`场景${String(i).padStart(2, '0')}`])
  await sceneAppears('场景14')
  const list = page.locator('.scene-list')
  await list.evaluate((el) => (el.scrollTop = 0))
  const box = await list.boundingBox()
  const first = await page.locator('.scene-row').first().boundingBox()
  await page.mouse.move(first.x + 40, first.y + first.height / 2)
  await page.mouse.down()
  await page.waitForTimeout(180)
  await page.mouse.move(first.x + 40, box.y + box.height - 6, { steps: 6 })
  await waitFor(() => list.evaluate((el) => el.scrollTop > 0), 'the list to scroll under the dragged row', 5000)
  await page.mouse.up()
  await page.setViewportSize({ width: 1440, height: 900 })
})

test('a click swallowed after a drag is never the next real click', async () => {
  await select('场景01')
  // A drag whose end brings no click on the row (as when the button is released outside the window).
  await row('场景02').evaluate(async (el) => {
    const r = el.getBoundingClientRect()
    const at = (y, buttons) => ({
      bubbles: true,
      cancelable: true,
      pointerId: 1,
      pointerType: 'mouse',
      isPrimary: true,
      button: 0,
      buttons,
      clientX: r.left + 40,
      clientY: y,
    })
    el.dispatchEvent(new PointerEvent('pointerdown', at(r.top + 10, 1)))
    await new Promise((done) => setTimeout(done, 200))
    el.dispatchEvent(new PointerEvent('pointermove', at(r.top + 14, 1)))
    el.dispatchEvent(new PointerEvent('pointerup', at(r.top + 14, 0)))
  })
  await row('场景03').click()
  await waitFor(async () => (await current()) === '场景03', 'the first real click after the drag to select', 5000)
})

test('the page raised no script errors', () => {
  assert.deepEqual(ui.problems, [])
})
