// The 2 s list sync at rest: bytes each sync moves (request and answer) while the page shows a scene
// whose note holds ten 1 MiB pictures and nothing changes, and keystroke-to-frame latency in its
// script while those syncs run.
//   node bench/page/sync_bench.mjs [seconds]   (needs frontend/dist, a built glyphwick and ImageMagick)
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { callApp, openPage, startApp, waitForWorkbench } from '../../tests/e2e/harness.mjs'
import { kb, list, median, typingSeen, watchTyping } from './keys.mjs'

const seconds = Number(process.argv[2] ?? 12)
const SCENE = '十张图'

async function prepare(app) {
  const tmp = join(app.root, '.env/tmp')
  mkdirSync(tmp, { recursive: true })
  let bytes = 0
  const inputs = []
  for (let i = 0; i < 10; i++) {
    // Colour noise hardly compresses: 660 × 640 in RGB is just over 1 MiB as PNG.
    const file = join(tmp, `n${i}.png`)
    execFileSync('convert', ['-seed', String(i), '-size', '660x640', 'xc:gray', '+noise', 'Random', '-depth', '8', `PNG24:${file}`])
    const data = readFileSync(file)
    bytes += data.length
    inputs.push({ name: `n${i}.png`, alt: '', dataUrl: `data:image/png;base64,${data.toString('base64')}` })
  }
  // The calls follow each other closely: an idle keep-alive connection may be closed by the server.
  await callApp(app, 'CreateScript', [SCENE])
  for (const input of inputs) await callApp(app, 'AddScriptNoteImages', [SCENE, [input]])
  console.log(`note: 10 pictures, ${(bytes / 1048576).toFixed(1)} MiB on disk`)
}

// Every list sync the page sends from now on, with the bytes of its request and answer bodies.
function watchSyncs(page) {
  const seen = []
  page.on('requestfinished', async (req) => {
    const body = req.postData() ?? ''
    if (!body.includes('"RefreshWorkspace"')) return
    const answer = await (await req.response())?.body()
    seen.push({ sent: Buffer.byteLength(body), received: answer?.length ?? 0 })
  })
  return seen
}

const app = await startApp()
try {
  await prepare(app)
  const ui = await openPage(app.url)
  const { page } = ui
  await waitForWorkbench(page)
  await page.locator(`.scene-row[data-scene="${SCENE}"]`).click()
  await page.waitForFunction(() => document.querySelectorAll('.note-image img').length === 10, null, { timeout: 30000 })
  // Let the first syncs after the switch settle, then count only the idle ones.
  await page.waitForTimeout(4500)
  const syncs = watchSyncs(page)
  await page.waitForTimeout(seconds * 1000)
  const moved = syncs.map((s) => s.sent + s.received)
  console.log(
    `idle sync with ten 1 MiB pictures in the note: median ${kb(median(moved))} per sync ` +
      `(${syncs.length} syncs in ${seconds} s; bytes: ${list(moved)})`,
  )
  await page.locator('.cm-content').click()
  await page.keyboard.press('Control+End')
  await watchTyping(page)
  for (let i = 0; i < 300; i++) await page.keyboard.type('a', { delay: 15 })
  console.log(`typing in that scene's script while syncs run: ${(await typingSeen(page)).summary}`)
  await ui.close()
} finally {
  await app.cleanup()
}
