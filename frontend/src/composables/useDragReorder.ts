// Press-and-hold drag of list rows: a ghost follows the pointer and a drop line marks the target.
import { readonly, ref } from 'vue'
import { dropTarget, reorderedNames, type DropTarget } from '../logic/reorder'

export const HOLD_MS = 100
// Within this distance of the list's top or bottom edge a drag scrolls the list, faster nearer the edge.
const EDGE_PX = 40
const EDGE_MAX_STEP_PX = 14

export interface DragOptions {
  names: () => string[]
  rowElements: () => Map<string, HTMLElement>
  // The scrolling element that holds the rows.
  scroller: () => HTMLElement | null
  onReorder: (order: string[]) => void
}

export function useDragReorder(opts: DragOptions) {
  const dragged = ref('')
  const target = ref<DropTarget | null>(null)
  const ghost = ref<{ name: string; x: number; y: number; width: number } | null>(null)
  let pending: { name: string; el: HTMLElement; pointerId: number; dx: number; dy: number; timer: number } | null = null
  // The click that ends a drag must not select; any later press means that click did not come.
  let suppressClick = false
  let pointerY = 0
  let scrollFrame = 0

  function press(ev: PointerEvent, name: string, el: HTMLElement) {
    if (ev.button !== 0) return
    cancel()
    suppressClick = false
    const box = el.getBoundingClientRect()
    el.setPointerCapture?.(ev.pointerId)
    pending = {
      name,
      el,
      pointerId: ev.pointerId,
      dx: ev.clientX - box.left,
      dy: ev.clientY - box.top,
      timer: window.setTimeout(() => begin(ev.clientX, ev.clientY), HOLD_MS),
    }
  }

  function begin(x: number, y: number) {
    if (!pending) return
    dragged.value = pending.name
    ghost.value = { name: pending.name, x: x - pending.dx, y: y - pending.dy, width: pending.el.offsetWidth }
    document.body.classList.add('dragging')
    pointerY = y
    retarget(y)
    scrollFrame = requestAnimationFrame(scrollAtEdges)
  }

  function edgeStep(y: number): number {
    const list = opts.scroller()
    if (!list) return 0
    const box = list.getBoundingClientRect()
    const fromTop = y - box.top
    const fromBottom = box.bottom - y
    if (fromTop < EDGE_PX) return -Math.ceil(EDGE_MAX_STEP_PX * (1 - Math.max(0, fromTop) / EDGE_PX))
    if (fromBottom < EDGE_PX) return Math.ceil(EDGE_MAX_STEP_PX * (1 - Math.max(0, fromBottom) / EDGE_PX))
    return 0
  }

  function scrollAtEdges() {
    if (!dragged.value) return
    const list = opts.scroller()
    const step = edgeStep(pointerY)
    if (list && step !== 0) {
      const before = list.scrollTop
      list.scrollTop += step
      if (list.scrollTop !== before) retarget(pointerY)
    }
    scrollFrame = requestAnimationFrame(scrollAtEdges)
  }

  function retarget(y: number) {
    const rows = [...opts.rowElements()].map(([name, el]) => {
      const b = el.getBoundingClientRect()
      return { name, top: b.top, height: b.height }
    })
    target.value = dropTarget(rows, dragged.value, y)
  }

  function move(ev: PointerEvent) {
    if (!pending || ev.pointerId !== pending.pointerId || !dragged.value) return
    ghost.value = { ...ghost.value!, x: ev.clientX - pending.dx, y: ev.clientY - pending.dy }
    pointerY = ev.clientY
    retarget(ev.clientY)
  }

  function release(ev: PointerEvent) {
    if (!pending || ev.pointerId !== pending.pointerId) return
    const order = dragged.value ? reorderedNames(opts.names(), dragged.value, target.value) : null
    cancel()
    // A hold released where it began moved nothing: it stays a click (a slow machine can stretch any
    // click past the hold time).
    if (order) {
      suppressClick = true
      opts.onReorder(order)
    }
  }

  function cancel() {
    cancelAnimationFrame(scrollFrame)
    scrollFrame = 0
    if (pending) {
      clearTimeout(pending.timer)
      if (pending.el.hasPointerCapture?.(pending.pointerId)) pending.el.releasePointerCapture(pending.pointerId)
    }
    pending = null
    dragged.value = ''
    target.value = null
    ghost.value = null
    document.body.classList.remove('dragging')
  }

  // True once for the click that ends a drag, which must not select.
  function takeSuppressedClick(): boolean {
    const s = suppressClick
    suppressClick = false
    return s
  }

  return {
    dragged: readonly(dragged),
    target: readonly(target),
    ghost: readonly(ghost),
    press,
    move,
    release,
    cancel,
    takeSuppressedClick,
    forgetSuppressedClick: () => (suppressClick = false),
  }
}
