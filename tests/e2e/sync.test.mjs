// No edit is lost while the list syncs every 2 s on a slow machine: a scene whose note holds ten 1 MiB
// pictures, sync answers held back on their way to the page (so they arrive after saves made in the
// meantime), typing, switching with undo, and sitting idle past a sync slower than its time limit.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { deflateSync } from 'node:zlib'
import { callApp, readScene, screenshot, sleep, usePageSession, waitFor } from './harness.mjs'

let app
let page

const WS = '工作区_01'
const HEAVY = '甲'
const LIGHT = '乙'
const row = (name) => page.locator(`.scene-row[data-scene="${name}"]`)
const current = () => page.locator('.scene-row.current').getAttribute('data-scene')
const editorText = () =>
  page.evaluate(() => [...document.querySelectorAll('.cm-line')].map((l) => l.textContent).join('\n'))
const errorDialog = () => page.getByRole('alertdialog')

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(bytes) {
  let c = 0xffffffff
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length)
  out.writeUInt32BE(data.length, 0)
  out.write(type, 4, 'latin1')
  data.copy(out, 8)
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length)
  return out
}
// A real picture of about 1 MiB: 512 × 512 RGBA noise, stored without compression.
function noisePng(seed) {
  const side = 512
  const raw = Buffer.alloc(side * (side * 4 + 1))
  let x = seed * 2654435761
  for (let i = 0; i < raw.length; i++) {
    x = (x * 1103515245 + 12345) >>> 0
    raw[i] = i % (side * 4 + 1) === 0 ? 0 : x >>> 24
  }
  const header = Buffer.alloc(13)
  header.writeUInt32BE(side, 0)
  header.writeUInt32BE(side, 4)
  header.set([8, 6, 0, 0, 0], 8)
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 0 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
  return `data:image/png;base64,${png.toString('base64')}`
}

const isSync = (request) => request.url().endsWith('/api/call') && request.postDataJSON()?.method === 'RefreshWorkspace'

// How late the program's answers reach the page, as on a machine too busy to hand them over sooner:
// a list sync's answer is made by the program at once and delivered syncAnswerMs later; a save
// reaches the program saveRequestMs after the page sent it.
const delays = { syncAnswerMs: 0, saveRequestMs: 0 }
const isSave = (request) => request.url().endsWith('/api/call') && request.postDataJSON()?.method === 'SaveScript'
async function delayAnswers() {
  await page.route('**/api/call', async (route) => {
    const { syncAnswerMs, saveRequestMs } = delays
    if (isSave(route.request()) && saveRequestMs > 0) {
      await sleep(saveRequestMs)
      return route.continue().catch(() => {}) // the page may have closed meanwhile
    }
    if (!isSync(route.request()) || syncAnswerMs === 0) return route.continue()
    const response = await route.fetch()
    await sleep(syncAnswerMs)
    await route.fulfill({ response }).catch(() => {})
  })
}

// The most sync requests made since the watch began that were unanswered at once, and the sizes
// of the answers.
function watchSyncs() {
  const open = new Set()
  const seen = { mostOpen: 0, sizes: [] }
  page.on('request', (r) => {
    if (!isSync(r)) return
    open.add(r)
    seen.mostOpen = Math.max(seen.mostOpen, open.size)
  })
  const done = async (r) => {
    if (!open.delete(r)) return
    const response = await r.response().catch(() => null)
    const body = await response?.body().catch(() => null)
    if (body) seen.sizes.push(body.length)
  }
  page.on('requestfinished', done)
  page.on('requestfailed', done)
  return seen
}

async function select(name) {
  await row(name).click()
  await waitFor(async () => (await current()) === name, `${name} to become current`, 8000)
}

usePageSession((s) => ({ app, page } = s))

test('a scene with a heavy note syncs with a few hundred bytes while nobody writes it', async () => {
  await callApp(app, 'CreateScript', [HEAVY])
  await callApp(app, 'CreateScript', [LIGHT])
  const pictures = Array.from({ length: 10 }, (_, i) => ({ name: `噪点${i}.png`, alt: '', dataUrl: noisePng(i + 1) }))
  await callApp(app, 'AddScriptNoteImages', [HEAVY, pictures])
  await row(LIGHT).waitFor({ timeout: 10000 })
  await delayAnswers()
  await select(HEAVY)
  await page.locator('.note-image').nth(9).waitFor({ timeout: 20000 })
  const syncs = watchSyncs()
  await sleep(6500) // three list syncs
  assert.ok(syncs.sizes.length >= 2, `${syncs.sizes.length} syncs answered`)
  for (const size of syncs.sizes) assert.ok(size < 1024, `an idle sync answered ${size} bytes`)
  await screenshot(page, 'sync-01-heavy-note')
})

test('typing while late sync answers arrive loses no character', async () => {
  delays.syncAnswerMs = 1500
  delays.saveRequestMs = 800
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  let typed = ''
  // Bursts and pauses: a burst's save reaches the program late, a sync made before it lands arrives
  // after its answer, and the next burst is typed on whatever the editor then shows.
  for (let burst = 0; burst < 8; burst++) {
    const text = `\n# 第${burst}段 tangent ${burst * 7}`
    await page.keyboard.type(text, { delay: 25 })
    typed += text
    await sleep(900)
  }
  await waitFor(() => readScene(app, WS, HEAVY).includes(typed), 'the typing on disk', 8000)
  await sleep(4500) // two more syncs, both arriving late
  const onDisk = readScene(app, WS, HEAVY)
  assert.ok(onDisk.includes(typed), `main.py lost typing:\n${onDisk}`)
  assert.equal((await editorText()).trim(), onDisk.trim())
  assert.equal(await errorDialog().count(), 0)
})

test('Ctrl+Z right after a switch undoes nothing, in either scene', async () => {
  const heavyOnDisk = readScene(app, WS, HEAVY)
  const lightOnDisk = readScene(app, WS, LIGHT)
  // Switch while a sync of the heavy scene is on its way back.
  await page.waitForRequest(isSync, { timeout: 5000 })
  await select(LIGHT)
  await page.locator('.cm-content').click()
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+z')
  await sleep(2500) // the late sync answer, and background-save ticks
  assert.equal(await current(), LIGHT)
  assert.equal((await editorText()).trim(), lightOnDisk.trim())
  assert.equal(readScene(app, WS, LIGHT), lightOnDisk)

  await page.waitForRequest(isSync, { timeout: 5000 })
  await select(HEAVY)
  await page.locator('.cm-content').click()
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+z')
  await sleep(2500)
  assert.equal(await current(), HEAVY)
  assert.equal((await editorText()).trim(), heavyOnDisk.trim())
  assert.equal(readScene(app, WS, HEAVY), heavyOnDisk)
  assert.equal(await errorDialog().count(), 0)
})

test('sitting idle past a sync slower than its time limit shows no dialog and starts no second sync', async () => {
  const syncs = watchSyncs()
  delays.saveRequestMs = 0
  delays.syncAnswerMs = 11000
  await sleep(14000)
  assert.equal(await errorDialog().count(), 0)
  assert.equal(syncs.mostOpen, 1)
  await screenshot(page, 'sync-02-idle-after-slow-sync')
  // Once answers come in time again, the next success is taken: a write made elsewhere shows.
  delays.syncAnswerMs = 0
  await callApp(app, 'SaveScript', [HEAVY, 'print("写在别处")\n'])
  await waitFor(async () => (await editorText()).trim() === 'print("写在别处")', 'the outside write in the editor', 45000)
  assert.equal(await errorDialog().count(), 0)
})
