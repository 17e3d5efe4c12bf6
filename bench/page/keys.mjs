// What the page benchmarks share: order statistics, and keystroke-to-frame latency with the long tasks
// seen on the page's thread while typing.

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
export const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))]
export const kb = (n) => `${(n / 1024).toFixed(1)} KiB`
export const list = (xs) => xs.map((t) => t.toFixed(0)).join(', ')

// Starts watching afresh: each key's time to the frame after it, and long tasks as [start, duration].
// The listeners are added once a page; a later call only clears what was seen.
export async function watchTyping(page) {
  await page.evaluate(() => {
    window.__lat = []
    window.__long = []
    if (window.__watching) return
    window.__watching = true
    new PerformanceObserver((l) => window.__long.push(...l.getEntries().map((e) => [e.startTime, e.duration]))).observe({ type: 'longtask' })
    document.addEventListener(
      'keydown',
      () => {
        const t0 = performance.now()
        requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - t0), 0))
      },
      true,
    )
  })
}

// What was seen since watchTyping, with a one-line summary.
export async function typingSeen(page) {
  const lat = await page.evaluate(() => window.__lat)
  const longs = await page.evaluate(() => window.__long)
  const long = longs.map(([, d]) => d)
  const summary = `median ${median(lat).toFixed(1)} ms, p95 ${pct(lat, 0.95).toFixed(1)} ms, max ${Math.max(...lat).toFixed(1)} ms over ${lat.length} keys; ${long.length} long tasks (> 50 ms) on the page's thread, longest ${Math.max(0, ...long).toFixed(0)} ms`
  return { lat, longs, summary }
}
