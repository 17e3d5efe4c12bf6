// Notes panel figures: a scene whose note holds 30 formulas and 10 pictures. Time from clicking the
// scene to a fully typeset note with every picture decoded (first open in a fresh page, which loads
// MathJax, and a later open of the same scene), keystroke-to-frame latency in the note's text field,
// and the size of the page's scripts with MathJax's chunk apart.
//   node bench/page/notes_bench.mjs [runs]   (needs frontend/dist, a built glyphwick and ImageMagick)
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { gzipSync } from 'node:zlib'
import { REPO, callApp, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'
import { kb, list, median, typingSeen, watchTyping } from './keys.mjs'

const runs = Number(process.argv[2] ?? 5)
const SCENE = '三十个公式'
const OTHER = '空白场景'

function scriptSizes() {
  const dir = join(REPO, 'frontend/dist/assets')
  for (const f of readdirSync(dir).filter((f) => f.endsWith('.js'))) {
    const data = readFileSync(join(dir, f))
    console.log(`${f}: ${kb(data.length)} raw, ${kb(gzipSync(data, { level: 9 }).length)} gzip`)
  }
  const index = readdirSync(dir).find((f) => /^index-.*\.js$/.test(f))
  // Names only MathJax's own code holds.
  const mathjaxInIndex = /TeXAtom|mjx-container/.test(readFileSync(join(dir, index), 'utf8'))
  console.log(`MathJax in the main script: ${mathjaxInIndex ? 'yes' : 'no (a chunk of its own)'}`)
}

const FORMULAS = [
  'f(x) = \\frac{1}{1 + e^{-x}}',
  '\\int_0^{\\pi} \\sin x \\, dx = 2',
  '\\lim_{x \\to 0} \\frac{\\sin x}{x} = 1',
  'y - y_0 = f\'(x_0)(x - x_0)',
  '\\sum_{k=1}^{n} k^2 = \\frac{n(n+1)(2n+1)}{6}',
  '\\begin{cases} x + y = 3 \\\\ 2x - y = 0 \\end{cases}',
]

function noteText(images) {
  const parts = []
  for (let i = 0; i < 30; i++) {
    const tex = FORMULAS[i % FORMULAS.length]
    parts.push(i % 3 === 0 ? `第${i + 1}题：已知\n\n$$\n${tex}\n$$` : `第${i + 1}题：求 $${tex}$ 在 $x_${i} = ${i}$ 处的值。`)
    if (i % 3 === 2 && images.length) parts.push(`![图](<${images.shift()}>)`)
  }
  return parts.join('\n\n')
}

async function prepare(app) {
  const tmp = join(app.root, '.env/tmp')
  mkdirSync(tmp, { recursive: true })
  const inputs = []
  for (let i = 0; i < 10; i++) {
    // Photos of the size a teacher pastes: 1400 × 900 JPEG.
    const file = join(tmp, `p${i}.jpg`)
    execFileSync('convert', ['-seed', String(i), '-size', '700x450', 'plasma:fractal', '-resize', '1400x900', '-quality', '85', file])
    inputs.push({ name: `photo${i}.jpg`, alt: '', dataUrl: `data:image/jpeg;base64,${readFileSync(file).toString('base64')}` })
  }
  // The calls follow each other closely: an idle keep-alive connection may be closed by the server.
  await callApp(app, 'CreateScript', [OTHER])
  await callApp(app, 'CreateScript', [SCENE])
  let doc
  for (const input of inputs) doc = await callApp(app, 'AddScriptNoteImages', [SCENE, [input]])
  const paths = doc.images.map((i) => i.relativePath)
  const bytes = doc.images.reduce((n, i) => n + i.dataUrl.length, 0)
  writeFileSync(join(app.scriptsDir, '工作区_01', SCENE, 'note.md'), noteText([...paths]))
  console.log(`note: 30 formulas, ${paths.length} pictures (${(bytes / 1048576).toFixed(1)} MiB as data URLs)`)
}

// Clicks the scene row and waits in the page for typeset formulas and decoded pictures.
async function openScene(page, name) {
  return page.evaluate(async (name) => {
    const row = document.querySelector(`.scene-row[data-scene="${name}"]`)
    const t0 = performance.now()
    row.click()
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r))
      const doc = document.querySelector('.note-doc')
      const imgs = [...document.querySelectorAll('.note-image img')]
      if (doc?.dataset.math === 'done' && imgs.length === 10 && imgs.every((i) => i.complete && i.naturalWidth > 0)) {
        await Promise.all(imgs.map((i) => i.decode()))
        const after = (n) => performance.getEntriesByName(n).find((e) => e.startTime >= t0)?.startTime - t0
        return { total: performance.now() - t0, note: after('glyphwick:note-loaded'), mathjax: after('glyphwick:mathjax-loaded') }
      }
      if (performance.now() - t0 > 60000) throw new Error('note not ready after 60 s')
    }
  }, name)
}

async function openTimes(app) {
  const cold = []
  const warm = []
  for (let i = 0; i < runs; i++) {
    const ui = await openPage(app.url)
    await waitForWorkbench(ui.page)
    await ui.page.locator(`.scene-row[data-scene="${OTHER}"]`).click()
    await ui.page.waitForTimeout(300)
    cold.push(await openScene(ui.page, SCENE))
    await ui.page.locator(`.scene-row[data-scene="${OTHER}"]`).click()
    await ui.page.waitForTimeout(300)
    warm.push(await openScene(ui.page, SCENE))
    await ui.close()
  }
  const report = (what, xs) => {
    const totals = xs.map((x) => x.total)
    console.log(`click to typeset note, ${what}: median ${median(totals).toFixed(0)} ms (${list(totals)})`)
    console.log(`  of which until the note was read: median ${median(xs.map((x) => x.note)).toFixed(0)} ms`)
    const mj = xs.map((x) => x.mathjax).filter((t) => !Number.isNaN(t) && t !== undefined)
    if (mj.length) console.log(`  until MathJax was loaded: median ${median(mj).toFixed(0)} ms`)
  }
  report('fresh page (loads MathJax)', cold)
  report('opened again', warm)
}

async function typingLatency(app) {
  const ui = await openPage(app.url)
  const { page } = ui
  await waitForWorkbench(page)
  await openScene(page, SCENE)
  await page.getByRole('button', { name: '继续写点什么' }).click()
  await page.locator('.note-field').waitFor()
  await watchTyping(page)
  await page.evaluate(() => {
    window.__sync = []
    // When the workbench's list sync answers (with the note's pictures only when the note changed).
    const fetch0 = window.fetch
    window.fetch = async (url, init) => {
      const res = await fetch0(url, init)
      if (typeof init?.body === 'string' && init.body.includes('"RefreshWorkspace"')) window.__sync.push(performance.now())
      return res
    }
  })
  for (let i = 0; i < 300; i++) await page.keyboard.type(i % 40 === 39 ? '$' : 'a', { delay: 15 })
  const { longs, summary } = await typingSeen(page)
  const syncs = await page.evaluate(() => window.__sync)
  const nearSync = longs.filter(([t]) => syncs.some((s) => t >= s - 50 && t <= s + 600)).length
  console.log(`typing in the note field: ${summary}; ${nearSync} of the long tasks within 600 ms after one of ${syncs.length} list-sync answers`)
  await ui.close()
}

scriptSizes()
const app = await startApp()
try {
  await prepare(app)
  await openTimes(app)
  await typingLatency(app)
} finally {
  await app.cleanup()
}
