// The first-run tour over the real workbench: shown once to a new user on a root that carries the
// tutorial workspace, its progress and end kept in app-state.json across restarts, and never shown to
// an existing user or without the tutorial. Every step is saved as a screenshot in each theme.
import assert from 'node:assert/strict'
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import { callApp, makeAppRoot, openPage, screenshot, startApp, startChat, waitFor, waitForWorkbench } from './harness.mjs'

const THEMES = ['moon', 'warm', 'cyan', 'black']
const TITLES = ['欢迎来到 Glyphwick', '脚本列表', '代码区', '笔记区', '可视化']
const ANCHORS = [null, 'sidebar-panel', 'editor-pane', 'note-panel', 'ai-generate']

// One root for the whole file (its runtime is unpacked once); each test starts the program afresh on
// it, after putting the root in the state the test is about.
let root
let app
let chat
before(async () => {
  chat = await startChat()
  root = makeAppRoot({ tutorial: true })
})
after(async () => {
  await app?.stop()
  chat?.stop()
  if (root) rmSync(root, { recursive: true, force: true })
})

async function restart() {
  await app?.stop()
  app = await startApp(root)
}

// A user who has never finished or dismissed the tour: the state file is gone, the config folder
// holds only the program's own files.
function forgetTour() {
  rmSync(join(root, 'config/app-state.json'), { force: true })
}

function onboarding(root) {
  return JSON.parse(readFileSync(join(root, 'config/app-state.json'), 'utf8')).onboarding
}

async function recorded(root, status, lastStep) {
  await waitFor(
    () => {
      if (!existsSync(join(root, 'config/app-state.json'))) return false
      const o = onboarding(root)
      return o.status === status && o.lastStep === lastStep
    },
    `onboarding ${status} at ${lastStep}`,
    10000,
  )
}

// Opens the page and waits for its tour decision, the page's own call that the backend answers.
async function openAndDecide(app) {
  const ui = await openPage('about:blank')
  const decided = ui.page.waitForResponse(
    (r) => r.url().endsWith('/api/call') && r.request().postDataJSON()?.method === 'ResolveOnboardingState',
    { timeout: 120000 },
  )
  await ui.page.goto(app.url)
  await waitForWorkbench(ui.page)
  const answer = await (await decided).json()
  return { ui, page: ui.page, decision: answer.result }
}

const popover = (page) => page.locator('.driver-popover.glyphwick-tour')

async function atStep(page, i) {
  await popover(page).locator('.driver-popover-title', { hasText: TITLES[i] }).waitFor({ timeout: 10000 })
  await page.locator('.driver-popover-progress-text', { hasText: `${i + 1} / 5` }).waitFor({ timeout: 10000 })
  // The popover is drawn once the stage has moved; it has arrived when its fade-in has ended.
  await page.waitForFunction(
    () =>
      document
        .getAnimations()
        .filter((a) => a.effect?.target?.closest?.('.driver-popover, .driver-overlay'))
        .every((a) => a.playState !== 'running'),
    null,
    { timeout: 10000 },
  )
}

// The page is dimmed in the theme's text colour at 34 %.
async function assertOverlay(page) {
  const { fill, text, opacity } = await page.evaluate(() => {
    const path = document.querySelector('.driver-overlay path')
    const probe = document.createElement('span')
    document.body.append(probe)
    const colour = (c) => ((probe.style.color = c), getComputedStyle(probe).color)
    const answer = {
      fill: colour(path.style.fill),
      text: colour(getComputedStyle(document.documentElement).getPropertyValue('--text').trim()),
      opacity: path.style.opacity,
    }
    probe.remove()
    return answer
  })
  assert.deepEqual([fill, opacity], [text, '0.34'])
}

// Nothing of the tour is put on the page once the decision said no.
async function noTour(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
  assert.equal(await page.locator('.driver-popover, .driver-overlay').count(), 0)
}

// The highlight's cut-out lies around the step's element, which is really on the page.
async function highlightsAnchor(page, i) {
  const anchor = ANCHORS[i]
  if (!anchor) return
  const box = await page.locator(`[data-tour="${anchor}"]`).boundingBox()
  assert.ok(box && box.width > 20 && box.height > 20, `${anchor} has a size`)
  const active = await page.locator('.driver-active-element').getAttribute('data-tour')
  assert.equal(active, anchor)
  if (anchor === 'editor-pane' || anchor === 'note-panel') {
    // The pane without its bottom strip of clamp(90px, 18%, 160px), where its own buttons sit.
    const { strip, paneHeight } = await page.locator(`[data-tour="${anchor}"]`).evaluate((el) => {
      const pane = el.offsetParent
      return { strip: pane.clientHeight - el.offsetTop - el.offsetHeight, paneHeight: pane.clientHeight }
    })
    const want = Math.min(160, Math.max(90, 0.18 * paneHeight))
    assert.ok(Math.abs(strip - want) <= 1, `${anchor} leaves a strip of ${strip}px, not ${want}px`)
  }
}

test('a new user is walked through the tutorial workspace, and finishing with 可视化 is remembered', async () => {
  await restart()
  await chat.script([{ error: 401, body: 'invalid api key', contentType: 'text/plain' }])
  await callApp(app, 'SaveAISettings', [{ mode: 'custom', url: `${chat.url}/v1`, key: 'sk-test', model: 'fake-model' }])
  let { ui, page, decision } = await openAndDecide(app)
  assert.equal(decision.status, 'unseen')
  await atStep(page, 0)
  await recorded(root, 'started', 0)
  await assertOverlay(page)
  // The tour has entered its own workspace; the default one still got its example scene.
  await page.locator('.scene-row', { hasText: '第一张图' }).waitFor()
  assert.ok(existsSync(join(root, 'Scripts/工作区_01/示例函数图/main.py')))
  assert.equal(await popover(page).locator('.driver-popover-close-btn').getAttribute('aria-label'), '关闭教程')

  for (let i = 0; i < 4; i++) {
    await screenshot(page, `tour-step${i + 1}-moon`)
    await highlightsAnchor(page, i)
    await popover(page).getByRole('button', { name: '继续' }).click()
    await atStep(page, i + 1)
    await recorded(root, 'started', i + 1)
  }
  // The last step points at the button itself and leaves it to the user.
  await highlightsAnchor(page, 4)
  assert.equal(await popover(page).locator('.driver-popover-footer-btn:visible').count(), 0)
  await screenshot(page, 'tour-step5-moon')

  // Every step in the other themes: a new page resumes where the tour was and the arrow keys move.
  for (const theme of THEMES.slice(1)) {
    await page.evaluate((id) => localStorage.setItem('glyphwick.theme', id), theme)
    await page.goto(app.url)
    await waitForWorkbench(page)
    await atStep(page, 4)
    assert.equal(await page.getAttribute('html', 'data-theme'), theme)
    for (let i = 3; i >= 0; i--) {
      await page.keyboard.press('ArrowLeft')
      await atStep(page, i)
    }
    await recorded(root, 'started', 0)
    for (let i = 0; i < 5; i++) {
      if (i > 0) {
        await page.keyboard.press('ArrowRight')
        await atStep(page, i)
      }
      await highlightsAnchor(page, i)
      await screenshot(page, `tour-step${i + 1}-${theme}`)
      if (i === 0) await assertOverlay(page)
    }
    await recorded(root, 'started', 4)
  }

  // No failure of the tour (or of the page under it) was logged along the way.
  assert.deepEqual(ui.problems, [])
  await page.locator('[data-tour="ai-generate"]').click()
  await popover(page).waitFor({ state: 'detached' })
  await recorded(root, 'completed', 4)
  // The click was also the visualise action: the model was asked.
  await waitFor(async () => (await chat.requests()).length > 0, 'a request to the model', 30000)
  await ui.close()

  await restart()
  ;({ ui, page, decision } = await openAndDecide(app))
  assert.equal(decision.status, 'completed')
  await noTour(page)
  assert.equal(onboarding(root).status, 'completed')
  await ui.close()
})

test('closing the tour with Escape dismisses it for good', async () => {
  forgetTour()
  await restart()
  let { ui, page } = await openAndDecide(app)
  await atStep(page, 0)
  await page.keyboard.press('ArrowRight')
  await atStep(page, 1)
  await recorded(root, 'started', 1)
  await page.keyboard.press('Escape')
  await popover(page).waitFor({ state: 'detached' })
  await recorded(root, 'dismissed', 1)
  assert.deepEqual(ui.problems, [])
  await ui.close()

  await restart()
  let decision
  ;({ ui, page, decision } = await openAndDecide(app))
  assert.equal(decision.status, 'dismissed')
  await noTour(page)
  await ui.close()
})

test('a user of an earlier build, whose config folder has no app state yet, is never shown the tour', async () => {
  forgetTour()
  // A file the program no longer writes; its own files (workspace-state.json, say) would not count.
  const older = join(root, 'config/settings.json')
  writeFileSync(older, '{"theme": "moon"}\n')
  await restart()
  const { ui, page, decision } = await openAndDecide(app)
  assert.deepEqual([decision.status, decision.suppressionReason], ['suppressed', 'existing-user'])
  await noTour(page)
  assert.deepEqual([onboarding(root).status, onboarding(root).suppressionReason], ['suppressed', 'existing-user'])
  await ui.close()
  rmSync(older)
})

test('a new user whose tutorial workspace was deleted before the first start is never shown the tour', async () => {
  forgetTour()
  rmSync(join(root, 'Scripts/新手引导'), { recursive: true })
  await restart()
  const { ui, page, decision } = await openAndDecide(app)
  assert.deepEqual([decision.status, decision.suppressionReason], ['suppressed', 'template-missing'])
  await noTour(page)
  assert.deepEqual([onboarding(root).status, onboarding(root).suppressionReason], ['suppressed', 'template-missing'])
  await ui.close()
})
