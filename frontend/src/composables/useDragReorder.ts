// Press-and-hold drag of list rows: a ghost follows the pointer and a drop line marks the target.
import { readonly, ref } from 'vue'
import { dropTarget, reorderedNames, type DropTarget } from '../logic/reorder'

export const HOLD_MS = 100

export interface DragOptions {
  names: () => string[]
  rowElements: () => Map<string, HTMLElement>
  onReorder: (order: string[]) => void
}

export function useDragReorder(opts: DragOptions) {
  const dragged = ref('')
  const target = ref<DropTarget | null>(null)
  const ghost = ref<{ name: string; x: number; y: number; width: number } | null>(null)
  let pending: { name: string; el: HTMLElement; pointerId: number; dx: number; dy: number; timer: number } | null = null
  let suppressClick = false

  function press(ev: PointerEvent, name: string, el: HTMLElement) {
    if (ev.button !== 0) return
    cancel()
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
    retarget(y)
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
    retarget(ev.clientY)
  }

  function release(ev: PointerEvent) {
    if (!pending || ev.pointerId !== pending.pointerId) return
    const wasDragging = !!dragged.value
    const order = wasDragging ? reorderedNames(opts.names(), dragged.value, target.value) : null
    cancel()
    if (wasDragging) suppressClick = true
    if (order) opts.onReorder(order)
  }

  function cancel() {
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
  }
}
