import { describe, expect, it } from 'vitest'
import { glowAnchor, isClick } from './mascot'

describe('the mascot under the pointer', () => {
  it.each([
    [{ x: 3, y: 0 }, true],
    [{ x: 2, y: 2 }, true],
    [{ x: 0, y: 4 }, false],
    [{ x: 3, y: 3 }, false],
    [{ x: -40, y: 12 }, false],
  ])('released at %j from the press: click %s', (to, want) => {
    expect(isClick({ x: 0, y: 0 }, to)).toBe(want)
  })

  it.each([
    [{ x: 0, y: 0 }, { x: 0.5, y: 0.5 }],
    [{ x: 100, y: -50 }, { x: 0.6, y: 0.4 }],
    [{ x: 900, y: -900 }, { x: 0.75, y: 0.25 }],
  ])('offset %j moves the glow anchor to %j', (offset, want) => {
    const a = glowAnchor(offset, { width: 1000, height: 500 })
    expect(a.x).toBeCloseTo(want.x)
    expect(a.y).toBeCloseTo(want.y)
  })
})
