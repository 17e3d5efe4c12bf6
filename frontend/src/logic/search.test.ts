import { describe, expect, it } from 'vitest'
import { clampIndex, counterText, findMatches, stepIndex } from './search'

describe('findMatches', () => {
  it.each([
    ['aaaa', 'aa', [[0, 2], [2, 4]]],
    ['aaa', 'aa', [[0, 2]]],
    ['Plot plot PLOT', 'plot', [[5, 9]]],
    ['abc', '', []],
    ['abc', 'x', []],
    ['图像 图像', '图像', [[0, 2], [3, 5]]],
  ])('%s / %s', (doc, query, want) => {
    expect(findMatches(doc, query).map((m) => [m.from, m.to])).toEqual(want)
  })
})

describe('positions', () => {
  it.each([
    [0, 3, 1, 1],
    [2, 3, 1, 0],
    [0, 3, -1, 2],
    [0, 0, 1, -1],
  ])('step(%d of %d, %d) = %d', (i, n, d, want) => {
    expect(stepIndex(i, n, d)).toBe(want)
  })

  it.each([
    [5, 3, 0],
    [1, 3, 1],
    [-1, 2, 0],
    [0, 0, -1],
  ])('clamp(%d of %d) = %d', (i, n, want) => {
    expect(clampIndex(i, n)).toBe(want)
  })

  it('counter', () => {
    expect(counterText(-1, 0)).toBe('0/0')
    expect(counterText(1, 4)).toBe('2/4')
  })
})
