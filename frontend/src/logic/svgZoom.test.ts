import { describe, expect, it } from 'vitest'
import { gutterLines, wheelZoom } from './svgZoom'

describe('review room picture', () => {
  it('zooms by 0.08 per notch within 1…4 and resets the pan at 1', () => {
    const cases: [number, number, number][] = [
      [1, -100, 1.08],
      [1, 100, 1],
      [4, -100, 4],
      [2, 100, 1.92],
    ]
    for (const [zoom, delta, want] of cases) expect(wheelZoom({ zoom, x: 5, y: 5 }, delta).zoom).toBe(want)
    expect(wheelZoom({ zoom: 1.08, x: 30, y: -4 }, 100)).toEqual({ zoom: 1, x: 0, y: 0 })
    expect(wheelZoom({ zoom: 2, x: 30, y: -4 }, 100)).toEqual({ zoom: 1.92, x: 30, y: -4 })
  })

  it('numbers every line of the plan, at least one', () => {
    expect(gutterLines('')).toEqual([1])
    expect(gutterLines('a\nb\n')).toEqual([1, 2, 3])
  })
})
