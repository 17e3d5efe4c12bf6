// Page figures: size of the built page, time from navigation to the first workbench render in
// Chromium, and keystroke-to-frame latency in the editor holding a 5,000-line script.
//   node bench/page/page_bench.mjs [runs]      (needs frontend/dist and a built glyphwick)
import { readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { brotliCompressSync, gzipSync } from 'node:zlib'
import { REPO, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'

const runs = Number(process.argv[2] ?? 5)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
const kb = (n) => `${(n / 1024).toFixed(1)} KiB`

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
  const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ')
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
  await page.evaluate(() => {
    window.__lat = []
    window.__long = []
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => e.duration))).observe({ type: 'longtask' })
    document.addEventListener(
      'keydown',
      () => {
        const t0 = performance.now()
        requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0))
      },
      true,
    )
  })
  for (let i = 0; i < 300; i++) await page.keyboard.type('a', { delay: 15 })
  const lat = await page.evaluate(() => window.__lat)
  const long = await page.evaluate(() => window.__long)
  console.log(
    `typing in a 5,000-line script: median ${median(lat).toFixed(1)} ms, p95 ${pct(lat, 0.95).toFixed(1)} ms, max ${Math.max(...lat).toFixed(1)} ms over ${lat.length} keys; ${long.length} long tasks (> 50 ms) on the page's thread, longest ${Math.max(0, ...long).toFixed(0)} ms`,
  )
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
