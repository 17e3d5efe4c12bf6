// Typing and erasing animations of scene labels in the list.
import { onBeforeUnmount, reactive, watch, type Ref } from 'vue'

export const TYPE_STEP_MS = 85
export const ERASE_STEP_MS = 45

export function useLabelAnimation(typing: Readonly<Ref<string>>, deleting: Readonly<Ref<string>>) {
  const overrides = reactive(new Map<string, string>())
  const timers = new Set<number>()

  function every(ms: number, tick: () => boolean) {
    const id = window.setInterval(() => {
      if (!tick()) {
        clearInterval(id)
        timers.delete(id)
      }
    }, ms)
    timers.add(id)
  }

  watch(typing, (name) => {
    if (!name) return
    const chars = [...name]
    let shown = 0
    overrides.set(name, '')
    every(TYPE_STEP_MS, () => {
      if (overrides.get(name) === undefined) return false
      shown++
      overrides.set(name, chars.slice(0, shown).join(''))
      return shown < chars.length
    })
    const drop = window.setTimeout(() => overrides.delete(name), Math.max(600, TYPE_STEP_MS * chars.length) + 120)
    timers.add(drop)
  })

  watch(deleting, (name, previous) => {
    if (previous) overrides.delete(previous)
    if (!name) return
    const chars = [...name]
    overrides.set(name, name)
    every(ERASE_STEP_MS, () => {
      if (deleting.value !== name) return false
      chars.pop()
      overrides.set(name, chars.join(''))
      return chars.length > 0
    })
  })

  onBeforeUnmount(() => timers.forEach((id) => (clearInterval(id), clearTimeout(id))))

  return { label: (name: string) => overrides.get(name) ?? name }
}
