// Page figures: size of the built page, time from navigation to the first workbench render in
// Chromium, and keystroke-to-paint latency in the editor holding a 5,000-line script (and a
// template-sized one), each beside a bare text field typed the same way in the same page.
//   node bench/page/page_bench.mjs [runs]      (needs frontend/dist and a built glyphwick)
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, gzipSync } from 'node:zlib'
import { REPO, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'
import { figures, kb, list, longTasks, median, typingSeen, watchTyping } from './keys.mjs'

const runs = Number(process.argv[2] ?? 5)

function pageSize() {
  const dir = join(REPO, 'frontend/dist/assets')
  const total = { js: [0, 0, 0], css: [0, 0, 0] }
  for (const f of readdirSync(dir)) {
    const kind = f.endsWith('.js') ? 'js' : f.endsWith('.css') ? 'css' : null
    if (!kind) continue
    const data = readFileSync(join(dir, f))
    total[kind][0] += data.length
    total[kind][1] += gzipSync(data, { level: 9 }).length
    total[kind][2] += brotliCompressSync(data).length
  }
  for (const [kind, [raw, gz, br]] of Object.entries(total)) {
    console.log(`${kind}: ${kb(raw)} raw, ${kb(gz)} gzip, ${kb(br)} brotli`)
  }
}

async function firstRender(app) {
  const times = []
  const called = []
  for (let i = 0; i < runs; i++) {
    const ui = await openPage(app.url)
    await waitForWorkbench(ui.page)
    const mark = (name) => ui.page.evaluate((n) => performance.getEntriesByName(n)[0]?.startTime ?? NaN, name)
    times.push(await mark('glyphwick:workbench-rendered'))
    called.push(await mark('glyphwick:initialize-called'))
    await ui.close()
  }
  console.log(`navigation to first workbench render: median ${median(times).toFixed(0)} ms (${list(times)})`)
  // The rest of the wait is the backend's InitializeApp (runtime check and workspace snapshot).
  console.log(`  of which the page until InitializeApp is called: median ${median(called).toFixed(0)} ms (${list(called)})`)
}

// A bare text field holding the same text, over the page, typed the same way: the floor the
// editor is held against.
async function addBareField(page, text) {
  await page.evaluate((text) => {
    const field = document.createElement('textarea')
    field.id = 'bench-bare-field'
    field.style.cssText = 'position:fixed;left:20px;top:20px;width:600px;height:400px;z-index:99999'
    field.value = text
    document.body.append(field)
  }, text)
}

async function typeKeys(page, target, keys) {
  await page.locator(target).click()
  await page.keyboard.press('Control+End')
  await watchTyping(page)
  for (let i = 0; i < keys; i++) await page.keyboard.type('a', { delay: 15 })
  return typingSeen(page)
}

// Keystroke to the frame after it, in the editor and in a bare text field holding the same 5,000
// lines, alternating in rounds so that both see the same load on the machine.
async function typingLatency(app, lineCount, label) {
  const ui = await openPage(app.url)
  const { page } = ui
  await waitForWorkbench(page)
  const lines = Array.from({ length: lineCount }, (_, i) => `y${i} = np.sin(x * ${i} / 50) + ${i} * 0.5  # 第${i}行`)
  const text = lines.join('\n')
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.insertText(text)
  await page.waitForTimeout(1500)
  await addBareField(page, text)
  // The editor must not wait on the 500 ms background save nor on the 2 s list sync.
  const seen = { editor: { lat: [], paint: [], longs: [] }, bare: { lat: [], paint: [], longs: [] } }
  for (let round = 0; round < 3; round++) {
    await page.evaluate(() => (document.getElementById('bench-bare-field').style.display = 'none'))
    const editor = await typeKeys(page, '.cm-content', 100)
    await page.evaluate(() => (document.getElementById('bench-bare-field').style.display = ''))
    const bare = await typeKeys(page, '#bench-bare-field', 100)
    for (const [k, s] of [['editor', editor], ['bare', bare]]) {
      seen[k].lat.push(...s.lat)
      seen[k].paint.push(...s.paint)
      seen[k].longs.push(...s.longs)
    }
  }
  for (const k of ['editor', 'bare']) {
    const { lat, paint, longs } = seen[k]
    console.log(`typing in ${label}, ${k === 'editor' ? 'the editor' : 'a bare text field'}: ${figures(lat, paint)}; ${longTasks(longs)}`)
  }
  await ui.close()
}

pageSize()
const app = await startApp()
try {
  await firstRender(app)
  await typingLatency(app, 5000, 'a 5,000-line script')
  await typingLatency(app, 40, 'a template-sized script')
} finally {
  await app.cleanup()
}
