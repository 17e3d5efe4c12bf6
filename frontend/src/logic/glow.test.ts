import { describe, expect, it } from 'vitest'
import { glowRadius, glowStep, glowTarget } from './glow'

describe('glow', () => {
  it('heads for the anchor moved by the slow wave, 3 % of the way per frame', () => {
    const at0 = glowTarget({ x: 0.5, y: 0.5 }, 0)
    expect(at0.x).toBeCloseTo(0.5 + 0.14 * Math.sin(1.2))
    expect(at0.y).toBeCloseTo(0.5 + 0.11 + 0.02)
    const later = glowTarget({ x: 0.25, y: 0.75 }, 10)
    expect(later.x).toBeCloseTo(0.25 + 0.14 * Math.sin(0.73 * 4 + 1.2) + 0.02 * Math.sin(8.4))
    expect(glowStep({ x: 0, y: 1 }, { x: 1, y: 0 })).toEqual({ x: 0.03, y: 0.97 })
  })

  it('breathes around a quarter of the canvas width', () => {
    expect(glowRadius(400, 0)).toBeCloseTo(96)
    const seconds = Math.PI / 2 / 0.45 / 0.4
    expect(glowRadius(400, seconds)).toBeCloseTo(96 * 1.1)
  })
})
