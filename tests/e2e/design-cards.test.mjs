// A design card made from the note by the AI (the loopback fake chat server as the custom provider),
// reviewed at full window, its plan edited and saved, and the card refined on a typed request; the
// design overlay and the review room in every theme.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { join } from 'node:path'
import { test } from 'node:test'
import { callApp, screenshot, startApp, startChat, usePageSession, waitFor } from './harness.mjs'

let app
let ui
let page
let chat

const SCENE = '示例函数图'
const GENERATED = [
  '<title>单位圆</title>',
  '<plan>',
  'circle = 1',
  '</plan>',
  '<svg_code><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 120"><style>body{display:none}</style>',
  '<rect width="200" height="120" fill="#f4efe6"/><circle cx="100" cy="60" r="40" fill="none" stroke="#c0392b" stroke-width="4"/>',
  '</svg></svg_code>',
].join('\n')
const REFINED = [
  '<title></title>',
  '<plan>circle = 2</plan>',
  '<svg_code><svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 120"><rect width="200" height="120" fill="#e6eff4"/>',
  '<circle cx="100" cy="60" r="50" fill="#2c7fb8"/></svg></svg_code>',
].join('\n')

const cardDir = () => join(app.scriptsDir, '工作区_01', SCENE)
const cardFiles = () => {
  const found = []
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name))
      else if (e.name === 'plan.py') found.push(join(dir, e.name))
    }
  }
  walk(cardDir())
  return found
}

usePageSession((s) => ({ app, ui, page } = s), {
  start: async () => {
    chat = await startChat()
    // The answers come after a pause, so that the overlay can be looked at.
    await chat.scriptRules([
      { contains: '用户优化要求', replies: [{ text: REFINED, headerDelayMs: 1500 }] },
      { contains: '', replies: [{ text: GENERATED, headerDelayMs: 7000 }] },
    ])
    const started = await startApp()
    await callApp(started, 'SaveAISettings', [{ mode: 'custom', url: chat.url, key: 'sk-test', model: 'm' }])
    return started
  },
  teardown: () => chat?.stop(),
})

async function eachTheme(name) {
  for (let i = 0; i < 4; i++) {
    const theme = await page.getAttribute('html', 'data-theme')
    await screenshot(page, `${name}-${theme}`)
    // The review room covers the top bar: its theme button is pressed from the page itself.
    await page.evaluate(() => document.querySelector('button[aria-label="切换主题"]').click())
  }
}

test('a card is generated from the note, reviewed, its plan edited and the card refined', async () => {
  await page.getByRole('button', { name: '继续写点什么' }).click()
  const field = page.locator('.note-field')
  await field.fill('画一个单位圆，标出半径')
  await page.mouse.click(6, 6)
  await field.waitFor({ state: 'detached' })

  await page.getByRole('button', { name: '卡片' }).click()
  const overlay = page.locator('[data-testid="ai-overlay"]')
  await overlay.waitFor()
  assert.match(await overlay.innerText(), /小猫在帮你做卡片。/)
  assert.equal(await page.getByRole('button', { name: '可视化' }).isDisabled(), true)
  await eachTheme('design-overlay')

  // The card enters the note; the overlay plays its finish and goes.
  const block = page.locator('.card-block')
  await block.waitFor({ timeout: 30000 })
  await overlay.waitFor({ state: 'detached', timeout: 10000 })
  const sent = (await chat.requests())[0]
  assert.match(JSON.stringify(sent.messages), /画一个单位圆/)
  // The card's own <style> does not reach the page.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.body).display), 'none')

  await block.getByRole('button', { name: '放大查看' }).click()
  const room = page.locator('[data-testid="review-room"]')
  await room.waitFor()
  assert.match(await room.locator('img').getAttribute('src'), /^data:image\/svg\+xml/)
  assert.equal(await room.locator('svg').count(), 0)
  const plan = room.getByRole('textbox', { name: '绘图方案' })
  assert.equal(await plan.inputValue(), 'circle = 1')
  await plan.fill('circle = 1\nradius = 3')
  await room.getByText('已保存').waitFor()
  await waitFor(() => cardFiles().some((f) => readFileSync(f, 'utf8').includes('radius = 3')), 'plan on disk', 5000)
  assert.equal(await room.locator('.gutter div').count(), 2)
  await eachTheme('review-room')

  await room.getByRole('button', { name: 'AI优化' }).click()
  const dialog = page.getByRole('dialog', { name: 'AI优化设计卡片' })
  await dialog.getByRole('textbox').fill('把圆涂成蓝色')
  await dialog.getByRole('button', { name: '优化' }).click()
  // While the card is refined its plan cannot be typed into.
  await waitFor(async () => (await plan.getAttribute('readonly')) !== null, 'plan read-only', 3000)
  await dialog.waitFor({ state: 'detached', timeout: 30000 })
  await waitFor(async () => (await plan.inputValue()) === 'circle = 2', 'refined plan', 10000)
  const prompts = await chat.requests()
  assert.match(JSON.stringify(prompts.at(-1).messages), /把圆涂成蓝色/)
  // The edited plan was saved before the refinement asked for it.
  assert.match(JSON.stringify(prompts.at(-1).messages), /radius = 3/)
  await screenshot(page, 'review-room-refined')

  await room.getByRole('button', { name: '关闭' }).click()
  await room.waitFor({ state: 'detached' })
  assert.deepEqual(ui.problems, [])
})
