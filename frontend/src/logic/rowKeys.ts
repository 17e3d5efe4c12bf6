// Keys on a focused list row, as in a file manager: Enter or Space opens it, F2 renames, Delete
// deletes (a second Delete confirms), Alt+Up/Down moves it, Up/Down/Home/End move the focus, and
// the context-menu key or Shift+F10 shows its tools.
import { isComposing } from './keys'

export type RowKeyAction =
  | { kind: 'activate' }
  | { kind: 'focus'; by: number; to?: 'first' | 'last' }
  | { kind: 'move'; by: number }
  | { kind: 'rename' }
  | { kind: 'delete' }
  | { kind: 'tools' }

export function rowKeyAction(ev: KeyboardEvent): RowKeyAction | null {
  if (isComposing(ev) || ev.ctrlKey || ev.metaKey) return null
  const vertical = ev.key === 'ArrowUp' ? -1 : ev.key === 'ArrowDown' ? 1 : 0
  if (ev.altKey) return vertical ? { kind: 'move', by: vertical } : null
  if (vertical) return { kind: 'focus', by: vertical }
  switch (ev.key) {
    case 'Enter':
    case ' ':
      return { kind: 'activate' }
    case 'Home':
      return { kind: 'focus', by: 0, to: 'first' }
    case 'End':
      return { kind: 'focus', by: 0, to: 'last' }
    case 'F2':
      return { kind: 'rename' }
    case 'Delete':
      return { kind: 'delete' }
    case 'ContextMenu':
      return { kind: 'tools' }
    case 'F10':
      return ev.shiftKey ? { kind: 'tools' } : null
    default:
      return null
  }
}

// The index the focus goes to from `at` in a list of `count` rows.
export function focusTarget(action: { by: number; to?: 'first' | 'last' }, at: number, count: number): number {
  if (action.to === 'first') return 0
  if (action.to === 'last') return count - 1
  return Math.min(count - 1, Math.max(0, at + action.by))
}
