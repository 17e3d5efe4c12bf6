import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { HOLD_MS, useDragReorder } from './useDragReorder'

// Rows 30 px high from y = 0, as the list lays them out.
const names = ['a', 'b', 'c']
const row = (i: number) =>
  ({
    getBoundingClientRect: () => ({ top: i * 30, left: 0, height: 30, bottom: i * 30 + 30 }),
    setPointerCapture: () => {},
    hasPointerCapture: () => false,
    releasePointerCapture: () => {},
    offsetWidth: 200,
  }) as unknown as HTMLElement
const rows = new Map(names.map((n, i) => [n, row(i)]))
const pointer = (y: number) => ({ button: 0, pointerId: 1, clientX: 20, clientY: y }) as PointerEvent

function setup() {
  const onReorder = vi.fn()
  const drag = useDragReorder({ names: () => names, rowElements: () => rows, scroller: () => null, onReorder })
  return { drag, onReorder }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.stubGlobal('window', { setTimeout, clearTimeout })
  vi.stubGlobal('document', { body: { classList: { add: () => {}, remove: () => {} } } })
  vi.stubGlobal('requestAnimationFrame', () => 1)
  vi.stubGlobal('cancelAnimationFrame', () => {})
})
afterEach(() => {
  vi.unstubAllGlobals()
  vi.useRealTimers()
})

describe('a press on a row', () => {
  it('held and moved onto another place reorders, and its closing click does not select', () => {
    const { drag, onReorder } = setup()
    drag.press(pointer(75), 'c', rows.get('c')!)
    vi.advanceTimersByTime(HOLD_MS)
    drag.move(pointer(2))
    drag.release(pointer(2))
    expect(onReorder).toHaveBeenCalledWith(['c', 'a', 'b'])
    expect(drag.takeSuppressedClick()).toBe(true)
  })

  it('held past the hold time but released where it began stays a click', () => {
    const { drag, onReorder } = setup()
    drag.press(pointer(45), 'b', rows.get('b')!)
    vi.advanceTimersByTime(HOLD_MS * 3)
    drag.release(pointer(45))
    expect(onReorder).not.toHaveBeenCalled()
    expect(drag.takeSuppressedClick()).toBe(false)
  })
})
