import { describe, expect, it } from 'vitest'
import { dropTarget, reorderedNames, type DropTarget } from './reorder'

const rows = ['a', 'b', 'c', 'd'].map((name, i) => ({ name, top: i * 40, height: 40 }))
const names = rows.map((r) => r.name)

describe('dropTarget', () => {
  it.each([
    ['b', 5, { name: 'a', position: 'before' }],
    ['b', 30, { name: 'c', position: 'before' }],
    ['a', 150, { name: 'd', position: 'after' }],
    ['d', 150, { name: 'c', position: 'after' }],
  ])('dragging %s at y=%d', (dragged, y, want) => {
    expect(dropTarget(rows, dragged, y)).toEqual(want)
  })

  it('has no target with a single row', () => {
    expect(dropTarget(rows.slice(0, 1), 'a', 10)).toBeNull()
  })
})

describe('reorderedNames', () => {
  it.each<[string, DropTarget | null, string[] | null]>([
    ['a', { name: 'c', position: 'after' }, ['b', 'c', 'a', 'd']],
    ['d', { name: 'a', position: 'before' }, ['d', 'a', 'b', 'c']],
    ['b', { name: 'c', position: 'before' }, null],
    ['b', { name: 'a', position: 'after' }, null],
    ['a', null, null],
    ['x', { name: 'a', position: 'before' }, null],
  ])('%s to %o', (dragged, target, want) => {
    expect(reorderedNames(names, dragged, target)).toEqual(want)
  })

  it('a drag that ends where it started sends nothing', () => {
    for (const dragged of names) {
      const i = names.indexOf(dragged)
      const y = i * 40 + 20
      expect(reorderedNames(names, dragged, dropTarget(rows, dragged, y))).toBeNull()
    }
  })
})
