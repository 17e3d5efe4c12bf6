import { describe, expect, it } from 'vitest'
import { cardDragData, dragKind, readDragged, NOTE_IMAGE_TYPE } from './noteDrag'

const data = (entries: [string, string][]) => ({
  types: entries.map(([t]) => t),
  getData: (t: string) => entries.find(([k]) => k === t)?.[1] ?? '',
})

describe('what a drag over the notes panel carries', () => {
  it.each([
    [['application/x-glyphwick-design-card'], 'move'],
    [['application/x-design-card-id', 'text/plain'], 'move'],
    [[NOTE_IMAGE_TYPE], 'move'],
    [['Files'], 'copy'],
    [['text/plain'], 'none'],
    [['text/html', 'text/plain'], 'none'],
  ] as const)('%j → %s', (types, want) => {
    expect(dragKind(types)).toBe(want)
  })

  it('reads a card dragged from the note, and a bare card id as coming from the editor', () => {
    expect(readDragged(data(cardDragData('c7')))).toEqual({ kind: 'card', cardId: 'c7', source: 'note' })
    expect(readDragged(data([['application/x-design-card-id', 'c8']]))).toEqual({ kind: 'card', cardId: 'c8', source: 'editor' })
  })

  it('reads a picture block and refuses plain text', () => {
    const img = JSON.stringify({ blockId: 'img:4', endIndex: 30, relativePath: 'assets/001-a.png', source: 'note', startIndex: 4 })
    expect(readDragged(data([[NOTE_IMAGE_TYPE, img]]))).toEqual({
      kind: 'image',
      blockId: 'img:4',
      relativePath: 'assets/001-a.png',
      startIndex: 4,
      endIndex: 30,
    })
    expect(readDragged(data([['text/plain', 'hello']]))).toEqual({ kind: 'none' })
  })
})
