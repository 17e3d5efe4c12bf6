// Transient row state that a press elsewhere or Escape dismisses. One pair of window listeners serves
// every user; Escape goes to the most recent active one only.
import { onBeforeUnmount } from 'vue'
import { isCancelKey } from '../logic/keys'

export interface Dismissable {
  // Whether anything is shown that could be dismissed.
  active: () => boolean
  // Presses inside these elements do not dismiss.
  inside: (target: Element) => boolean
  onPressOutside: () => void
  onEscape: () => void
}

const users: Dismissable[] = []

function onPress(ev: PointerEvent) {
  const target = ev.target instanceof Element ? ev.target : null
  for (const u of [...users]) if (u.active() && !(target && u.inside(target))) u.onPressOutside()
}

function onKey(ev: KeyboardEvent) {
  if (!isCancelKey(ev)) return
  const top = [...users].reverse().find((u) => u.active())
  top?.onEscape()
}

export function useDismiss(d: Dismissable) {
  if (users.length === 0) {
    window.addEventListener('pointerdown', onPress, true)
    window.addEventListener('keydown', onKey)
  }
  users.push(d)
  onBeforeUnmount(() => {
    users.splice(users.indexOf(d), 1)
    if (users.length === 0) {
      window.removeEventListener('pointerdown', onPress, true)
      window.removeEventListener('keydown', onKey)
    }
  })
}
