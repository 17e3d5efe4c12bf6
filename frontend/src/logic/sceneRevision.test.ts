import { describe, expect, it } from 'vitest'
import { judgeText, laterRevision, type HeldText, type IncomingText, type TextVerdict } from './sceneRevision'

describe('judgeText', () => {
  const held: HeldText = { revision: 5, text: 'shown', busy: false }
  it.each<[string, Partial<HeldText>, IncomingText, TextVerdict]>([
    ['a newer, different text replaces', {}, { revision: 6, text: 'newer' }, 'replace'],
    ['a newer text equal to the one shown only moves the revision', {}, { revision: 6, text: 'shown' }, 'same'],
    ['the held revision again is dropped', {}, { revision: 5, text: 'other' }, 'keep'],
    ['an older revision is dropped', {}, { revision: 3, text: 'older' }, 'keep'],
    ['a part left out keeps the text', {}, { revision: 6 }, 'keep'],
    ['nothing replaces a pending edit or save', { busy: true }, { revision: 9, text: 'newer' }, 'keep'],
    ['a page that holds none takes any revision', { revision: 0 }, { revision: 1, text: 'first' }, 'replace'],
  ])('%s', (_name, over, incoming, want) => {
    expect(judgeText({ ...held, ...over }, incoming)).toBe(want)
  })
})

describe('laterRevision', () => {
  it.each<[number, unknown, number]>([
    [4, { revision: 7 }, 7],
    [7, { revision: 4 }, 7],
    [4, null, 4],
    [4, { revision: 'x' }, 4],
  ])('held %d, answer %j: %d', (held, answer, want) => {
    expect(laterRevision(held, answer)).toBe(want)
  })
})
