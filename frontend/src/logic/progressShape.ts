// Shaping of the runtime preparation's progress for the loading screen.

// Whole number drawn uniformly from [lo, hi]; `random` returns a value in [0, 1).
export type Random = () => number

export function shapeProgress(progress: unknown, active: boolean, prev: number, random: Random = Math.random): number {
  const raw = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0
  const p = Math.min(100, Math.max(0, raw))
  if (!active || p >= 100) return 100
  if (p <= 18) return Math.max(prev, p)
  const band = Math.floor(p / 10) * 10
  const [lower, upper] = p < 50 ? [band, Math.min(98, band + 20)] : [Math.max(0, band - 10), Math.min(98, band + 10)]
  const n = upper < lower ? lower : lower + Math.floor(random() * (upper - lower + 1))
  const z = Math.min(upper, Math.max(prev + 1, lower))
  return Math.max(prev, Math.min(upper, Math.max(z, n)))
}

export function animationDuration(from: number, to: number): number {
  return Math.min(1400, Math.max(220, 28 * Math.abs(to - from)))
}

// Displayed value at `elapsed` ms of an animation from `from` to `to`; snaps within 0.05.
export function animatedValue(from: number, to: number, elapsed: number, duration: number): number {
  const t = duration <= 0 ? 1 : Math.min(1, Math.max(0, elapsed / duration))
  const v = from + (to - from) * Math.sin((t * Math.PI) / 2)
  return Math.abs(to - v) < 0.05 ? to : v
}
