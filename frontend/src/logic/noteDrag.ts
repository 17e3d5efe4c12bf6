// Drag-and-drop formats of the notes panel, and what a drag carries.
export const CARD_JSON_TYPE = 'application/x-glyphwick-design-card'
export const CARD_ID_TYPE = 'application/x-design-card-id'
export const NOTE_IMAGE_TYPE = 'application/x-glyphwick-note-image'

export interface DataLike {
  types: readonly string[]
  getData(type: string): string
}

export type Dragged =
  | { kind: 'card'; cardId: string; source: string }
  | { kind: 'image'; blockId: string; relativePath: string; startIndex: number; endIndex: number }
  | { kind: 'files' }
  | { kind: 'none' }

// What is over the pane while dragging (data can only be read on drop, types always).
export function dragKind(types: readonly string[]): 'move' | 'copy' | 'none' {
  if (types.includes(CARD_JSON_TYPE) || types.includes(CARD_ID_TYPE) || types.includes(NOTE_IMAGE_TYPE)) return 'move'
  if (types.includes('Files')) return 'copy'
  return 'none'
}

function parse(text: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(text)
    return v && typeof v === 'object' ? v : null
  } catch {
    return null
  }
}

export function readDragged(data: DataLike): Dragged {
  const card = parse(data.getData(CARD_JSON_TYPE))
  if (card && typeof card.cardId === 'string' && card.cardId) {
    return { kind: 'card', cardId: card.cardId, source: card.source === 'note' ? 'note' : 'editor' }
  }
  const id = data.types.includes(CARD_ID_TYPE) ? data.getData(CARD_ID_TYPE) : ''
  if (id) return { kind: 'card', cardId: id, source: 'editor' }
  const image = parse(data.getData(NOTE_IMAGE_TYPE))
  if (image && typeof image.relativePath === 'string') {
    return {
      kind: 'image',
      blockId: String(image.blockId ?? ''),
      relativePath: image.relativePath,
      startIndex: Number(image.startIndex) || 0,
      endIndex: Number(image.endIndex) || 0,
    }
  }
  if (data.types.includes('Files')) return { kind: 'files' }
  return { kind: 'none' }
}

export function cardDragData(cardId: string): [string, string][] {
  return [
    [CARD_JSON_TYPE, JSON.stringify({ cardId, source: 'note' })],
    [CARD_ID_TYPE, cardId],
    ['text/plain', cardId],
  ]
}
