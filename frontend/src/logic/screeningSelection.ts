// The screening dialog's selection: an ordered list of scene names.

// A selected row leaves the selection unless it is the only one; an unselected row joins at the end.
export function toggleScreeningScene(selection: readonly string[], name: string): string[] {
  if (selection.includes(name)) return selection.length === 1 ? [...selection] : selection.filter((s) => s !== name)
  return [...selection, name]
}

// The current scene when it is in the list, else the first scene, else nothing.
export function initialScreeningSelection(scenes: readonly string[], current: string): string[] {
  if (scenes.includes(current)) return [current]
  return scenes.length ? [scenes[0]] : []
}

// "01", "02", … for a selected row; "" otherwise.
export function screeningOrderLabel(selection: readonly string[], name: string): string {
  const i = selection.indexOf(name)
  return i < 0 ? '' : String(i + 1).padStart(2, '0')
}
