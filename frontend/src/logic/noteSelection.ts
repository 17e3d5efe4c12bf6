// What the notes panel hands to the AI: the selected text and pictures, in the order they were chosen.
import type { AISelectionItem, AISelectionPayload, NoteImage } from '../records/records'
import { imageRefs, looseImagePath, markers } from './noteText'

export type { AISelectionItem, AISelectionPayload }

export interface SelectionCard {
  id: string
  title: string
  plan: string
  svg: string
}

export interface SelectionState {
  text?: { text: string; selectedAt: number }
  // Pictures the text selection covers in the rendered view (paths), besides those its text names.
  textImages?: string[]
  // Selected picture blocks: relative path → order number.
  images: Map<string, number>
}

export function cardDescription(card: SelectionCard, position: number): string {
  const head = position > 0 ? `[设计卡片 ${String(position).padStart(2, '0')}]` : '[设计卡片]'
  const parts = [head]
  if (card.title) parts.push(`标题:\n${card.title}`)
  parts.push(`设计说明:\n${card.plan || '无'}`)
  parts.push(`SVG:\n${card.svg || '无'}`)
  return parts.join('\n\n')
}

// Markers and the tokens of known cards become the card's description.
export function describeCards(text: string, cards: readonly SelectionCard[]): string {
  const describe = (id: string, whole: string) => {
    const i = cards.findIndex((c) => c.id === id)
    return i < 0 ? whole : cardDescription(cards[i], i + 1)
  }
  let out = text
  for (const m of markers(out).reverse()) out = out.slice(0, m.start) + describe(m.id, out.slice(m.start, m.end)) + out.slice(m.end)
  return out.replace(/\[design-card-(\d{2,})\]/g, (whole, n: string) => {
    const card = cards[Number(n) - 1]
    return card ? cardDescription(card, Number(n)) : whole
  })
}

const imageItem = (i: NoteImage): AISelectionItem => ({
  kind: 'image',
  name: i.name,
  alt: i.alt,
  dataUrl: i.dataUrl,
  relativePath: i.relativePath,
})

// Pictures named by the text's references, in reference order and without repeats, and the text
// that is left once those references are taken out.
export function splitSelectedText(text: string, images: NoteImage[]): { rest: string; images: NoteImage[] } {
  const byPath = new Map(images.map((i) => [looseImagePath(i.relativePath), i]))
  const found: NoteImage[] = []
  let rest = ''
  let at = 0
  for (const r of imageRefs(text)) {
    const image = byPath.get(looseImagePath(r.target))
    if (!image) continue
    if (!found.includes(image)) found.push(image)
    rest += text.slice(at, r.start)
    at = r.end
  }
  rest += text.slice(at)
  return { rest, images: found }
}

// The images involved in a selection: those its text names, then the selected blocks in selection order.
export function involvedImages(sel: SelectionState, images: NoteImage[]): NoteImage[] {
  const named = sel.text ? splitSelectedText(sel.text.text, images).images : []
  const byPath = new Map(images.map((i) => [i.relativePath, i]))
  const covered = (sel.textImages ?? []).map((p) => byPath.get(p)).filter((i): i is NoteImage => !!i)
  const blocks = [...sel.images.entries()]
    .sort((a, b) => a[1] - b[1])
    .map(([p]) => byPath.get(p))
    .filter((i): i is NoteImage => !!i)
  const out: NoteImage[] = []
  for (const i of [...named, ...covered, ...blocks]) if (!out.includes(i)) out.push(i)
  return out
}

// The selection as AI items. A text that names pictures sends those pictures and also whatever text
// remains around them.
export function selectionPayload(sel: SelectionState, images: NoteImage[], cards: readonly SelectionCard[]): AISelectionPayload | null {
  const ordered: { order: number; item: AISelectionItem }[] = []
  const included = new Set<string>()
  if (sel.text && sel.text.text.trim()) {
    const order = sel.text.selectedAt
    const { rest, images: named } = splitSelectedText(sel.text.text, images)
    const byPath = new Map(images.map((i) => [i.relativePath, i]))
    const covered = (sel.textImages ?? []).map((p) => byPath.get(p)).filter((i): i is NoteImage => !!i)
    const text = describeCards(rest, cards).trim()
    if (text) ordered.push({ order, item: { kind: 'text', text } })
    for (const image of [...named, ...covered]) {
      if (included.has(image.relativePath)) continue
      included.add(image.relativePath)
      ordered.push({ order, item: imageItem(image) })
    }
  }
  for (const [path, order] of sel.images) {
    const image = images.find((i) => i.relativePath === path)
    if (!image || included.has(path)) continue
    included.add(path)
    ordered.push({ order, item: imageItem(image) })
  }
  if (!ordered.length) return null
  // A stable sort keeps a text's own items in their text order.
  return { items: ordered.sort((a, b) => a.order - b.order).map((o) => o.item) }
}

// For the AI buttons: the selection when there is one, else the whole note as one text item.
export function payloadOrWholeNote(payload: AISelectionPayload | null, markdown: string): AISelectionPayload | null {
  if (payload?.items.length) return payload
  const text = markdown.trim()
  return text ? { items: [{ kind: 'text', text }] } : null
}
