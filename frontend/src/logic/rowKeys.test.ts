import { describe, expect, it } from 'vitest'
import { movedNames } from './reorder'
import { focusTarget, rowKeyAction } from './rowKeys'

const key = (k: string, mods: Partial<KeyboardEvent> = {}) =>
  ({ key: k, altKey: false, ctrlKey: false, metaKey: false, shiftKey: false, isComposing: false, keyCode: 0, ...mods }) as KeyboardEvent

describe('row keys', () => {
  it.each([
    [key('Enter'), { kind: 'activate' }],
    [key(' '), { kind: 'activate' }],
    [key('F2'), { kind: 'rename' }],
    [key('Delete'), { kind: 'delete' }],
    [key('ArrowDown'), { kind: 'focus', by: 1 }],
    [key('ArrowUp', { altKey: true }), { kind: 'move', by: -1 }],
    [key('ArrowDown', { altKey: true }), { kind: 'move', by: 1 }],
    [key('End'), { kind: 'focus', by: 0, to: 'last' }],
    [key('F10', { shiftKey: true }), { kind: 'tools' }],
    [key('F10'), null],
    [key('Enter', { isComposing: true }), null],
    [key('Enter', { keyCode: 229 }), null],
    [key('Delete', { ctrlKey: true }), null],
    [key('a'), null],
  ])('%o -> %o', (ev, want) => {
    expect(rowKeyAction(ev)).toEqual(want)
  })

  it('keeps the focus inside the list', () => {
    expect(focusTarget({ by: -1 }, 0, 3)).toBe(0)
    expect(focusTarget({ by: 1 }, 2, 3)).toBe(2)
    expect(focusTarget({ by: 1 }, 0, 3)).toBe(1)
    expect(focusTarget({ by: 0, to: 'last' }, 0, 3)).toBe(2)
  })
})

describe('moving a row by keyboard', () => {
  it.each([
    [['a', 'b', 'c'], 'c', -1, ['a', 'c', 'b']],
    [['a', 'b', 'c'], 'a', 1, ['b', 'a', 'c']],
    [['a', 'b', 'c'], 'a', -1, null],
    [['a', 'b', 'c'], 'c', 1, null],
    [['a', 'b', 'c'], 'x', 1, null],
  ])('%o: %s by %i -> %o', (names, name, by, want) => {
    expect(movedNames(names, name, by)).toEqual(want)
  })
})
