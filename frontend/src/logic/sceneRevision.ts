// Whether the page takes a scene's text (its script or its note) from a backend answer. Every answer
// that carries a text carries the revision the backend gave it; the page holds the revision of what it
// last loaded or saved, and takes only a newer text, never while its own edit of it waits to be saved.

export interface HeldText {
  // The revision the page last loaded or saved; 0 when it holds none.
  revision: number
  // What the page shows.
  text: string
  // An edit of it is not saved yet, or a save of it has not answered.
  busy: boolean
}

export interface IncomingText {
  revision: number
  // Absent: the backend left the part out, as the page already holds its revision.
  text?: string
}

// keep: the page's text stays, and so does its revision.
// same: the page already shows that text; it now holds the newer revision.
// replace: a newer text, written by someone else; the page shows it as freshly loaded.
export type TextVerdict = 'keep' | 'same' | 'replace'

export function judgeText(held: HeldText, incoming: IncomingText): TextVerdict {
  if (incoming.text === undefined || incoming.revision <= held.revision || held.busy) return 'keep'
  return incoming.text === held.text ? 'same' : 'replace'
}

// The newer of a held revision and one a save answered with; a save's answer may come after a newer one.
export function laterRevision(held: number, answered: unknown): number {
  const revision = Number((answered as { revision?: unknown } | null)?.revision)
  return Number.isFinite(revision) && revision > held ? revision : held
}
