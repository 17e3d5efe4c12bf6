import { describe, expect, it } from 'vitest'
import {
  insertBlock,
  insertMarker,
  markersToTokens,
  moveImageReference,
  removeImageLines,
  removeMarkers,
  renderBlocks,
  imageReference,
  tokensToMarkers,
  dropPoint,
  markdownIndex,
} from './noteText'

const img = (n: number, extra = {}) => ({
  name: `00${n}-image.png`,
  alt: `00${n}-image`,
  dataUrl: `data:image/png;base64,${n}`,
  relativePath: `assets/00${n}-image.png`,
  ...extra,
})
const M = (id: string) => `:::design-card{id="${id}"}`

describe('render blocks', () => {
  it('splits text, pictures and cards in text order with their ranges', () => {
    const text = `intro\r\n\r\n![a](<assets/001-image.png>)\n\n${M('c2')}\n\n![x](assets/999.png)\ntail\n${M('gone')}`
    const blocks = renderBlocks(text, [img(1)], [{ id: 'c1' }, { id: 'c2' }])
    const norm = text.replace(/\r\n/g, '\n')
    expect(blocks.map((b) => [b.kind, norm.slice(b.startIndex, b.endIndex).trim()])).toEqual([
      ['markdown', 'intro'],
      ['image', '![a](<assets/001-image.png>)'],
      ['design-card', M('c2')],
      ['markdown', '![x](assets/999.png)\ntail'],
      ['design-card', M('gone')],
    ])
    expect(blocks.filter((b) => b.kind === 'design-card').map((b) => (b.kind === 'design-card' ? b.index : -1))).toEqual([2, 0])
    expect(new Set(blocks.map((b) => b.id)).size).toBe(blocks.length)
  })

  it('accepts a target without brackets and with a title', () => {
    const blocks = renderBlocks('![a](assets/001-image.png "t")', [img(1)], [])
    expect(blocks.map((b) => b.kind)).toEqual(['image'])
  })

  it('writes references with brackets and escapes the alt text', () => {
    expect(imageReference(img(1, { alt: 'a[1]\\b' }))).toBe('![a\\[1\\]\\\\b](<assets/001-image.png>)')
    expect(imageReference(img(1, { alt: '' }))).toBe('![001-image](<assets/001-image.png>)')
    expect(imageReference(img(1, { alt: '', name: '' }))).toBe('![image](<assets/001-image.png>)')
  })
})

describe('inserting a block of text', () => {
  it.each([
    ['empty block', 'abc', '', 2, 'abc'],
    ['empty note', '', 'B', 5, 'B'],
    ['no index appends after a blank line', 'abc \n\n', 'B', undefined, 'abc\n\nB'],
    ['at the end of a line', 'abc', 'B', 3, 'abc\n\nB'],
    ['after one line feed', 'abc\n', 'B', 4, 'abc\n\nB'],
    ['after a blank line', 'abc\n\n', 'B', 5, 'abc\n\nB'],
    ['before text', 'abc\ndef', 'B', 4, 'abc\n\nB\n\ndef'],
    ['mid-line', 'abcdef', 'B', 3, 'abc\n\nB\n\ndef'],
    ['before a line feed', 'abc\n\ndef', 'B', 3, 'abc\n\nB\n\ndef'],
    ['at the start', 'abc', 'B', 0, 'B\n\nabc'],
    ['index clamped', 'abc', 'B', 99, 'abc\n\nB'],
    ['inside a marker: to its nearer end', `x\n\n${M('c1')}`, 'B', 6, `x\n\nB\n\n${M('c1')}`],
    ['inside a marker near its end', `${M('c1')}\n\nx`, 'B', M('c1').length - 2, `${M('c1')}\n\nB\n\nx`],
  ] as const)('%s', (_, m, b, i, want) => {
    expect(insertBlock(m, b, i)).toBe(want)
  })

  it('two pictures pasted at once go in as two lines at the caret', () => {
    const refs = [imageReference(img(1)), imageReference(img(2))].join('\n')
    expect(insertBlock('first\nsecond', refs, 5)).toBe(`first\n\n${refs}\nsecond`)
  })
})

describe('removing and moving pictures', () => {
  it('removes only lines that are just a reference to the path', () => {
    const text = `a\n\n![x](<assets/001-image.png>)\n\n\n  ![y](assets/001-image.png "t")  \nkeep ![z](<assets/001-image.png>) inline\n\n![w](<assets/002-image.png>)\n`
    expect(removeImageLines(text, 'assets/001-image.png')).toBe(
      'a\n\nkeep ![z](<assets/001-image.png>) inline\n\n![w](<assets/002-image.png>)',
    )
  })

  const note = 'one\n\n![a](<assets/001-image.png>)\n\ntwo\n\nthree'
  const ref = { startIndex: 5, endIndex: 5 + '![a](<assets/001-image.png>)'.length }

  it.each([
    ['onto itself (its start)', ref.startIndex, null],
    ['into the middle of its own reference', ref.startIndex + 4, null],
    ['onto its end', ref.endIndex, null],
    ['between two and three', note.indexOf('three'), 'one\n\ntwo\n\n![a](<assets/001-image.png>)\n\nthree'],
    ['to the end', note.length, 'one\n\ntwo\n\nthree\n\n![a](<assets/001-image.png>)'],
    ['to the start', 0, '![a](<assets/001-image.png>)\n\none\n\ntwo\n\nthree'],
  ] as const)('dropped %s', (_, drop, want) => {
    expect(moveImageReference(note, 'assets/001-image.png', ref, drop)).toBe(want)
  })

  it('falls back to the first reference when the block range is stale; nothing without one', () => {
    expect(moveImageReference(note, 'assets/001-image.png', { startIndex: 0, endIndex: 3 }, 0)).toBe(
      '![a](<assets/001-image.png>)\n\none\n\ntwo\n\nthree',
    )
    expect(moveImageReference(note, 'assets/404.png', ref, 0)).toBeNull()
  })
})

describe('design-card markers', () => {
  it('a card already in the note is not inserted again from outside', () => {
    expect(insertMarker(`a\n\n${M('c1')}`, 'c1', 0, 'editor')).toBeNull()
  })

  it('dragging a card within the note moves its marker', () => {
    const text = `${M('c1')}\n\nalpha\n\nbeta`
    const drop = text.indexOf('beta')
    expect(insertMarker(text, 'c1', drop, 'note')).toBe(`alpha\n\n${M('c1')}\n\nbeta`)
  })

  it('removing a card deletes all its markers and tidies the blank lines', () => {
    expect(removeMarkers(`a\n\n${M('c1')}\n\n\nb ${M('c1')}\n\n${M('c2')}\n`, 'c1')).toBe(`a\n\nb \n\n${M('c2')}`)
  })
})

describe('card tokens in the text field', () => {
  const cards = [{ id: 'c1' }, { id: 'c2' }]

  it('round-trips markers through tokens', () => {
    const text = `a ${M('c2')} b ${M('c1')}`
    const { text: shown, tokens } = markersToTokens(text, cards)
    expect(shown).toBe('a [design-card-02] b [design-card-01]')
    expect(tokensToMarkers(shown, tokens)).toBe(text)
  })

  it('keeps pointing at the card captured when editing started, while the card list changes', () => {
    const { text: shown, tokens } = markersToTokens(`x ${M('c2')}`, cards)
    // A new card sorts first while the field is open: the live list's second card is now c1.
    const afterChange = [{ id: 'c0' }, { id: 'c1' }, { id: 'c2' }]
    expect(tokensToMarkers(`${shown} more`, tokens)).toBe(`x ${M('c2')} more`)
    expect(markersToTokens(`x ${M('c2')}`, afterChange).text).toBe('x [design-card-03]')
  })

  it('a typed token of no captured card and a marker of a missing card stay as written', () => {
    const { text: shown, tokens } = markersToTokens(`${M('gone')} [design-card-07]`, cards)
    expect(shown).toBe(`${M('gone')} [design-card-07]`)
    expect(tokensToMarkers(shown, tokens)).toBe(shown)
  })
})

describe('drop points and carets', () => {
  const boxes = [
    { top: 0, bottom: 100, startIndex: 0, endIndex: 10 },
    { top: 120, bottom: 200, startIndex: 12, endIndex: 30 },
  ]
  it.each([
    [10, { block: 0, edge: 'before', index: 0 }],
    [60, { block: 0, edge: 'after', index: 10 }],
    [110, { block: 1, edge: 'before', index: 12 }],
    [170, { block: 1, edge: 'after', index: 30 }],
    [900, { block: 1, edge: 'after', index: 30 }],
  ] as const)('y=%d', (y, want) => {
    expect(dropPoint(boxes, y, 99)).toEqual(want)
  })
  it('with no blocks the drop goes to the insertion index', () => {
    expect(dropPoint([], 5, 7)).toEqual({ block: -1, edge: 'after', index: 7 })
  })
  it('a caret after a token counts the whole marker', () => {
    const { text, tokens } = markersToTokens(`ab${M('c1')}cd`, [{ id: 'c1' }])
    expect(markdownIndex(text, text.indexOf('cd'), tokens)).toBe(`ab${M('c1')}`.length)
  })
})
