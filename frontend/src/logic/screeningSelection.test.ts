import { describe, expect, it } from 'vitest'
import { initialScreeningSelection, screeningOrderLabel, toggleScreeningScene } from './screeningSelection'

describe('screening selection', () => {
  it.each([
    [['a'], 'a', ['a']],
    [['a', 'b'], 'a', ['b']],
    [['a'], 'b', ['a', 'b']],
    [['b', 'a'], 'c', ['b', 'a', 'c']],
  ])('toggling %j with %s gives %j', (selection, name, want) => {
    expect(toggleScreeningScene(selection, name)).toEqual(want)
  })

  it.each([
    [['a', 'b'], 'b', ['b']],
    [['a', 'b'], 'x', ['a']],
    [[], 'x', []],
  ])('opening over %j with current %s preselects %j', (scenes, current, want) => {
    expect(initialScreeningSelection(scenes, current)).toEqual(want)
  })

  it('numbers selected rows with two digits', () => {
    const selection = ['c', 'a', 'b', 'd', 'e', 'f', 'g', 'h', 'i', 'j']
    expect(screeningOrderLabel(selection, 'c')).toBe('01')
    expect(screeningOrderLabel(selection, 'j')).toBe('10')
    expect(screeningOrderLabel(selection, 'z')).toBe('')
  })
})
