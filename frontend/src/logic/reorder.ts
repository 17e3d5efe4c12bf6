// Drop target and resulting order of a dragged scene row.

export interface RowBox {
  name: string
  top: number
  height: number
}

export interface DropTarget {
  name: string
  position: 'before' | 'after'
}

// The first other row whose vertical middle lies below the pointer; else after the last other row.
export function dropTarget(rows: RowBox[], dragged: string, pointerY: number): DropTarget | null {
  const others = rows.filter((r) => r.name !== dragged)
  if (others.length === 0) return null
  const below = others.find((r) => r.top + r.height / 2 > pointerY)
  if (below) return { name: below.name, position: 'before' }
  return { name: others[others.length - 1].name, position: 'after' }
}

// The new order, or null when nothing changes.
export function reorderedNames(names: string[], dragged: string, target: DropTarget | null): string[] | null {
  if (!target || !names.includes(dragged) || target.name === dragged) return null
  const rest = names.filter((n) => n !== dragged)
  const at = rest.indexOf(target.name)
  if (at < 0) return null
  rest.splice(target.position === 'before' ? at : at + 1, 0, dragged)
  return rest.every((n, i) => n === names[i]) ? null : rest
}

// The order after moving `name` by `by` places (keyboard reorder); null when it cannot move.
export function movedNames(names: readonly string[], name: string, by: number): string[] | null {
  const from = names.indexOf(name)
  const to = from + by
  if (from < 0 || by === 0 || to < 0 || to >= names.length) return null
  const order = names.filter((n) => n !== name)
  order.splice(to, 0, name)
  return order
}
