import { describe, expect, it } from 'vitest'
import { initialLayoutMode } from './useLayoutMode'

describe('initialLayoutMode', () => {
  it.each([
    ['note', '0', 'note'],
    ['code', '', 'code'],
    ['', '', 'split'],
    ['', '1', 'split'],
    ['', '0', 'code'],
    ['wide', 'yes', 'split'],
  ])('stored %o, panel %o -> %s', (stored, panel, want) => {
    expect(initialLayoutMode(stored, panel)).toBe(want)
  })
})
