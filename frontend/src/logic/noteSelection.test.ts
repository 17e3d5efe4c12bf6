import { describe, expect, it } from 'vitest'
import { boundedSize, boundPayloadPictures, scaledType } from './imageScale'
import { type AISelectionPayload, cardDescription, involvedImages, payloadOrWholeNote, selectionPayload, type SelectionState } from './noteSelection'

const img = (n: number) => ({
  name: `00${n}-p.png`,
  alt: `00${n}-p`,
  dataUrl: `data:image/png;base64,${n}`,
  relativePath: `assets/00${n}-p.png`,
})
const images = [img(1), img(2), img(3)]
const card = { id: 'c1', title: '切线', plan: 'draw f', svg: '<svg/>' }
const sel = (s: Partial<SelectionState>): SelectionState => ({ images: new Map(), ...s })
const kinds = (p: ReturnType<typeof selectionPayload>) =>
  p?.items.map((i) => (i.kind === 'text' ? `T:${i.text}` : `I:${i.relativePath}`))

describe('the AI selection', () => {
  it('sends the text around selected picture references as well as the pictures', () => {
    const text = 'draw this\n![a](<./assets/002-p.png>)\nand ![b](assets\\001-p.png) twice ![a](assets/002-p.png)'
    expect(kinds(selectionPayload(sel({ text: { text, selectedAt: 1 } }), images, []))).toEqual([
      'T:draw this\n\nand  twice',
      'I:assets/002-p.png',
      'I:assets/001-p.png',
    ])
  })

  it('a selection of only references sends only pictures', () => {
    const text = '![a](<assets/001-p.png>)\n'
    expect(kinds(selectionPayload(sel({ text: { text, selectedAt: 1 } }), images, []))).toEqual(['I:assets/001-p.png'])
  })

  it('orders text and picture blocks by when they were chosen, without repeats', () => {
    const s = sel({
      text: { text: 'hello ![a](<assets/001-p.png>)', selectedAt: 5 },
      images: new Map([
        ['assets/003-p.png', 2],
        ['assets/001-p.png', 7],
        ['assets/404.png', 1],
      ]),
    })
    expect(kinds(selectionPayload(s, images, []))).toEqual(['I:assets/003-p.png', 'T:hello', 'I:assets/001-p.png'])
    expect(involvedImages(s, images).map((i) => i.relativePath)).toEqual(['assets/001-p.png', 'assets/003-p.png'])
  })

  it('pictures covered by a selection in the rendered view come with its text', () => {
    const s = sel({ text: { text: 'look', selectedAt: 1 }, textImages: ['assets/002-p.png'] })
    expect(kinds(selectionPayload(s, images, []))).toEqual(['T:look', 'I:assets/002-p.png'])
  })

  it('a card in the selection is sent as its description', () => {
    const text = `see [design-card-01] and :::design-card{id="c1"} and [design-card-09]`
    const [item] = selectionPayload(sel({ text: { text, selectedAt: 1 } }), [], [card])!.items
    const d = '[设计卡片 01]\n\n标题:\n切线\n\n设计说明:\ndraw f\n\nSVG:\n<svg/>'
    expect(item.text).toBe(`see ${d} and ${d} and [design-card-09]`)
    expect(cardDescription({ id: 'x', title: '', plan: '', svg: '' }, 0)).toBe('[设计卡片]\n\n设计说明:\n无\n\nSVG:\n无')
  })

  it('nothing selected sends the whole note, nothing at all sends nothing', () => {
    expect(selectionPayload(sel({ text: { text: '  ', selectedAt: 1 } }), images, [])).toBeNull()
    expect(payloadOrWholeNote(null, '  note $x$ \n')).toEqual({ items: [{ kind: 'text', text: 'note $x$' }] })
    expect(payloadOrWholeNote(null, ' \n')).toBeNull()
  })
})

describe('pictures sent to the model', () => {
  it.each([
    [{ width: 2048, height: 1000 }, { width: 2048, height: 1000, scaled: false }],
    [{ width: 4000, height: 3000 }, { width: 2048, height: 1536, scaled: true }],
    [{ width: 3000, height: 6000 }, { width: 1024, height: 2048, scaled: true }],
    [{ width: 100000, height: 10 }, { width: 2048, height: 1, scaled: true }],
    [{ width: 2049, height: 2049 }, { width: 2048, height: 2048, scaled: true }],
  ])('%j → %j', (size, want) => {
    expect(boundedSize(size)).toEqual(want)
  })

  it('keeps JPEG and WebP, writes other types as PNG', () => {
    expect(['image/jpeg', 'image/webp', 'image/gif', 'image/png'].map(scaledType)).toEqual([
      'image/jpeg',
      'image/webp',
      'image/png',
      'image/png',
    ])
  })

  it('scales only the payload copy of each picture', async () => {
    const payload: AISelectionPayload = { items: [{ kind: 'text', text: 't' }, { kind: 'image', ...img(1) }] }
    const out = await boundPayloadPictures(payload, async (u) => `small:${u}`)
    expect(out.items.map((i) => ('dataUrl' in i ? i.dataUrl : i.text))).toEqual(['t', 'small:data:image/png;base64,1'])
    expect(payload.items[1].dataUrl).toBe('data:image/png;base64,1')
  })
})
