// Page figures: size of the built page, time from navigation to the first workbench render in
// Chromium, and keystroke-to-frame latency in the editor holding a 5,000-line script.
//   node bench/page/page_bench.mjs [runs]      (needs frontend/dist and a built glyphwick)
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, gzipSync } from 'node:zlib'
import { REPO, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'
import { kb, list, median, typingSeen, watchTyping } from './keys.mjs'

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

async function typingLatency(app) {
  const ui = await openPage(app.url)
  const { page } = ui
  await waitForWorkbench(page)
  const lines = Array.from({ length: 5000 }, (_, i) => `y${i} = np.sin(x * ${i} / 50) + ${i} * 0.5  # 第${i}行`)
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.insertText(lines.join('\n'))
  await page.waitForTimeout(1500)
  await page.keyboard.press('Control+End')
  // Keystroke to the frame after it: the editor must not wait on the 500 ms background save.
  await watchTyping(page)
  for (let i = 0; i < 300; i++) await page.keyboard.type('a', { delay: 15 })
  console.log(`typing in a 5,000-line script: ${(await typingSeen(page)).summary}`)
  await ui.close()
}

pageSize()
const app = await startApp()
try {
  await firstRender(app)
  await typingLatency(app)
} finally {
  await app.cleanup()
}
