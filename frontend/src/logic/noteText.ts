// The note's Markdown as text: picture references, design-card markers, the blocks the panel draws,
// and the text edits the panel makes (insert, remove, move).
import type { NoteImage } from '../records/records'

export const normaliseNewlines = (s: string) => s.replace(/\r\n?/g, '\n')

// `![alt](<path> "title")`; the target with or without angle brackets, the title optional.
const IMAGE_REF = /!\[((?:\\.|[^\\\]\n])*)\]\(\s*(<[^>\n]*>|[^\s)]+)(?:\s+(?:"[^"\n]*"|'[^'\n]*'))?\s*\)/g
const MARKER = /:::design-card\{id="([^"\n]*)"\}/g

export interface ImageRef {
  start: number
  end: number
  target: string
}

export interface Marker {
  start: number
  end: number
  id: string
}

const stripBrackets = (t: string) => {
  const s = t.trim()
  return s.startsWith('<') && s.endsWith('>') ? s.slice(1, -1).trim() : s
}

export function imageRefs(text: string): ImageRef[] {
  return [...text.matchAll(IMAGE_REF)].map((m) => ({
    start: m.index,
    end: m.index + m[0].length,
    target: stripBrackets(m[2]),
  }))
}

export function markers(text: string): Marker[] {
  return [...text.matchAll(MARKER)].map((m) => ({ start: m.index, end: m.index + m[0].length, id: m[1] }))
}

export const markerOf = (id: string) => `:::design-card{id="${id}"}`

// Paths as the AI selection compares them: no brackets, forward slashes, no leading "./" or "/".
export function looseImagePath(p: string): string {
  return stripBrackets(p)
    .replace(/\\/g, '/')
    .replace(/^\.?\//, '')
}

function altOf(image: NoteImage): string {
  const alt = image.alt || image.name.replace(/\.[^.]*$/, '') || 'image'
  return alt.replace(/[[\]\\]/g, (c) => `\\${c}`)
}

export const imageReference = (image: NoteImage) => `![${altOf(image)}](<${image.relativePath}>)`

export interface CardLike {
  id: string
}

export type RenderBlock =
  | { kind: 'markdown'; id: string; startIndex: number; endIndex: number; text: string }
  | { kind: 'image'; id: string; startIndex: number; endIndex: number; image: NoteImage }
  | { kind: 'design-card'; id: string; startIndex: number; endIndex: number; cardId: string; index: number }

// The blocks of a note in text order. `index` of a card block is its 1-based place in the card list,
// 0 when the card is not there.
export function renderBlocks(markdown: string, images: NoteImage[], cards: readonly CardLike[]): RenderBlock[] {
  const text = normaliseNewlines(markdown)
  const byPath = new Map(images.map((i) => [i.relativePath, i]))
  type Special = { start: number; end: number } & (
    | { kind: 'image'; image: NoteImage }
    | { kind: 'design-card'; cardId: string }
  )
  const specials: Special[] = []
  for (const r of imageRefs(text)) {
    const image = byPath.get(r.target)
    if (image) specials.push({ kind: 'image', start: r.start, end: r.end, image })
  }
  for (const m of markers(text)) specials.push({ kind: 'design-card', start: m.start, end: m.end, cardId: m.id })
  specials.sort((a, b) => a.start - b.start)

  const blocks: RenderBlock[] = []
  let at = 0
  const pushText = (from: number, to: number) => {
    const part = text.slice(from, to)
    if (part.trim()) blocks.push({ kind: 'markdown', id: `md:${from}`, startIndex: from, endIndex: to, text: part })
  }
  for (const s of specials) {
    if (s.start < at) continue // a marker inside a picture's alt text, say
    pushText(at, s.start)
    if (s.kind === 'image') {
      blocks.push({ kind: 'image', id: `img:${s.start}`, startIndex: s.start, endIndex: s.end, image: s.image })
    } else {
      const index = cards.findIndex((c) => c.id === s.cardId) + 1
      blocks.push({ kind: 'design-card', id: `card:${s.start}`, startIndex: s.start, endIndex: s.end, cardId: s.cardId, index })
    }
    at = s.end
  }
  pushText(at, text.length)
  return blocks
}

// Inserts block B at index i of M: blank lines around B where the neighbouring text needs them.
export function insertBlock(M: string, B: string, i?: number): string {
  if (!B) return M
  if (!M) return B
  if (i === undefined) return `${M.trimEnd()}\n\n${B}`
  let at = Math.max(0, Math.min(M.length, i))
  for (const m of markers(M)) {
    if (at > m.start && at < m.end) at = at - m.start <= m.end - at ? m.start : m.end
  }
  const before = M.slice(0, at)
  const after = M.slice(at)
  const lead = !before || before.endsWith('\n\n') ? '' : before.endsWith('\n') ? '\n' : '\n\n'
  const trail = !after || after.startsWith('\n') ? '' : '\n\n'
  return before + lead + B + trail + after
}

const collapse = (s: string) => s.replace(/\n{3,}/g, '\n\n')

// Deletes every line that holds nothing but a reference to `path`.
export function removeImageLines(M: string, path: string): string {
  const kept = normaliseNewlines(M)
    .split('\n')
    .filter((line) => {
      const refs = imageRefs(line)
      return !(refs.length === 1 && refs[0].target === path && line.trim() === line.slice(refs[0].start, refs[0].end))
    })
  return collapse(kept.join('\n')).trim()
}

export function removeMarkers(M: string, cardId: string): string {
  let out = M
  for (const m of markers(M).reverse()) if (m.id === cardId) out = out.slice(0, m.start) + out.slice(m.end)
  return collapse(out).trim()
}

// Cuts [start, end) out, joining the two sides with a blank line when either side had a line break there.
function cut(M: string, start: number, end: number): string {
  const before = M.slice(0, start).replace(/[ \t]+$/, '')
  const after = M.slice(end).replace(/^[ \t]+/, '')
  if (!before) return after.replace(/^\n{1,2}/, '')
  if (!after) return before.replace(/\n{1,2}$/, '')
  const broken = before.endsWith('\n') || after.startsWith('\n')
  return broken ? `${before.replace(/\n+$/, '')}\n\n${after.replace(/^\n+/, '')}` : before + after
}

// Moves a picture reference to `drop`. `block` is where the panel drew it; its text is used when it
// still is a reference to the path, else the first reference to the path. Null when nothing changes.
export function moveImageReference(M: string, path: string, block: { startIndex: number; endIndex: number }, drop: number): string | null {
  const refs = imageRefs(M).filter((r) => r.target === path)
  const ref = refs.find((r) => r.start === block.startIndex && r.end === block.endIndex) ?? refs[0]
  if (!ref) return null
  if (drop > ref.start && drop < ref.end) return null
  const text = M.slice(ref.start, ref.end)
  const rest = collapse(cut(M, ref.start, ref.end))
  const at = drop >= ref.end ? drop - (M.length - rest.length) : drop
  const moved = insertBlock(rest, text, at)
  return moved === M ? null : moved
}

// Puts card C's marker at i. From outside the note a card already in it stays where it is; from the
// note itself the marker moves.
export function insertMarker(M: string, cardId: string, i: number | undefined, source: 'note' | 'editor' | string): string | null {
  const existing = markers(M).filter((m) => m.id === cardId)
  if (existing.length && source !== 'note') return null
  let at = i
  let text = M
  for (const m of [...existing].reverse()) {
    text = text.slice(0, m.start) + text.slice(m.end)
    if (at !== undefined && m.end <= at) at -= m.end - m.start
  }
  if (existing.length) {
    if (at !== undefined) at = collapse(text.slice(0, at)).trimStart().length
    text = collapse(text).trim()
  }
  return insertBlock(text, markerOf(cardId), at)
}

// The text field shows markers as short tokens. The map from token to card is taken when editing
// starts, so a token keeps naming its card while the card list changes under the field.
export type TokenMap = Map<string, string>

export const cardToken = (index: number) => `[design-card-${String(index).padStart(2, '0')}]`

export function markersToTokens(M: string, cards: readonly CardLike[]): { text: string; tokens: TokenMap } {
  const tokens: TokenMap = new Map()
  const text = M.replace(MARKER, (whole, id: string) => {
    const index = cards.findIndex((c) => c.id === id) + 1
    // A marker whose card is unknown stays as it is, so editing cannot turn it into another card.
    if (!index) return whole
    const token = cardToken(index)
    tokens.set(token, id)
    return token
  })
  return { text, tokens }
}

export function tokensToMarkers(text: string, tokens: TokenMap): string {
  return text.replace(/\[design-card-(\d{2,})\]/g, (whole) => {
    const id = tokens.get(whole)
    return id === undefined ? whole : markerOf(id)
  })
}

export interface BlockBox {
  top: number
  bottom: number
  startIndex: number
  endIndex: number
}

export interface DropPoint {
  // Index of the block the line is drawn at, -1 when there are none.
  block: number
  edge: 'before' | 'after'
  index: number
}

// Where a drop at height y lands: at the first block whose bottom is below y (else the last), before
// it when y is above its middle.
export function dropPoint(boxes: BlockBox[], y: number, fallbackIndex: number): DropPoint {
  if (!boxes.length) return { block: -1, edge: 'after', index: fallbackIndex }
  let i = boxes.findIndex((b) => b.bottom > y)
  if (i < 0) i = boxes.length - 1
  const b = boxes[i]
  const before = y < (b.top + b.bottom) / 2
  return { block: i, edge: before ? 'before' : 'after', index: before ? b.startIndex : b.endIndex }
}

// A caret in the token text, as an index into the Markdown.
export function markdownIndex(fieldText: string, caret: number, tokens: TokenMap): number {
  return tokensToMarkers(fieldText.slice(0, caret), tokens).length
}
