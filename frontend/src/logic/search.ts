// Plain, case-sensitive, non-overlapping search of the editor's search bar.

export interface Match {
  from: number
  to: number
}

export function findMatches(doc: string, query: string): Match[] {
  const out: Match[] = []
  if (!query) return out
  let at = doc.indexOf(query)
  while (at >= 0) {
    out.push({ from: at, to: at + query.length })
    at = doc.indexOf(query, at + query.length)
  }
  return out
}

// Steps the active position (0-based) by `delta` with wrap-around; -1 when there is nothing to select.
export function stepIndex(index: number, count: number, delta: number): number {
  if (count === 0) return -1
  return (((index + delta) % count) + count) % count
}

// After an edit the matches change; an active position past the end falls back to the first.
export function clampIndex(index: number, count: number): number {
  if (count === 0) return -1
  return index >= 0 && index < count ? index : 0
}

export function counterText(index: number, count: number): string {
  return count === 0 ? '0/0' : `${index + 1}/${count}`
}
