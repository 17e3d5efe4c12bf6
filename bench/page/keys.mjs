// What the page benchmarks share: order statistics, and keystroke-to-frame latency with the long tasks
// seen on the page's thread while typing.

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
export const kb = (n) => `${(n / 1024).toFixed(1)} KiB`
export const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ')

// Keys faster than this are not reported by the browser's event timing; they count as this long.
const EVENT_TIMING_FLOOR_MS = 16

// Starts watching afresh. Two figures per key:
// - lat: from keydown to a task queued in the frame after it. Timers yield to input and rendering in
//   Chromium's scheduler, so when keys come faster than the page's thread drains them this also
//   counts time spent waiting in the timer queue after the key was already painted.
// - paint: keystroke to the next frame presented after the key's handlers, as the browser's event
//   timing measures it (8 ms steps).
// Long tasks are kept as [start, duration]. The listeners are added once a page; a later call only
// clears what was seen.
export async function watchTyping(page) {
  await page.evaluate((floor) => {
    window.__lat = []
    window.__paint = []
    window.__long = []
    if (window.__watching) return
    window.__watching = true
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask' })
    new PerformanceObserver((l) =>
      window.__paint.push(...l.getEntries().filter((e) => e.name === 'keypress').map((e) => e.duration)),
    ).observe({ type: 'event', durationThreshold: floor })
    document.addEventListener(
      'keydown',
      () => {
        const t0 = performance.now()
        requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0))
      },
      true,
    )
  }, EVENT_TIMING_FLOOR_MS)
}

// What was seen since watchTyping, with a one-line summary.
export async function typingSeen(page) {
  // Event timing entries are delivered after the frame they wait for.
  await page.waitForTimeout(300)
  const lat = await page.evaluate(() => window.__lat)
  const reported = await page.evaluate(() => window.__paint)
  const paint = [...reported, ...Array(Math.max(0, lat.length - reported.length)).fill(EVENT_TIMING_FLOOR_MS)]
  const longs = await page.evaluate(() => window.__long)
  const summary = `${figures(lat, paint)}; ${longTasks(longs)}`
  return { lat, paint, longs, summary }
}

// One line of both figures.
export function figures(lat, paint) {
  return (
    `keystroke to paint median ${median(paint).toFixed(0)} ms, p95 ${pct(paint, 0.95).toFixed(0)} ms; ` +
    `keydown to a task after the next frame median ${median(lat).toFixed(1)} ms, p95 ${pct(lat, 0.95).toFixed(1)} ms, ` +
    `max ${Math.max(...lat).toFixed(1)} ms over ${lat.length} keys`
  )
}

export function longTasks(longs) {
  const long = longs.map(([, d]) => d)
  return `${long.length} long tasks (> 50 ms) on the page's thread, longest ${Math.max(0, ...long).toFixed(0)} ms`
}
