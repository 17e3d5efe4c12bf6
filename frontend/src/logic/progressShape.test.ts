import { describe, expect, it } from 'vitest'
import { animatedValue, animationDuration, shapeProgress } from './progressShape'

const low = () => 0
const high = () => 0.999999

describe('shapeProgress', () => {
  it.each([
    // progress, active, prev, random, want
    [100, true, 40, low, 100],
    [30, false, 10, low, 100],
    [12, true, 0, low, 12],
    [12, true, 15, low, 15],
    [-5, true, 0, low, 0],
    ['x', true, 7, low, 7],
    [NaN, true, 3, low, 3],
    [24, true, 6, low, 20],
    [24, true, 6, high, 40],
    [55, true, 30, low, 40],
    [55, true, 30, high, 60],
    [86, true, 55, high, 90],
    [92, true, 60, high, 98],
    [99, true, 97, high, 98],
    [99, true, 98, low, 98],
    [24, true, 35, low, 36],
  ])('shape(%o, %o, %o)', (p, active, prev, random, want) => {
    expect(shapeProgress(p, active as boolean, prev as number, random)).toBe(want)
  })

  it('never goes down and reaches 100 only when done', () => {
    const reports = [6, 12, 18, 24, 30, 41, 55, 62, 70, 86, 92, 88, 99]
    for (const random of [low, high, () => 0.5]) {
      let t = shapeProgress(0, true, 0, random)
      for (const p of reports) {
        const next = shapeProgress(p, true, t, random)
        expect(next).toBeGreaterThanOrEqual(t)
        expect(next).toBeLessThanOrEqual(98)
        t = next
      }
      expect(shapeProgress(100, true, t, random)).toBe(100)
    }
  })
})

describe('animation', () => {
  it.each([
    [0, 1, 220],
    [0, 20, 560],
    [0, 100, 1400],
    [80, 30, 1400],
  ])('duration from %d to %d is %d ms', (from, to, want) => {
    expect(animationDuration(from, to)).toBe(want)
  })

  it('eases by sin and snaps at the end', () => {
    expect(animatedValue(0, 100, 0, 1000)).toBe(0)
    expect(animatedValue(0, 100, 500, 1000)).toBeCloseTo(70.71, 2)
    expect(animatedValue(0, 100, 1000, 1000)).toBe(100)
    expect(animatedValue(0, 100, 999.9, 1000)).toBe(100)
  })
})
